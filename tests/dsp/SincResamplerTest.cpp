/*
 * Checks the sample-rate converter by measuring its output and by comparing it with a slow
 * reference written here. The measuring tests run constants and sines through convert and look at
 * gain, delay and amplitude. The bit-for-bit test feeds noise to referenceConvert, which uses the
 * converter's own ratio and filter rows but does the arithmetic itself, and then to process and
 * processWindow. The wide-vector switch is shared by the whole program, so the test that changes
 * it turns it back on at the end.
 */
#include "dsp/SincResampler.h"
#include "dsp/WideVectors.h"
#include "support/AllocTrap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
struct Conversion
{
    double in, out;
    int halfLength, taps;
};

// In each row taps is twice halfLength. Both grow when the rate goes down, as the filter then has
// to span more input: 110 a side for 96000 to 44100, against 50 at equal rates.
const Conversion conversions[] = {
    { 44100.0, 48000.0, 50, 100 },
    { 48000.0, 44100.0, 56, 112 },
    { 96000.0, 44100.0, 110, 220 },
    { 48000.0, 48000.0, 50, 100 },
};

std::vector<float> monoSine (double freq, double rate, size_t n)
{
    std::vector<float> x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = (float) std::sin (2.0 * M_PI * freq * (double) i / rate);
    return x;
}

std::vector<float> convert (const SincResampler& r, const std::vector<float>& in)
{
    // The ratio is input rate over output rate, so dividing by it gives the output length: 20000
    // samples from 44100 to 48000 have ratio 0.91875 and give 21769 outputs.
    std::vector<float> out ((size_t) std::llround ((double) in.size() / r.getRatio()));
    EXPECT_TRUE (r.process (in.data(), (std::int64_t) in.size(), out.data(), (std::int64_t) out.size(), {}));
    return out;
}

// The converter as first written, one output at a time with plain loops:
// whatever process does to be quick, its output must match this bit for bit.
float referenceDot (const float* rowTaps, const float* input, int numTaps)
{
    // Float addition rounds at each step, so the grouping is part of the expected result: four
    // running sums, joined as (s0 + s1) + (s2 + s3). A single running sum could differ in the last
    // bits.
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    int j = 0;
    for (; j + 3 < numTaps; j += 4)
    {
        s0 += rowTaps[j] * input[j];
        s1 += rowTaps[j + 1] * input[j + 1];
        s2 += rowTaps[j + 2] * input[j + 2];
        s3 += rowTaps[j + 3] * input[j + 3];
    }
    // Taps left over after the groups of four go into s0. With 100, 112 or 220 taps there are
    // none.
    for (; j < numTaps; ++j)
        s0 += rowTaps[j] * input[j];
    return (s0 + s1) + (s2 + s3);
}

// Used where the filter hangs over an end of the input. Positions outside the input are skipped,
// which counts them as silence. It adds in double and in plain order, unlike referenceDot, so the
// choice between the two also affects the bits.
double referenceDotClamped (const float* rowTaps, const float* input, std::int64_t inCount, std::int64_t first, int numTaps)
{
    double sum = 0.0;
    for (int j = 0; j < numTaps; ++j)
    {
        const std::int64_t index = first + j;
        if (index >= 0 && index < inCount)
            sum += (double) rowTaps[j] * (double) input[index];
    }
    return sum;
}

