#include "UiTestSupport.h"
#include "ui/Palette.h"
#include "ui/Toolkit.h"

#include "support/Screenshots.h"

namespace
{
class Look : public uitest::LookFixture
{
protected:
    // A text button of that style and state, painted on the window background.
    juce::Image paintButton (const juce::String& style, bool toggled, bool over = false, bool down = false)
    {
        juce::TextButton button ("Gate");
        if (style.isNotEmpty())
            setButtonStyle (button, style);
        button.setToggleState (toggled, juce::dontSendNotification);
        button.setBounds (0, 0, 80, 26);
        juce::Image image (juce::Image::RGB, 80, 26, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff101113));
        const auto colour = button.findColour (toggled ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId);
        look.drawButtonBackground (g, button, colour, over, down);
        return image;
    }

    static bool same (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    }
};
} // namespace

TEST_F (Look, StylesThatFallBackDrawLikeTheDefault)
{
    // Any other name is the default style.
    EXPECT_TRUE (same (paintButton ("fancy", false), paintButton ({}, false)));
    EXPECT_TRUE (same (paintButton ("fancy", true, true), paintButton ({}, true, true)));
    // "quiet" toggled and "solid" untoggled look like the default.
    EXPECT_TRUE (same (paintButton ("quiet", true), paintButton ({}, true)));
    EXPECT_TRUE (same (paintButton ("solid", false, true), paintButton ({}, false, true)));
    // A toggled tab under the mouse shows only its bar.
    EXPECT_TRUE (same (paintButton ("tab", true, true), paintButton ("tab", true)));
    EXPECT_FALSE (same (paintButton ("tab", false, true), paintButton ("tab", false)));
}

TEST_F (Look, ButtonComboAndMenuFonts)
{
    juce::TextButton tab ("Mixer"), plain ("Gate");
    setButtonStyle (tab, "tab");
    EXPECT_EQ (look.getTextButtonFont (tab, 30).getTypefaceStyle(), uiFont (14.5f, false).getTypefaceStyle());
    EXPECT_FLOAT_EQ (look.getTextButtonFont (tab, 30).getHeight(), 17.0f);
    tab.setToggleState (true, juce::dontSendNotification);
    EXPECT_EQ (look.getTextButtonFont (tab, 30).getTypefaceStyle(), "Bold");

    // Others: 0.55 of the height, at most 12.5.
    EXPECT_FLOAT_EQ (look.getTextButtonFont (plain, 20).getHeight(), uiFont (11.0f, false).getHeight());
    EXPECT_FLOAT_EQ (look.getTextButtonFont (plain, 40).getHeight(), uiFont (12.5f, false).getHeight());

    juce::ComboBox box;
    box.setSize (120, 20);
    EXPECT_FLOAT_EQ (look.getComboBoxFont (box).getHeight(), uiFont (11.0f, false).getHeight());
    EXPECT_FLOAT_EQ (look.getPopupMenuFont().getHeight(), 16.5f);

    juce::Slider slider;
    std::unique_ptr<juce::Label> textBox (look.createSliderTextBox (slider));
    EXPECT_FLOAT_EQ (textBox->getFont().getHeight(), uiFont (11.5f, false).getHeight());
}

TEST_F (Look, ColoursOfTheScheme)
{
    EXPECT_EQ (look.findColour (juce::ResizableWindow::backgroundColourId), juce::Colour (0xff101113));
    EXPECT_EQ (look.findColour (juce::PopupMenu::highlightedBackgroundColourId), juce::Colour (0x385fd4b0));
    EXPECT_EQ (look.findColour (juce::TextEditor::highlightColourId), juce::Colour (0x595fd4b0));
    EXPECT_EQ (look.findColour (juce::Slider::textBoxHighlightColourId), juce::Colour (0x665fd4b0));
    EXPECT_EQ (look.findColour (juce::AlertWindow::outlineColourId), juce::Colour (0xff2a2e34));
    EXPECT_EQ (look.getCurrentColourScheme().getUIColour (juce::LookAndFeel_V4::ColourScheme::highlightedFill), juce::Colour (0xff5fd4b0));
    EXPECT_EQ (look.getCurrentColourScheme().getUIColour (juce::LookAndFeel_V4::ColourScheme::menuBackground), juce::Colour (0xff1b1d21));
    EXPECT_FLOAT_EQ (juce::Font::getDefaultMinimumHorizontalScaleFactor(), 1.0f);
    EXPECT_EQ (look.getTypefaceForFont (uiFont (14.0f, false))->getName(), interfaceTypefaceName());
}

