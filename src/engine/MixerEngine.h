#pragma once

#include "dsp/DelayEffect.h"
#include "dsp/EffectSettings.h"
#include "dsp/Equaliser.h"
#include "dsp/Limiter.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/MultibandCompressor.h"
#include "dsp/ReverbEffect.h"
#include "dsp/StereoImager.h"
#include "engine/EnginePublished.h"
#include "engine/EngineTrack.h"
#include "engine/InputMonitor.h"
#include "engine/Metronome.h"
#include "engine/RecordingWriter.h"
#include "engine/SettingsSlot.h"
#include "engine/SpinFlag.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// The audio engine: the device callback that plays the session's tracks
// through their chains, buses and the master, runs the transport, records
// takes and publishes every meter value, without ever blocking. Offline
// renders use a private instance that is never attached to a device. Its
// transport and meters are the EnginePublished part, all the interface sees.
class MixerEngine : public juce::AudioIODeviceCallback, public EnginePublished
{
public:
    static constexpr int maxChunk = 1024;

    MixerEngine();
    ~MixerEngine() override;

    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void audioDeviceError (const juce::String&) override {}

    // Message thread (or a render thread for a private engine).
    void setTracks (std::vector<std::shared_ptr<EngineTrack>> tracks, std::vector<int> outputs, std::vector<int> duckSources);
    bool play();
    void setPosition (double seconds);
    double getPosition() const;
    void setReverbSettings (const ReverbSettings& s) { reverbSlot.store (s); }
    void setDelaySettings (const DelaySettings& s) { delaySlot.store (s); }
    void setImagerSettings (const ImagerSettings& s) { imagerSlot.store (s); }
    void setMultibandSettings (const MultibandSettings& s) { multibandSlot.store (s); }
    void setLimiterSettings (const LimiterSettings& s) { limiterSlot.store (s); }

    // Prepares the master processors as a device start would, without the
    // monitor and the metronome (offline renders).
    void prepareForRender (double sampleRate);

    // Length of the next chunk at most `len` long: a chunk that reaches the
    // loop end ends exactly there, and the chunk before it is cut so that the
    // last one keeps 256 samples, when that leaves at least 64 for it.
    int loopChunkLength (int len) const noexcept;

    // Audio or render thread; the caller holds trackListLock or owns the engine.
    void renderBlock (int count) noexcept;
    void processTrack (EngineTrack& track, juce::AudioBuffer<float>& destination, bool audible, bool mixActive,
                       bool snapGains, std::int64_t position, int count, bool isDuckSource,
                       const EngineTrack* keyTrack) noexcept;
    // processTrack in two steps: the track's chunk through its chain, fader
    // and pan into buffer, then its sum into destination and the sends.
    struct TrackSignal
    {
        int frames = 0; // 0: nothing to sum
        float reverbStart = 0.0f, reverbEnd = 0.0f, delayStart = 0.0f, delayEnd = 0.0f;
    };
    TrackSignal renderTrackSignal (EngineTrack& track, juce::AudioBuffer<float>& buffer, bool audible, bool mixActive,
                                   bool snapGains, std::int64_t position, int count, bool isDuckSource,
                                   const EngineTrack* keyTrack) noexcept;
    void sumTrackSignal (const juce::AudioBuffer<float>& buffer, const TrackSignal& signal,
                         juce::AudioBuffer<float>& destination) noexcept;
    void accumulateCorrelation (const float* left, const float* right, int count) noexcept;
    void resetMaster() noexcept;

    // Offline only: runs just the master chain, from the master fader on, over
    // a chunk of a mix kept from an earlier render (see keepPreMaster), where
    // the chunk lies, so the master can be tried again without mixing the
    // tracks again.
    void renderMasterInPlace (float* left, float* right, int count) noexcept;

