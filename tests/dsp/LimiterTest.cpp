/*
 * Checks the limiter's latency, ceiling, gain curve, settings and switching, then the true-peak
 * meter's readings on signals with known peaks. Signals go by value through limit, which feeds
 * them in blocks to the caller's limiter, so delay and gain state carry over between calls, and
 * several tests depend on that. The meter likewise keeps filter history and a running peak, so a
 * full measurement ends with 8 zeros that push the last samples through the filter. Tests that
 * choose between wide and narrow code set a shared switch and put it back to true.
 */
#include "dsp/Limiter.h"
#include "DspTestSupport.h"
#include "dsp/TruePeakMeter.h"
#include "dsp/WideVectors.h"
#include "support/AllocTrap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
struct Signal
{
    std::vector<float> left, right;
};

// Processes in blocks with the allocation trap armed; returns the output.
Signal limit (Limiter& limiter, Signal s, int block = 512)
{
    // s is already this function's own copy when the trap is armed, so copying the audio is not
    // counted.
    testing_support::ScopedAllocTrap trap;
    for (size_t pos = 0; pos < s.left.size(); pos += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, s.left.size() - pos);
        limiter.process (s.left.data() + pos, s.right.data() + pos, n);
    }
    EXPECT_EQ (trap.allocations(), 0u);
    return s;
}

// Ceiling and gain are in dB, release in milliseconds. The ceiling comes first because it is the
// one value without a default.
LimiterSettings onWith (float ceiling, float gain = 0.0f, float release = 100.0f)
{
    LimiterSettings s;
    s.on = true;
    s.ceiling = ceiling;
    s.gain = gain;
    s.release = release;
    return s;
}

float peakOf (const Signal& s)
{
    float p = 0.0f;
    for (size_t i = 0; i < s.left.size(); ++i)
        p = std::max ({ p, std::abs (s.left[i]), std::abs (s.right[i]) });
    return p;
}

// About one left sample in 1000 is replaced by a full-scale spike, positive at odd indices and
// negative at even ones. The same seed gives the same signal.
Signal noiseWithSpikes (size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> d (0.0f, 0.25f);
    std::uniform_int_distribution<int> spikeAt (0, 999);
    Signal s { std::vector<float> (n), std::vector<float> (n) };
    for (size_t i = 0; i < n; ++i)
    {
        s.left[i] = d (rng);
        s.right[i] = d (rng);
        if (spikeAt (rng) == 0)
            s.left[i] = (i & 1) ? 1.0f : -1.0f;
    }
    return s;
}
} // namespace

TEST (Limiter, LatencyTable)
{
    struct Case
    {
        double rate;
        int latency, ring;
    };
    // The latency is one less than the 5 ms look-ahead: 44100 Hz gives 220.5, rounded to 221, so
    // 220; 1000 Hz gives 5, raised to 8, so 7. A rate of 0 is expected to act like 48000. The ring
    // sizes are powers of two above the look-ahead.
    for (const auto& tc : { Case { 48000.0, 239, 256 }, Case { 44100.0, 220, 256 }, Case { 1000.0, 7, 16 },
                            Case { 0.0, 239, 256 }, Case { 96000.0, 479, 512 } })
    {
        EXPECT_EQ (Limiter::latencySamples (tc.rate), tc.latency) << tc.rate;
        Limiter limiter;
        limiter.prepare (tc.rate);
        EXPECT_EQ (limiter.delay, tc.latency);
        EXPECT_EQ ((int) limiter.rings[0].size(), tc.ring);
    }
}

TEST (Limiter, NeverAboveTheCeilingForLoudNoiseWithSpikes)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        Limiter limiter;
        limiter.prepare (rate);
        // With 12 dB of gain a full-scale spike reaches about 3.98, far over the ceiling of about
        // 0.891.
        limiter.setSettings (onWith (-1.0f, 12.0f, 50.0f));
        const auto out = limit (limiter, noiseWithSpikes (96000, 3), 333);
        EXPECT_LE (peakOf (out), std::pow (10.0f, -1.0f / 20.0f)) << rate;
        // The lower bound shows that the ceiling is not kept by simply turning everything down.
        EXPECT_GT (peakOf (out), 0.8f);
    }
}