std::vector<float> referenceConvert (const SincResampler& r, const std::vector<float>& in, std::int64_t outCount)
{
    const auto inCount = (std::int64_t) in.size();
    const int halfLength = r.getHalfLength(), taps = r.getTaps();
    std::vector<float> out ((size_t) outCount);
    for (std::int64_t i = 0; i < outCount; ++i)
    {
        // The position is computed afresh from i and not by adding the ratio repeatedly, so
        // rounding errors do not build up along the output.
        const double pos = (double) i * r.getRatio();
        const double base = std::floor (pos);
        const double phase = (pos - base) * SincResampler::phases;
        int row = (int) phase;
        double fraction = phase - row;
        // Should the product reach phases, the last pair of rows is used with fraction 1. That
        // keeps row + 1 at phases, the last row of the table.
        if (row >= SincResampler::phases)
        {
            row = SincResampler::phases - 1;
            fraction = 1.0;
        }
        // The filter covers halfLength - 1 inputs before base and halfLength after it. From 44100
        // to 48000, output 0 starts at input -49, and output 54, at position 49.6125, is the first
        // to start at 0 and lie wholly inside.
        const std::int64_t first = (std::int64_t) base - halfLength + 1;
        double a, b;
        if (first >= 0 && first + taps <= inCount)
        {
            a = referenceDot (r.row (row), in.data() + first, taps);
            b = referenceDot (r.row (row + 1), in.data() + first, taps);
        }
        else
        {
            a = referenceDotClamped (r.row (row), in.data(), inCount, first, taps);
            b = referenceDotClamped (r.row (row + 1), in.data(), inCount, first, taps);
        }
        // Interpolates between the results of two neighbouring rows in double and rounds to float
        // once, at the end.
        out[(size_t) i] = (float) (a + (b - a) * fraction);
    }
    return out;
}
} // namespace

TEST (SincResampler, TapCountsDcGainAndNoDelay)
{
    for (const auto& c : conversions)
    {
        SCOPED_TRACE (testing::Message() << c.in << " -> " << c.out);
        const SincResampler r (c.in, c.out);
        EXPECT_EQ (r.getHalfLength(), c.halfLength);
        EXPECT_EQ (r.getTaps(), c.taps);

        // The loop includes row phases itself, which is needed as the upper neighbour of the last
        // phase. Taps that add up to 1 keep a constant input at its level.
        for (int p = 0; p <= SincResampler::phases; p += 64)
        {
            double sum = 0.0;
            for (int j = 0; j < r.getTaps(); ++j)
                sum += r.row (p)[j];
            EXPECT_NEAR (sum, 1.0, 1e-5);
        }

        const auto dc = convert (r, std::vector<float> (20000, 1.0f));
        // Outputs nearer to an end than this may read beyond the input. From 44100 to 48000, 50 /
        // 0.91875 is 54.4, which gives 55 + 1 = 56 outputs to leave out at each end.
        const size_t margin = (size_t) std::ceil (c.halfLength / r.getRatio()) + 1;
        for (size_t i = margin; i + margin < dc.size(); ++i)
            ASSERT_NEAR (dc[i], 1.0f, 1e-5f) << i;
        // The ends read silence beyond the input, so they lose part of the filter.
        EXPECT_LT (dc.front(), 0.99f);
        EXPECT_GT (dc.front(), 0.5f);

        // A 1 kHz sine comes out as the same sine at the new rate, with no
        // delay and its amplitude within 0.01 dB.
        const auto out = convert (r, monoSine (1000.0, c.in, 40000));
        double maxError = 0.0, re = 0.0, im = 0.0;
        const size_t from = margin, to = out.size() - margin;
        for (size_t i = from; i < to; ++i)
        {
            const double phase = 2.0 * M_PI * 1000.0 * (double) i / c.out;
            maxError = std::max (maxError, std::abs (out[i] - std::sin (phase)));
            // Summing against a sine and a cosine of the same frequency gives the amplitude and
            // the phase of the output. A delay of one sample at 48000 would turn the phase by
            // about 0.13, far beyond the 0.001 allowed below.
            re += out[i] * std::sin (phase);
            im += out[i] * std::cos (phase);
        }
        const double amplitude = 2.0 * std::sqrt (re * re + im * im) / (double) (to - from);
        EXPECT_LT (maxError, 1e-3);
        EXPECT_NEAR (20.0 * std::log10 (amplitude), 0.0, 0.01);
        EXPECT_NEAR (std::atan2 (im, re), 0.0, 1e-3);
    }
}

