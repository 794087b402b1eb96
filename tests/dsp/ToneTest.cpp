#include "DspTestSupport.h"
#include "dsp/Saturator.h"
#include "dsp/StereoImager.h"

#include <gtest/gtest.h>

using namespace dsptest;

namespace
{
SaturationSettings saturation (float drive, float colour, float mix = 1.0f, float output = 0.0f)
{
    SaturationSettings s;
    s.on = true;
    s.drive = drive;
    s.colour = colour;
    s.mix = mix;
    s.output = output;
    return s;
}

Stereo saturate (const SaturationSettings& settings, const Stereo& input, double rate)
{
    Saturator sat;
    sat.prepare (rate);
    sat.setParameters (settings);
    auto s = input;
    inBlocks (s, 512, [&] (float* const* ch, int nc, int n) { sat.process (ch, nc, n); });
    return s;
}
} // namespace

// With no drive, quiet material passes at unity: the resampling filters are
// flat across the band.
TEST (Saturator, QuietSinePassesAtUnityWithoutDrive)
{
    for (double rate : rates)
        for (double freq : { 100.0, 1000.0, 10000.0 })
        {
            SCOPED_TRACE (testing::Message() << freq << " Hz at " << rate);
            const int settle = (int) rate / 2;
            const int measure = (int) rate / 2;
            const double amplitude = dbToGain (-40.0);
            const auto out = saturate (saturation (0.0f, 0.0f), sine (freq, amplitude, rate, settle + measure), rate);
            EXPECT_NEAR (gainToDb (amplitudeAt (out.left.data() + settle, measure, freq, rate) / amplitude), 0.0, 0.1);
        }
}

// Colour biases the curve: even harmonics appear, but the output has no DC.
TEST (Saturator, ColourAddsEvenHarmonicsWithoutDc)
{
    for (double rate : rates)
    {
        SCOPED_TRACE (rate);
        const double freq = 500.0;
        const int settle = (int) rate;
        const int measure = (int) rate;
        const auto out = saturate (saturation (12.0f, 1.0f), sine (freq, 0.5, rate, settle + measure), rate);

        double mean = 0.0;
        for (int i = settle; i < settle + measure; ++i)
            mean += out.left[(size_t) i];
        mean /= measure;
        const double fundamental = amplitudeAt (out.left.data() + settle, measure, freq, rate);
        EXPECT_LT (std::fabs (mean), 1.0e-4 * fundamental);
        EXPECT_GT (amplitudeAt (out.left.data() + settle, measure, 2.0 * freq, rate), 0.05 * fundamental);

        // Without colour the curve is symmetric: no second harmonic.
        const auto plain = saturate (saturation (12.0f, 0.0f), sine (freq, 0.5, rate, settle + measure), rate);
        EXPECT_LT (amplitudeAt (plain.left.data() + settle, measure, 2.0 * freq, rate), 1.0e-4 * fundamental);
    }
}

TEST (Saturator, FullScaleSineIsSoftlyClipped)
{
    const double rate = 48000.0;
    const auto out = saturate (saturation (0.0f, 0.0f), sine (200.0, 1.0, rate, 48000), rate);
    const double fundamental = amplitudeAt (out.left.data() + 24000, 24000, 200.0, rate);
    EXPECT_LT (fundamental, 0.9);
    EXPECT_GT (amplitudeAt (out.left.data() + 24000, 24000, 600.0, rate), 0.01);
}

TEST (Saturator, LimitsOutOfRangeSettings)
{
    struct Case
    {
        const char* name;
        SaturationSettings given, limited;
    };
    const Case cases[] = {
        { "drive", saturation (30.0f, 0.3f), saturation (24.0f, 0.3f) },
        { "output", saturation (6.0f, 0.3f, 1.0f, -80.0f), saturation (6.0f, 0.3f, 1.0f, -60.0f) },
        { "mix", saturation (6.0f, 0.3f, 1.5f), saturation (6.0f, 0.3f, 1.0f) },
        { "colour", saturation (6.0f, 2.0f), saturation (6.0f, 1.0f) },
    };
    const auto input = sine (440.0, 0.7, 48000.0, 4096);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_TRUE (saturate (c.given, input, 48000.0).left == saturate (c.limited, input, 48000.0).left);
    }
}