TEST (Limiter, FullReductionExactlyWhenASpikeLeavesTheDelay)
{
    Limiter limiter;
    limiter.prepare (48000.0);
    limiter.setSettings (onWith (-1.0f));
    const int L = limiter.lookahead();
    const float ceiling = std::pow (10.0f, -1.0f / 20.0f);
    const float spike = ceiling * 2.0f; // about 6 dB above the ceiling
    // The right channel holds this constant throughout, so its output divided by it reads the gain
    // that both channels share.
    const float floor = 0.01f;
    // Late enough for the delay, which gives out zeros for its first 239 samples, to be filled
    // with the constant.
    const size_t at = 2000;

    Signal in { std::vector<float> (24000, floor), std::vector<float> (24000, floor) };
    in.left[at] = spike;
    const auto out = limit (limiter, in);

    // gain[n] is what the sample leaving the delay at n was multiplied by.
    auto gainAt = [&] (size_t n)
    { return out.right[n] / floor; };
    EXPECT_FLOAT_EQ (gainAt (at - 1), 1.0f);
    EXPECT_LT (gainAt (at), 1.0f);
    // Each further sample puts one more 0.5 into the mean of 240 minima, which falls from (239 +
    // 0.5) / 240, about 0.998, to 0.5.
    for (size_t n = at; n < at + (size_t) L - 1; ++n)
        EXPECT_LT (gainAt (n + 1), gainAt (n));
    EXPECT_NEAR (gainAt (at + (size_t) L - 1), 0.5f, 1e-5f);
    // One sample earlier a single 1 is left in the mean: (239 * 0.5 + 1) / 240 is about 0.5021.
    EXPECT_GT (gainAt (at + (size_t) L - 2), 0.5f + 1e-3f);
    EXPECT_NEAR (out.left[at + (size_t) L - 1], ceiling, 1e-5f);
    // Then it recovers with the release time.
    EXPECT_GT (gainAt (at + (size_t) L + 100), gainAt (at + (size_t) L));
    // The gap of 0.5 has shrunk to about 0.5 * exp (-4), or 0.009, plus a little because the gain
    // lags behind by the look-ahead.
    EXPECT_GT (gainAt (at + 4 * 4800), 0.99f); // four release times later
}

TEST (Limiter, ReportsTheLargestReductionOfTheBlock)
{
    Limiter limiter;
    limiter.prepare (48000.0);
    limiter.setSettings (onWith (-6.0f));
    Signal in { std::vector<float> (512, 0.0f), std::vector<float> (512, 0.0f) };
    // The peak is the first sample, and the gain needs 240 samples to come all the way down, which
    // fits in the block of 512. The block's report therefore holds the full 6 dB.
    in.left[0] = 1.0f;
    limit (limiter, in);
    EXPECT_NEAR (limiter.gainReductionDb.load(), 6.0f, 0.01f);
    // This block is silent, so the reduction it reports can come only from state kept from the
    // block before.
    limit (limiter, Signal { std::vector<float> (512, 0.0f), std::vector<float> (512, 0.0f) });
    EXPECT_GT (limiter.gainReductionDb.load(), 0.0f); // still recovering
}

TEST (Limiter, SettingsAreLimited)
{
    struct Case
    {
        LimiterSettings given, actsAs;
    };
    // Gain stops at 48 dB and the ceiling stays between -60 and 0 dB; a value outside must give
    // the same samples as the nearest limit.
    const Case cases[] = {
        { onWith (0.0f, 60.0f), onWith (0.0f, 48.0f) },
        { onWith (3.0f, 6.0f), onWith (0.0f, 6.0f) },
        { onWith (-80.0f, 6.0f), onWith (-60.0f, 6.0f) },
    };
    for (const auto& tc : cases)
    {
        Limiter a, b;
        a.prepare (48000.0);
        b.prepare (48000.0);
        a.setSettings (tc.given);
        b.setSettings (tc.actsAs);
        const auto in = noiseWithSpikes (4096, 9);
        EXPECT_EQ (limit (a, in).left, limit (b, in).left) << tc.given.gain << " " << tc.given.ceiling;
    }
}

TEST (Limiter, OffPassesUndelayedFromTheNextBlock)
{
    Limiter limiter;
    limiter.prepare (48000.0);
    limiter.setSettings (onWith (-3.0f, 6.0f));
    // Gets the limiter running while on, so that switching off below is a real fade and not the
    // setting of a first block.
    limit (limiter, noiseWithSpikes (4096, 1));

    auto s = onWith (-3.0f, 6.0f);
    s.on = false;
    limiter.setSettings (s);
    const auto fadeIn = noiseWithSpikes (512, 2);
    const auto fade = limit (limiter, fadeIn);
    EXPECT_NE (fade.left, fadeIn.left);
    EXPECT_FLOAT_EQ (fade.left.back(), fadeIn.left.back()); // mix reaches 0 at the block's end

    const auto next = noiseWithSpikes (512, 4);
    // The mix is 0 from the start of this block, so the samples must be equal exactly, not just
    // nearly.
    EXPECT_EQ (limit (limiter, next).left, next.left);

    // Switching on fades across one block and is fully limited by its end.
    limiter.setSettings (onWith (-3.0f, 6.0f));
    const auto on = limit (limiter, noiseWithSpikes (512, 5));
    // Exact equality holds only if the mix is set to its target after the fade, since adding up
    // 512 small steps may miss 1 by rounding.
    EXPECT_EQ (limiter.currentMix, 1.0f);
    EXPECT_LE (std::abs (on.left.back()), std::pow (10.0f, -3.0f / 20.0f));
}

