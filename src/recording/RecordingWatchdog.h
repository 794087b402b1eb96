#pragma once

#include "engine/Transport.h"

#include <juce_core/juce_core.h>

#include <functional>

class RecordController;

// Stops a running take by itself, with the reason, when the audio device goes
// or changes, the input stalls, the take reaches 60 minutes, the disk fills,
// the song stops or a part recorded again is over. The main window calls
// tick from its 50 ms timer and deviceChanged when the device manager
// announces a change. Message thread only.
class RecordingWatchdog
{
public:
    explicit RecordingWatchdog (RecordController& controller);

    // The millisecond counter (it wraps after 2^32 ms; only unsigned
    // differences are used) and the bytes free on a file's volume
    // (diskspace::unknown when it cannot be asked); replaceable by tests.
    std::function<juce::uint32()> clock;
    std::function<juce::int64 (const juce::File&)> freeSpace;

    // While a take runs, stops it with the first reason that applies.
    // Returns that reason, or -1 when the take goes on (or none runs).
    int tick();
    int deviceChanged();

    static constexpr juce::uint32 stallMs = 2500, diskCheckMs = 2000;
    static constexpr juce::int64 leastFreeWhileRecording = 100 * 1024 * 1024;

private:
    int findReason();
    int stopFor (int reason);

    RecordController& controller;
    Transport transport;
};
