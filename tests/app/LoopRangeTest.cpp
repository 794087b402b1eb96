#include "app/LoopRange.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

TEST (LoopRange, WhatTheButtonAsksFor)
{
    using looprange::wanted;
    const double rate = 48000.0;
    const std::int64_t song = 10 * 48000;

    // A ruler range loops that range.
    auto r = wanted (true, 2.0, 3.5, rate, song);
    EXPECT_DOUBLE_EQ (r.start, 2.0);
    EXPECT_DOUBLE_EQ (r.end, 3.5);
    // No range: the whole song.
    r = wanted (true, 0.0, 0.0, rate, song);
    EXPECT_DOUBLE_EQ (r.start, 0.0);
    EXPECT_DOUBLE_EQ (r.end, 10.0);
    // A range of 0.04 s is no loop at all, not the whole song.
    r = wanted (true, 1.0, 1.04, rate, song);
    EXPECT_EQ (r.end, r.start);
    EXPECT_DOUBLE_EQ (r.end, 0.0);
    // The button off, or no device rate without a range.
    r = wanted (false, 2.0, 3.5, rate, song);
    EXPECT_DOUBLE_EQ (r.end, 0.0);
    r = wanted (true, 0.0, 0.0, 0.0, song);
    EXPECT_DOUBLE_EQ (r.end, 0.0);
    // An empty song gives nothing to loop.
    r = wanted (true, 0.0, 0.0, rate, 0);
    EXPECT_DOUBLE_EQ (r.end, 0.0);

    EXPECT_FALSE (looprange::changed ({ 1.0, 2.0 }, { 1.0 + 5e-10, 2.0 }));
    EXPECT_TRUE (looprange::changed ({ 1.0, 2.0 }, { 1.0, 2.0 + 2e-9 }));
}

TEST (LoopRange, FramesForTheEngine)
{
    const auto f = looprange::frames ({ 1.5, 2.25 }, 48000.0);
    EXPECT_EQ (f.start, 72000);
    EXPECT_EQ (f.end, 108000);

    // No loop, no rate, or an end before the start: 0 .. 0.
    for (const auto& [range, rate] : { std::pair<looprange::Range, double> { {}, 48000.0 },
                                       { { 1.0, 2.0 }, 0.0 },
                                       { { 2.0, 1.0 }, 48000.0 } })
    {
        const auto none = looprange::frames (range, rate);
        EXPECT_EQ (none.start, 0);
        EXPECT_EQ (none.end, 0);
    }
    // A start before the song's start is the start.
    EXPECT_EQ (looprange::frames ({ -0.5, 1.0 }, 48000.0).start, 0);
}