TEST (SincResampler, EqualRatesUseTheFirstRowOnly)
{
    const SincResampler r (48000.0, 48000.0);
    const auto in = monoSine (440.0, 48000.0, 4800);
    const auto out = convert (r, in);
    ASSERT_EQ (out.size(), in.size());
    // At ratio 1 each position is a whole number, so the phase is 0 and the second row has no
    // weight. The 200 outputs left out at each end are more than the 100 taps.
    for (size_t i = 200; i + 200 < in.size(); ++i)
        ASSERT_NEAR (out[i], in[i], 1e-4f);
}

TEST (SincResampler, StopIsPolledEvery32768Outputs)
{
    const SincResampler r (44100.0, 48000.0);
    std::vector<float> in (100000, 0.25f);
    // A constant input of 0.25 cannot produce -7, so the first -7 still in the buffer marks where
    // writing has stopped.
    std::vector<float> out (100000, -7.0f);
    std::vector<std::int64_t> polls;
    std::int64_t written = 0;
    auto countingStop = [&]
    {
        polls.push_back (written);
        return false;
    };
    EXPECT_TRUE (r.process (in.data(), (std::int64_t) in.size(), out.data(), (std::int64_t) out.size(), [&]
                            {
        // Which output the converter has reached: count finished samples.
        written = (std::int64_t) (std::find (out.begin(), out.end(), -7.0f) - out.begin());
        return countingStop(); }));
    EXPECT_EQ (polls, (std::vector<std::int64_t> { 0, 32768, 65536, 98304 }));

    std::fill (out.begin(), out.end(), -7.0f);
    int calls = 0;
    // The second poll asks to stop. By then exactly one interval of 32768 outputs is done, so the
    // last sample of that interval is written, the next is untouched and process returns false.
    EXPECT_FALSE (r.process (in.data(), (std::int64_t) in.size(), out.data(), (std::int64_t) out.size(), [&]
                             { return ++calls == 2; }));
    EXPECT_NE (out[32767], -7.0f);
    EXPECT_EQ (out[32768], -7.0f);
}

TEST (SincResampler, BesselSeries)
{
    EXPECT_DOUBLE_EQ (SincResampler::besselI0 (0.0), 1.0);
    EXPECT_NEAR (SincResampler::besselI0 (10.0), 2815.716628466254, 1e-8);
}

