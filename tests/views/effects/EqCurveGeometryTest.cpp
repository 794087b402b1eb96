/*
 * Checks the sums behind the equaliser curve without opening a view: pixels to frequency and gain
 * and back, drags, wheel turns, hits on the band dots, grid lines and the response line. A
 * Geometry is a width, a height and a gain range, with a 1 px border around the plot. Settings
 * start from flat(), where all bands are on at 0 dB, so a test changes just what it is about. The
 * response is compared with Equaliser::magnitudeDb() for exact equality, so a rearranged sum can
 * fail even when the curve looks the same.
 */
#include "views/effects/EqCurveGeometry.h"

#include "dsp/Equaliser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// A track curve 402 x 202: the plot is 400 x 200 from (1, 1).
eqcurve::Geometry trackView() { return { 402.0, 202.0, eqcurve::trackGainRange }; }

// The values are on, frequency, gain, Q, dynamic and threshold, by position, so a field added in
// between would shift them. The dots lie side by side on the 0 dB line.
EqSettings flat()
{
    EqSettings s;
    s.bands[0] = { true, 80.0f, 0.0f, 0.707f, false, -24.0f };
    s.bands[1] = { true, 120.0f, 0.0f, 0.707f, false, -24.0f };
    s.bands[2] = { true, 500.0f, 0.0f, 1.0f, false, -24.0f };
    s.bands[3] = { true, 3000.0f, 0.0f, 1.0f, false, -24.0f };
    s.bands[4] = { true, 8000.0f, 0.0f, 0.707f, false, -24.0f };
    return s;
}
} // namespace

TEST (EqCurveGeometry, FrequencyAndXAreInverseWithZeroDecibelsInTheMiddle)
{
    // Sizes from a wide, low view down to 3 x 3, where the plot is a single pixel.
    for (const auto& g : { trackView(), eqcurve::Geometry { 788.0, 136.0, eqcurve::masterGainRange }, eqcurve::Geometry { 3.0, 3.0, 21.0 } })
    {
        // The axis is logarithmic: its middle is sqrt (20 * 20000), about 632 Hz, not 10010 Hz.
        EXPECT_DOUBLE_EQ (g.xForFrequency (20.0), 1.0);
        EXPECT_NEAR (g.xForFrequency (20000.0), 1.0 + g.plotWidth(), 1e-9);
        // The geometric centre of the axis.
        EXPECT_NEAR (g.xForFrequency (std::sqrt (20.0 * 20000.0)), 1.0 + g.plotWidth() / 2.0, 1e-9);
        // The tolerance grows with the frequency, as rounding errors do.
        for (const double f : { 20.0, 37.5, 1000.0, 2000.0, 15000.0, 20000.0 })
            EXPECT_NEAR (g.frequencyAtX (g.xForFrequency (f)), f, f * 1e-12) << f;
        // y grows downwards, so the highest gain is at 1 and the lowest at the bottom of the plot.
        EXPECT_DOUBLE_EQ (g.yForGain (0.0), 1.0 + g.plotHeight() / 2.0);
        EXPECT_DOUBLE_EQ (g.yForGain (g.gainRange), 1.0);
        EXPECT_DOUBLE_EQ (g.yForGain (-g.gainRange), 1.0 + g.plotHeight());
    }
    // Outside the axis the ends hold.
    const auto g = trackView();
    EXPECT_DOUBLE_EQ (g.xForFrequency (5.0), 1.0);
    EXPECT_DOUBLE_EQ (g.frequencyAtX (-40.0), 20.0);
    EXPECT_DOUBLE_EQ (g.frequencyAtX (900.0), 20000.0);
    EXPECT_DOUBLE_EQ (g.yForGain (40.0), 1.0);
}

