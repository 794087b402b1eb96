#include "DspTestSupport.h"
#include "dsp/Equaliser.h"

#include <gtest/gtest.h>

using namespace dsptest;

namespace
{
// Track settings with every band off, ready to switch one on.
EqSettings allOff()
{
    EqSettings s;
    for (auto& b : s.bands)
        b.on = false;
    return s;
}

EqSettings oneBand (int index, float freq, float gain, float q)
{
    auto s = allOff();
    s.bands[index] = { true, freq, gain, q, false, -24.0f };
    return s;
}

// Gain in dB of a sine through the equaliser, measured after the filters
// have settled, over a whole number of periods.
double measuredGainDb (const EqSettings& settings, double freq, double rate)
{
    Equaliser eq;
    eq.prepare (rate);
    eq.update (settings);
    const int settle = (int) rate;
    const int periods = std::max (20, (int) (freq * 0.25));
    const int measure = (int) std::lround (periods * rate / freq);
    auto s = sine (freq, 0.25, rate, settle + measure);
    inBlocks (s, 512, [&] (float* const* ch, int nc, int n) { eq.process (ch, nc, n); });
    return gainToDb (amplitudeAt (s.left.data() + settle, measure, freq, rate) / 0.25);
}
} // namespace

TEST (Equaliser, HighPassIsThreeDecibelsDownAtItsCutoff)
{
    const auto settings = oneBand (0, 80.0f, 0.0f, 0.707f);
    for (double rate : rates)
    {
        SCOPED_TRACE (rate);
        EXPECT_NEAR (Equaliser::magnitudeDb (settings, 80.0, rate), -3.01, 0.005);
        EXPECT_NEAR (measuredGainDb (settings, 80.0, rate), -3.01, 0.01);
    }
}

// Each band type, measured on sines around its frequency, matches the curve
// that the interface draws.
TEST (Equaliser, EveryBandTypeMatchesItsDrawnCurve)
{
    struct Case
    {
        const char* name;
        int index;
        float freq, gain, q;
    };
    const Case cases[] = {
        { "high-pass", 0, 200.0f, 0.0f, 2.0f },
        { "low shelf boost", 1, 150.0f, 9.0f, 0.707f },
        { "low shelf cut", 1, 300.0f, -12.0f, 1.5f },
        { "bell boost", 2, 1000.0f, 6.0f, 1.0f },
        { "narrow bell cut", 3, 3000.0f, -15.0f, 8.0f },
        { "high shelf boost", 4, 6000.0f, 8.0f, 0.707f },
        { "high shelf cut", 4, 10000.0f, -10.0f, 0.5f },
    };
    const double ratios[] = { 0.25, 0.7, 1.0, 1.4, 3.0 };

    for (double rate : rates)
        for (const auto& c : cases)
            for (double r : ratios)
            {
                const double f = c.freq * r;
                if (f > 0.4 * rate)
                    continue;
                SCOPED_TRACE (testing::Message() << c.name << " at " << f << " Hz, rate " << rate);
                const auto settings = oneBand (c.index, c.freq, c.gain, c.q);
                EXPECT_NEAR (measuredGainDb (settings, f, rate), Equaliser::magnitudeDb (settings, f, rate), 0.1);
            }
}

TEST (Equaliser, CurveOfDefaultsIsFlat)
{
    for (double rate : rates)
        for (double f : { 10.0, 80.0, 1000.0, 20000.0 })
            EXPECT_EQ (Equaliser::magnitudeDb (EqSettings(), f, rate), 0.0);
    EXPECT_EQ (Equaliser::magnitudeDb (oneBand (2, 1000.0f, 6.0f, 1.0f), 1000.0, 0.0), 0.0);
}

// Out-of-range values are applied at their limits, by the filter and by the
// curve alike (0.1 as a float is not quite the limit 0.1, hence the margins).
TEST (Equaliser, LimitsOutOfRangeValues)
{
    struct Case
    {
        const char* name;
        EqSettings given, limited;
    };
    const Case cases[] = {
        { "frequency", oneBand (2, 30000.0f, 6.0f, 1.0f), oneBand (2, 21600.0f, 6.0f, 1.0f) },
        { "q", oneBand (3, 2000.0f, -6.0f, 50.0f), oneBand (3, 2000.0f, -6.0f, 20.0f) },
        { "gain", oneBand (1, 200.0f, 40.0f, 0.707f), oneBand (1, 200.0f, 30.0f, 0.707f) },
        { "zero frequency", oneBand (4, 0.0f, 3.0f, 0.707f), oneBand (4, 10.0f, 3.0f, 0.707f) },
        { "negative q", oneBand (2, 1000.0f, 3.0f, -1.0f), oneBand (2, 1000.0f, 3.0f, 0.1f) },
    };
    const double rate = 48000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        for (double f : { 50.0, 1000.0, 15000.0, 21600.0 })
            EXPECT_NEAR (Equaliser::magnitudeDb (c.given, f, rate), Equaliser::magnitudeDb (c.limited, f, rate), 1.0e-6);

        Equaliser a, b;
        a.prepare (rate);
        b.prepare (rate);
        a.update (c.given);
        b.update (c.limited);
        auto x = sine (997.0, 0.1, rate, 2048);
        auto y = x;
        a.process (x.channels(), 2, 2048);
        b.process (y.channels(), 2, 2048);
        for (int i = 0; i < 2048; ++i)
            ASSERT_NEAR (x.left[(size_t) i], y.left[(size_t) i], 1.0e-6f);
    }
}

