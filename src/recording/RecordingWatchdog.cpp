#include "recording/RecordingWatchdog.h"

#include "engine/MixerEngine.h"
#include "platform/DiskSpace.h"
#include "recording/RecordController.h"

#include <algorithm>
#include <cmath>

RecordingWatchdog::RecordingWatchdog (RecordController& c)
    : clock (juce::Time::getMillisecondCounter)
    , freeSpace (diskspace::bytesFree)
    , controller (c)
{
}

int RecordingWatchdog::tick() { return controller.recording ? stopFor (findReason()) : -1; }

int RecordingWatchdog::deviceChanged()
{
    if (! controller.recording)
        return -1;
    auto* device = controller.deviceManager.getCurrentAudioDevice();
    const bool changed = device == nullptr || device != controller.deviceAtStart || controller.engine.recorder.deviceStopped.load() || std::abs (device->getCurrentSampleRate() - controller.sampleRate) > 0.5;
    return stopFor (changed ? RecordController::StopReason::deviceChanged : -1);
}

int RecordingWatchdog::stopFor (int reason)
{
    if (reason >= 0)
        controller.stopRecording (reason);
    return reason;
}

int RecordingWatchdog::findReason()
{
    using Reason = RecordController::StopReason;
    auto& c = controller;
    auto& engine = c.engine;
    const juce::uint32 now = clock();

    if (engine.recorder.deviceStopped.load() || c.deviceManager.getCurrentAudioDevice() != c.deviceAtStart)
        return Reason::deviceChanged;
    if (! engine.playing.load())
        return Reason::songStopped;
    // Seen at once rather than at the end: a deleted file is made again from
    // what is still open, a full disk takes nothing more.
    if (engine.recorder.hasFailed())
        return Reason::writeFailed;
    if (c.takeFile != juce::File() && ! c.takeFile.existsAsFile())
        return Reason::fileLost;

    const auto n = engine.recorder.getFramesHandled();
    const bool countIn = engine.countInRemaining.load() > 0;
    if (n == c.lastSampleCount && ! countIn)
    {
        if ((juce::uint32) (now - c.lastProgressTick) > stallMs)
            return Reason::inputStopped;
    }
    else
    {
        c.lastSampleCount = n;
        c.lastProgressTick = now;
    }

    const double rate = c.sampleRate;
    if (rate > 0.0 && (double) n >= rate * 3595.0)
        return Reason::lengthLimit;

    if (c.recordAgainTarget.trackId.isNotEmpty() && ! countIn && rate > 0.0)
    {
        // The take runs on by the time its sound takes to come back in.
        const double lag = std::max ((double) (c.latencySamples + engine.outputLatency.load()) / rate - c.correctionMs * 0.001, 0.0);
        if (engine.getPosition() >= c.recordAgainTarget.end + 1.0 + lag)
            return Reason::partEnd;
    }

    if ((juce::uint32) (now - c.lastDiskCheckTick) > diskCheckMs)
    {
        c.lastDiskCheckTick = now;
        const auto free = freeSpace ? freeSpace (c.recordingsFolder) : diskspace::unknown;
        if (free >= 0 && free < leastFreeWhileRecording)
            return Reason::diskFull;
    }
    return -1;
}