// Each case runs with the wide code allowed and then without, on two kinds of noise, through both
// process and processWindow. One reference serves both calls, so a stretch boundary or a choice of
// code path may not change a single bit.
TEST (SincResampler, MatchesThePlainAlgorithmBitForBit)
{
    struct Case
    {
        double in, out;
        int inCount;
        int extraOut; // outputs beyond inCount / ratio: all past the end of the input
        const char* what;
    };
    const Case cases[] = {
        { 44100.0, 48000.0, 70000, 0, "up, past two stop intervals" },
        { 48000.0, 44100.0, 50000, 0, "down" },
        { 96000.0, 44100.0, 50000, 0, "down by more than 2" },
        { 48000.0, 48000.0, 40000, 0, "equal rates" },
        { 22050.0, 48000.0, 20000, 0, "up by more than 2" },
        { 8000.0, 48000.0, 5000, 0, "up by 6" },
        { 44100.0, 47999.0, 30000, 0, "rates with no short common period" },
        { 44100.5, 48000.0, 30000, 0, "a rate that is not whole" },
        { 44100.0, 48000.0, 2000, 300, "outputs beyond the end of the input" },
        { 44100.0, 48000.0, 150, 0, "input little longer than the filter" },
        { 44100.0, 48000.0, 99, 0, "input shorter than the filter" },
        { 96000.0, 44100.0, 7, 0, "a few samples" },
        { 44100.0, 48000.0, 1, 2, "one sample" },
        { 48000.0, 44100.0, 3, 0, "fewer outputs than a group of four" },
    };

    std::mt19937 random (7);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent (-30, 10);
    // With the wide code where the processor has it, and without.
    constexpr size_t caseCount = sizeof cases / sizeof cases[0];
    for (size_t k = 0; k < 2 * caseCount; ++k)
    {
        const auto& c = cases[k % caseCount];
        const bool wideCode = k < caseCount;
        // Set before the converter is built, so that its construction and its runs both see the
        // same setting.
        widevectors::allow (wideCode);
        const SincResampler r (c.in, c.out);
        // Plain noise, then noise over a wide range of levels, where any
        // change in the order of the additions shows in the last bits.
        for (const bool wideRange : { false, true })
        {
            SCOPED_TRACE (testing::Message() << c.in << " -> " << c.out << ": " << c.what << (wideRange ? ", wide range" : "")
                                             << (wideCode ? "" : ", narrow code"));
            std::vector<float> in ((size_t) c.inCount);
            for (auto& x : in)
                x = wideRange ? std::ldexp (uniform (random), exponent (random)) : uniform (random);

            const auto outCount = std::llround ((double) c.inCount / r.getRatio()) + c.extraOut;
            const auto expected = referenceConvert (r, in, outCount);
            std::vector<float> out ((size_t) outCount, -7.0f);
            {
                // The trap covers only the process call: the buffers are allocated before it, and
                // the converter itself must allocate nothing.
                testing_support::ScopedAllocTrap trap;
                EXPECT_TRUE (r.process (in.data(), (std::int64_t) in.size(), out.data(), outCount, {}));
                EXPECT_EQ (trap.allocations(), 0u);
            }
            for (size_t i = 0; i < out.size(); ++i)
                if (std::memcmp (&out[i], &expected[i], sizeof (float)) != 0)
                {
                    ADD_FAILURE() << "output " << i << " of " << out.size() << ": " << out[i] << " instead of " << expected[i];
                    break;
                }

            // The same a stretch at a time, each from a copy of only the input
            // it may read (poisoned around, so a read outside it shows).
            std::vector<float> pieces ((size_t) outCount, -7.0f);
            std::int64_t begin = 0;
            for (int step = 0; begin < outCount; ++step)
            {
                // Stretch lengths jump about between 1 and 9000: the first steps give 1, 2750,
                // 5499, 8248 and 1997 outputs, unless the end comes first. The boundaries thus
                // fall at irregular places.
                const std::int64_t end = std::min<std::int64_t> (outCount, begin + 1 + (step * 2749) % 9000);
                const auto from = std::max<std::int64_t> (0, r.firstInput (begin));
                // The last output of the stretch reads the furthest, so its first input plus the
                // tap count ends the window, cut off at the end of the input.
                const auto to = std::min<std::int64_t> (c.inCount, std::max (from, r.firstInput (end - 1) + r.getTaps()));
                std::vector<float> window (in.begin() + from, in.begin() + to);
                // A NaN spreads through each sum it enters, so using one of these four samples
                // past the window makes the output fail the comparison.
                window.insert (window.end(), 4, std::numeric_limits<float>::quiet_NaN());
                // The window starts at input from, but the full input length is passed too, so the
                // converter can tell the true end of the input from the end of this window.
                EXPECT_TRUE (r.processWindow (window.data(), from, c.inCount, pieces.data() + begin, begin, end, {}));
                begin = end;
            }
            for (size_t i = 0; i < pieces.size(); ++i)
                if (std::memcmp (&pieces[i], &expected[i], sizeof (float)) != 0)
                {
                    ADD_FAILURE() << "in pieces, output " << i << ": " << pieces[i] << " instead of " << expected[i];
                    break;
                }
        }
    }
    // The switch outlives this test, so the wide code is allowed again for the tests after it.
    widevectors::allow (true);
}