TEST_F (Look, ASmallKnobKeepsItsRingButNoDisc)
{
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setRange (0.0, 1.0);
    knob.setValue (1.0, juce::dontSendNotification);
    juce::Image image (juce::Image::RGB, 18, 18, true);
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff101113));
        look.drawRotarySlider (g, 0, 0, 18, 18, 1.0f, 0.0f, 0.0f, knob);
    }
    // Square 14, stroke 3: the disc radius would be 0.4 pixels.
    EXPECT_EQ (image.getPixelAt (9, 11), juce::Colour (0xff101113));
    EXPECT_EQ (image.getPixelAt (9, 3), juce::Colour (0xff5fd4b0)); // the arc at the top

    // A ring of radius 1 or less is not drawn at all.
    juce::Image tiny (juce::Image::RGB, 6, 6, true);
    juce::Graphics g (tiny);
    g.fillAll (juce::Colours::black);
    TarvellinLook::drawKnobRing (g, { 0.0f, 0.0f, 5.0f, 5.0f }, 1.0f, false, juce::Colours::white, 3.0f);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ (tiny.getPixelAt (x, y), juce::Colours::black);
}

TEST_F (Look, StyleLabelForDialogs)
{
    juce::Label label;
    styleLabel (label, 13.0f, juce::Colour (0xffbcc1c7));
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 15.34f);
    EXPECT_EQ (label.findColour (juce::Label::textColourId), juce::Colour (0xffbcc1c7));
    EXPECT_EQ (label.getJustificationType(), juce::Justification (juce::Justification::topLeft));
    EXPECT_FLOAT_EQ (label.getMinimumHorizontalScale(), 1.0f);
    EXPECT_EQ (label.getBorderSize(), juce::BorderSize<int> (0));
    bool self = true, children = true;
    label.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
}

// An enabled knob's ring and disc come from an image made once per size and
// place within a pixel; drawn that way it shows what drawing each shape
// shows (a transform a millionth from one pixel per pixel draws the shapes),
// within a level of rounding, at any value, whole or half a pixel in (its
// ring, its disc's edge and the value's arc around it).
TEST_F (Look, AKnobFromItsImageLooksAsDrawnShapeByShape)
{
    struct Case
    {
        int width, height;
        double value;
        bool enabled, bipolar;
    };
    const Case cases[] = {
        { 49, 44, 0.0, true, false },
        { 49, 44, -30.0, true, false },
        { 48, 45, 6.0, true, false },
        { 60, 60, 0.25, true, true },
        { 60, 61, -1.0, true, true },
        { 33, 30, 1.0, true, true },
        { 21, 21, -60.0, true, false },
        { 44, 40, -12.0, true, false },
    };
    for (const auto& c : cases)
    {
        juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        knob.setRange (c.bipolar ? -1.0 : -60.0, c.bipolar ? 1.0 : 6.0);
        knob.setValue (c.value, juce::dontSendNotification);
        knob.setEnabled (c.enabled);
        knob.setBounds (0, 0, c.width, c.height);
        const auto paint = [&] (float scale)
        {
            juce::Image image (juce::Image::ARGB, c.width + 4, c.height + 4, true);
            juce::Graphics g (image);
            g.fillAll (juce::Colour (palette::panel));
            g.addTransform (juce::AffineTransform::scale (scale));
            const double proportion = knob.valueToProportionOfLength (knob.getValue());
            look.drawRotarySlider (g, 1, 2, c.width, c.height, (float) proportion, 0.0f, 0.0f, knob);
            return image;
        };
        const auto fromImage = paint (1.0f);
        const auto byShape = paint (1.000001f);
        // The pointer is drawn over the disc the same way both times, but a
        // transform strokes its round ends a little differently: the
        // middle of the disc is left out.
        const float side = (float) std::min (c.width, c.height), size = side - 4.0f;
        const juce::Point<float> centre (1.0f + (float) c.width * 0.5f, 2.0f + (float) c.height * 0.5f);
        const float pointerReach = (size * 0.5f - juce::jlimit (3.0f, 6.0f, size * 0.09f) * 2.2f) * 0.8f + 2.0f;
        int differing = 0, far = 0;
        for (int y = 0; y < fromImage.getHeight(); ++y)
            for (int x = 0; x < fromImage.getWidth(); ++x)
            {
                if (centre.getDistanceFrom ({ (float) x + 0.5f, (float) y + 0.5f }) < pointerReach)
                    continue;
                const auto a = fromImage.getPixelAt (x, y), b = byShape.getPixelAt (x, y);
                differing += a != b ? 1 : 0;
                far += testing_support::coloursNear (a, b, 1) ? 0 : 1;
            }
        EXPECT_EQ (far, 0) << c.width << " x " << c.height << " at " << c.value << (c.enabled ? "" : ", disabled") << ": "
                           << differing << " pixels differ";
    }
}