TEST (Limiter, UnpreparedLeavesAudioAlone)
{
    Limiter limiter;
    // A ceiling of -20 dB is 0.1, so a limiter at work would clearly change noise with a deviation
    // of 0.25.
    limiter.setSettings (onWith (-20.0f));
    auto in = noiseWithSpikes (256, 8);
    EXPECT_EQ (limit (limiter, in).left, in.left);
}

namespace
{
// Feeds x in pieces of up to 256 samples to a fresh meter, then the closing zeros, and returns the
// peak as a linear value, not in dB.
float measureTruePeak (const std::vector<float>& x)
{
    TruePeakMeter meter;
    testing_support::ScopedAllocTrap trap;
    for (size_t pos = 0; pos < x.size(); pos += 256)
        meter.process (x.data() + pos, (int) std::min<size_t> (256, x.size() - pos));
    const float zeros[8] = {};
    meter.process (zeros, 8);
    EXPECT_EQ (trap.allocations(), 0u);
    return meter.peak.load();
}
} // namespace

TEST (TruePeakMeter, QuarterRateSineAt45DegreesReadsFullScale)
{
    std::vector<float> x (4800);
    float samplePeak = 0.0f;
    for (size_t i = 0; i < x.size(); ++i)
    {
        // Four samples per period, each 45 degrees away from a crest, so all of them are about
        // 0.7071 in size while the wave between them reaches 1.
        x[i] = (float) std::sin (0.5 * M_PI * (double) i + 0.25 * M_PI);
        samplePeak = std::max (samplePeak, std::abs (x[i]));
    }
    EXPECT_NEAR (20.0 * std::log10 (samplePeak), -3.01, 0.01);
    // Whole measurement: the abrupt start and end ring a little, within the
    // +0.2/-0.4 dB a true-peak meter is allowed.
    const double whole = 20.0 * std::log10 (measureTruePeak (x));
    EXPECT_LE (whole, 0.2);
    EXPECT_GE (whole, -0.4);

    // Steady state only.
    TruePeakMeter meter;
    meter.process (x.data(), 256);
    // Clears the peak but keeps the filter history, so the ringing of the start is forgotten and
    // the next samples continue the sine.
    meter.peak = 0.0f;
    // Stops after whole blocks, leaving out the last 192 of 4800 samples, and sends no zeros, so
    // the abrupt end never enters the reading.
    for (size_t pos = 256; pos + 256 <= x.size(); pos += 256)
        meter.process (x.data() + pos, 256);
    EXPECT_NEAR (20.0 * std::log10 (meter.peak.load()), 0.0, 0.05);
}

TEST (TruePeakMeter, ZerosReadZeroAndTapsHaveUnitDcGain)
{
    EXPECT_EQ (measureTruePeak (std::vector<float> (1000, 0.0f)), 0.0f);
    TruePeakMeter meter;
    // Taps that add up to 1 give a constant signal the same level at the in-between points as at
    // the samples.
    for (const auto& phase : meter.taps)
    {
        double sum = 0.0;
        for (float t : phase)
            sum += t;
        EXPECT_NEAR (sum, 1.0, 1e-6);
    }
    EXPECT_GE (meter.headroom, 1.0f);

    // A long buffer in one call reads the same as the same samples in pieces.
    std::vector<float> x (1000);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (float) std::sin (0.5 * M_PI * (double) i + 0.25 * M_PI);
    TruePeakMeter whole;
    whole.process (x.data(), (int) x.size());
    const float zeros[8] = {};
    whole.process (zeros, 8);
    EXPECT_EQ (whole.peak.load(), measureTruePeak (x));
    EXPECT_NEAR (TruePeakMeter::kaiserI0 (0.0), 1.0, 1e-15);
    // The modified Bessel function of the first kind, order zero, at 6; its value at 0 is 1.
    EXPECT_NEAR (TruePeakMeter::kaiserI0 (6.0), 67.23440697647797, 1e-9);
}

TEST (TruePeakMeter, LastSamplesNeedTheClosingZeros)
{
    // A peak between the last two samples is seen once 8 zeros have followed.
    std::vector<float> x = { 0.0f, 0.0f, 0.0f, 0.7071f, 0.7071f };
    TruePeakMeter meter;
    meter.process (x.data(), (int) x.size());
    const float before = meter.peak.load();
    const float zeros[8] = {};
    meter.process (zeros, 8);
    // Up to here the loudest value is a sample itself, as the filter has not yet passed the gap
    // between the last two.
    EXPECT_FLOAT_EQ (before, 0.7071f);
    EXPECT_GT (meter.peak.load(), 0.75f);
}

