/*
 * Answers the views' questions about the engine by reading its atomics, and passes play and seek
 * on to it. Per-track questions go through the controller, which finds the track's runtime by id,
 * and from there to the engine track's meters. The take methods clear what they read, so two
 * readers of one meter would each miss part of it; the other meter reads leave the value in place.
 * An absent track gives zeros, a null clip or false, so callers need no check of their own
 * beforehand.
 */
#include "ui/EngineView.h"

#include "engine/EngineTrack.h"
#include "engine/MixerEngine.h"

// Only references are kept, and published refers to the same engine, so the engine and the
// controller must outlive this view.
EngineView::EngineView (MixerEngine& e, const MixerController& c)
    : engine (e)
    , published (e)
    , controller (c)
{
}

double EngineView::position() const { return engine.getPosition(); }

double EngineView::songLengthSeconds() const noexcept
{
    // The rate is read once, so the value tested is the value divided by. 96000 samples at 48000
    // Hz give 2 seconds.
    const double fs = sampleRate();
    return fs > 0.0 ? (double) songLengthSamples() / fs : 0.0;
}

bool EngineView::play() { return engine.play(); }

void EngineView::setPosition (double seconds) { engine.setPosition (seconds); }

float EngineView::takeMultibandReduction (int band) noexcept
{
    if (band < 0 || band >= 4)
        return 0.0f;
    // Taking clears the band, so a second call reads 0 until a new value is written.
    return published.multibandReduction[band].exchange (0.0f, std::memory_order_relaxed);
}

float EngineView::masterEqDynamicGain (int band) const noexcept
{
    if (band < 0 || band >= 5)
        return 0.0f;
    return published.masterEqDynamicGain[band].load (std::memory_order_relaxed);
}

namespace
{
// Reads and clears in one atomic step. With a separate load and store, a value written between the
// two would be lost.
float takeFrom (std::atomic<float>& value) noexcept { return value.exchange (0.0f, std::memory_order_relaxed); }
} // namespace

// Null both for an unknown id and for a runtime that has no engine track. The runtime owns the
// result, so use it at once and don't store it.
EngineTrack* EngineView::engineTrackOf (const juce::String& trackId) const noexcept
{
    const auto* runtime = controller.findRuntime (trackId);
    return runtime != nullptr ? runtime->engineTrack.get() : nullptr;
}

EngineView::TrackLoad EngineView::trackLoad (const juce::String& trackId) const
{
    const auto* runtime = controller.findRuntime (trackId);
    // A track the controller doesn't know gets the default TrackLoad, which is loading with no
    // error, the same as state 0.
    if (runtime == nullptr)
        return {};
    switch (runtime->loadState)
    {
        case 0:
            return {};
        case 1:
            return { LoadState::loaded, {} };
        case 2:
            return { LoadState::failed, runtime->loadError };
        default:
            return { LoadState::other, {} };
    }
}

// Const only for the view itself: the engine's peaks are still reset. Left and right are taken one
// after the other, so they may stem from different moments.
EngineView::PeakPair EngineView::takeTrackPeak (const juce::String& trackId) const noexcept
{
    auto* track = engineTrackOf (trackId);
    return track != nullptr ? take (track->peak) : PeakPair {};
}

float EngineView::takeInputPeak() noexcept { return engine.recorder.inputPeak.exchange (0.0f, std::memory_order_relaxed); }
bool EngineView::takeInputClipped() noexcept { return engine.recorder.inputClipped.exchange (false, std::memory_order_relaxed); }
std::int64_t EngineView::silentInputSamples() const noexcept { return engine.recorder.silentSamples.load (std::memory_order_relaxed); }
std::int64_t EngineView::recordedFrames() const noexcept { return engine.recorder.getFramesHandled(); }
int EngineView::inputChannelCount() const noexcept { return engine.recorder.inputChannelCount.load (std::memory_order_relaxed); }
double EngineView::metronomeSampleRate() const noexcept { return engine.metronome.sampleRate.load (std::memory_order_relaxed); }
double EngineView::metronomeTempo() const noexcept { return engine.metronome.tempo.load (std::memory_order_relaxed); }

// The shared pointer keeps the audio alive for as long as the caller holds it.
std::shared_ptr<const AudioClip> EngineView::trackClip (const juce::String& trackId) const
{
    return controller.loadedClip (trackId);
}

float EngineView::takeCompressorReduction (const juce::String& trackId) const noexcept
{
    auto* track = engineTrackOf (trackId);
    return track != nullptr ? takeFrom (track->compressorReduction) : 0.0f;
}

float EngineView::takeDeEsserReduction (const juce::String& trackId) const noexcept
{
    auto* track = engineTrackOf (trackId);
    return track != nullptr ? takeFrom (track->deEsserReduction) : 0.0f;
}

float EngineView::takeDuckerReduction (const juce::String& trackId) const noexcept
{
    auto* track = engineTrackOf (trackId);
    return track != nullptr ? takeFrom (track->duckerReduction) : 0.0f;
}

float EngineView::trackEqDynamicGain (const juce::String& trackId, int band) const noexcept
{
    auto* track = engineTrackOf (trackId);
    // The band is checked before it indexes the array; -1 or 5 gives 0.
    if (track == nullptr || band < 0 || band >= 5)
        return 0.0f;
    return track->eqDynamicGain[band].load (std::memory_order_relaxed);
}

namespace
{
void readFrom (const StageReadings& from, EngineView::StageReading& reading) noexcept
{
    // The count first (acquire): a changed count means new values.
    reading.counter = from.updateCount.load (std::memory_order_acquire);
    // The acquire above keeps these loads from moving ahead of the count. Each value is its own
    // atomic, so a reading can mix two updates.
    reading.left = from.leftEnergy.load (std::memory_order_relaxed);
    reading.right = from.rightEnergy.load (std::memory_order_relaxed);
    reading.cross = from.crossEnergy.load (std::memory_order_relaxed);
    for (int b = 0; b < 5; ++b)
        reading.bands[b] = from.bandEnergy[b].load (std::memory_order_relaxed);
}
} // namespace

bool EngineView::readStage (const juce::String& trackId, StageReading& reading) const noexcept
{
    auto* track = engineTrackOf (trackId);
    // On false the reading keeps its old contents, so the caller must test the result before using
    // it.
    if (track == nullptr)
        return false;
    readFrom (track->stageAnalyser.getReadings(), reading);
    return true;
}

bool EngineView::readStage (const juce::String& trackId, StageSource& source, StageReading& reading) const noexcept
{
    // The controller counts every change of a track's engine track, so a
    // source found at the same count still points at a live one.
    const auto loads = controller.getLoadChangeCount();
    // The id is not compared, so a source must stay with one track. A source stored at count 7 is
    // used without a lookup while the count is 7, and looked up again at 8.
    if (! source.found || source.loads != loads)
    {
        auto* track = engineTrackOf (trackId);
        // A null result is remembered too, so an absent track costs no lookup on each call until
        // the count changes.
        source.readings = track != nullptr ? &track->stageAnalyser.getReadings() : nullptr;
        source.loads = loads;
        source.found = true;
    }
    if (source.readings == nullptr)
        return false;
    readFrom (*source.readings, reading);
    return true;
}
