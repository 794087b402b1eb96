#pragma once

#include <cstdint>

// What the Loop button asks of the engine, as pure arithmetic.
namespace looprange
{
struct Range
{
    double start = 0.0, end = 0.0; // seconds; end <= start means no loop
};

// The loop the button asks for: the ruler range when there is one, else the
// whole song; nothing when the button is off or the result is under 0.05 s.
Range wanted (bool loopOn, double rangeStart, double rangeEnd, double sampleRate, std::int64_t songLengthSamples);

// True when the range differs from the last one written by 1e-9 s or more.
bool changed (const Range& range, const Range& lastWritten);

struct Frames
{
    std::int64_t start = 0, end = 0; // end <= start: no loop
};

// The range in frames for the engine; 0 .. 0 without a rate or a range.
Frames frames (const Range& range, double sampleRate);
} // namespace looprange
