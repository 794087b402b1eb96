/*
 * Checks the level, gain reduction, loudness and correlation meters at three depths: the
 * arithmetic of one tick, the pixels of a drawn component, and the areas a component asks to have
 * repainted. The functions in meters are called directly. The components are fed through setLevels
 * and setReduction or, for the loudness display, by writing the engine's values and then calling
 * update(), one call being one tick. Pictures come from meterSnapshot or from a local lambda that
 * paints through a clip. The sampled positions follow from the size a test gives its component, so
 * a change of layout means working these numbers out again.
 */
#include "ui/Meters.h"
#include "PeerMouse.h"
#include "UiTestSupport.h"
#include "engine/MixerEngine.h"
#include "offline/MixerController.h"
#include "support/MessagePump.h"
#include "support/RepaintCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using uitest::near;
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
// The dark ground of an empty bar. It is opaque, so over (well, x) gives the exact colour expected
// where something translucent is drawn on it.
const juce::Colour well (0xff0b0c0e);

juce::Image meterSnapshot (juce::Component& c)
{
    // At scale 1 a pixel of the image is a pixel of the component, so the tests can use layout
    // coordinates directly. Places the component leaves unpainted stay transparent.
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

juce::Colour over (juce::Colour below, juce::Colour above)
{
    // Lets an expected colour be written as the ground and the translucent paint on it, instead of
    // a blended number that hides where it came from.
    return below.overlaidWith (above);
}

// Collects the areas a component asks to have repainted, painting nothing.
struct Areas : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    // The comma operator records the area and then returns true, which tells JUCE to carry on with
    // the repaint as usual. This form of the call has no rectangle, so the owner's bounds stand in
    // for it.
    bool invalidateAll() override { return areas.add (owner->getLocalBounds()), true; }
    bool invalidate (const juce::Rectangle<int>& r) override { return areas.add (r), true; }
    void releaseResources() override {}
    // Must be set before the first full repaint, because invalidateAll() follows it unchecked. It
    // is the component that owns this object, so it cannot dangle.
    juce::Component* owner = nullptr;
    juce::RectangleList<int> areas;
};

// Used by the tests that build components; those that only call the plain functions use TEST and
// do without it.
class MetersTest : public uitest::LookFixture
{
};
} // namespace

TEST (MeterTicks, PeakHoldsFortyFiveTicksThenFallsWhileTheBarFallsAtOnce)
{
    meters::ChannelState c;
    // The return value says whether anything visible moved. A rise is taken in one step, from rest
    // straight to 0 dB, and the held peak goes with it.
    EXPECT_TRUE (meters::stepChannel (c, 1.0f));
    EXPECT_FLOAT_EQ (c.level, 0.0f);
    EXPECT_FLOAT_EQ (c.held, 0.0f);

    // A model of the two values, stepped in the same way as the code so that rounding adds up
    // alike. The bar needs 60 / 0.8666667, so 70 ticks, to reach -60 dB; the held peak waits 45
    // ticks first and arrives at tick 115. The 120 ticks therefore end with both at rest.
    float level = 0.0f, held = 0.0f;
    for (int tick = 1; tick <= 120; ++tick)
    {
        meters::stepChannel (c, 0.0f);
        level = std::max (-60.0f, level - 0.8666667f);
        if (tick > 45)
            held = std::max (-60.0f, held - 0.8666667f);
        ASSERT_FLOAT_EQ (c.level, level) << tick;
        ASSERT_FLOAT_EQ (c.held, held) << tick;
    }
    EXPECT_FLOAT_EQ (c.level, -60.0f);
    EXPECT_FALSE (meters::stepChannel (c, 0.0f)); // at rest: nothing to repaint
}

