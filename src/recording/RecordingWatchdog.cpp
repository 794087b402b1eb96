/*
 * Ends a running take through two entry points that share one exit: tick walks a fixed list of
 * checks, deviceChanged looks at the device alone, and both hand their result to stopFor, which
 * tells the controller to stop. A reason is zero or more and -1 means the take goes on. The object
 * keeps no timing state of its own; the stall and disk intervals are asked of the controller with
 * the current counter value.
 */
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
    , transport (c.engine)
{
}

int RecordingWatchdog::tick() { return controller.isRecording() ? stopFor (findReason()) : -1; }

int RecordingWatchdog::deviceChanged()
{
    if (! controller.isRecording())
        return -1;
    auto* device = controller.deviceManager.getCurrentAudioDevice();
    // The same device can come back at another rate: a take at 44100 Hz with the device now at
    // 48000 differs by 3900, far above the 0.5 allowed. The null test comes first because the rate
    // is read through the pointer.
    const bool changed = device == nullptr || device != controller.getDeviceAtStart() || controller.engine.recorder.deviceStopped.load() || std::abs (device->getCurrentSampleRate() - controller.getTakeSampleRate()) > 0.5;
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

    // The first match is the reason reported, so the device comes before the song and the input,
    // which may stop along with it.
    if (engine.recorder.deviceStopped.load() || c.deviceManager.getCurrentAudioDevice() != c.getDeviceAtStart())
        return Reason::deviceChanged;
    if (! transport.isPlaying())
        return Reason::songStopped;
    // Seen at once rather than at the end: a deleted file is made again from
    // what is still open, a full disk takes nothing more.
    if (engine.recorder.hasFailed())
        return Reason::writeFailed;
    if (const auto file = c.getTakeFile(); file != juce::File() && ! file.existsAsFile())
        return Reason::fileLost;

    const auto n = engine.recorder.getFramesHandled();
    const bool countIn = engine.countInRemaining.load() > 0;
    if (c.inputStalledFor (n, countIn, now, stallMs))
        return Reason::inputStopped;

    const double rate = c.getTakeSampleRate();
    // 3595 s is five seconds short of the hour: 172560000 frames at 48000 Hz.
    if (rate > 0.0 && (double) n >= rate * 3595.0)
        return Reason::lengthLimit;

    if (! countIn && c.recordAgainPartOver (transport.position()))
        return Reason::partEnd;

    if (c.diskCheckDue (now, diskCheckMs))
    {
        // A negative figure means the space is not known and does not stop the take.
        const auto free = freeSpace ? freeSpace (c.getRecordingsFolder()) : diskspace::unknown;
        if (free >= 0 && free < leastFreeWhileRecording)
            return Reason::diskFull;
    }
    return -1;
}