TEST (EqCurveGeometry, DragsWriteAtMostEighteenDecibelsOnATrackAndTwelveOnTheMaster)
{
    const auto track = trackView();
    EXPECT_DOUBLE_EQ (eqcurve::dragGain (track, 1.0), 18.0) << "the view shows up to +21";
    // Above the plot the value is held, so a drag may leave the view.
    EXPECT_DOUBLE_EQ (eqcurve::dragGain (track, -50.0), 18.0);
    EXPECT_DOUBLE_EQ (eqcurve::dragGain (track, 201.0), -18.0);
    EXPECT_DOUBLE_EQ (eqcurve::dragGain (track, 101.0), 0.0);
    // 30 px above the middle of a 200 px plot over +-21 dB: 6.3 dB.
    EXPECT_DOUBLE_EQ (eqcurve::dragGain (track, 71.0), 6.3);

    const eqcurve::Geometry master { 402.0, 202.0, eqcurve::masterGainRange };
    // The master view ends at its limit of 12 dB, so the edge itself is reached, while on a track
    // the outer 3 dB are only shown.
    EXPECT_DOUBLE_EQ (eqcurve::dragGain (master, 1.0), 12.0);
    EXPECT_DOUBLE_EQ (eqcurve::dragGain (master, 300.0), -12.0);

    // Frequencies to 0.1 Hz.
    const double f = eqcurve::dragFrequency (track, 200.0);
    // Rounded by multiplying by 10, rounding and dividing again; the expected value has to do the
    // same to be equal.
    EXPECT_DOUBLE_EQ (f, std::round (track.frequencyAtX (200.0) * 10.0) / 10.0);
    EXPECT_DOUBLE_EQ (eqcurve::dragFrequency (track, 1.0), 20.0);
}

