#pragma once

#include <juce_data_structures/juce_data_structures.h>

// The bar grid kept on the SESSION node: a tempo, a step and the time of the
// first bar line.
struct GridSettings
{
    static constexpr double minBpm = 20.0, maxBpm = 300.0;

    bool on = false;
    double bpm = 120.0;  // minBpm..maxBpm
    int division = 2;    // 1 bar of four beats, 2 beat, 3 eighth, 4 sixteenth
    double offset = 0.0; // seconds, 0 or more

    double stepSeconds() const noexcept;

    // The nearest grid line, never before 0. Ignores on: whether to snap at
    // all is the caller's choice.
    double snap (double time) const noexcept;
};

GridSettings readGridSettings (const juce::ValueTree& session);

// How far the track's pieces were moved by adjustTimingShift, in seconds.
double getTimingShift (const juce::ValueTree& track);

// Moves all pieces of the track by change (the total stays within -2..+2 s in
// whole microseconds) and records the total; returns the change made.
double adjustTimingShift (juce::ValueTree track, double fileLengthSeconds, double change,
                          juce::UndoManager* undoManager);
