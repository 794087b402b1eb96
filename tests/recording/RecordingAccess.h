#pragma once

#include "recording/RecordController.h"

// The tests' (and benchmarks') one way into the record controller's private state: what a
// take started with, and the flag that makes a take seem to run.
struct RecordControllerTestAccess
{
    using C = RecordController;
    static bool& recording (C& c) { return c.recording; }
    static double& playheadAtStart (C& c) { return c.playheadAtStart; }
    static juce::int64& latencySamples (C& c) { return c.latencySamples; }
    static int& xrunsAtStart (C& c) { return c.xrunsAtStart; }
    static juce::AudioIODevice*& deviceAtStart (C& c) { return c.deviceAtStart; }
    static double& sampleRate (C& c) { return c.sampleRate; }
    static juce::String& deviceKey (C& c) { return c.deviceKey; }
    static double& correctionMs (C& c) { return c.correctionMs; }
    static juce::File& recordingsFolder (C& c) { return c.recordingsFolder; }
    static juce::File& takeFile (C& c) { return c.takeFile; }
    static juce::uint32& lastDiskCheckTick (C& c) { return c.lastDiskCheckTick; }
    static juce::uint32& lastProgressTick (C& c) { return c.lastProgressTick; }
};
