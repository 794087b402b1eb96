/*
 * Checks the equaliser against measurements, against its own drawn curve and against a plain
 * reference form. Sines and steady signals give the gains of fixed and dynamic bands, and short
 * runs read the equaliser's inner state to check fades and limits. The reference, plainProcess,
 * runs on an Equaliser object too: it shares the settings and the target calculation but does the
 * filtering and level detection in simple loops, so that both audio and state can be compared. The
 * last tests compare the wide vector path with its fallback, and long calls with short ones, bit
 * for bit. Each equaliser is prepared, then updated, then processes in place.
 */
#include "dsp/Equaliser.h"
#include "DspTestSupport.h"
#include "dsp/WideVectors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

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

// Index 0 is the high-pass, 1 the low shelf, 2 and 3 the bells and 4 the high shelf. The
// initialiser is positional: on, frequency, gain, q, dynamic, threshold. A change in the order of
// those fields would shift the values here and in the tests below.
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
    // One second of signal is run through first and left out of the measurement.
    const int settle = (int) rate;
    // A quarter of a second, but at least 20 periods. At 80 Hz both come to 20 periods, which is
    // 12000 samples at a rate of 48000; at 1000 Hz it is 250 periods.
    const int periods = std::max (20, (int) (freq * 0.25));
    const int measure = (int) std::lround (periods * rate / freq);
    auto s = sine (freq, 0.25, rate, settle + measure);
    inBlocks (s, 512, [&] (float* const* ch, int nc, int n)
              { eq.process (ch, nc, n); });
    // Only the left channel is read. Dividing by the sine's amplitude of 0.25 turns the measured
    // amplitude into a gain.
    return gainToDb (amplitudeAt (s.left.data() + settle, measure, freq, rate) / 0.25);
}
} // namespace

// A second-order high-pass has a gain equal to its q at the cutoff, and 20 * log10 (0.707) is
// -3.01 dB. The curve and the measured audio are each held to that figure, so they cannot agree on
// a wrong one.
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
    // Points on both sides of the band's frequency as well as on it, so that the slopes and the
    // far ends are compared and not just the centre.
    const double ratios[] = { 0.25, 0.7, 1.0, 1.4, 3.0 };

    for (double rate : rates)
        for (const auto& c : cases)
            for (double r : ratios)
            {
                const double f = c.freq * r;
                // Leaves out sines close to half the rate. At 48000 the limit is 19200 Hz, so the
                // 10000 Hz shelf is measured at 14000 Hz but not at 30000 Hz.
                if (f > 0.4 * rate)
                    continue;
                SCOPED_TRACE (testing::Message() << c.name << " at " << f << " Hz, rate " << rate);
                const auto settings = oneBand (c.index, c.freq, c.gain, c.q);
                EXPECT_NEAR (measuredGainDb (settings, f, rate), Equaliser::magnitudeDb (settings, f, rate), 0.1);
            }
}

// The comparisons are exact: an idle band must add nothing at all to the curve, not merely very
// little.
TEST (Equaliser, CurveOfDefaultsIsFlat)
{
    for (double rate : rates)
        for (double f : { 10.0, 80.0, 1000.0, 20000.0 })
            EXPECT_EQ (Equaliser::magnitudeDb (EqSettings(), f, rate), 0.0);
    // A sample rate of 0 must give a flat curve and not a division by zero, even with a 6 dB bell
    // asked for at its own centre.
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
    // Each pair holds a value beyond a limit and the same band at that limit. The limits shown are
    // 10 Hz and, at this rate, 21600 Hz for frequency, 0.1 and 20 for q, and 30 dB for gain.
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
        // The same sine goes through both equalisers as one block from a fresh start, so the way
        // the filters start up is compared as well as their steady gain.
        auto x = sine (997.0, 0.1, rate, 2048);
        auto y = x;
        a.process (x.channels(), 2, 2048);
        b.process (y.channels(), 2, 2048);
        // ASSERT stops at the first sample that differs, where EXPECT could report up to 2048 of
        // them.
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
    // The rule with numbers: 2 dB over gives 2 * 0.75 = 1.5 dB towards the set gain, so -1.5 for a
    // band set to -6. At 8 dB over the full 6 dB is reached, and 12 dB over, which would give 9,
    // stays at 6. Below the threshold, or with a set gain of 0, nothing is applied.
    const Case cases[] = {
        { 1, -6.0f, 2.0, -1.5 },
        { 1, -6.0f, 8.0, -6.0 },
        { 1, -6.0f, 12.0, -6.0 },
        { 1, -6.0f, -1.0, 0.0 },
        { 4, 4.0f, 2.0, 1.5 },
        { 4, 4.0f, 8.0, 4.0 },
        { 4, -6.0f, 4.0, -3.0 },
        { 4, 0.0f, 8.0, 0.0 },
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
            // For the high shelf every odd sample is negated, which gives the fastest alternation
            // the rate allows; the low shelf gets a constant. In both cases the magnitude is the
            // same at each sample, so the detector has no ripple to follow.
            for (int i = 0; i < s.size(); ++i)
                s.left[(size_t) i] = s.right[(size_t) i] = (float) (c.index == 4 && (i & 1) ? -amplitude : amplitude);
            // Taken before processing, which overwrites the signal. Using the stored float keeps
            // the rounding of the amplitude out of the measured gain.
            const float inputLevel = std::fabs (s.left.back());
            inBlocks (s, 512, [&] (float* const* ch, int nc, int n)
                      { eq.process (ch, nc, n); });

            // The same gain is read in three places: the detector's result, the value published
            // through bandGainDb, and the change in the last output sample. The audio gets twice
            // the tolerance.
            EXPECT_NEAR (eq.dynamicGainDb[c.index], c.appliedDb, 1.0e-3);
            EXPECT_NEAR (eq.bandGainDb[c.index].load(), c.appliedDb, 1.0e-3);
            EXPECT_NEAR (gainToDb (std::fabs (s.left.back()) / inputLevel), c.appliedDb, 2.0e-3);
        }
}

