#include "views/effects/FrequencyPlot.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST (FrequencyPlot, LevelsRiseFourAndAHalfDecibelsPerOctaveOverEightyFour)
{
    const struct
    {
        double level, low, high, share;
    } cases[] = {
        { -84.0, 1000.0, 1000.0, 0.0 },  // the floor at 1 kHz
        { 0.0, 1000.0, 1000.0, 1.0 },    // the top
        { -42.0, 1000.0, 1000.0, 0.5 },  // half way
        { -46.5, 2000.0, 2000.0, 0.5 },  // an octave up, 4.5 dB lower
        { -37.5, 500.0, 500.0, 0.5 },    // an octave down, 4.5 dB higher
        { -42.0, 500.0, 2000.0, 0.5 },   // the range's geometric middle counts
        { 10.0, 1000.0, 1000.0, 1.0 },   // held at the top
        { -120.0, 1000.0, 1000.0, 0.0 }, // and at the floor
    };
    for (const auto& c : cases)
        EXPECT_NEAR (frequencyplot::share (c.level, c.low, c.high), c.share, 1e-12) << c.level << " dB, " << c.low << " to " << c.high << " Hz";
}

TEST (FrequencyPlot, TheShapeStandsOnThePlotsFloorAtItsLevel)
{
    // A 400 x 100 plot inset 4 px, every x at one frequency: the top is flat.
    const struct
    {
        float level;
        double hertz;
        float top; // y of the line; the floor is at 104
    } cases[] = {
        { -42.0f, 1000.0, 54.0f },   // half way
        { -42.0f, 2000.0, 48.643f }, // 46.5 of 84 dB
        { 0.0f, 1000.0, 4.0f },      // the top
    };
    for (const auto& c : cases)
    {
        SpectrumAnalyser analyser;
        std::fill (analyser.levels.begin(), analyser.levels.end(), c.level);
        const auto s = frequencyplot::shape (analyser, 48000.0, 4.0f, 400.0f, 100.0f, [&c] (float)
                                             { return c.hertz; });
        const auto line = s.line.getBounds();
        EXPECT_FLOAT_EQ (line.getX(), 4.0f) << c.level;
        EXPECT_FLOAT_EQ (line.getRight(), 404.0f) << c.level;
        EXPECT_NEAR (line.getY(), c.top, 1e-3) << c.level;
        EXPECT_NEAR (line.getBottom(), c.top, 1e-3) << c.level;
        const auto area = s.area.getBounds();
        EXPECT_EQ (area.getX(), 4.0f);
        EXPECT_EQ (area.getRight(), 404.0f);
        EXPECT_NEAR (area.getY(), c.top, 1e-3);
        EXPECT_EQ (area.getBottom(), 104.0f);
    }

    // Nothing at any frequency: no area to fill.
    SpectrumAnalyser silent;
    EXPECT_TRUE (frequencyplot::shape (silent, 48000.0, 1.0, 400.0, 200.0f, [] (double x)
                                       { return 20.0 * x; })
                     .area.isEmpty());
}
