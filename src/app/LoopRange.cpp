/*
 * Turns the loop button and a ruler selection into a range in seconds and then into whole frames,
 * with a default-constructed result standing for no loop at both stages.
 */
#include "app/LoopRange.h"

#include <algorithm>
#include <cmath>

namespace looprange
{
Range wanted (bool loopOn, double rangeStart, double rangeEnd, double sampleRate, std::int64_t songLengthSamples)
{
    Range r;
    if (loopOn)
    {
        // A ruler range of 0.02 s is taken here and then dropped by the 0.05 s limit below, so it
        // gives no loop, not the whole song.
        if (rangeEnd - rangeStart > 1e-6)
            r = { rangeStart, rangeEnd };
        else if (sampleRate > 0.0)
            r = { 0.0, (double) songLengthSamples / sampleRate };
    }
    if (r.end - r.start < 0.05)
        r = {};
    return r;
}

bool changed (const Range& range, const Range& last)
{
    return std::abs (range.start - last.start) >= 1e-9 || std::abs (range.end - last.end) >= 1e-9;
}

Frames frames (const Range& range, double sampleRate)
{
    if (sampleRate <= 0.0 || range.end <= range.start)
        return {};
    // At 48000 Hz, -0.5 .. 1.5 s becomes frames 0 .. 72000.
    return { std::llrint (std::max (range.start, 0.0) * sampleRate), std::llrint (std::max (range.end, 0.0) * sampleRate) };
}
} // namespace looprange