namespace
{
ImagerSettings imager (float width, float bassMono = 0.0f)
{
    ImagerSettings s;
    s.on = true;
    s.width = width;
    s.bassMono = bassMono;
    return s;
}

Stereo widen (const ImagerSettings& settings, Stereo s, double rate)
{
    StereoImager im;
    im.prepare (rate);
    im.setSettings (settings);
    for (int pos = 0; pos < s.size(); pos += 512)
        im.process (s.left.data() + pos, s.right.data() + pos, std::min (512, s.size() - pos));
    return s;
}

// A signal with different, unrelated content in each channel.
Stereo wideSignal (double rate, int n)
{
    auto s = sine (300.0, 0.4, rate, n);
    const auto other = sine (1700.0, 0.3, rate, n);
    for (int i = 0; i < n; ++i)
        s.right[(size_t) i] = other.left[(size_t) i] - 0.5f * s.left[(size_t) i];
    return s;
}
} // namespace

TEST (StereoImager, WidthZeroIsMonoAndWidthScalesTheSide)
{
    for (double rate : rates)
    {
        const auto input = wideSignal (rate, 4096);
        const auto mono = widen (imager (0.0f), input, rate);
        const auto wide = widen (imager (5.0f), input, rate); // acts as 4
        for (size_t i = 0; i < 4096; ++i)
        {
            const double mid = ((double) input.left[i] + input.right[i]) * 0.5;
            const double side = ((double) input.left[i] - input.right[i]) * 0.5;
            ASSERT_EQ (mono.left[i], (float) mid);
            ASSERT_EQ (mono.right[i], (float) mid);
            ASSERT_NEAR (wide.left[i], mid + 4.0 * side, 1.0e-6);
            ASSERT_NEAR (wide.right[i], mid - 4.0 * side, 1.0e-6);
        }
    }
}

// Bass mono takes the side signal through a Butterworth high-pass at the
// cutoff; the mid signal is left alone.
TEST (StereoImager, BassMonoRemovesLowSide)
{
    struct Case
    {
        float cutoff;
        double freq;
    };
    const Case cases[] = { { 200.0f, 50.0 }, { 200.0f, 200.0 }, { 200.0f, 2000.0 }, { 10.0f, 20.0 } };
    for (double rate : rates)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.freq << " Hz, cutoff " << c.cutoff << " at " << rate);
            const int settle = (int) rate;
            const int measure = (int) rate;
            auto input = sine (c.freq, 0.5, rate, settle + measure);
            for (auto& r : input.right)
                r = -r; // all side
            const auto out = widen (imager (1.0f, c.cutoff), input, rate);

            const double fc = std::max (20.0, (double) c.cutoff); // 10 Hz acts as 20
            const double w = std::tan (pi * c.freq / rate) / std::tan (pi * fc / rate);
            const double expected = w * w / std::sqrt ((1.0 - w * w) * (1.0 - w * w) + 2.0 * w * w);
            const double measured = amplitudeAt (out.left.data() + settle, measure, c.freq, rate) / 0.5;
            EXPECT_NEAR (gainToDb (measured), gainToDb (expected), 0.01);

            // Left and right stay opposite: nothing leaks into the mid.
            EXPECT_NEAR (out.left.back(), -out.right.back(), 1.0e-6);
        }
}

TEST (StereoImager, BassMonoCutoffIsLimitedToAQuarterOfTheRate)
{
    StereoImager a, b;
    a.prepare (48000.0);
    b.prepare (48000.0);
    a.setSettings (imager (1.0f, 20000.0f));
    b.setSettings (imager (1.0f, 12000.0f));
    EXPECT_EQ (a.a1, b.a1);
    EXPECT_EQ (a.a3, b.a3);
}
