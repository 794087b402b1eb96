#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Where "Learn here" takes its noise sample.
namespace noiselearning
{
// The time in the track's audio file that plays at a timeline time: through
// the piece that holds it when the pieces were edited, else the same time.
double fileTimeAt (const juce::ValueTree& track, double timelineSeconds);
// To 0.01 s, halves away from zero.
double learnAt (double fileSeconds);
} // namespace noiselearning