TEST (EqCurveGeometry, WheelDoublesOrHalvesQWithinItsRange)
{
    // A delta of 0.5 doubles Q and -0.5 halves it. The result is then held within 0.3 to 8 and
    // written to two decimals: 6 would be 12 and becomes 8, 0.5 would be 0.25 and becomes 0.3, and
    // 0.617 gives 1.234, written as 1.23.
    struct Case
    {
        double q, delta, written;
    };
    const Case cases[] = {
        { 1.0, 0.5, 2.0 },
        { 1.0, -0.5, 0.5 },
        { 6.0, 0.5, 8.0 },
        { 0.5, -0.5, 0.3 },
        { 1.234, 0.0, 1.23 },
        { 0.617, 0.5, 1.23 },
        { 0.3, -2.0, 0.3 },
        { 8.0, 1.0, 8.0 },
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (eqcurve::wheelQ (c.q, c.delta), c.written) << c.q << " " << c.delta;
}

TEST (EqCurveGeometry, OnlySwitchedOnBandsAreHitNearestFirstLowerOnATie)
{
    const auto g = trackView();
    auto s = flat();
    // Band 2 at 500 Hz is more than 80 px from its neighbours, so a miss gives -1 and not another
    // band.
    const auto dot2 = g.dot (s, 2);
    EXPECT_EQ (eqcurve::bandAt (g, s, dot2), 2);
    EXPECT_EQ (eqcurve::bandAt (g, s, dot2 + juce::Point<double> (13.9, 0.0)), 2);
    EXPECT_EQ (eqcurve::bandAt (g, s, dot2 + juce::Point<double> (0.0, 14.0)), -1) << "14 px misses";

    // The high-pass sits on the 0 dB line whatever its stored gain.
    s.bands[0].gain = 12.0f;
    // The 12 dB are stored but not drawn, so the dot can be hit only on the middle line.
    EXPECT_DOUBLE_EQ (g.dot (s, 0).y, g.yForGain (0.0));

    // Two dots on top of each other: the lower band.
    s.bands[3].freq = 500.0f;
    EXPECT_EQ (eqcurve::bandAt (g, s, dot2), 2);
    // Switched off, a band has no dot: the other one is hit.
    s.bands[2].on = false;
    EXPECT_EQ (eqcurve::bandAt (g, s, dot2), 3);
    s.bands[3].on = false;
    EXPECT_EQ (eqcurve::bandAt (g, s, dot2), -1);

    // Nearer wins over lower.
    auto t = flat();
    t.bands[3].freq = 520.0f;
    // 520 Hz lies about 2.3 px right of 500 Hz. The point is 1 px from band 3 and 3.3 px from band
    // 2: both are within reach, and the nearer one is taken although its number is higher.
    EXPECT_EQ (eqcurve::bandAt (g, t, g.dot (t, 3) + juce::Point<double> (1.0, 0.0)), 3);
}

TEST (EqCurveGeometry, GainLinesEverySixDecibelsOnATrackAndThreeOnTheMasterInsideTheRange)
{
    const struct
    {
        double range;
        bool master;
        std::vector<double> gains, labelled;
    } cases[] = {
        { eqcurve::trackGainRange, false, { -18, -12, -6, 0, 6, 12, 18 }, { -12, 12 } },
        { eqcurve::masterGainRange, true, { -9, -6, -3, 0, 3, 6, 9 }, { -6, 6 } }, // none on the +-12 edges
    };
    for (const auto& c : cases)
    {
        // Collected in the order returned, so the comparison also checks that the lines run from
        // the lowest gain to the highest.
        std::vector<double> gains, labelled;
        for (const auto& line : eqcurve::gainLines (c.range, c.master))
        {
            gains.push_back (line.gain);
            if (line.labelled)
                labelled.push_back (line.gain);
        }
        EXPECT_EQ (gains, c.gains) << c.master;
        EXPECT_EQ (labelled, c.labelled) << c.master;
    }
}

// The response line is made of each band's term, kept while the settings
// stay, and the dynamic line works out again only the dynamic bands' terms:
// point by point, both give what the equaliser's whole response gives, to the
// last bit (NaN where that cannot be drawn).
TEST (EqCurveGeometry, BandTermsSumToTheWholeResponseWithDynamicBandsWorkedOutAgain)
{
    auto shaped = flat();
    shaped.bands[2].gain = -4.0f;
    shaped.bands[2].dynamic = true;
    shaped.bands[3].gain = 3.0f;
    auto twoDynamic = shaped;
    twoDynamic.bands[1].gain = 5.0f;
    twoDynamic.bands[4] = { true, 9000.0f, -6.0f, 2.0f, true, -30.0f };
    // At a rate of 8000 Hz nothing above 4000 Hz can be represented, yet band 0 is at 20000 Hz,
    // band 4 at 8000 Hz, and the axis runs to 20 kHz.
    auto nearNyquist = shaped;
    nearNyquist.bands[0].freq = 20000.0f;
    nearNyquist.bands[4].gain = 8.0f;

    const struct
    {
        const char* what;
        EqSettings settings;
        // One entry per band. A number replaces the gain, as a dynamic band's current gain would;
        // NaN cannot be confused with a real gain, whereas 0 dB is one of the cases.
        std::array<float, 5> live; // NaN: the band's own gain
        double rate;
    } cases[] = {
        { "no dynamic band", shaped, { NAN, NAN, NAN, NAN, NAN }, 48000.0 },
        { "a dynamic bell turned further down", shaped, { NAN, NAN, -7.5f, NAN, NAN }, 48000.0 },
        { "a dynamic bell at 0 dB, so off", shaped, { NAN, NAN, 0.0f, NAN, NAN }, 44100.0 },
        { "a dynamic shelf and bell", twoDynamic, { NAN, NAN, 2.25f, NAN, -11.0f }, 96000.0 },
        { "filters at the edge of a low rate", nearNyquist, { NAN, NAN, -1.0f, NAN, NAN }, 8000.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const eqcurve::Geometry g { 790.0, 138.0, eqcurve::trackGainRange };
        const auto terms = eqcurve::bandTerms (g, c.settings, c.rate);
        // The plot is 788 px wide and has a point every 2 px: 394 steps, so 395 points with both
        // ends.
        ASSERT_EQ (terms.hertz.size(), 395u);
        auto now = c.settings;
        // Marks the bands whose kept term no longer fits because their gain has moved. A moved
        // band left unmarked would be drawn with its old term.
        std::array<bool, 5> fresh {};
        for (size_t i = 0; i < 5; ++i)
            if (! std::isnan (c.live[i]))
            {
                now.bands[i].gain = c.live[i];
                fresh[i] = true;
            }
        // With no band marked, the line is made from the kept terms alone; the next call mixes
        // kept and new ones.
        const auto response = eqcurve::responseAt (terms, c.settings, {}, c.rate);
        const auto live = eqcurve::responseAt (terms, now, fresh, c.rate);
        // Counted instead of checked point by point, so a wrong band gives one failure, not
        // hundreds.
        int differing = 0;
        // NaN is not equal to itself, so two points that both cannot be drawn need a check of
        // their own.
        const auto same = [] (double a, double b)
        { return (std::isnan (a) && std::isnan (b)) || a == b; };
        for (size_t j = 0; j < terms.hertz.size(); ++j)
        {
            // Written in the order the positions are worked out, because the comparison is exact.
            EXPECT_EQ (terms.x[j], (double) j * 788.0 / 394 + 1.0);
            EXPECT_EQ (terms.hertz[j], g.frequencyAtX (terms.x[j]));
            differing += same (response[j], Equaliser::magnitudeDb (c.settings, terms.hertz[j], c.rate)) ? 0 : 1;
            differing += same (live[j], Equaliser::magnitudeDb (now, terms.hertz[j], c.rate)) ? 0 : 1;
        }
        EXPECT_EQ (differing, 0);
    }
}
