#include "WidgetGallery.h"
#include "UiTestSupport.h"
#include "support/Screenshot.h"

#include <cmath>

namespace
{
const juce::Colour background (0xff101113);
const juce::Colour ringTrack (0xff2a2e34);
const juce::Colour accent (0xff5fd4b0);
const juce::Colour disc (0xff23262b);

// colour drawn at that alpha over what was there
juce::Colour over (juce::Colour under, juce::Colour colour, float alpha)
{
    return under.interpolatedWith (colour.withAlpha (1.0f), alpha);
}

::testing::AssertionResult near (juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    const int d = juce::jmax (std::abs (actual.getRed() - expected.getRed()),
                              std::abs (actual.getGreen() - expected.getGreen()),
                              std::abs (actual.getBlue() - expected.getBlue()));
    if (d <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel " << actual.toDisplayString (false) << ", expected "
                                         << expected.toDisplayString (false) << " (off by " << d << ")";
}

class WidgetGalleryShot : public uitest::LookFixture
{
protected:
    void SetUp() override
    {
        uitest::LookFixture::SetUp();
        gallery = std::make_unique<uitest::WidgetGallery>();
        shot = gallery->createComponentSnapshot (gallery->getLocalBounds(), true, 1.0f);
        testing_support::writeScreenshot (shot, "widget-gallery.png");
    }

    void TearDown() override
    {
        gallery.reset();
        uitest::LookFixture::TearDown();
    }

    juce::Colour at (juce::Point<float> p) const { return shot.getPixelAt (juce::roundToInt (p.x - 0.5f), juce::roundToInt (p.y - 0.5f)); }

    struct KnobGeometry
    {
        juce::Point<float> centre;
        float ringRadius, discRadius;
    };

    // Where the look draws a knob's ring and disc, in gallery pixels.
    KnobGeometry geometry (ParamKnob& knob) const
    {
        auto& slider = knob.slider;
        const auto area = slider.getLookAndFeel().getSliderLayout (slider).sliderBounds.translated (knob.getX() + slider.getX(), knob.getY() + slider.getY());
        const int side = juce::jmin (area.getWidth(), area.getHeight());
        const float size = (float) (side - 4);
        const juce::Point<float> centre ((float) area.getX() + (float) (area.getWidth() - side) * 0.5f + 2.0f + size * 0.5f,
                                         (float) area.getY() + (float) (area.getHeight() - side) * 0.5f + 2.0f + size * 0.5f);
        const float stroke = juce::jlimit (3.0f, 6.0f, size * 0.09f);
        return { centre, size * 0.5f - stroke * 0.5f, size * 0.5f - stroke * 2.2f };
    }

    // A point on the ring at a clock angle in degrees (0 = 12 o'clock).
    static juce::Point<float> onRing (const KnobGeometry& k, float degrees)
    {
        const float a = juce::degreesToRadians (degrees);
        return { k.centre.x + k.ringRadius * std::sin (a), k.centre.y - k.ringRadius * std::cos (a) };
    }

    std::unique_ptr<uitest::WidgetGallery> gallery;
    juce::Image shot;
};

constexpr int thresholdKind = 2; // -60 ... 0 dB
constexpr int panKind = 1;       // -1 ... +1
} // namespace

TEST_F (WidgetGalleryShot, KnobRingsArcsAndDiscs)
{
    // At its minimum a knob shows the track and no arc.
    auto low = geometry (gallery->knob (thresholdKind, 0, false));
    for (float degrees : { -90.0f, 0.0f, 90.0f })
        EXPECT_TRUE (near (at (onRing (low, degrees)), ringTrack)) << degrees;

    // At its maximum the arc runs through 9, 12 and 3 o'clock.
    auto high = geometry (gallery->knob (thresholdKind, 2, false));
    for (float degrees : { -90.0f, 0.0f, 90.0f })
        EXPECT_TRUE (near (at (onRing (high, degrees)), accent)) << degrees;

    // The inner disc, below the centre where the pointer never goes.
    ASSERT_GT (high.discRadius, 2.0f);
    EXPECT_TRUE (near (at (high.centre.translated (0.0f, high.discRadius * 0.5f)), disc));

    // A bipolar knob at 0 has no arc at the top; at its maximum the arc starts there.
    auto centred = geometry (gallery->knob (panKind, 1, false));
    EXPECT_TRUE (near (at (onRing (centred, 0.0f)), ringTrack));
    EXPECT_TRUE (near (at (onRing (centred, -90.0f)), ringTrack));
    auto right = geometry (gallery->knob (panKind, 2, false));
    EXPECT_TRUE (near (at (onRing (right, 2.0f)), accent));
    EXPECT_TRUE (near (at (onRing (right, 90.0f)), accent));
    EXPECT_TRUE (near (at (onRing (right, -90.0f)), ringTrack));

    // Disabled: the track at 40 %, the disc at 16 %.
    auto off = geometry (gallery->knob (thresholdKind, 0, true));
    EXPECT_TRUE (near (at (onRing (off, 90.0f)), over (background, ringTrack, 0.4f)));
    EXPECT_TRUE (near (at (off.centre.translated (0.0f, off.discRadius * 0.5f)), over (background, disc, 0.16f)));
    // The disabled arc is drawn at 40 % over the track, all in a 40 % layer.
    auto offHigh = geometry (gallery->knob (thresholdKind, 2, true));
    EXPECT_TRUE (near (at (onRing (offHigh, 90.0f)), over (background, over (ringTrack, accent, 0.4f), 0.4f)));
}

TEST_F (WidgetGalleryShot, FaderAndHorizontalSlider)
{
    for (int disabled = 0; disabled < 2; ++disabled)
    {
        auto& fader = *gallery->faders[(size_t) disabled];
        const float opacity = disabled ? 0.4f : 1.0f;
        const float position = (float) fader.getY() + fader.getPositionOfValue (0.0);
        const float centreX = (float) fader.getX() + (float) fader.getWidth() * 0.5f;
        // The cap's body above its line, and the line in the thumb colour.
        // The cap lies on its shadow (black at 40 %), the line on the cap.
        const auto cap = over (over (background, juce::Colours::black, 0.4f * opacity), juce::Colour (0xff33373e), opacity);
        EXPECT_TRUE (near (at ({ centreX, position - 5.0f }), cap)) << disabled;
        const float lineRow = std::ceil (position - 1.0f) + 0.5f;
        EXPECT_TRUE (near (at ({ centreX, lineRow }), over (cap, juce::Colour (0xffd5d9de), opacity))) << disabled;

        auto& slider = *gallery->horizontals[(size_t) disabled];
        const auto area = slider.getLookAndFeel().getSliderLayout (slider).sliderBounds.translated (slider.getX(), slider.getY());
        const float thumb = (float) slider.getX() + slider.getPositionOfValue (0.6);
        const float centreY = (float) area.getY() + (float) area.getHeight() * 0.5f;
        // The filled part, and the thumb above the 4-pixel track.
        EXPECT_TRUE (near (at ({ (float) area.getX() + 10.0f, centreY - 0.5f }), over (background, accent, opacity))) << disabled;
        EXPECT_TRUE (near (at ({ thumb, centreY - 4.0f }), over (background, juce::Colour (0xffeceef1), opacity))) << disabled;
        // Beyond the thumb the track is the dark groove: 0xff0b0c0e, very near the background.
        EXPECT_TRUE (near (at ({ (float) area.getRight() - 10.0f, centreY - 0.5f }), over (background, juce::Colour (0xff0b0c0e), opacity), 1)) << disabled;
    }
}

TEST_F (WidgetGalleryShot, ButtonStyles)
{
    const auto inside = [this] (juce::TextButton& b)
    { return juce::Point<float> ((float) b.getX() + 4.5f, (float) b.getY() + (float) b.getHeight() * 0.5f); };
    const auto edge = [this] (juce::TextButton& b)
    { return juce::Point<float> ((float) b.getX() + 0.5f, (float) b.getY() + (float) b.getHeight() * 0.5f); };

    // Default: the button colour inside its outline.
    auto& plain = gallery->button ("default", "off");
    EXPECT_TRUE (near (at (inside (plain)), juce::Colour (0xff141619)));
    EXPECT_TRUE (near (at (edge (plain)), ringTrack));
    EXPECT_TRUE (near (at (edge (gallery->button ("default", "hovered"))), juce::Colour (0xff3a3f46)));
    // Disabled at 45 %.
    EXPECT_TRUE (near (at (inside (gallery->button ("default", "disabled"))), over (background, juce::Colour (0xff141619), 0.45f)));

    // Accent fills with the accent, lighter under the mouse, darker when pressed.
    EXPECT_TRUE (near (at (inside (gallery->button ("accent", "off"))), accent));
    EXPECT_TRUE (near (at (inside (gallery->button ("accent", "hovered"))), juce::Colour (0xff6dd7b7)));
    EXPECT_TRUE (near (at (inside (gallery->button ("accent", "pressed"))), juce::Colour (0xff52b899)));
    EXPECT_TRUE (near (at (inside (gallery->button ("accent", "disabled"))), over (background, accent, 0.45f)));

    // A toggled tab shows its bar along the bottom, an untoggled one nothing.
    auto& tab = gallery->button ("tab", "on");
    const float barRow = (float) tab.getBottom() - 1.5f;
    EXPECT_TRUE (near (at ({ (float) tab.getX() + (float) tab.getWidth() * 0.5f, barRow }), accent));
    EXPECT_TRUE (near (at (inside (tab)), background));
    auto& tabOff = gallery->button ("tab", "off");
    EXPECT_TRUE (near (at ({ (float) tabOff.getX() + (float) tabOff.getWidth() * 0.5f, barRow }), background));

    // Quiet shows the background until the mouse is over it.
    EXPECT_TRUE (near (at (inside (gallery->button ("quiet", "off"))), background));
    EXPECT_TRUE (near (at (inside (gallery->button ("quiet", "hovered"))), over (background, juce::Colour (0xffeceef1), 0.06f)));

    // Solid when on: filled with the on colour.
    EXPECT_TRUE (near (at (inside (gallery->button ("solid", "on"))), accent));
}

TEST_F (WidgetGalleryShot, TooltipBoxAndKoreanLabel)
{
    auto& tip = gallery->tooltipBox;
    EXPECT_TRUE (near (at ({ (float) tip.getX() + (float) tip.getWidth() * 0.5f, (float) tip.getY() + 3.5f }), juce::Colour (0xffeceef1)));

    // The tooltip's text has dark ink, and the Korean label light ink.
    const auto countInk = [this] (juce::Rectangle<int> area, auto isInk)
    {
        int ink = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                ink += isInk (shot.getPixelAt (x, y)) ? 1 : 0;
        return ink;
    };
    EXPECT_GT (countInk (tip.getBounds().reduced (10, 7), [] (juce::Colour c)
                         { return c.getBrightness() < 0.4f; }),
               40);
    EXPECT_GT (countInk (gallery->koreanLabel.getBounds(), [] (juce::Colour c)
                         { return c.getBrightness() > 0.6f; }),
               200);
}