// The meter works many outputs at a time and skips those that cannot reach
// the peak so far; it must read exactly what the plain one-at-a-time filter
// reads, whatever the piece lengths, with and without the eight-wide code.
TEST (TruePeakMeter, SameToTheBitAsOneOutputAtATime)
{
    const TruePeakMeter shape;
    // Reference reading: the largest of all samples and of three in-between points per sample. The
    // 15 leading zeros stand for an empty history, so the first real sample already has 16 values
    // to filter.
    auto plain = [&shape] (const std::vector<float>& x)
    {
        std::vector<float> h (15, 0.0f);
        h.insert (h.end(), x.begin(), x.end());
        h.insert (h.end(), 8, 0.0f);
        float p = 0.0f;
        for (size_t k = 15; k < h.size(); ++k)
        {
            p = std::max (p, std::abs (h[k]));
            for (int i = 0; i < 3; ++i)
            {
                float v = 0.0f;
                // Summed in float from the oldest sample on; another order could round
                // differently, and the results are compared exactly.
                for (int j = 0; j < 16; ++j)
                    v += shape.taps[i][j] * h[k - 15 + (size_t) j];
                p = std::max (p, std::abs (v));
            }
        }
        return p;
    };

    std::mt19937 rng (4);
    std::normal_distribution<float> noise (0.0f, 0.3f);
    for (const bool wide : dsptest::pathsHere())
    {
        widevectors::allow (wide);
        // Lengths below eight, a multiple of eight and an odd long one; 999 splits the 2000
        // samples into 999, 999 and 2.
        for (const int piece : { 1, 3, 7, 256, 999 })
        {
            for (int trial = 0; trial < 20; ++trial)
            {
                std::vector<float> x (2000);
                for (auto& s : x)
                    s = noise (rng);
                x[(size_t) (rng() % x.size())] = (trial % 2 == 0 ? 1.0f : -1.0f) * 1.5f; // a spike somewhere
                if (trial % 4 >= 2)
                {
                    // Loud bursts in quiet stretches, and a near-peak sine
                    // whose in-between points are the peak.
                    for (size_t i = 0; i < x.size(); ++i)
                        x[i] *= (i / 40) % 3 == 0 ? 1.0f : 0.05f;
                    for (size_t i = 1200; i < 1300; ++i)
                        x[i] = 1.45f * (float) std::sin (0.5 * M_PI * (double) i + 0.25 * M_PI + 0.01 * trial);
                }
                TruePeakMeter meter;
                for (size_t pos = 0; pos < x.size(); pos += (size_t) piece)
                    meter.process (x.data() + pos, (int) std::min<size_t> ((size_t) piece, x.size() - pos));
                const float zeros[8] = {};
                meter.process (zeros, 8);
                ASSERT_EQ (meter.peak.load(), plain (x)) << "pieces of " << piece << (wide ? "" : ", narrow");
            }
        }
    }
    widevectors::allow (true);
    if (! dsptest::widePathsRun())
        GTEST_SKIP() << dsptest::noWidePaths << " (the fallback was checked)";
}

// The worst shape for the filter: samples with the signs of the taps, a
// little louder than the peak so far divided by the filter's gain, so the
// in-between point is the new peak while every sample stays below the old.
TEST (TruePeakMeter, WorstCaseShapeAfterAPeakIsNotSkipped)
{
    const TruePeakMeter shape;
    double absSum = 0.0;
    for (const float t : shape.taps[1])
        absSum += std::abs (t);
    // Where the shape lines up with the taps, each product is positive and the sum is absSum *
    // amplitude, which is 1.02.
    const float amplitude = (float) (1.02 / absSum);
    for (const bool wide : { true, false })
    {
        widevectors::allow (wide);
        // Moves the shape through 20 neighbouring positions, so it starts at different places
        // within a group of eight outputs.
        for (int offset = 0; offset < 20; ++offset)
        {
            std::vector<float> x (700, 0.001f);
            // Sets the peak so far to 1 long before the shape arrives, so a wrong skip would leave
            // the reading near 1.
            x[10] = 1.0f;
            for (int j = 0; j < 16; ++j)
                x[(size_t) (400 + offset + j)] = shape.taps[1][j] < 0.0f ? -amplitude : amplitude;
            TruePeakMeter meter;
            meter.process (x.data(), (int) x.size());
            const float zeros[8] = {};
            meter.process (zeros, 8);
            EXPECT_GT (meter.peak.load(), 1.015f) << offset << (wide ? "" : ", narrow");
            // Keeps every sample of the shape below the old peak; otherwise a plain sample could
            // raise the reading and the filter would go untested.
            EXPECT_LT (amplitude, 1.0f);
        }
    }
    widevectors::allow (true);
}
