#pragma once

#include "dsp/Compressor.h"
#include "dsp/DeEsser.h"
#include "dsp/Ducker.h"
#include "dsp/EffectSettings.h"
#include "dsp/Equaliser.h"
#include "dsp/NoiseGate.h"
#include "dsp/Saturator.h"
#include "dsp/StageAnalyser.h"
#include "engine/SettingsSlot.h"
#include "engine/SpinFlag.h"
#include "model/AudioClip.h"
#include "model/Pieces.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// A track's automation lines in samples, shared read-only with the engine.
struct TrackAutomation
{
    struct Point
    {
        std::int64_t position = 0;
        float value = 0.0f;
    };

    // Sorted by position; an empty list means the line is absent.
    std::vector<Point> volume;     // dB
    std::vector<Point> pan;        // -1..1
    std::vector<Point> reverbSend; // dB
    std::vector<Point> delaySend;  // dB

    static float valueAt (const std::vector<Point>& points, std::int64_t position) noexcept;
};

// The engine's view of one track or bus. Built by the mixer controller on the
// message thread and handed to MixerEngine::setTracks; processed on the audio
// thread by MixerEngine::processTrack.
class EngineTrack
{
public:
    using ClipPtr = std::shared_ptr<const AudioClip>;
    using RegionsPtr = std::shared_ptr<const std::vector<PlayRegion>>;
    using AutomationPtr = std::shared_ptr<const TrackAutomation>;

    // A track with audio: plays the processed clip when it has the same shape
    // as the unprocessed one, else the unprocessed one; one region over the
    // whole clip until setRegions.
    EngineTrack (ClipPtr unprocessed, ClipPtr processed = {});

    // A bus, or a track whose audio is missing.
    explicit EngineTrack (double sampleRate);

    // Message thread. The hand-over never lets the audio thread drop the last
    // reference: replaced objects stay in the pending cells until the writer
    // replaces them again or calls releaseReplaced.
    void setRegions (std::vector<PlayRegion> regions);
    void setProcessedClip (ClipPtr processed);
    void setAutomation (AutomationPtr automation);
    // Empties every pending cell that waits for nothing (message thread).
    void releaseReplaced();

    // Puts the effect chain back where it stood when the track was made and
    // first given its settings, for a render that starts over with the same
    // track. Only while no engine processes the track.
    void resetChain() noexcept;

    bool isBus() const noexcept { return clip == nullptr; }
    std::int64_t getTrackEnd() const noexcept { return trackEnd.load (std::memory_order_relaxed); }

    // Adds the clip's audio under the regions for [position, position + n).
    static void renderRegions (juce::AudioBuffer<float>& buffer, int channels, const AudioClip& source,
                               const std::vector<PlayRegion>& regions, std::int64_t position, int n,
                               float gainStart, float gainEnd) noexcept;

    const ClipPtr clip; // unprocessed audio; null for a bus

    // Written by the interface, read once per chunk.
    std::atomic<bool> hearRemoved { false };
    std::atomic<float> gain { 1.0f }; // linear fader
    std::atomic<float> pan { 0.0f };
    std::atomic<bool> mute { false }, solo { false };
    std::atomic<float> reverbSend { 0.0f }, delaySend { 0.0f }; // linear, post-fader
    std::atomic<bool> analysed { false };

    SettingsSlot<GateSettings> gateSlot;
    SettingsSlot<EqSettings> eqSlot;
    SettingsSlot<CompressorSettings> compressorSlot;
    SettingsSlot<DeEsserSettings> deEsserSlot;
    SettingsSlot<SaturationSettings> saturationSlot;
    SettingsSlot<DuckSettings> duckSlot;

    // Meters: max-hold values the interface exchanges with 0.
    std::atomic<float> peak[2] {};
    std::atomic<float> compressorReduction { 0.0f }, deEsserReduction { 0.0f }, duckerReduction { 0.0f };
    std::atomic<float> eqDynamicGain[5] {};

    StageAnalyser stageAnalyser;

    // Audio-thread state from here on.
    NoiseGate noiseGate;
    Equaliser equaliser;
    Compressor compressor;
    DeEsser deEsser;
    Saturator saturator;
    Ducker ducker;

    std::vector<float> keyEnvelope;
    bool keyEnvelopeReady = false;

    SpinFlag trackLock; // guards the pending cells and their flags
    ClipPtr liveClip, pendingClip;
    bool clipPending = false;
    RegionsPtr liveRegions, pendingRegions;
    bool regionsPending = false;
    std::atomic<std::int64_t> trackEnd { 0 };
    AutomationPtr liveAutomation, pendingAutomation;
    bool automationPending = false;

    juce::AudioBuffer<float> busInput;
    bool fedBySolo = false;
    float lastGainL = 0.0f, lastGainR = 0.0f, lastReverbSend = 0.0f, lastDelaySend = 0.0f;

private:
    void prepare (double sampleRate);
};