TEST (Equaliser, HighPassBandIsNeverDynamic)
{
    // The two settings differ only in the dynamic flag and a threshold of -80 dB, which a sine of
    // 0.5 exceeds by far. If the flag had any effect on band 0, the outputs would differ.
    auto fixed = oneBand (0, 120.0f, 0.0f, 0.707f);
    auto dynamic = fixed;
    dynamic.bands[0].dynamic = true;
    dynamic.bands[0].threshold = -80.0f;
    Equaliser a, b;
    a.prepare (44100.0);
    b.prepare (44100.0);
    a.update (fixed);
    b.update (dynamic);
    // Checked right after update: the flag on band 0 alone must not send the equaliser into its
    // dynamic processing.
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
    // Looked at between update and process. The band was silent, so it takes its new shape at
    // once, as the equal k values show, and only the mix is left to glide. Gliding the shape too
    // would sweep the filter audibly during the fade.
    EXPECT_EQ (eq.bands[2].current.mix, 0.0);
    EXPECT_EQ (eq.bands[2].current.k, eq.bands[2].target.k);
    auto fading = sine (1000.0, 0.5, rate, 512);
    eq.process (fading.channels(), 2, 512);
    // One call to process carries the whole fade, so the mix is exactly at its target when the
    // call returns.
    EXPECT_EQ (eq.bands[2].current.mix, 1.0);

    auto off = boosted;
    off.on = false;
    eq.update (off);
    auto fadingOut = sine (1000.0, 0.5, rate, 512);
    eq.process (fadingOut.channels(), 2, 512);
    // Once faded out, the band's filter memory is cleared as well, so that switching it on again
    // later does not release an old signal.
    EXPECT_EQ (eq.bands[2].current.mix, 0.0);
    EXPECT_EQ (eq.bands[2].ic1eq[0], 0.0);
}

TEST (Equaliser, UsesAtMostTwoChannels)
{
    Equaliser eq;
    eq.prepare (48000.0);
    eq.update (oneBand (2, 1000.0f, 12.0f, 1.0f));
    auto s = sine (1000.0, 0.5, 48000.0, 512);
    // The third channel starts as a copy of the left one. Staying equal to it shows that the third
    // was left alone, while the left one changing shows that the equaliser was at work.
    std::vector<float> third (s.left);
    const auto before = third;
    float* ch[3] = { s.left.data(), s.right.data(), third.data() };
    eq.process (ch, 3, 512);
    EXPECT_TRUE (third == before);
    EXPECT_FALSE (s.left == before);
    EXPECT_TRUE (s.left == s.right);
}

