#include "StripPictures.h"

#include "recording/InputLevelBar.h"
#include "support/RepaintCounter.h"
#include "ui/Palette.h"

#include <cmath>
#include <limits>

namespace
{
using strippictures::pixelIs;

TEST (InputLevelBar, PeaksMapToTheSixtyDecibelsBelowFullScale)
{
    const struct
    {
        float peak, proportion;
    } cases[] = {
        { 1.0f, 1.0f },
        { 2.0f, 1.0f }, // over full scale stays at the end
        { 0.5f, (float) ((20.0 * std::log10 (0.5) + 60.0) / 60.0) },
        { 0.001f, 0.0f },
        { 0.0001f, 0.0f },
        { 0.0f, 0.0f },
        { -1.0f, 0.0f },
        { std::numeric_limits<float>::quiet_NaN(), 0.0f },
        { -std::numeric_limits<float>::infinity(), 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (InputLevelBar::levelToProportion (c.peak), c.proportion, 1e-5f) << c.peak;
    EXPECT_NEAR (InputLevelBar::levelToProportion (0.5f), 0.9f, 0.001f);
    EXPECT_NEAR (InputLevelBar::levelToProportion (std::pow (10.0f, -0.6f)), 0.8f, 1e-5f);
}

TEST (InputLevelBar, AFullBarEmptiesInFortySilentTicks)
{
    InputLevelBar bar;
    bar.pushLevel (1.0f, false);
    EXPECT_FLOAT_EQ (bar.level, 1.0f);
    for (int tick = 1; tick < 40; ++tick)
    {
        bar.pushLevel (0.0f, false);
        ASSERT_GT (bar.level, 0.02f) << "tick " << tick;
    }
    bar.pushLevel (0.0f, false);
    EXPECT_LT (bar.level, 1e-5f) << "the 40th tick empties it";

    // A new peak above the falling level shows at once.
    bar.pushLevel (0.5f, false);
    EXPECT_NEAR (bar.level, 0.9f, 0.001f);
}

TEST (InputLevelBar, AClipLightsFortyFiveTicksAndRepaintsOnlyWhatChanges)
{
    InputLevelBar bar;
    bar.setSize (200, 10);
    int& repaints = testing_support::RepaintCounter::attachTo (bar);

    bar.pushLevel (0.5f, true);
    EXPECT_EQ (bar.clipHold, 45);
    EXPECT_EQ (repaints, 1);

    // A steady level while the light is held: nothing to draw.
    for (int tick = 2; tick <= 45; ++tick)
    {
        bar.pushLevel (0.5f, false);
        ASSERT_GT (bar.clipHold, 0) << "tick " << tick;
    }
    EXPECT_EQ (repaints, 1);
    EXPECT_TRUE (pixelIs (strippictures::snapshot (bar), "light at the 45th tick", 196, 5, juce::Colour (0xffff6b5e)));

    bar.pushLevel (0.5f, false); // the 46th: the light goes out
    EXPECT_EQ (bar.clipHold, 0);
    EXPECT_EQ (repaints, 2);
    EXPECT_TRUE (pixelIs (strippictures::snapshot (bar), "light at the 46th tick", 196, 5,
                          juce::Colour (0xff0b0c0e).overlaidWith (juce::Colour (0x2eff6b5e))));

    // A falling level repaints once per tick, a clip during a steady level too.
    bar.pushLevel (0.0f, false);
    EXPECT_EQ (repaints, 3);
    bar.pushLevel (bar.level, true);
    EXPECT_EQ (repaints, 4);

    // Silence after the bar emptied and the light went out draws nothing.
    for (int tick = 0; tick < 100; ++tick)
        bar.pushLevel (0.0f, false);
    const int settled = repaints;
    for (int tick = 0; tick < 10; ++tick)
        bar.pushLevel (0.0f, false);
    EXPECT_EQ (repaints, settled);
}

TEST (InputLevelBar, AFullBarIsGreenYellowRedWithItsClipLight)
{
    InputLevelBar bar;
    bar.setSize (200, 10);
    bar.pushLevel (1.0f, true);
    const auto lit = strippictures::snapshot (bar);
    EXPECT_TRUE (testing_support::writeScreenshot (lit, "input-level-bar-full.png"));

    // The bar's length: 200 less the 8 px light and the 2 px gap.
    const float length = 190.0f;
    const int y = 5;
    EXPECT_TRUE (pixelIs (lit, "0.4 L", (int) (0.4f * length), y, juce::Colour (0xff5fd4b0)));
    EXPECT_TRUE (pixelIs (lit, "0.9 L", (int) (0.9f * length), y, juce::Colour (0xfff2c94c)));
    EXPECT_TRUE (pixelIs (lit, "0.97 L", (int) (0.97f * length), y, juce::Colour (0xffff6b5e)));
    EXPECT_TRUE (pixelIs (lit, "gap", 191, y, juce::Colour (0xff0b0c0e)));
    EXPECT_TRUE (pixelIs (lit, "clip light", 196, y, juce::Colour (0xffff6b5e)));

    bar.clipHold = 0;
    const auto dim = strippictures::snapshot (bar);
    EXPECT_TRUE (testing_support::writeScreenshot (dim, "input-level-bar-dim-light.png"));
    const auto dimLight = juce::Colour (0xff0b0c0e).overlaidWith (juce::Colour (0x2eff6b5e));
    EXPECT_TRUE (pixelIs (dim, "dim clip light", 196, y, dimLight));
    EXPECT_NE (dimLight, juce::Colour (0xff0b0c0e));

    // -60 dBFS shows nothing.
    bar.level = InputLevelBar::levelToProportion (0.001f);
    const auto empty = strippictures::snapshot (bar);
    EXPECT_TRUE (pixelIs (empty, "start of an empty bar", 2, y, juce::Colour (0xff0b0c0e)));
}

TEST (InputLevelBar, ANarrowBarGivesATenthOfItsWidthToTheLight)
{
    const struct
    {
        float width, light;
    } cases[] = { { 60.0f, 6.0f }, { 79.0f, 7.9f }, { 80.0f, 8.0f }, { 300.0f, 8.0f }, { 5.0f, 0.5f }, { 0.0f, 0.0f } };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (InputLevelBar::clipLightWidth (c.width), c.light) << c.width;

    InputLevelBar bar;
    bar.setSize (60, 10);
    bar.pushLevel (1.0f, true);
    const auto image = strippictures::snapshot (bar);
    EXPECT_TRUE (testing_support::writeScreenshot (image, "input-level-bar-narrow.png"));
    // 60 px: a 6 px light at 54..59, the bar ends at 52 (2 px gap).
    EXPECT_TRUE (pixelIs (image, "light", 55, 5, juce::Colour (0xffff6b5e)));
    EXPECT_TRUE (pixelIs (image, "gap", 53, 5, juce::Colour (0xff0b0c0e)));
    EXPECT_TRUE (pixelIs (image, "end of the bar", 51, 5, juce::Colour (0xffff6b5e)));
    EXPECT_TRUE (pixelIs (image, "green", 20, 5, juce::Colour (0xff5fd4b0)));
}
} // namespace

// Without a held clip light every tick stores its level, also a step too
// small to draw on its own; while the light is held a steady level is kept.
TEST (InputLevelBar, EveryTickWithoutAHeldLightStoresItsLevel)
{
    InputLevelBar bar;
    bar.setSize (200, 10);
    const float half = 0.5f;
    bar.pushLevel (half, false);
    const float shown = bar.level;
    const float slightlyLower = std::pow (10.0f, (shown * 60.0f - 60.0f - 0.02f) / 20.0f); // 0.02 dB below
    bar.pushLevel (slightlyLower, false);
    EXPECT_EQ (bar.clipHold, 0);
    EXPECT_FLOAT_EQ (bar.level, InputLevelBar::levelToProportion (slightlyLower));
    EXPECT_LT (bar.level, shown);

    bar.pushLevel (half, true);
    const float held = bar.level;
    bar.pushLevel (slightlyLower, false);
    EXPECT_GT (bar.clipHold, 0);
    EXPECT_EQ (bar.level, held);
}
