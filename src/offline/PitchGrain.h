#pragma once

#include <juce_core/juce_core.h>

// The sums of one block of the pitch-synchronous overlap-add, for samples
// start .. end - 1 (index 0 is sample start).
struct PitchGrainBlock
{
    juce::int64 start = 0, end = 0;
    float* sums[2] {}; // one per channel
    float* windowSum = nullptr;
    float* movedWeight = nullptr;
};

// Adds one grain to the block: the input around analysis mark a under a
// raised cosine of half-width w, laid down centred on synthesis mark c (read
// by cubic interpolation when c differs from a). weights needs room for
// 2 w + 2 floats.
void addPitchGrain (const float* const* input, int channels, juce::int64 length, double c, double w, double a,
                    const PitchGrainBlock& block, float* weights) noexcept;