namespace
{
// The equaliser as it was first written: each band a pass of its own over
// the block, sample by sample, the detectors likewise. The faster code works
// four samples at a time and may round differently, but only in the last bits.
typedef double PlainPair __attribute__ ((vector_size (16)));

// Both channels travel as one pair of doubles on which the arithmetic works element by element. In
// mono the second element is 0, so the same loops serve both cases.
PlainPair plainLoad (float* const* ch, int count, int i)
{
    return PlainPair { (double) ch[0][i], count > 1 ? (double) ch[1][i] : 0.0 };
}

// In mono ch[1] is not touched, which matters because plainProcess passes a null pointer there.
void plainStore (float* const* ch, int count, int i, PlainPair y)
{
    ch[0][i] = (float) y[0];
    if (count > 1)
        ch[1][i] = (float) y[1];
}

// Runs each band as a state-variable filter with two integrator states, one band after the other,
// each on the output of the one before. It reads the current and target coefficients that the
// equaliser has set and writes the states back to it, so calls follow on from each other.
void plainFilterBlock (Equaliser& eq, float* const* ch, int count, int n)
{
    for (auto& b : eq.bands)
    {
        // A band that is silent now and stays silent is passed over, and its states do not
        // advance.
        if (b.current.mix <= 0.0 && b.target.mix <= 0.0)
            continue;
        const auto from = b.current, to = b.target;
        const bool constant = from == to;
        PlainPair s1 = { b.ic1eq[0], b.ic1eq[1] }, s2 = { b.ic2eq[0], b.ic2eq[1] };
        for (int i = 0; i < n; ++i)
        {
            // Runs from 1 / n to exactly 1, so the first sample has already moved a step and the
            // last one uses the target values. With n = 4 the steps are 0.25, 0.5, 0.75 and 1.
            const double j = (double) (i + 1) / n;
            double g = from.g, k = from.k, m0 = from.m0, m1 = from.m1, m2 = from.m2, mix = from.mix;
            if (! constant)
            {
                g = from.g + j * (to.g - from.g);
                k = from.k + j * (to.k - from.k);
                m0 = from.m0 + j * (to.m0 - from.m0);
                m1 = from.m1 + j * (to.m1 - from.m1);
                m2 = from.m2 + j * (to.m2 - from.m2);
                mix = from.mix + j * (to.mix - from.mix);
            }
            // These factors solve the filter's feedback within the same sample, so band and low
            // come out directly without a delay in the loop. They depend on g and k, so they are
            // worked out anew for each sample of a glide.
            const double a1 = 1.0 / (1.0 + g * (g + k));
            const double a2 = g * a1;
            const double a3 = g * a2;
            const PlainPair in = plainLoad (ch, count, i);
            const PlainPair t = in - s2;
            const PlainPair band = a1 * s1 + a2 * t;
            const PlainPair low = s2 + a2 * s1 + a3 * t;
            // The trapezoidal integrator update: each state moves as far beyond the new output as
            // it lay before it. Both outputs have to be worked out from the old states before
            // this.
            s1 = 2.0 * band - s1;
            s2 = 2.0 * low - s2;
            // Both forms mean in + mix * (filtered - in), so a mix of 0 gives the input back and a
            // mix of 1 the full filter. They group the multiplications differently and so may
            // differ in the last bits.
            if (constant)
                plainStore (ch, count, i, in + (mix * (m0 - 1.0) * in + mix * m1 * band + mix * m2 * low));
            else
                plainStore (ch, count, i, in + mix * ((m0 - 1.0) * in + m1 * band + m2 * low));
        }
        b.ic1eq[0] = s1[0], b.ic1eq[1] = s1[1];
        b.ic2eq[0] = s2[0], b.ic2eq[1] = s2[1];
        // The glide ends with the block, so the target becomes the current value. A band that has
        // just faded out also loses its states, since it is skipped from now on and would
        // otherwise keep old ones.
        if (! constant)
        {
            b.current = b.target;
            if (b.current.mix <= 0.0)
                b.ic1eq[0] = b.ic1eq[1] = b.ic2eq[0] = b.ic2eq[1] = 0.0;
        }
    }
}

// Filters a copy of the input for each active detector and follows its power. The audio itself is
// not changed. Band 0 is left out because the high-pass has no dynamic gain.
void plainDetectors (Equaliser& eq, float* const* ch, int count, int n)
{
    for (int i = 1; i < 5; ++i)
    {
        auto& d = eq.detectors[i];
        if (! d.active)
            continue;
        const double a1 = 1.0 / (1.0 + d.g * (d.g + d.k));
        const double a2 = d.g * a1;
        const double a3 = d.g * a2;
        // The output is picked by weights on the input, band and low signals. Low-pass takes low
        // alone, band-pass takes k * band, and high-pass is what remains, x - k * band - low.
        const double cx = d.type == Equaliser::BandDetector::highPass ? 1.0 : 0.0;
        const double cb = d.type == Equaliser::BandDetector::bandPass ? d.k : d.type == Equaliser::BandDetector::highPass ? -d.k
                                                                                                                          : 0.0;
        const double cl = d.type == Equaliser::BandDetector::lowPass ? 1.0 : d.type == Equaliser::BandDetector::highPass ? -1.0
                                                                                                                         : 0.0;
        PlainPair s1 = { d.ic1eq[0], d.ic1eq[1] }, s2 = { d.ic2eq[0], d.ic2eq[1] };
        for (int k = 0; k < n; ++k)
        {
            const PlainPair x = plainLoad (ch, count, k);
            const PlainPair t = x - s2;
            const PlainPair band = a1 * s1 + a2 * t;
            const PlainPair low = s2 + a2 * s1 + a3 * t;
            s1 = 2.0 * band - s1;
            s2 = 2.0 * low - s2;
            const PlainPair out = cx * x + cb * band + cl * low;
            const PlainPair sq = out * out;
            // The louder channel drives the envelope, so both channels get one common gain. The
            // value is squared, which is why the level is later taken with 10 * log10 and not 20.
            const double c = count > 1 ? std::max (sq[0], sq[1]) : sq[0];
            // Moves a fixed share of the way to the new value, with the attack share when rising
            // and the release share when falling. From 0 towards 1 with a share of 0.1 the
            // envelope goes to 0.1 and then to 0.19.
            d.envelope += (c - d.envelope) * (c > d.envelope ? d.attack : d.release);
        }
        d.ic1eq[0] = s1[0], d.ic1eq[1] = s1[1];
        d.ic2eq[0] = s2[0], d.ic2eq[1] = s2[1];
    }
}

// The reference for Equaliser::process. Without dynamic bands the glide spans the whole call. With
// them the call is cut into pieces of at most 32 samples, and each piece goes through detectors,
// gains, targets and filters in that order.
void plainProcess (Equaliser& eq, float* const* ch, int numChannels, int numSamples)
{
    const int count = std::min (numChannels, 2);
    if (! eq.anyDynamic)
    {
        plainFilterBlock (eq, ch, count, numSamples);
    }
    else
    {
        // A call of 100 samples gives pieces of 32, 32, 32 and 4. The count starts anew with each
        // call, so the way audio is divided into calls affects where the gains are updated.
        for (int start = 0; start < numSamples; start += 32)
        {
            const int n = std::min (32, numSamples - start);
            float* part[2] = { ch[0] + start, count > 1 ? ch[1] + start : nullptr };
            // The detectors have to come first: the filters overwrite the samples in place, and
            // the detectors must hear the input.
            plainDetectors (eq, part, count, n);
            for (int i = 1; i < 5; ++i)
            {
                const auto& d = eq.detectors[i];
                if (! d.active)
                    continue;
                const double setGain = eq.settings.bands[i].gain;
                // The added 1e-20 keeps the logarithm finite when the envelope is 0; silence then
                // reads as -200 dB.
                const double over = 10.0 * std::log10 (d.envelope + 1e-20) - eq.settings.bands[i].threshold;
                // The share of the set gain to apply, at most 1. With -6 dB set and 2 dB over it
                // is 0.75 * 2 / 6 = 0.25, which gives -1.5 dB. The floor of 0.1 avoids dividing by
                // a set gain of 0, and the final multiplication then gives 0.
                eq.dynamicGainDb[i] = over > 0.0 ? std::min (0.75 * over / std::max (std::fabs (setGain), 0.1), 1.0) * setGain : 0.0;
            }
            // Targets come from the equaliser's own functions, so a comparison with this reference
            // covers the filtering and detection, not the coefficient formulas.
            eq.setTargets (eq.effectiveSettings());
            plainFilterBlock (eq, part, count, n);
        }
    }
    // One NaN or infinity among the states makes their sum non-finite, so a single test covers all
    // four. Clearing them keeps bad input from circulating in the feedback for good; samples
    // already written stay as they are.
    for (auto& b : eq.bands)
        if (! std::isfinite (b.ic1eq[0] + b.ic1eq[1] + b.ic2eq[0] + b.ic2eq[1]))
            b.ic1eq[0] = b.ic1eq[1] = b.ic2eq[0] = b.ic2eq[1] = 0.0;
    for (int i = 1; i < 5; ++i)
    {
        auto& d = eq.detectors[i];
        if (! std::isfinite (d.envelope + d.ic1eq[0] + d.ic1eq[1] + d.ic2eq[0] + d.ic2eq[1]))
        {
            d.ic1eq[0] = d.ic1eq[1] = d.ic2eq[0] = d.ic2eq[1] = 0.0;
            d.envelope = 0.0;
            eq.dynamicGainDb[i] = 0.0;
        }
    }
}

// Switches the AVX2 paths off for as long as it lives.
} // namespace

