#include "engine/Metronome.h"
#include "support/AllocTrap.h"
#include "support/BoundedWait.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
struct Click
{
    int start;
    int length;
    float peak;
    int zeroCrossings;
};

// Runs the metronome over [from, from + total) in blocks of random length and
// returns the left channel.
std::vector<float> run (Metronome& m, std::int64_t from, int total, bool running, bool countIn, unsigned seed)
{
    std::vector<float> left ((size_t) total, 0.0f), right ((size_t) total, 0.0f);
    std::mt19937 rng (seed);
    testing_support::ScopedAllocTrap trap;
    for (int done = 0; done < total;)
    {
        const int n = std::min (total - done, (int) (rng() % 3000) + 1);
        m.process (left.data() + done, right.data() + done, n, from + done, running, countIn);
        done += n;
    }
    EXPECT_EQ (trap.allocations(), 0u);
    EXPECT_EQ (left, right);
    return left;
}

std::vector<Click> findClicks (const std::vector<float>& x)
{
    std::vector<Click> clicks;
    for (int i = 0; i < (int) x.size(); ++i)
    {
        if (x[(size_t) i] == 0.0f)
            continue;
        Click c { i, 0, 0.0f, 0 };
        int j = i;
        while (j < (int) x.size() && x[(size_t) j] != 0.0f)
        {
            c.peak = std::max (c.peak, std::abs (x[(size_t) j]));
            if (j > i && (x[(size_t) j] > 0) != (x[(size_t) j - 1] > 0))
                ++c.zeroCrossings;
            ++j;
        }
        c.length = j - i;
        clicks.push_back (c);
        i = j;
    }
    return clicks;
}

void configure (Metronome& m, double tempo, double offset, float gain, bool on)
{
    m.sampleRate = 48000.0;
    m.tempo = tempo;
    m.offsetSeconds = offset;
    m.gain = gain;
    m.on = on;
}
} // namespace

TEST (Metronome, ClickSpacingPitchAndLevels)
{
    struct Case
    {
        double tempo, offset;
        float gain;
        int firstClick, spacing, firstAccent;
    };
    const Case cases[] = {
        { 120.0, 0.0, 1.0f, 0, 24000, 0 },
        { 120.0, 0.25, 0.5f, 12000, 24000, 0 }, // bar 1 a quarter second in
        { 90.0, 0.0, 1.0f, 0, 32000, 0 },
        { 120.0, 1.0, 1.0f, 0, 24000, 2 }, // beat -2 is no accent, beat 0 at 48000 is
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.tempo << " BPM, offset " << c.offset);
        Metronome m;
        configure (m, c.tempo, c.offset, c.gain, true);
        const auto out = run (m, 0, 48000 * 5, true, false, 7);
        const auto clicks = findClicks (out);
        ASSERT_GE (clicks.size(), 6u);
        EXPECT_EQ (clicks[0].start, c.firstClick);
        for (size_t i = 0; i < clicks.size(); ++i)
        {
            EXPECT_EQ (clicks[i].start, c.firstClick + (int) i * c.spacing);
            if (clicks[i].start + 2400 > (int) out.size())
                continue;
            const bool accent = ((int) i - c.firstAccent) % 4 == 0;
            EXPECT_EQ (clicks[i].length, 2400);
            // 50 ms of 1600 or 1000 Hz: 160 or 100 zero crossings.
            EXPECT_NEAR (clicks[i].zeroCrossings, accent ? 160 : 100, 1) << "click " << i;
            // The envelope has fallen by exp(-24/576) when the 0.5 ms attack ends.
            const float level = c.gain * 0.5f * (accent ? 1.0f : 0.7f);
            EXPECT_NEAR (clicks[i].peak, level * std::exp (-24.0f / 576.0f), level * 0.01f) << "click " << i;
        }
    }
}

TEST (Metronome, SilentWhenOffStoppedOrUnprepared)
{
    struct Case
    {
        bool on, running, countIn;
        double rate;
        bool clicks;
    };
    const Case cases[] = {
        { false, true, false, 48000.0, false },
        { true, false, false, 48000.0, false },
        { true, false, true, 48000.0, false },
        { false, true, true, 48000.0, true }, // a count-in clicks whether on or not
        { true, true, false, 0.0, false },
    };
    for (const auto& c : cases)
    {
        Metronome m;
        configure (m, 120.0, 0.0, 1.0f, c.on);
        m.sampleRate = c.rate;
        const auto out = run (m, 0, 48000, c.running, c.countIn, 3);
        EXPECT_EQ (! findClicks (out).empty(), c.clicks) << c.on << c.running << c.countIn << c.rate;
    }
}