// A dynamic band moves 0.75 dB towards its set gain per dB of detector level
// over the threshold, never beyond the set gain. A steady signal makes the
// detector exact: DC through the low shelf's low-pass detector, and a
// Nyquist-rate alternation through the high shelf's high-pass one; the
// shelves' gains there are the band gain itself.
TEST (Equaliser, DynamicBandFollowsDetectorLevel)
{
    struct Case
    {
        int index;
        float setGain;
        double overDb;
        double appliedDb;
    };
    const Case cases[] = {
        { 1, -6.0f, 2.0, -1.5 }, { 1, -6.0f, 8.0, -6.0 }, { 1, -6.0f, 12.0, -6.0 }, { 1, -6.0f, -1.0, 0.0 },
        { 4, 4.0f, 2.0, 1.5 },   { 4, 4.0f, 8.0, 4.0 },   { 4, -6.0f, 4.0, -3.0 },  { 4, 0.0f, 8.0, 0.0 },
    };
    const float threshold = -30.0f;

    for (double rate : rates)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << "band " << c.index << ", set " << c.setGain << " dB, " << c.overDb << " dB over, rate " << rate);
            auto settings = allOff();
            settings.bands[c.index] = { true, c.index == 1 ? 200.0f : 8000.0f, c.setGain, 0.707f, true, threshold };
            Equaliser eq;
            eq.prepare (rate);
            eq.update (settings);

            const double amplitude = dbToGain (threshold + c.overDb);
            Stereo s ((int) rate);
            for (int i = 0; i < s.size(); ++i)
                s.left[(size_t) i] = s.right[(size_t) i] = (float) (c.index == 4 && (i & 1) ? -amplitude : amplitude);
            const float inputLevel = std::fabs (s.left.back());
            inBlocks (s, 512, [&] (float* const* ch, int nc, int n) { eq.process (ch, nc, n); });

            EXPECT_NEAR (eq.dynamicGainDb[c.index], c.appliedDb, 1.0e-3);
            EXPECT_NEAR (eq.bandGainDb[c.index].load(), c.appliedDb, 1.0e-3);
            EXPECT_NEAR (gainToDb (std::fabs (s.left.back()) / inputLevel), c.appliedDb, 2.0e-3);
        }
}

TEST (Equaliser, HighPassBandIsNeverDynamic)
{
    auto fixed = oneBand (0, 120.0f, 0.0f, 0.707f);
    auto dynamic = fixed;
    dynamic.bands[0].dynamic = true;
    dynamic.bands[0].threshold = -80.0f;
    Equaliser a, b;
    a.prepare (44100.0);
    b.prepare (44100.0);
    a.update (fixed);
    b.update (dynamic);
    EXPECT_FALSE (b.anyDynamic);
    auto x = sine (100.0, 0.5, 44100.0, 4096);
    auto y = x;
    a.process (x.channels(), 2, 4096);
    b.process (y.channels(), 2, 4096);
    EXPECT_TRUE (x.left == y.left);
}

// A band raised from 0 dB fades in across one block with its final shape,
// and a switched-off equaliser fades out and then leaves the audio alone.
TEST (Equaliser, ChangesFadeAcrossOneBlock)
{
    const double rate = 48000.0;
    Equaliser eq;
    eq.prepare (rate);
    eq.update (EqSettings());
    auto flat = sine (1000.0, 0.5, rate, 512);
    const auto original = flat;
    eq.process (flat.channels(), 2, 512);
    EXPECT_TRUE (flat.left == original.left);

    auto boosted = EqSettings();
    boosted.bands[2].gain = 6.0f;
    boosted.bands[2].freq = 1000.0f;
    eq.update (boosted);
    EXPECT_EQ (eq.bands[2].current.mix, 0.0);
    EXPECT_EQ (eq.bands[2].current.k, eq.bands[2].target.k);
    auto fading = sine (1000.0, 0.5, rate, 512);
    eq.process (fading.channels(), 2, 512);
    EXPECT_EQ (eq.bands[2].current.mix, 1.0);

    auto off = boosted;
    off.on = false;
    eq.update (off);
    auto fadingOut = sine (1000.0, 0.5, rate, 512);
    eq.process (fadingOut.channels(), 2, 512);
    EXPECT_EQ (eq.bands[2].current.mix, 0.0);
    EXPECT_EQ (eq.bands[2].ic1eq[0], 0.0);
}

TEST (Equaliser, UsesAtMostTwoChannels)
{
    Equaliser eq;
    eq.prepare (48000.0);
    eq.update (oneBand (2, 1000.0f, 12.0f, 1.0f));
    auto s = sine (1000.0, 0.5, 48000.0, 512);
    std::vector<float> third (s.left);
    const auto before = third;
    float* ch[3] = { s.left.data(), s.right.data(), third.data() };
    eq.process (ch, 3, 512);
    EXPECT_TRUE (third == before);
    EXPECT_FALSE (s.left == before);
    EXPECT_TRUE (s.left == s.right);
}