// Runs the equaliser and the plain form over the same second of noise, with the same settings,
// block lengths and point of change, on each path this machine offers.
TEST (Equaliser, MatchesThePlainAlgorithm)
{
    EqSettings all;
    all.bands[0] = { true, 60.0f, 0.0f, 0.707f, false, -24.0f };
    all.bands[1] = { true, 150.0f, 4.0f, 0.9f, false, -24.0f };
    all.bands[2] = { true, 700.0f, -5.0f, 2.0f, false, -24.0f };
    all.bands[3] = { true, 4000.0f, 3.0f, 1.2f, false, -24.0f };
    all.bands[4] = { true, 9000.0f, -2.0f, 0.707f, false, -24.0f };
    EqSettings some = all;
    some.bands[1].on = false;
    some.bands[3].gain = 0.0f;
    EqSettings moved = all;
    moved.bands[2].freq = 1500.0f;
    moved.bands[4].gain = 6.0f;
    EqSettings dynamic = all;
    dynamic.bands[2].dynamic = true;
    dynamic.bands[4].dynamic = true;
    dynamic.bands[4].threshold = -40.0f;
    EqSettings off = all;
    off.on = false;
    EqSettings silentDynamic = all; // a dynamic band at 0 dB, later given a gain
    silentDynamic.bands[3] = { true, 3000.0f, 0.0f, 1.0f, true, -24.0f };
    EqSettings wakingDynamic = silentDynamic;
    wakingDynamic.bands[3].gain = -6.0f;
    // These put the coefficients at their most lopsided, where a different rounding in the faster
    // form would grow the most.
    EqSettings extreme = all; // low, sharp and at the ends of the ranges
    extreme.bands[0] = { true, 10.0f, 0.0f, 20.0f, false, -24.0f };
    extreme.bands[1] = { true, 10.0f, 30.0f, 0.1f, false, -24.0f };
    extreme.bands[2] = { true, 20.0f, -30.0f, 20.0f, false, -24.0f };
    extreme.bands[4] = { true, 30000.0f, 30.0f, 20.0f, false, -24.0f };

    struct Case
    {
        double rate;
        int channels;
        EqSettings first, second; // the second from a third of the way on
        std::vector<int> blocks;  // cycled through
        const char* what;
    };
    // The odd block lengths matter for code that takes four samples at a time: 7 leaves 3 over,
    // 513 leaves 1, and blocks of 1, 2 or 3 samples never fill a group of four.
    const Case cases[] = {
        { 48000.0, 2, all, all, { 512 }, "five bands, stereo" },
        { 48000.0, 1, all, all, { 480, 1 }, "five bands, mono" },
        { 44100.0, 2, some, moved, { 64, 7, 1024 }, "bands switched on and moved" },
        { 48000.0, 1, all, some, { 256 }, "bands switched off, mono" },
        { 96000.0, 2, dynamic, all, { 100, 513 }, "dynamic bands" },
        { 48000.0, 1, dynamic, dynamic, { 1000, 3 }, "dynamic bands, mono" },
        { 48000.0, 2, all, off, { 128 }, "switched off" },
        { 192000.0, 2, extreme, all, { 333, 2, 1024 }, "extreme values" },
        { 48000.0, 1, silentDynamic, wakingDynamic, { 512, 31 }, "dynamic band at 0 dB, then given a gain" },
        { 44100.0, 2, silentDynamic, silentDynamic, { 1024, 100 }, "dynamic band at 0 dB, stereo" },
    };

    std::mt19937 random (5);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent (-20, 1);
    for (const bool wide : pathsHere())
    {
        // Holds the narrow path in force for the whole pass over the cases; on the wide pass the
        // pointer is null and nothing is forced.
        std::unique_ptr<NarrowOnly> narrow (wide ? nullptr : new NarrowOnly);
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            SCOPED_TRACE (wide ? "wide" : "narrow");
            const int frames = (int) c.rate;
            Stereo in (frames);
            for (int i = 0; i < frames; ++i)
            {
                // Levels that swing widely, so that the dynamic bands move.
                const float level = (i / 4000) % 2 == 0 ? 1.0f : 0.01f;
                // The random exponent spreads the samples from about a millionth up to 2, so both
                // tiny and over-full-scale values reach the filters.
                in.left[(size_t) i] = level * std::ldexp (uniform (random), exponent (random));
                in.right[(size_t) i] = level * std::ldexp (uniform (random), exponent (random));
            }
            Stereo a = in, b = in;
            Equaliser fast, plain;
            for (auto* eq : { &fast, &plain })
            {
                eq->prepare (c.rate);
                eq->update (c.first);
            }
            size_t k = 0;
            bool switched = false;
            for (int pos = 0; pos < frames; ++k)
            {
                // The change comes at the first block boundary at or after a third of the signal,
                // and both equalisers get it at the same position, so their glides cover the same
                // samples.
                if (! switched && pos >= frames / 3)
                {
                    fast.update (c.second);
                    plain.update (c.second);
                    switched = true;
                }
                const int n = std::min (c.blocks[k % c.blocks.size()], frames - pos);
                float* pa[2] = { a.left.data() + pos, a.right.data() + pos };
                float* pb[2] = { b.left.data() + pos, b.right.data() + pos };
                fast.process (pa, c.channels, n);
                plainProcess (plain, pb, c.channels, n);
                pos += n;
            }
            // Without this, two equalisers that both left the audio alone would pass the
            // comparison.
            EXPECT_NE (std::memcmp (a.left.data(), in.left.data(), sizeof (float) * (size_t) frames), 0) << "the equaliser acts";
            EXPECT_LE (largestDifference (a.left, b.left), 1e-6);
            EXPECT_LE (largestDifference (a.right, b.right), 1e-6);
        }
    }
    // The skip comes last, so the narrow comparisons above have already been made when the test
    // reports that the wide path could not run.
    if (! widePathsRun())
        GTEST_SKIP() << noWidePaths << " (the fallback was checked)";
}

