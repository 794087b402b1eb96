#pragma once

#include "engine/EnginePublished.h"
#include "offline/MixerController.h"

class MixerEngine;
struct StageReadings;
struct EngineTrack;

// The interface's read-only window on the audio engine: the published
// transport and meters, each track's meters by its id, plus the few commands
// a view may give (play, seek, restart the loudness measurement, the master
// spectrum tap). The main window makes one and hands it to every view as
// EngineView&; views reach nothing else of the engine, nor the controller's
// per-track runtime. A test scans the interface folders for any other use.
class EngineView
{
public:
    EngineView (MixerEngine& engine, const MixerController& controller);

    struct PeakPair
    {
        float left = 0.0f, right = 0.0f;
    };

    // Transport.
    double sampleRate() const noexcept { return published.sampleRate.load (std::memory_order_relaxed); }
    // Seconds; a seek not yet taken by the audio thread counts as done.
    double position() const;
    std::int64_t songLengthSamples() const noexcept { return published.songLength.load (std::memory_order_relaxed); }
    // Seconds; 0 while there is no rate (no device).
    double songLengthSeconds() const noexcept;
    bool isPlaying() const noexcept { return published.playing.load (std::memory_order_relaxed); }
    bool isRecording() const noexcept { return published.recording.load (std::memory_order_relaxed); }
    bool isCountingIn() const noexcept { return published.countInRemaining.load (std::memory_order_relaxed) > 0; }

    std::int64_t countInRemaining() const noexcept { return published.countInRemaining.load (std::memory_order_relaxed); }

    // Recording: the input's max-hold peak and clip flag (taken once), the
    // take's silent samples and frames, the metronome's rate and tempo.
    float takeInputPeak() noexcept;
    bool takeInputClipped() noexcept;
    std::int64_t silentInputSamples() const noexcept;
    std::int64_t recordedFrames() const noexcept;
    // Input channels the recorder saw in its last block.
    int inputChannelCount() const noexcept;
    double metronomeSampleRate() const noexcept;
    double metronomeTempo() const noexcept;

    // Commands.
    bool play();
    void setPosition (double seconds);
    void requestLoudnessReset() noexcept { published.loudnessResetRequest.exchange (true); }
    void setMasterAnalyserOn (bool on) noexcept { published.masterAnalyserOn.store (on); }

    // Max-hold values: each has one reader, which takes it (exchange with 0).
    PeakPair takeMasterPeak() noexcept { return take (published.masterPeak); }
    PeakPair takeReverbReturnPeak() noexcept { return take (published.reverbReturnPeak); }
    PeakPair takeDelayReturnPeak() noexcept { return take (published.delayReturnPeak); }
    float takeLimiterReduction() noexcept { return published.limiterReduction.exchange (0.0f, std::memory_order_relaxed); }
    // band 0..3; any other gives 0.
    float takeMultibandReduction (int band) noexcept;

    // Plain values any view may read.
    float loudnessMomentary() const noexcept { return published.loudnessMomentary.load (std::memory_order_relaxed); }
    float loudnessShortTerm() const noexcept { return published.loudnessShortTerm.load (std::memory_order_relaxed); }
    float loudnessIntegrated() const noexcept { return published.loudnessIntegrated.load (std::memory_order_relaxed); }
    float correlation() const noexcept { return published.correlation.load (std::memory_order_relaxed); }
    // band 0..4; any other gives 0.
    float masterEqDynamicGain (int band) const noexcept;
    const AnalyserRing& trackAnalyser() const noexcept { return published.trackAnalyserRing; }
    const AnalyserRing& masterAnalyser() const noexcept { return published.masterAnalyserRing; }

    // How far a track's audio is: loading (also before the controller knows
    // the track), loaded, or failed with the loader's reason.
    enum class LoadState
    {
        loading,
        loaded,
        failed,
        other // a state this view does not know: whoever shows it keeps what it shows
    };
    struct TrackLoad
    {
        LoadState state = LoadState::loading;
        juce::String error;
    };
    TrackLoad trackLoad (const juce::String& trackId) const;

    // A track's meters by its id; a track that is unknown or not loaded yet
    // reads as silent.
    PeakPair takeTrackPeak (const juce::String& trackId) const noexcept;
    float takeCompressorReduction (const juce::String& trackId) const noexcept;
    float takeDeEsserReduction (const juce::String& trackId) const noexcept;
    float takeDuckerReduction (const juce::String& trackId) const noexcept;
    // band 0..4; any other gives 0.
    float trackEqDynamicGain (const juce::String& trackId, int band) const noexcept;
    // A track's loaded audio, before cleaning; empty for an unknown track, one
    // not loaded yet or a bus.
    std::shared_ptr<const AudioClip> trackClip (const juce::String& trackId) const;

    // A track's live stage analysis (after its fader): left, right and
    // left-times-right energies, five band energies of its mid signal and the
    // analyser's update count, read first so that a changed count means new
    // values. False for an unknown track or one not loaded yet.
    struct StageReading
    {
        float left = 0.0f, right = 0.0f, cross = 0.0f;
        float bands[5] {};
        int counter = 0;
    };
    bool readStage (const juce::String& trackId, StageReading& reading) const noexcept;

    // Where a track's stage analysis is, found once and kept by the caller
    // for that track: looked up again only after a track was loaded, failed
    // or removed, so a tick over many tracks does no lookup by id.
    struct StageSource
    {
        // The track's analyser's readings, read without going through the
        // track or the analyser.
        const StageReadings* readings = nullptr;
        std::uint64_t loads = 0;
        bool found = false;
    };
    bool readStage (const juce::String& trackId, StageSource& source, StageReading& reading) const noexcept;

private:
    static PeakPair take (std::atomic<float> (&pair)[2]) noexcept
    {
        return { pair[0].exchange (0.0f, std::memory_order_relaxed), pair[1].exchange (0.0f, std::memory_order_relaxed) };
    }

    EngineTrack* engineTrackOf (const juce::String& trackId) const noexcept;

    MixerEngine& engine;
    EnginePublished& published;
    const MixerController& controller;

    JUCE_DECLARE_NON_COPYABLE (EngineView)
};