    // Offline only: tracks whose chunks another thread renders ahead, with
    // renderTrackSignal; renderBlock sums each in its place in the order.
    struct TracksAhead
    {
        virtual ~TracksAhead() = default;
        // Whether track index is rendered ahead (the same answer all chunk).
        virtual bool rendersAhead (int index) const noexcept = 0;
        // Before a chunk's tracks: waits until every track rendered ahead has
        // that chunk ready; false if it never will be.
        virtual bool awaitChunk (std::int64_t position, int count) noexcept = 0;
        // A track's signal for the awaited chunk.
        virtual const juce::AudioBuffer<float>& signalOf (int index, TrackSignal& signal) noexcept = 0;
        // After the chunk is summed: its buffers may be filled again.
        virtual void chunkSummed() noexcept = 0;
        // Around each track processed here.
        virtual void trackProcessing (int index, bool starting) noexcept = 0;
    };
    TracksAhead* tracksAhead = nullptr;

    // Track list, guarded by trackListLock.
    SpinFlag trackListLock;
    std::vector<std::shared_ptr<EngineTrack>> tracks;
    std::vector<int> trackOutputs;
    std::vector<int> duckKeys;
    std::vector<char> duckSourceFlags;
    std::vector<int> processingOrder;

    // Transport (the rest of it is published).
    std::atomic<int> outputLatency { 0 };

    RecordingWriter recorder;
    InputMonitor monitor;
    Metronome metronome;

    std::int64_t metronomeChunkStart = 0;
    bool metronomeChunkPlaying = false;
    std::atomic<float> masterGain { 1.0f };
    // Chunks of the mix left silent because they held an infinite or NaN sample.
    std::atomic<std::uint64_t> silencedChunks { 0 };

    SettingsSlot<ReverbSettings> reverbSlot;
    SettingsSlot<DelaySettings> delaySlot;
    SettingsSlot<LimiterSettings> limiterSlot;
    SettingsSlot<ImagerSettings> imagerSlot;
    SettingsSlot<MultibandSettings> multibandSlot;
    SettingsSlot<EqSettings> masterEqSlot;

    // When keepPreMaster is set, each chunk's mix before the master fader
    // (returns included) is left in preMasterBuffer.
    bool keepPreMaster = false;
    // Offline runs that want only the audio may switch off the master's
    // loudness, peak and correlation meters.
    bool masterMeters = true;
    // Off in an engine that only mixes, for a master chain that runs on
    // another engine: its chunks end at preMasterBuffer.
    bool masterChain = true;
    // Off in offline renders: their track copies feed no display, and the
    // track peak meters and stage analysers never reach the audio.
    bool feedTrackDisplays = true;
    juce::AudioBuffer<float> preMasterBuffer;
    juce::AudioBuffer<float> masterBuffer, trackBuffer, reverbSendBuffer, reverbReturnBuffer, delaySendBuffer, delayReturnBuffer;

    ReverbEffect reverbBus;
    DelayEffect delayBus;
    Limiter masterLimiter;
    StereoImager masterImager;
    MultibandCompressor masterMultiband;
    Equaliser masterEq;
    EqSettings masterEqSettings;
    bool masterEqSet = false;
    LoudnessMeter loudnessMeter;

    double correlationLL = 0.0, correlationRR = 0.0, correlationLR = 0.0;
    bool tailSounding = false;
    int delayTailCounter = 0x100000;
    int delayTailThreshold = 0;
    bool snapGains = false;
    float currentMasterGain = 1.0f;
    bool wasPlaying = false;

private:
    // Tracks' blocks after the fader, waiting to be analysed for the stage
    // a few side by side (one vector lane each). Only within renderBlock's
    // track loop, which flushes them: a track processed on its own is
    // analysed at once, so nothing of it is left waiting.
    bool batchingStageAnalysis = false;
    juce::AudioBuffer<float> stageBlocks;
    StageAnalyser* stageWaiting[StageAnalyser::maxStretches] {};
    int stageWaitingCount = 0, stageWaitingFrames = 0;
    void queueStageAnalysis (StageAnalyser& analyser, const float* left, const float* right, int n) noexcept;
    void flushStageAnalysis() noexcept;

    void prepareMaster (double fs);
    void takeMasterSettings() noexcept;
    void monitorInputs (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                        int numSamples) noexcept;
    void processMasterChain (float* mL, float* mR, int count, bool gainSnap, float target, float rampFrom, float playingAfter) noexcept;
    bool endOfSongStops (std::int64_t newPosition) const noexcept;
    void seekNow (std::int64_t target) noexcept;

    const float* recorderInputs[32] {};
};