// A long run with settings gliding all the time, silence, full-scale and
// louder peaks: the four-at-a-time form stays with the plain one, its state
// included, and both paths give the same bits.
TEST (Equaliser, StaysWithThePlainAlgorithmOverMinutes)
{
    const double rate = 48000.0;
    const int frames = (int) rate * 40;
    Stereo in (frames);
    std::mt19937 random (9);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        const bool silent = std::fmod (t, 7.0) > 6.0;
        // Every half second one sample jumps by 8, about 18 dB over full scale, with opposite
        // signs in the two channels. A silent stretch, the last second of every seven, overrides
        // the peaks too.
        const float peak = i % 24000 == 0 ? 8.0f : 0.0f;
        const float tone = (float) (0.5 * std::sin (2.0 * pi * 97.0 * t) + 0.3 * std::sin (2.0 * pi * 2500.0 * t));
        in.left[(size_t) i] = silent ? 0.0f : tone + 0.1f * uniform (random) + peak;
        in.right[(size_t) i] = silent ? 0.0f : 0.7f * tone - 0.1f * uniform (random) - peak;
    }

    // The cycles have different lengths, so the combinations keep changing. Band 2 is dynamic for
    // steps 51 to 99 of each hundred, band 4 is off for 15 of every 60, and band 3 is dynamic
    // throughout, which keeps the sub-block processing in use.
    auto settingsAt = [] (int step)
    {
        EqSettings s;
        s.bands[0] = { true, 30.0f + (float) (step % 50), 0.0f, 0.707f, false, -24.0f };
        s.bands[1] = { true, 120.0f, -2.0f + 0.1f * (float) (step % 40), 0.707f, false, -24.0f };
        s.bands[2] = { true, 300.0f + 20.0f * (float) (step % 30), 5.0f, 3.0f, step % 100 > 50, -30.0f };
        s.bands[3] = { true, 3000.0f, -4.0f, 1.0f, true, -40.0f };
        s.bands[4] = { step % 60 < 45, 8000.0f, 2.0f, 0.707f, false, -24.0f };
        return s;
    };

    // The equaliser is passed in by reference so that its final state can be compared after the
    // audio is returned.
    auto run = [&] (bool usePlain, Equaliser& eq)
    {
        Stereo out = in;
        eq.prepare (rate);
        int step = 0;
        for (int pos = 0; pos < frames; ++step)
        {
            // New settings arrive every third block, and every fifth block has an odd length of
            // 1021, so changes and block lengths meet in varying ways.
            if (step % 3 == 0)
                eq.update (settingsAt (step / 3));
            const int n = std::min (step % 5 == 0 ? 1021 : 512, frames - pos);
            float* p[2] = { out.left.data() + pos, out.right.data() + pos };
            if (usePlain)
                plainProcess (eq, p, 2, n);
            else
                eq.process (p, 2, n);
            pos += n;
        }
        return out;
    };

    Equaliser fast, plain, narrowEq;
    const Stereo a = run (false, fast);
    const Stereo b = run (true, plain);
    EXPECT_LE (largestDifference (a.left, b.left), 1e-6);
    EXPECT_LE (largestDifference (a.right, b.right), 1e-6);
    for (int i = 0; i < 5; ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            // The states are doubles and are held to a far tighter limit than the audio, so a slow
            // drift would show here first.
            EXPECT_NEAR (fast.bands[i].ic1eq[ch], plain.bands[i].ic1eq[ch], 1e-9) << i;
            EXPECT_NEAR (fast.bands[i].ic2eq[ch], plain.bands[i].ic2eq[ch], 1e-9) << i;
        }
    if (! widePathsRun())
        GTEST_SKIP() << noWidePaths << " (the plain comparison was made)";
    Stereo c;
    {
        // Scoped to this one run, so the narrow path is not forced any longer than needed.
        NarrowOnly forced;
        c = run (false, narrowEq);
    }
    EXPECT_EQ (std::memcmp (a.left.data(), c.left.data(), sizeof (float) * (size_t) frames), 0);
    EXPECT_EQ (std::memcmp (a.right.data(), c.right.data(), sizeof (float) * (size_t) frames), 0);
    // The states too: a last bit lost in a double seldom reaches a float.
    for (int i = 0; i < 5; ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (fast.bands[i].ic1eq[ch], narrowEq.bands[i].ic1eq[ch]) << i;
            EXPECT_EQ (fast.bands[i].ic2eq[ch], narrowEq.bands[i].ic2eq[ch]) << i;
        }
}

