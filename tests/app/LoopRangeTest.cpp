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

TEST (LoopRange, EndIsClearedBeforeTheStartIsWritten)
{
    std::vector<std::pair<looprange::Field, std::int64_t>> writes;
    const auto store = [&] (looprange::Field f, std::int64_t v)
    { writes.emplace_back (f, v); };

    looprange::write ({ 1.5, 2.25 }, 48000.0, store);
    ASSERT_EQ (writes.size(), 3u);
    EXPECT_EQ (writes[0], std::make_pair (looprange::Field::end, std::int64_t (0)));
    EXPECT_EQ (writes[1], std::make_pair (looprange::Field::start, std::int64_t (72000)));
    EXPECT_EQ (writes[2], std::make_pair (looprange::Field::end, std::int64_t (108000)));

    // No loop: end, then start, both 0.
    writes.clear();
    looprange::write ({}, 48000.0, store);
    ASSERT_EQ (writes.size(), 2u);
    EXPECT_EQ (writes[0], std::make_pair (looprange::Field::end, std::int64_t (0)));
    EXPECT_EQ (writes[1], std::make_pair (looprange::Field::start, std::int64_t (0)));
}