TEST (Metronome, CountInRunsThroughNegativePositionsWithAccentsOnBars)
{
    // Two bars at 120 BPM before the song start.
    Metronome m;
    configure (m, 120.0, 0.0, 1.0f, false);
    const auto out = run (m, -192000, 192000, true, true, 11);
    const auto clicks = findClicks (out);
    ASSERT_EQ (clicks.size(), 8u);
    for (size_t i = 0; i < clicks.size(); ++i)
    {
        EXPECT_EQ (clicks[i].start, (int) i * 24000);
        EXPECT_NEAR (clicks[i].zeroCrossings, i % 4 == 0 ? 160 : 100, 1);
    }
}

TEST (Metronome, ClickCarriesOverBlockBoundaries)
{
    Metronome a;
    configure (a, 120.0, 0.0, 1.0f, true);
    Metronome b;
    configure (b, 120.0, 0.0, 1.0f, true);
    std::vector<float> whole (96000, 0.0f);
    a.process (whole.data(), nullptr, 96000, 0, true, false);
    EXPECT_EQ (run (b, 0, 96000, true, false, 99), whole);
}

namespace
{
// A call that never came back would hang the audio thread: here it is
// reported and the program ends, rather than waiting for the runner's time-out.
testing_support::HangGuard mustReturn (const std::string& what)
{
    return testing_support::HangGuard ([what]
                                       {
        ADD_FAILURE() << what << ": Metronome::process never returned";
        std::fflush (stdout);
        std::_Exit (1); });
}
} // namespace

TEST (Metronome, OutOfRangeSettingsNeverHangAndStayOnTheGrid)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double tempo, offset, rate;
        int spacing; // samples between clicks; 0 = silent
    };
    // Tempos outside 20..300 BPM are held to that range; one that is no tempo
    // at all gives no clicks; so do an offset or a rate no device could have.
    const Case cases[] = {
        { 0.0, 0.0, 48000.0, 0 },
        { nan, 0.0, 48000.0, 0 },
        { inf, 0.0, 48000.0, 0 },
        { -inf, 0.0, 48000.0, 0 },
        { -120.0, 0.0, 48000.0, 0 },
        { 1e-300, 0.0, 48000.0, 144000 },
        { 1e-5, 0.0, 48000.0, 144000 },
        { 10.0, 0.0, 48000.0, 144000 },
        { 1e300, 0.0, 48000.0, 9600 },
        { 1000.0, 0.0, 48000.0, 9600 },
        { 120.0, nan, 48000.0, 0 },
        { 120.0, inf, 48000.0, 0 },
        { 120.0, 1e300, 48000.0, 0 },
        { 120.0, -1e300, 48000.0, 0 },
        { 120.0, 0.0, 1e-300, 0 },
        { 120.0, 0.0, 1e300, 0 },
        { 120.0, 0.0, nan, 0 },
    };
    for (const auto& c : cases)
    {
        std::ostringstream what;
        what << c.tempo << " BPM, offset " << c.offset << " s, " << c.rate << " Hz";
        SCOPED_TRACE (what.str());
        Metronome m;
        configure (m, c.tempo, c.offset, 1.0f, true);
        m.sampleRate = c.rate;
        std::vector<float> out;
        {
            const auto guard = mustReturn (what.str());
            out = run (m, 0, 48000 * 7, true, false, 5);
        }
        const auto clicks = findClicks (out);
        if (c.spacing == 0)
        {
            EXPECT_TRUE (clicks.empty());
            continue;
        }
        ASSERT_GE (clicks.size(), 2u);
        for (size_t i = 0; i < clicks.size(); ++i)
            EXPECT_EQ (clicks[i].start, (int) i * c.spacing);
    }

    // Near the end of the timeline, where a beat's position leaves the range
    // of the integers: it still returns.
    Metronome far;
    configure (far, 120.0, 0.0, 1.0f, true);
    const auto guard = mustReturn ("a position near the end of the timeline");
    run (far, std::numeric_limits<std::int64_t>::max() - 100000, 50000, true, false, 9);
}