// Block by block, the wide path and the fallback leave the same bits in
// every band's state and every detector's envelope, while bands glide alone
// and in pairs and the dynamic bands follow a swinging level: a last bit lost
// in a double seldom reaches the float output, and a filter's state soon
// forgets it.
TEST (Equaliser, GlidingBandsLeaveTheSameStatesOnBothPaths)
{
    if (! widePathsRun())
        GTEST_SKIP() << noWidePaths;
    const double rate = 48000.0;
    const int frames = (int) rate * 4;
    Stereo in = musicLike (frames, 0.5f, 21);
    for (int i = 0; i < frames; ++i)
    {
        // The first of every three stretches of 6000 samples is turned down to 0.02, about 34 dB,
        // so the envelopes have to fall and rise again.
        const float level = (i / 6000) % 3 == 0 ? 0.02f : 1.0f;
        in.left[(size_t) i] *= level;
        in.right[(size_t) i] *= level;
    }
    auto settingsAt = [] (int step)
    {
        EqSettings s;
        s.bands[1] = { true, 120.0f, -2.0f + 0.5f * (float) (step % 9), 0.707f, false, -24.0f };
        s.bands[2] = { true, 700.0f, 5.0f, 2.0f, step % 4 != 0, -30.0f };
        s.bands[3] = { true, 3000.0f, -4.0f, 1.0f, true, -40.0f };
        s.bands[4] = { step % 5 < 3, 8000.0f, 2.0f + (float) (step % 3), 0.707f, false, -24.0f };
        return s;
    };
    Equaliser wide, narrow;
    wide.prepare (rate);
    narrow.prepare (rate);
    Stereo a = in, b = in;
    int step = 0;
    for (int pos = 0; pos < frames; ++step)
    {
        if (step % 2 == 0)
        {
            wide.update (settingsAt (step / 2));
            narrow.update (settingsAt (step / 2));
        }
        const int n = std::min (step % 3 == 0 ? 300 : 512, frames - pos);
        float* pa[2] = { a.left.data() + pos, a.right.data() + pos };
        float* pb[2] = { b.left.data() + pos, b.right.data() + pos };
        wide.process (pa, 2, n);
        {
            // Covers only the narrow equaliser's call. If it lived longer, the wide equaliser
            // would run on the fallback too and the test would compare that path with itself.
            NarrowOnly forced;
            narrow.process (pb, 2, n);
        }
        // Checked after each block and with ASSERT, so a failure names the first block and band
        // where the paths part.
        for (int i = 0; i < 5; ++i)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                ASSERT_EQ (wide.bands[i].ic1eq[ch], narrow.bands[i].ic1eq[ch]) << "band " << i << " at " << pos;
                ASSERT_EQ (wide.bands[i].ic2eq[ch], narrow.bands[i].ic2eq[ch]) << "band " << i << " at " << pos;
            }
            ASSERT_EQ (wide.detectors[i].envelope, narrow.detectors[i].envelope) << "detector " << i << " at " << pos;
        }
        pos += n;
    }
    EXPECT_EQ (std::memcmp (a.left.data(), b.left.data(), sizeof (float) * (size_t) frames), 0);
    EXPECT_NE (std::memcmp (a.left.data(), in.left.data(), sizeof (float) * (size_t) frames), 0) << "the equaliser acts";
}

