#include "dsp/SincResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
struct Conversion
{
    double in, out;
    int halfLength, taps;
};

const Conversion conversions[] = {
    { 44100.0, 48000.0, 50, 100 },
    { 48000.0, 44100.0, 56, 112 },
    { 96000.0, 44100.0, 110, 220 },
    { 48000.0, 48000.0, 50, 100 },
};

std::vector<float> sine (double freq, double rate, size_t n)
{
    std::vector<float> x (n);
    for (size_t i = 0; i < n; ++i)
        x[i] = (float) std::sin (2.0 * M_PI * freq * (double) i / rate);
    return x;
}

std::vector<float> convert (const SincResampler& r, const std::vector<float>& in)
{
    std::vector<float> out ((size_t) std::llround ((double) in.size() / r.getRatio()));
    EXPECT_TRUE (r.process (in.data(), (std::int64_t) in.size(), out.data(), (std::int64_t) out.size(), {}));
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

        for (int p = 0; p <= SincResampler::phases; p += 64)
        {
            double sum = 0.0;
            for (int j = 0; j < r.getTaps(); ++j)
                sum += r.row (p)[j];
            EXPECT_NEAR (sum, 1.0, 1e-5);
        }

        const auto dc = convert (r, std::vector<float> (20000, 1.0f));
        const size_t margin = (size_t) std::ceil (c.halfLength / r.getRatio()) + 1;
        for (size_t i = margin; i + margin < dc.size(); ++i)
            ASSERT_NEAR (dc[i], 1.0f, 1e-5f) << i;
        // The ends read silence beyond the input, so they lose part of the filter.
        EXPECT_LT (dc.front(), 0.99f);
        EXPECT_GT (dc.front(), 0.5f);

        // A 1 kHz sine comes out as the same sine at the new rate, with no
        // delay and its amplitude within 0.01 dB.
        const auto out = convert (r, sine (1000.0, c.in, 40000));
        double maxError = 0.0, re = 0.0, im = 0.0;
        const size_t from = margin, to = out.size() - margin;
        for (size_t i = from; i < to; ++i)
        {
            const double phase = 2.0 * M_PI * 1000.0 * (double) i / c.out;
            maxError = std::max (maxError, std::abs (out[i] - std::sin (phase)));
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
    const auto in = sine (440.0, 48000.0, 4800);
    const auto out = convert (r, in);
    ASSERT_EQ (out.size(), in.size());
    for (size_t i = 200; i + 200 < in.size(); ++i)
        ASSERT_NEAR (out[i], in[i], 1e-4f);
}

TEST (SincResampler, StopIsPolledEvery32768Outputs)
{
    const SincResampler r (44100.0, 48000.0);
    std::vector<float> in (100000, 0.25f);
    std::vector<float> out (100000, -7.0f);
    std::vector<std::int64_t> polls;
    std::int64_t written = 0;
    auto countingStop = [&] {
        polls.push_back (written);
        return false;
    };
    EXPECT_TRUE (r.process (in.data(), (std::int64_t) in.size(), out.data(), (std::int64_t) out.size(), [&] {
        // Which output the converter has reached: count finished samples.
        written = (std::int64_t) (std::find (out.begin(), out.end(), -7.0f) - out.begin());
        return countingStop();
    }));
    EXPECT_EQ (polls, (std::vector<std::int64_t> { 0, 32768, 65536, 98304 }));

    std::fill (out.begin(), out.end(), -7.0f);
    int calls = 0;
    EXPECT_FALSE (r.process (in.data(), (std::int64_t) in.size(), out.data(), (std::int64_t) out.size(), [&] { return ++calls == 2; }));
    EXPECT_NE (out[32767], -7.0f);
    EXPECT_EQ (out[32768], -7.0f);
}

TEST (SincResampler, BesselSeries)
{
    EXPECT_DOUBLE_EQ (SincResampler::besselI0 (0.0), 1.0);
    EXPECT_NEAR (SincResampler::besselI0 (10.0), 2815.716628466254, 1e-8);
}