TEST (MeterTicks, LevelsInDecibels)
{
    struct Case
    {
        float peak, db;
    };
    // The scale runs from -60 to +6 dB and values beyond it are clamped: 1.0e-6 would be -120 dB
    // and 4.0 about +12 dB. Zero, negative and NaN peaks have no usable logarithm and must give
    // the bottom of the scale.
    const Case cases[] = {
        { 0.0f, -60.0f },
        { -0.5f, -60.0f },
        { notANumber, -60.0f },
        { 1.0e-6f, -60.0f },
        { 0.5f, 20.0f * std::log10 (0.5f) },
        { 1.0f, 0.0f },
        { 4.0f, 6.0f },
        { std::numeric_limits<float>::infinity(), 6.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (meters::peakToDb (c.peak), c.db) << c.peak;
    // 0 dB lies 60 dB up a range of 66 dB, and 60 / 66 = 0.909. Outside the range the proportion
    // stays within 0 to 1, so a bar cannot leave its space.
    EXPECT_FLOAT_EQ (meters::levelProportion (0.0f), 0.90909094f);
    EXPECT_FLOAT_EQ (meters::levelProportion (-80.0f), 0.0f);
    EXPECT_FLOAT_EQ (meters::levelProportion (12.0f), 1.0f);
}

TEST (MeterTicks, GainReductionFallsTwoThirdsOfADecibelPerTick)
{
    float shown = meters::stepReduction (0.0f, 6.0f);
    // The list starts with the text at the full 6 dB, before any fall, so the entry at index n is
    // the text after n ticks. 6 - 9 x 0.6666667 comes to zero at the ninth, and the tenth shows
    // that it stays there.
    std::vector<juce::String> texts { meters::reductionText (shown) };
    for (int tick = 1; tick <= 10; ++tick)
    {
        shown = meters::stepReduction (shown, 0.0f);
        texts.push_back (meters::reductionText (shown));
    }
    const std::vector<juce::String> expected { "-6.0", "-5.3", "-4.7", "-4.0", "-3.3", "-2.7",
                                               "-2.0", "-1.3", "-0.7", "0.0", "0.0" };
    EXPECT_EQ (texts, expected); // "0.0" on the ninth tick after the drop

    EXPECT_FLOAT_EQ (meters::stepReduction (2.0f, 9.0f), 9.0f); // rises at once
    // A negative reduction counts as none, and zero is written without a minus sign.
    EXPECT_EQ (meters::reductionText (meters::stepReduction (0.0f, -3.0f)), "0.0");
    // A NaN acts like an input of zero: the shown value falls by one step and stops at zero,
    // rather than becoming NaN and staying so.
    EXPECT_FLOAT_EQ (meters::stepReduction (3.0f, notANumber), 3.0f - 0.6666667f);
    EXPECT_FLOAT_EQ (meters::stepReduction (0.0f, notANumber), 0.0f);
    EXPECT_EQ (meters::reductionText (0.05f), "0.0");
    EXPECT_EQ (meters::reductionText (0.06f), "-0.1");
}

TEST (MeterTicks, LoudnessAndCorrelationTexts)
{
    EXPECT_EQ (meters::loudnessText (-100.0f), "--.-");
    // -99 itself still means no measurement. The choice is made on the value and not on its
    // rounded text, which is why -98.96 below is shown as "-99.0" and not as dashes.
    EXPECT_EQ (meters::loudnessText (-99.0f), "--.-");
    EXPECT_EQ (meters::loudnessText (notANumber), "--.-");
    EXPECT_EQ (meters::loudnessText (-14.04f), "-14.0");
    EXPECT_EQ (meters::loudnessText (-98.96f), "-99.0");
    EXPECT_FLOAT_EQ (meters::ringProportion (-18.0f), 0.5f);
    EXPECT_FLOAT_EQ (meters::ringProportion (-40.0f), 0.0f);
    EXPECT_FLOAT_EQ (meters::ringProportion (0.0f), 1.0f);
    EXPECT_FLOAT_EQ (meters::ringProportion (-99.5f), 0.0f);

    struct Case
    {
        float value;
        const char* text;
        juce::uint32 colour;
    };
    // A colour of 0 marks the rows without a signal, for which no colour is asked. 2.0 is out of
    // range and means no signal, yet -1.4 is a signal and is clamped to -1.00, so the two ends are
    // not treated alike. 0.0 belongs to the yellow zone and takes a plus sign.
    const Case cases[] = {
        { 2.0f, "--", 0 },
        { notANumber, "--", 0 },
        { 1.0f, "+1.00", 0xff5fd4b0 },
        { 0.25f, "+0.25", 0xff5fd4b0 },
        { 0.1f, "+0.10", 0xfff2c94c },
        { 0.0f, "+0.00", 0xfff2c94c },
        { -0.3f, "-0.30", 0xffff6b5e },
        { -1.4f, "-1.00", 0xffff6b5e },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (meters::correlationText (c.value), c.text);
        EXPECT_EQ (meters::correlationHasSignal (c.value), c.colour != 0);
        if (c.colour != 0)
        {
            EXPECT_EQ (meters::correlationColour (c.value), juce::Colour (c.colour)) << c.value;
        }
    }
}

TEST_F (MetersTest, LevelMeterClipLightStaysUntilAClick)
{
    LevelMeter meter;
    uitest::OnDesktop shown (meter, { 100, 100, 20, 141 });
    meter.setLevels (0.0f, 0.0f);
    EXPECT_FLOAT_EQ (meter.channel (0).level, -60.0f);
    EXPECT_FLOAT_EQ (meter.channel (1).level, -60.0f);
    EXPECT_FALSE (meter.isClipping());

    // Only the right channel goes over full scale, which is enough to light the one clip light
    // both channels share.
    meter.setLevels (0.5f, 1.01f);
    EXPECT_TRUE (meter.isClipping());
    // 200 ticks are more than the 115 a peak at 0 dB needs to come to rest, so the light is seen
    // to outlast both the bar and the held line.
    for (int i = 0; i < 200; ++i)
        meter.setLevels (0.0f, notANumber); // a NaN is silence
    EXPECT_TRUE (meter.isClipping());
    EXPECT_FLOAT_EQ (meter.channel (1).level, -60.0f);
    EXPECT_FLOAT_EQ (meter.channel (1).held, -60.0f);

    uitest::PeerMouse mouse (meter);
    mouse.click ({ 10, 70 }, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier)); // any button
    EXPECT_FALSE (meter.isClipping());
    mouse.leave();
}

// Bar of 132 pixels: 2 per dB, 0 dB at row 9 + 12 = 21 of the component.
TEST_F (MetersTest, LevelMeterZonesZeroLineAndClipLight)
{
    LevelMeter meter;
    meter.setSize (20, 141);
    meter.setLevels (4.0f, 0.0f); // +12 dB: drawn up to +6 only
    auto image = meterSnapshot (meter);
    const int bottom = 141;
    // The bar fills upwards from the last row, hence the subtraction from bottom - 1. For -6 dB
    // the proportion is 54 / 66, which is 108 of 132 pixels, giving row 32; for +3 dB it is 126
    // pixels and row 14.
    auto rowOf = [&] (float db)
    { return bottom - 1 - (int) std::floor (meters::levelProportion (db) * 132.0f); };

    // The top 9 rows, 141 - 132, hold the clip light and the gap under it. Column 4 lies in the
    // left channel and column 15 in the right.
    EXPECT_TRUE (near (image.getPixelAt (4, 3), juce::Colour (0xffff3b30)));
    EXPECT_TRUE (near (image.getPixelAt (4, rowOf (-30.0f)), juce::Colour (0xff5fd4b0)));
    EXPECT_TRUE (near (image.getPixelAt (4, rowOf (-6.0f)), juce::Colour (0xfff2c94c)));
    EXPECT_TRUE (near (image.getPixelAt (4, rowOf (3.0f)), juce::Colour (0xffff6b5e)));
    EXPECT_TRUE (near (image.getPixelAt (4, 10), juce::Colour (0xffff6b5e)));                                                // under the held line at the top
    EXPECT_TRUE (near (image.getPixelAt (4, 21), over (juce::Colour (0xfff2c94c), juce::Colours::white.withAlpha (0.25f)))); // 0 dB
    EXPECT_TRUE (near (image.getPixelAt (4, 7), juce::Colours::transparentBlack));                                           // the gap
    // The right channel is empty: only the 0 dB line shows.
    EXPECT_TRUE (near (image.getPixelAt (15, rowOf (-30.0f)), well));
    EXPECT_TRUE (near (image.getPixelAt (15, 21), over (well, juce::Colours::white.withAlpha (0.25f))));

    // The meter has no window here, so the handler is called directly with a hand-made event. The
    // levels are untouched; only the clip light goes back to its unlit colour.
    meter.mouseDown ({ juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0, 0, 0, 0, 0, &meter, &meter, {}, {}, {}, 1, false });
    image = meterSnapshot (meter);
    EXPECT_TRUE (near (image.getPixelAt (4, 3), juce::Colour (0xff3a2a2a)));
}

TEST_F (MetersTest, LevelMeterHeldPeakLine)
{
    LevelMeter meter;
    meter.setSize (20, 141);
    // Held at -9.75 and +2.25 dB: lines centred on rows 40 and 16 (21 - 2 x dB + 0.5).
    meter.setLevels (std::pow (10.0f, -9.75f / 20.0f), std::pow (10.0f, 2.25f / 20.0f));
    // 30 ticks stay below the 45 of the hold, so the lines have not moved, while the bars have
    // dropped clear of the sampled rows.
    for (int i = 0; i < 30; ++i)
        meter.setLevels (0.0f, 0.0f); // still held; the bars fell 26 dB below them
    const auto image = meterSnapshot (meter);
    EXPECT_TRUE (near (image.getPixelAt (4, 40), over (well, juce::Colours::white.withAlpha (0.85f)), 4));
    // A peak held above 0 dB is drawn in red instead of translucent white.
    EXPECT_TRUE (near (image.getPixelAt (15, 16), juce::Colour (0xffff4b3a), 4));
    EXPECT_TRUE (near (image.getPixelAt (4, 44), well));
}

TEST_F (MetersTest, GainReductionMeterFillsFromTheTopFullAtTwentyDecibels)
{
    GainReductionMeter meter ("How much the compressor turns down");
    EXPECT_EQ (meter.getTooltip(), "How much the compressor turns down");
    meter.setSize (40, 120); // bar from y 16 to 102, 86 high, x 10 to 30
    // 10 of 20 dB fills half of the 86 pixels, so the colour ends at 16 + 43 = 59. Rows 57 and 61
    // lie close on either side of that edge.
    meter.setReduction (10.0f);
    auto image = meterSnapshot (meter);
    EXPECT_TRUE (near (image.getPixelAt (20, 20), juce::Colour (0xff5fd4b0)));
    EXPECT_TRUE (near (image.getPixelAt (20, 57), juce::Colour (0xff5fd4b0)));
    EXPECT_TRUE (near (image.getPixelAt (20, 61), well));
    EXPECT_TRUE (near (image.getPixelAt (20, 98), well));
    EXPECT_EQ (image.getPixelAt (5, 60).getAlpha(), 0); // beside the bar

    meter.setReduction (40.0f);
    image = meterSnapshot (meter);
    EXPECT_TRUE (near (image.getPixelAt (20, 98), juce::Colour (0xff5fd4b0)));
    meter.setReduction (notANumber);
    // The shown value starts its fall from 40, not from 20: only the drawing stops at 20 dB, the
    // value itself is not clamped there.
    EXPECT_FLOAT_EQ (meter.getShownReduction(), 40.0f - 0.6666667f);
}

TEST_F (MetersTest, LoudnessDisplayReadsTheEngine)
{
    MixerEngine engine;
    Session session;
    MixerController controller { session, engine };
    // The display must see values written to engine later on, so the view has to refer to this
    // very engine. Declared first, the engine is destroyed last and outlives the display.
    EngineView view { engine, controller };
    LoudnessDisplay display (view);
    display.update();
    EXPECT_EQ (display.momentaryText(), "--.-");
    EXPECT_EQ (display.shortTermText(), "--.-");
    EXPECT_EQ (display.integratedText(), "--.-");
    EXPECT_EQ (display.limiterText(), "0.0");

    engine.loudnessMomentary = -12.34f;
    engine.loudnessShortTerm = -15.0f;
    engine.loudnessIntegrated = notANumber;
    engine.limiterReduction = 2.0f;
    display.update();
    EXPECT_EQ (display.momentaryText(), "-12.3");
    EXPECT_EQ (display.shortTermText(), "-15.0");
    EXPECT_EQ (display.integratedText(), "--.-");
    EXPECT_FLOAT_EQ (display.getRingValue(), -15.0f); // no integrated value yet: the short-term one
    EXPECT_EQ (display.limiterText(), "-2.0");
    // update() swaps the value for zero as it reads it. Each reduction is therefore used once, and
    // the following ticks see zero and let the text fall.
    EXPECT_FLOAT_EQ (engine.limiterReduction.load(), 0.0f); // taken by exchange

    // The limiter falls by 0.4 dB a tick, slower than the 0.6666667 of the gain reduction meter:
    // 2.0 reaches zero in five ticks.
    const std::vector<juce::String> falling { "-1.6", "-1.2", "-0.8", "-0.4", "0.0" };
    for (const auto& text : falling)
    {
        display.update();
        EXPECT_EQ (display.limiterText(), text);
    }
    engine.limiterReduction = notANumber;
    display.update();
    EXPECT_EQ (display.limiterText(), "0.0");

    // Once there is an integrated value, the ring takes it in preference to the short-term one,
    // which is still -15.
    engine.loudnessIntegrated = -16.0f;
    display.update();
    EXPECT_FLOAT_EQ (display.getRingValue(), -16.0f);

    EXPECT_FALSE (engine.loudnessResetRequest.load());
    uitest::OnDesktop shown (display, { 100, 100, 200, 200 });
    uitest::PeerMouse mouse (display);
    mouse.click ({ 100, 100 });
    mouse.leave();
    // The click only raises a flag in the engine; the display does not clear any values itself.
    EXPECT_TRUE (engine.loudnessResetRequest.load());
}

using testing_support::RepaintCounter;

TEST_F (MetersTest, MetersRepaintOnlyWhenWhatTheyShowChanges)
{
    MixerEngine engine;
    Session session;
    MixerController controller { session, engine };
    EngineView view { engine, controller };
    LoudnessDisplay display (view);
    display.setSize (200, 200);
    int& loudness = RepaintCounter::attachTo (display);
    display.update();
    EXPECT_EQ (loudness, 1); // the texts appear
    display.update();
    EXPECT_EQ (loudness, 1);
    // Shown as "-20.0". What counts is the rounded text: -20.04 gives the same one and must not
    // repaint, while -20.06 rounds to "-20.1" and must.
    engine.loudnessMomentary = -20.01f;
    display.update();
    EXPECT_EQ (loudness, 2);
    engine.loudnessMomentary = -20.04f; // the same text
    engine.loudnessIntegrated = -99.5f; // still no measurement
    for (int i = 0; i < 5; ++i)
        display.update();
    EXPECT_EQ (loudness, 2);
    engine.loudnessMomentary = -20.06f; // "-20.1"
    display.update();
    EXPECT_EQ (loudness, 3);

    LevelMeter level;
    level.setSize (20, 141);
    int& levels = RepaintCounter::attachTo (level);
    level.setLevels (0.0f, 0.0f);
    EXPECT_EQ (levels, 0); // at rest
    level.setLevels (0.5f, 0.0f);
    EXPECT_EQ (levels, 1);
    level.setLevels (0.5f, 0.0f); // held, the bar stays: nothing moved
    EXPECT_EQ (levels, 1);
    // 20 x log10 (0.50005 / 0.5) is about 0.0009 dB, too little to move a bar by a visible amount.
    level.setLevels (0.50005f, 0.0f); // under a thousandth of a decibel
    EXPECT_EQ (levels, 1);

    GainReductionMeter reduction ("Gain reduction");
    reduction.setSize (40, 120);
    int& reductions = RepaintCounter::attachTo (reduction);
    reduction.setReduction (0.005f);
    EXPECT_EQ (reductions, 0);
    reduction.setReduction (3.0f);
    EXPECT_EQ (reductions, 1);
    // On this bar 0.009 dB is about 0.04 of a pixel, and the text stays "-3.0".
    reduction.setReduction (3.009f);
    EXPECT_EQ (reductions, 1);
}

// The ring's space is s = min(h - 40 - 6, w); a 200-wide display.
TEST_F (MetersTest, LoudnessRingFromSeventyTwoPixelsCaptionFromOneHundred)
{
    MixerEngine engine;
    Session session;
    MixerController controller { session, engine };
    EngineView view { engine, controller };
    engine.loudnessShortTerm = -18.0f; // half the ring
    LoudnessDisplay display (view);
    display.update();

    // With the height at s + 46 and s below the width of 200, the ring's space is exactly s. For s
    // = 72 the stroke is held at its minimum of 6, as 72 x 0.07 is only 5.04, so r = 34 - 3 = 31
    // and the pixel is (69, 36). 9 o'clock lies in the half that -18 fills.
    auto ringAt = [&] (int s)
    {
        display.setSize (200, s + 46);
        const auto image = meterSnapshot (display);
        // The ring's centre line at 9 o'clock: radius (s - 4) / 2 - stroke / 2.
        const float stroke = std::max (s * 0.07f, 6.0f);
        const float r = (s - 4) * 0.5f - stroke * 0.5f;
        return image.getPixelAt ((int) std::floor (100.0f - r), s / 2);
    };
    EXPECT_EQ (ringAt (71).getAlpha(), 0);
    EXPECT_TRUE (near (ringAt (72), juce::Colour (0xff5fd4b0)));
    EXPECT_TRUE (near (ringAt (150), juce::Colour (0xff5fd4b0)));

    // Lower half of the ring (-30 LUFS side) is the empty track.
    display.setSize (200, 196);
    auto image = meterSnapshot (display);
    // These are the values for s = 150: 150 x 0.07 = 10.5 for the stroke and (150 - 4) / 2 = 73
    // for the outer radius, around the centre (100, 75).
    const float stroke = 10.5f, r = 73.0f - stroke * 0.5f;
    const float a = juce::MathConstants<float>::pi * 0.25f; // -14 LUFS mark, clockwise from the top
    EXPECT_TRUE (near (image.getPixelAt ((int) std::floor (100.0f + r * std::sin (a)), (int) std::floor (75.0f - r * std::cos (a))),
                       juce::Colour (0xffeceef1), 8));
    EXPECT_TRUE (near (image.getPixelAt ((int) std::floor (100.0f + r * std::sin (2.0f)), (int) std::floor (75.0f - r * std::cos (2.0f))),
                       juce::Colour (0xff2a2e34), 8));

    // The caption row, 18 pixels under the big number, has ink only from s = 100.
    auto captionInk = [&] (int s)
    {
        display.setSize (200, s + 46);
        const auto img = meterSnapshot (display);
        const float side = (float) s - 4.0f;
        // The number's 30 pixels and the caption's 18 form a block of 48, centred in the ring. For
        // s = 100 the caption starts at 2 + 24 + 30 = 56. For 99 the sum is 55.5 and is rounded up
        // to the same row, so both sizes are searched in the same place.
        const int top = (int) std::ceil (2.0f + (side - 48.0f) * 0.5f + 30.0f);
        // pixels of the caption's grey, at any coverage
        return testing_support::countInk (img, { 70, top, 60, 18 }, [] (juce::Colour p)
                                          { return p.getAlpha() > 64 && near (p.withAlpha ((juce::uint8) 255), juce::Colour (0xffbcc1c7), 12); });
    };
    EXPECT_EQ (captionInk (99), 0);
    EXPECT_GT (captionInk (100), 10);
}

TEST_F (MetersTest, CorrelationBarFromTheCentre)
{
    MixerEngine engine;
    Session session;
    MixerController controller { session, engine };
    EngineView view { engine, controller };
    CorrelationMeter meter (view);
    meter.setSize (200, 40); // bar rows 17 to 27, the span from 19 to 25
    // Sets the value directly, without going through the engine, and samples the middle row of the
    // bar. The centre is x = 100 and one unit is 100 pixels: 0.1 fills 100 to 110, -0.3 fills 70
    // to 100 and 0.9 ends at 190.
    auto at = [&] (float value, int x)
    {
        meter.value = value;
        return meterSnapshot (meter).getPixelAt (x, 22);
    };
    const auto yellow = over (well, juce::Colour (0xfff2c94c).withAlpha (0.75f));
    const auto red = over (well, juce::Colour (0xffff6b5e).withAlpha (0.75f));
    const auto green = over (well, juce::Colour (0xff5fd4b0).withAlpha (0.75f));

    EXPECT_TRUE (near (at (2.0f, 105), well));
    EXPECT_TRUE (near (at (2.0f, 95), well));
    EXPECT_TRUE (near (at (0.1f, 105), yellow));
    EXPECT_TRUE (near (at (0.1f, 95), well));
    EXPECT_TRUE (near (at (0.1f, 110), juce::Colours::white, 4)); // the marker at x - 1 ... x + 1
    EXPECT_TRUE (near (at (-0.3f, 80), red));
    EXPECT_TRUE (near (at (-0.3f, 105), well));
    EXPECT_TRUE (near (at (0.9f, 150), green));
    EXPECT_TRUE (near (at (0.9f, 196), well));
}

// While the song plays the row of values changes every tick and the ring
// seldom: only the row is drawn again, and the picture is the same as a whole
// new one.
TEST_F (MetersTest, LoudnessDisplayDrawsOnlyItsRowWhileOnlyTheRowChanges)
{
    MixerEngine engine;
    Session session;
    MixerController controller { session, engine };
    EngineView view { engine, controller };
    LoudnessDisplay display (view);
    display.setSize (200, 200);
    // JUCE drops repaints of an invisible component before they reach the cached image, so without
    // this no area would be recorded.
    display.setVisible (true);
    auto* areas = new Areas();
    areas->owner = &display;
    // The component takes ownership and deletes the object; areas is only a borrowed pointer, good
    // for as long as the display lives.
    display.setCachedComponentImage (areas);

    // A juce::Image is a handle to shared pixels, so although it is passed by value, the drawing
    // lands in the caller's image.
    auto picture = [&display] (juce::Image into, juce::Rectangle<int> only)
    {
        juce::Graphics g (into);
        // Must come before the fill, so that neither the background nor the component can touch a
        // pixel outside the area.
        g.reduceClipRegion (only);
        g.fillAll (juce::Colours::black); // what the strip behind it draws
        // Called directly because the usual route would go to Areas::paint(), which draws nothing.
        display.paintEntireComponent (g, false);
        return into;
    };
    // With an integrated value present the ring does not follow the short-term one, so the
    // short-term case below can change the row alone.
    engine.loudnessIntegrated = -16.0f;
    engine.loudnessShortTerm = -15.0f;
    engine.loudnessMomentary = -14.0f;
    display.update();
    juce::Image before (juce::Image::ARGB, 200, 200, true, juce::SoftwareImageType());
    picture (before, display.getLocalBounds());

    const struct
    {
        const char* what;
        std::function<void()> change;
        juce::Rectangle<int> drawn;
    } cases[] = {
        { "momentary", [&]
          { engine.loudnessMomentary = -13.0f; },
          { 0, 160, 200, 40 } },
        { "short-term", [&]
          { engine.loudnessShortTerm = -12.0f; },
          { 0, 160, 200, 40 } },
        { "limiter", [&]
          { engine.limiterReduction = 3.0f; },
          { 0, 160, 200, 40 } },
        { "integrated", [&]
          { engine.loudnessIntegrated = -10.0f; },
          { 0, 0, 200, 200 } },
    };
    for (const auto& c : cases)
    {
        areas->areas.clear();
        c.change();
        display.update();
        EXPECT_EQ (areas->areas.getBounds(), c.drawn) << c.what;
        // The copy matters: painting into before itself would change the starting picture, as both
        // handles would share their pixels.
        const auto redrawn = picture (before.createCopy(), areas->areas.getBounds());
        const auto whole = picture (juce::Image (juce::Image::ARGB, 200, 200, true, juce::SoftwareImageType()), display.getLocalBounds());
        int differ = 0;
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 200; ++x)
                differ += redrawn.getPixelAt (x, y) != whole.getPixelAt (x, y) ? 1 : 0;
        // Any difference means the display changed something outside the area it asked to have
        // repainted, which on screen would be left stale.
        EXPECT_EQ (differ, 0) << c.what;
        before = whole;
    }
}