// A call of many sub-blocks gives the bits of one call per sub-block, which
// sets the bands' targets each time: through dynamic gains that move, that
// rest at 0 dB under their thresholds and that stay put at a level, mono and
// stereo, on the wide path and its fallback.
TEST (Equaliser, LongBlocksGiveTheBitsOfOneCallPerSubBlock)
{
    const double rate = 48000.0;
    const int frames = (int) rate * 3;
    Stereo in = musicLike (frames, 0.5f, 8);
    for (int i = 0; i < frames; ++i)
    {
        // Loud, near silent, and a steady tone that holds a gain.
        const int part = (i / 12000) % 3;
        // The tone sits at band 3's own frequency with a constant amplitude, so that band's gain
        // settles and its targets stop changing. The right channel gets it inverted, which has the
        // same power.
        const float tone = (float) (0.3 * std::sin (2.0 * pi * 3000.0 * i / rate));
        in.left[(size_t) i] = part == 0 ? in.left[(size_t) i] : part == 1 ? 0.001f * in.left[(size_t) i]
                                                                          : tone;
        in.right[(size_t) i] = part == 0 ? in.right[(size_t) i] : part == 1 ? 0.001f * in.right[(size_t) i]
                                                                            : -tone;
    }
    EqSettings s;
    s.bands[0].on = true;
    s.bands[1].gain = 2.0f;
    s.bands[2] = { true, 500.0f, -4.0f, 1.0f, true, -30.0f };
    s.bands[3] = { true, 3000.0f, 3.0f, 1.0f, true, -24.0f };
    s.bands[4].gain = 1.5f;
    for (bool wide : pathsHere())
        for (int channels : { 1, 2 })
        {
            SCOPED_TRACE (testing::Message() << channels << " channels" << (wide ? ", wide" : ", fallback"));
            std::unique_ptr<NarrowOnly> narrow (wide ? nullptr : new NarrowOnly);
            Equaliser whole, pieces;
            for (auto* eq : { &whole, &pieces })
            {
                eq->prepare (rate);
                eq->update (s);
            }
            Stereo a = in, b = in;
            bool moved = false;
            // Only full blocks of 512 are taken, each matched by 16 calls of 32, the sub-block
            // length. The last 128 of the 144000 samples are processed by neither equaliser and
            // stay equal.
            for (int pos = 0; pos + 512 <= frames; pos += 512)
            {
                float* pa[2] = { a.left.data() + pos, a.right.data() + pos };
                whole.process (pa, channels, 512);
                for (int start = pos; start < pos + 512; start += 32)
                {
                    float* pb[2] = { b.left.data() + start, b.right.data() + start };
                    pieces.process (pb, channels, 32);
                }
                for (int i = 1; i < 5; ++i)
                {
                    ASSERT_EQ (whole.dynamicGainDb[i], pieces.dynamicGainDb[i]) << "band " << i << " at " << pos;
                    // Remembers whether a dynamic gain ever left 0; otherwise the test could pass
                    // with the dynamic bands idle.
                    moved = moved || whole.dynamicGainDb[i] != 0.0;
                }
                for (int i = 0; i < 5; ++i)
                    for (int ch = 0; ch < channels; ++ch)
                        ASSERT_EQ (whole.bands[i].ic1eq[ch], pieces.bands[i].ic1eq[ch]) << "band " << i << " at " << pos;
            }
            EXPECT_TRUE (moved) << "the dynamic bands act";
            EXPECT_EQ (a.left, b.left);
            EXPECT_EQ (a.right, b.right);
        }
    if (! widePathsRun())
        GTEST_SKIP() << noWidePaths << " (the fallback was checked)";
}

// A dynamic band's gain from its envelope, with the log taken every time,
// against the equaliser's, which leaves the log out well under the
// threshold: envelopes from far under it to just over, in steps finer than
// a millionth around it.
TEST (Equaliser, DynamicGainAtTheThresholdIsTheLogsAnswer)
{
    const double rate = 48000.0;
    for (const float threshold : { -24.0f, -40.0f, -3.5f })
    {
        SCOPED_TRACE (testing::Message() << "threshold " << threshold);
        EqSettings s = allOff();
        s.bands[3] = { true, 3000.0f, 4.0f, 1.0f, true, threshold };
        // The envelope is a power, so the threshold is divided by 10 and not by 20: -24 dB becomes
        // about 0.00398.
        const double level = std::pow (10.0, threshold / 10.0);
        std::vector<double> envelopes = { 0.0, 1.0e-30, level * 1.0e-3, level * 0.5, level * 2.0 };
        // 801 envelopes within 4 millionths of the threshold, where a shortcut that skips the
        // logarithm too early would give 0 instead of a tiny gain.
        for (int k = -400; k <= 400; ++k)
            envelopes.push_back (level * (1.0 + k * 1.0e-8));
        int quiet = 0, loud = 0;
        for (const double e : envelopes)
        {
            Equaliser eq;
            eq.prepare (rate);
            eq.update (s);
            // One sample of silence: the envelope takes one release step
            // first, which the start makes up for.
            eq.detectors[3].envelope = e / (1.0 - eq.detectors[3].release);
            Stereo one (1);
            eq.process (one.channels(), 1, 1);
            // Read back instead of using e, since the division and multiplication may change the
            // last bits and the comparison below is exact.
            const double env = eq.detectors[3].envelope;
            const double over = 10.0 * std::log10 (env + 1e-20) - threshold;
            // The 4.0 is the band's set gain. An envelope at twice the threshold is 3.01 dB over,
            // which gives about 2.26 dB.
            const double expected = over > 0.0 ? std::min (0.75 * over / 4.0, 1.0) * 4.0 : 0.0;
            ASSERT_EQ (eq.dynamicGainDb[3], expected) << "envelope " << env;
            (expected > 0.0 ? loud : quiet) += 1;
        }
        // About 400 of the fine steps fall on each side of the threshold. Asking for more than 300
        // of both shows that the envelopes really straddle it.
        EXPECT_GT (quiet, 300);
        EXPECT_GT (loud, 300);
    }
}