// A tick repaints the rows of the level meter that changed, not the whole
// meter: painted over the picture before it, they give the whole picture
// after it, as the bars rise and fall across the zones, the held peaks wait
// and fall, and the clip light comes on.
TEST_F (MetersTest, LevelMeterRepaintsOnlyTheRowsThatChanged)
{
    LevelMeter meter;
    meter.setSize (16, 230);
    meter.setVisible (true);
    auto* areas = new Areas();
    areas->owner = &meter;
    meter.setCachedComponentImage (areas);
    auto picture = [&meter] (juce::Image& into, const juce::RectangleList<int>& only)
    {
        juce::Graphics g (into);
        // If nothing was invalidated the list is empty and so is the clip: the screen keeps its
        // old picture, which must then still be right.
        g.reduceClipRegion (only);
        g.fillAll (juce::Colours::black); // what the strip behind it draws
        meter.paintEntireComponent (g, false);
    };
    // Carried from step to step and repaired only in the invalidated rows, as a real window would
    // be.
    juce::Image screen (juce::Image::ARGB, 16, 230, true, juce::SoftwareImageType());
    picture (screen, juce::RectangleList<int> (meter.getLocalBounds()));

    const auto db = [] (float decibels)
    { return std::pow (10.0f, decibels / 20.0f); };
    // The first steps send the bars up, the left one into the zone near 0 dB. In the 60 that
    // follow, the left input is silent long enough for the peak held at -3 dB to wait out its 45
    // ticks and start falling, while the right input creeps from -50 to -44.1 dB.
    std::vector<std::pair<float, float>> peaks = { { db (-30.0f), db (-40.0f) }, { db (-3.0f), db (-20.0f) }, { db (-14.0f), db (-11.0f) } };
    for (int i = 0; i < 60; ++i)
        peaks.push_back ({ 0.0f, db (-50.0f + 0.1f * (float) i) }); // the bar falls, the held peak waits, then falls
    peaks.push_back ({ db (4.0f), notANumber });                    // over 0 dB and the clip light
    peaks.push_back ({ db (2.0f), db (-59.9f) });
    peaks.push_back ({ 0.0f, 0.0f });

    int partial = 0;
    for (size_t step = 0; step < peaks.size(); ++step)
    {
        SCOPED_TRACE ("step " + std::to_string (step));
        areas->areas.clear();
        meter.setLevels (peaks[step].first, peaks[step].second);
        picture (screen, areas->areas);
        juce::Image whole (juce::Image::ARGB, 16, 230, true, juce::SoftwareImageType());
        picture (whole, juce::RectangleList<int> (meter.getLocalBounds()));
        int differing = 0;
        for (int y = 0; y < 230; ++y)
            for (int x = 0; x < 16; ++x)
                differing += screen.getPixelAt (x, y) != whole.getPixelAt (x, y) ? 1 : 0;
        // Stops at the first failure, since a stale row would stay in screen and make later steps
        // fail as well.
        ASSERT_EQ (differing, 0);
        // The bounds are one rectangle around all changed rows, so a tick that moves two things
        // far apart, such as a bar and its held line, does not count as partial even though few
        // rows are painted. There are 66 steps in all.
        if (! areas->areas.isEmpty() && areas->areas.getBounds().getHeight() < 40)
            ++partial;
    }
    EXPECT_GT (partial, 40) << "a falling bar repaints a few rows";
}
