/*
 * Checks what the look draws and measures: button styles, fonts, colours, knobs, sliders, labels
 * and button texts. Most tests paint into small images and compare pixels. Two paints by the same
 * route have to match exactly, while a paint from kept pictures may differ from one drawn shape by
 * shape by a single level of a channel. The route is a flag in the look, which the comparing
 * helper switches for each paint and leaves on pictures. For labels and button texts, the
 * framework's own drawing is the reference as well.
 */
#include "UiTestSupport.h"
#include "ui/Palette.h"
#include "ui/Toolkit.h"

#include "support/Screenshots.h"

#include <array>

// Gives the tests a way to the look's drawFromPictures flag. It stands outside the unnamed
// namespace, so that a declaration of this name elsewhere means this same type.
struct LookTestAccess
{
    static void drawFromPictures (TarvellinLook& look, bool on) { look.drawFromPictures = on; }
};

namespace
{
// The painting and comparing helpers of the tests below; the look they paint with comes from the
// base fixture.
class Look : public uitest::LookFixture
{
protected:
    // A text button of that style and state, painted on the window background.
    juce::Image paintButton (const juce::String& style, bool toggled, bool over = false, bool down = false)
    {
        juce::TextButton button ("Gate");
        // An empty style leaves the button as constructed, which is how the tests get the default
        // face to compare with.
        if (style.isNotEmpty())
            setButtonStyle (button, style);
        button.setToggleState (toggled, juce::dontSendNotification);
        button.setBounds (0, 0, 80, 26);
        juce::Image image (juce::Image::RGB, 80, 26, true);
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xff101113));
        // Picks the colour as a JUCE button does for itself when painting, by its toggle state,
        // because the look is called directly here.
        const auto colour = button.findColour (toggled ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId);
        // Draws the face without its text. The mouse states are passed in as arguments, so no real
        // pointer is needed.
        look.drawButtonBackground (g, button, colour, over, down);
        return image;
    }

    // The same drawing with the look's pictures and shape by shape (the
    // pictures taken now, then drawn from again), on a ground.
    template <typename Draw>
    std::array<juce::Image, 3> paintBothWays (int width, int height, Draw&& draw)
    {
        // Paints once by the given route. Each paint starts on the same opaque ground, so
        // half-transparent edges blend with equal colours and the images can be compared pixel by
        // pixel.
        const auto paint = [&] (bool pictures)
        {
            LookTestAccess::drawFromPictures (look, pictures);
            juce::Image image (juce::Image::RGB, width, height, true);
            juce::Graphics g (image);
            g.fillAll (juce::Colour (palette::panel));
            draw (g);
            return image;
        };
        // The declarators are initialised from left to right, and the order counts: the first
        // paint takes whatever pictures are missing, the second finds them there, the third does
        // without.
        auto first = paint (true), again = paint (true), byShape = paint (false);
        // The look outlives this call, so the flag goes back on for whatever is painted next.
        LookTestAccess::drawFromPictures (look, true);
        return { first, again, byShape };
    }

    // How far apart the furthest pixels are, in levels of a channel.
    static int furthest (const juce::Image& a, const juce::Image& b)
    {
        int most = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
                // The largest gap of any one channel, not a sum: (10, 20, 30) against (12, 20, 25)
                // gives 5. Alpha is left out, as the images compared are RGB.
                most = std::max ({ most, std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()), std::abs (p.getBlue() - q.getBlue()) });
            }
        return most;
    }

    // The pixels further apart than a level of rounding.
    static int farApart (const juce::Image& a, const juce::Image& b)
    {
        // Counts pixels instead of stopping at the first, so a failure tells how much of the
        // drawing is off. A channel of 120 against 121 passes, 120 against 122 counts.
        int far = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                far += testing_support::coloursNear (a.getPixelAt (x, y), b.getPixelAt (x, y), 1) ? 0 : 1;
        return far;
    }

    // An exact match without any tolerance, for paints that should come out identical. The loops
    // run over the size of the first image, so both have to be the same size.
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
    // The counterpart of the check above: an untoggled tab does react to the mouse, so the
    // equality there is not because tabs ignore it altogether.
    EXPECT_FALSE (same (paintButton ("tab", false, true), paintButton ("tab", false)));
}

TEST_F (Look, ButtonComboAndMenuFonts)
{
    juce::TextButton tab ("Mixer"), plain ("Gate");
    setButtonStyle (tab, "tab");
    EXPECT_EQ (look.getTextButtonFont (tab, 30).getTypefaceStyle(), uiFont (14.5f, false).getTypefaceStyle());
    EXPECT_FLOAT_EQ (look.getTextButtonFont (tab, 30).getHeight(), 17.0f);
    tab.setToggleState (true, juce::dontSendNotification);
    // Toggling a tab changes the weight of its font; untoggled it had the regular interface style.
    EXPECT_EQ (look.getTextButtonFont (tab, 30).getTypefaceStyle(), "Bold");

    // Others: 0.55 of the height, at most 12.5.
    EXPECT_FLOAT_EQ (look.getTextButtonFont (plain, 20).getHeight(), uiFont (11.0f, false).getHeight());
    // 0.55 x 40 would be 22, so the cap of 12.5 decides; at a height of 20 the product, 11, was
    // below it.
    EXPECT_FLOAT_EQ (look.getTextButtonFont (plain, 40).getHeight(), uiFont (12.5f, false).getHeight());

    juce::ComboBox box;
    box.setSize (120, 20);
    // The same size as a text button of height 20 gets.
    EXPECT_FLOAT_EQ (look.getComboBoxFont (box).getHeight(), uiFont (11.0f, false).getHeight());
    EXPECT_FLOAT_EQ (look.getPopupMenuFont().getHeight(), 16.5f);

    juce::Slider slider;
    // The look hands over a new label that the caller has to delete, hence the unique_ptr.
    std::unique_ptr<juce::Label> textBox (look.createSliderTextBox (slider));
    EXPECT_FLOAT_EQ (textBox->getFont().getHeight(), uiFont (11.5f, false).getHeight());
}

TEST_F (Look, ColoursOfTheScheme)
{
    EXPECT_EQ (look.findColour (juce::ResizableWindow::backgroundColourId), juce::Colour (0xff101113));
    // This and the next two are one accent colour at different strengths, given by the leading
    // alpha byte: 0x38, 0x59 and 0x66 of 255 are about 22, 35 and 40 percent.
    EXPECT_EQ (look.findColour (juce::PopupMenu::highlightedBackgroundColourId), juce::Colour (0x385fd4b0));
    EXPECT_EQ (look.findColour (juce::TextEditor::highlightColourId), juce::Colour (0x595fd4b0));
    EXPECT_EQ (look.findColour (juce::Slider::textBoxHighlightColourId), juce::Colour (0x665fd4b0));
    EXPECT_EQ (look.findColour (juce::AlertWindow::outlineColourId), juce::Colour (0xff2a2e34));
    EXPECT_EQ (look.getCurrentColourScheme().getUIColour (juce::LookAndFeel_V4::ColourScheme::highlightedFill), juce::Colour (0xff5fd4b0));
    EXPECT_EQ (look.getCurrentColourScheme().getUIColour (juce::LookAndFeel_V4::ColourScheme::menuBackground), juce::Colour (0xff1b1d21));
    // A factor of 1 means that text is not squeezed narrower to fit. It is a static default of
    // juce::Font, so it holds for fonts beyond this look too.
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
        // Both angles are passed as 0 and an arc is still expected at the top, so its sweep does
        // not come from them.
        look.drawRotarySlider (g, 0, 0, 18, 18, 1.0f, 0.0f, 0.0f, knob);
    }
    // Square 14, stroke 3: the disc radius would be 0.4 pixels.
    EXPECT_EQ (image.getPixelAt (9, 11), juce::Colour (0xff101113));
    // The square of 14 leaves (18 - 14) / 2 = 2 pixels above it, and a stroke of 3 from there
    // covers rows 2 to 4.
    EXPECT_EQ (image.getPixelAt (9, 3), juce::Colour (0xff5fd4b0)); // the arc at the top

    // A ring of radius 1 or less is not drawn at all.
    juce::Image tiny (juce::Image::RGB, 6, 6, true);
    juce::Graphics g (tiny);
    g.fillAll (juce::Colours::black);
    // The largest ring that is left out: a square of 5 with a stroke of 3 has a radius of (5 - 3)
    // / 2 = 1.
    TarvellinLook::drawKnobRing (g, { 0.0f, 0.0f, 5.0f, 5.0f }, 1.0f, false, juce::Colours::white, 3.0f);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ (tiny.getPixelAt (x, y), juce::Colours::black);
}

TEST_F (Look, StyleLabelForDialogs)
{
    juce::Label label;
    styleLabel (label, 13.0f, juce::Colour (0xffbcc1c7));
    // The height reported is 1.18 times the size asked for: 13 x 1.18 = 15.34.
    EXPECT_FLOAT_EQ (label.getFont().getHeight(), 15.34f);
    EXPECT_EQ (label.findColour (juce::Label::textColourId), juce::Colour (0xffbcc1c7));
    EXPECT_EQ (label.getJustificationType(), juce::Justification (juce::Justification::topLeft));
    EXPECT_FLOAT_EQ (label.getMinimumHorizontalScale(), 1.0f);
    EXPECT_EQ (label.getBorderSize(), juce::BorderSize<int> (0));
    // Both start as true, so the false expected below has to come from the label.
    bool self = true, children = true;
    label.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
}

// An enabled knob is drawn from its picture, taken once for its size,
// place within a pixel, value and colour; that shows what drawing each shape
// shows, within a level of rounding, at any value, whole or half a pixel in.
TEST_F (Look, AKnobFromItsImageLooksAsDrawnShapeByShape)
{
    // The value is in the knob's own range, -1 to 1 for a bipolar knob and -60 to 6 for the
    // others.
    struct Case
    {
        int width, height;
        double value;
        bool enabled, bipolar;
    };
    // Odd and even sizes are mixed because the centre of an odd one falls on half a pixel: 49 wide
    // has it at 24.5. The last two cases differ only in being enabled, and the disabled knob has
    // to meet the same demands.
    const Case cases[] = {
        { 49, 44, 0.0, true, false },
        { 49, 44, -30.0, true, false },
        { 48, 45, 6.0, true, false },
        { 60, 60, 0.25, true, true },
        { 60, 61, -1.0, true, true },
        { 33, 30, 1.0, true, true },
        { 21, 21, -60.0, true, false },
        { 44, 40, -12.0, true, false },
        { 44, 40, -12.0, false, false },
    };
    for (const auto& c : cases)
    {
        juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        // The range has to be set before the value, which would otherwise be clamped to the
        // slider's default range.
        knob.setRange (c.bipolar ? -1.0 : -60.0, c.bipolar ? 1.0 : 6.0);
        knob.setValue (c.value, juce::dontSendNotification);
        knob.setEnabled (c.enabled);
        knob.setBounds (0, 0, c.width, c.height);
        // The image is 4 pixels larger each way and the knob is drawn at (1, 2), so anything
        // painted just outside its bounds is compared as well.
        const auto images = paintBothWays (c.width + 4, c.height + 4, [&] (juce::Graphics& g)
                                           {
            // For -30 in the range -60 to 6 this is 30 / 66 = 0.45; for 0.25 in a bipolar range it
            // is 1.25 / 2 = 0.625.
            const double proportion = knob.valueToProportionOfLength (knob.getValue());
            look.drawRotarySlider (g, 1, 2, c.width, c.height, (float) proportion, 0.0f, 0.0f, knob); });
        const auto where = juce::String (c.width) + " x " + juce::String (c.height) + " at " + juce::String (c.value) + (c.enabled ? "" : ", disabled");
        // Image 0 may have just taken its picture, 1 repeats it and 2 is drawn shape by shape. The
        // first check allows a level of rounding, the second none.
        EXPECT_EQ (farApart (images[0], images[2]), 0) << where;
        EXPECT_TRUE (same (images[0], images[1])) << where;
    }
    // Another colour is another picture.
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setBounds (0, 0, 40, 40);
    knob.setColour (juce::Slider::rotarySliderFillColourId, juce::Colours::red);
    const auto images = paintBothWays (44, 44, [&] (juce::Graphics& g)
                                       { look.drawRotarySlider (g, 1, 2, 40, 40, 1.0f, 0.0f, 0.0f, knob); });
    EXPECT_EQ (farApart (images[0], images[2]), 0);
    // Column 21 is the middle of the knob, 1 + 40 / 2, and row 4 lies on the arc, 2 pixels below
    // the knob's upper edge.
    EXPECT_TRUE (testing_support::coloursNear (images[0].getPixelAt (21, 4), juce::Colours::red, 8));
}

// Faders, horizontal sliders and button faces from their pictures show what
// drawing them gives, within a level of rounding; a change of any state,
// colour, size or place within a pixel is another picture.
TEST_F (Look, FadersAndButtonFacesFromPicturesLookAsDrawn)
{
    struct SliderCase
    {
        juce::Slider::SliderStyle style;
        int width, height;
        double value;
        bool enabled;
        juce::uint32 thumb;
    };
    // The first three faders change one thing at a time, the value and then the colour, so a
    // picture kept from the case before would show. The step from -12 to -11.9 moves the thumb by
    // just 0.1 / 66 x 288 = 0.44 pixels.
    const SliderCase sliders[] = {
        { juce::Slider::LinearVertical, 60, 300, -12.0, true, palette::textSoft },
        { juce::Slider::LinearVertical, 60, 300, -11.9, true, palette::textSoft },
        { juce::Slider::LinearVertical, 60, 300, -11.9, true, palette::accent },
        { juce::Slider::LinearVertical, 60, 300, 6.0, true, palette::textSoft },
        { juce::Slider::LinearVertical, 61, 300, -60.0, true, palette::textSoft },
        { juce::Slider::LinearVertical, 20, 120, 0.0, false, palette::textSoft },
        { juce::Slider::LinearHorizontal, 160, 24, -20.0, true, palette::accent },
        { juce::Slider::LinearHorizontal, 160, 24, -20.0, false, palette::accent },
    };
    for (const auto& c : sliders)
    {
        juce::Slider slider (c.style, juce::Slider::NoTextBox);
        slider.setRange (-60.0, 6.0);
        slider.setValue (c.value, juce::dontSendNotification);
        slider.setEnabled (c.enabled);
        // The colour of the case goes to the thumb of a fader but to the track of a horizontal
        // slider.
        slider.setColour (c.style == juce::Slider::LinearVertical ? juce::Slider::thumbColourId : juce::Slider::trackColourId, juce::Colour (c.thumb));
        slider.setBounds (0, 0, c.width, c.height);
        const auto images = paintBothWays (c.width + 8, c.height + 8, [&] (juce::Graphics& g)
                                           {
            g.setOrigin (4, 4);
            const bool vertical = c.style == juce::Slider::LinearVertical;
            // The travel leaves 6 pixels free at each end: a fader 300 high has 288, a slider 160
            // wide has 148.
            const auto length = (float) (vertical ? c.height - 12 : c.width - 12);
            const auto p = (float) slider.valueToProportionOfLength (slider.getValue());
            // A fader's maximum is at the top while y grows downwards, so its proportion is turned
            // round. For -12 on 288 pixels p is 48 / 66 = 0.727 and the thumb is at 6 + 0.273 x
            // 288 = 84.5; for the maximum, 6, it is at 6. A horizontal slider at -20 has it at 6 +
            // 0.606 x 148 = 95.7.
            const float pos = vertical ? 6.0f + (1.0f - p) * length : 6.0f + p * length;
            look.drawLinearSlider (g, 6, 6, c.width - 12, c.height - 12, pos, 0.0f, 0.0f, c.style, slider); });
        const auto where = juce::String (c.width) + " x " + juce::String (c.height) + " at " + juce::String (c.value);
        EXPECT_EQ (farApart (images[0], images[2]), 0) << where;
        EXPECT_TRUE (same (images[0], images[1])) << where;
    }

    for (const auto* style : { "", "tab", "solid", "accent", "quiet" })
        for (int state = 0; state < 16; ++state)
        {
            // Each of the four low bits is one switch, so 0 to 15 runs through all combinations: 5
            // is toggled and pressed. The bit of 8 is inverted, which makes states 8 to 15 the
            // disabled ones.
            const bool toggled = state & 1, over = state & 2, down = state & 4, enabled = ! (state & 8);
            juce::TextButton button ("M");
            setButtonStyle (button, style);
            button.setToggleState (toggled, juce::dontSendNotification);
            button.setEnabled (enabled);
            // 34 wide for multiples of 3 and 35 otherwise, so the size changes along with the
            // states.
            button.setBounds (0, 0, state % 3 == 0 ? 34 : 35, 24);
            // Multiples of 5 get another colour, at a different rhythm from the width, so the two
            // do not always change together.
            const auto colour = juce::Colour (state % 5 == 0 ? 0xffe0a040 : palette::control);
            const auto images = paintBothWays (40, 30, [&] (juce::Graphics& g)
                                               { look.drawButtonBackground (g, button, colour, over, down); });
            // The count tells how many pixels are off, and furthest adds by how much, which
            // separates a rounding slip from a wrong shape.
            EXPECT_EQ (farApart (images[0], images[2]), 0) << style << " " << state << ": " << furthest (images[0], images[2]) << " levels apart";
            EXPECT_TRUE (same (images[0], images[1])) << style << " " << state;
        }
}

// Labels and button texts are drawn as the framework draws them (their own
// colours or the look's, disabled at half opacity, an outline where there is
// one), from pictures of their texts within a level of rounding.
TEST_F (Look, LabelsAndButtonTextsDrawAsTheFrameworkDraws)
{
    struct LabelCase
    {
        juce::String text;
        juce::uint32 textColour, outline, background;
        bool enabled;
        int width;
    };
    // The first four change one thing each: the text colour, then a digit, then the width by a
    // pixel. A picture reused for a neighbouring case would therefore show.
    const LabelCase labels[] = {
        { "-12.0 dB", 0, 0, 0, true, 72 },
        { "-12.0 dB", palette::caption, 0, 0, true, 72 },
        { "-11.9 dB", palette::caption, 0, 0, true, 72 },
        { "-11.9 dB", palette::caption, 0, 0, true, 73 },
        { "Reverb", palette::caption, palette::accent, 0, true, 60 },
        { "Reverb", palette::caption, palette::accent, palette::well, false, 60 },
        { juce::String::fromUTF8 ("\xec\x9e\xac\xec\x83\x9d"), 0, 0, 0, true, 60 },
        { "A name far too long for its box", 0, 0, 0, true, 50 },
        { {}, 0, palette::outline, 0, true, 40 },
    };
    for (const auto& c : labels)
    {
        FittingLabel label;
        label.setPreferredFont (uiFont (11.5f, false));
        label.setJustificationType (juce::Justification::centred);
        label.setText (c.text, juce::dontSendNotification);
        // A colour of 0 in the table means that it is not set on the label, so what the look
        // itself provides is drawn. The outline and background below work the same way.
        if (c.textColour != 0)
            label.setColour (juce::Label::textColourId, juce::Colour (c.textColour));
        if (c.outline != 0)
            label.setColour (juce::Label::outlineColourId, juce::Colour (c.outline));
        if (c.background != 0)
            label.setColour (juce::Label::backgroundColourId, juce::Colour (c.background));
        label.setEnabled (c.enabled);
        label.setBounds (0, 0, c.width, 18);
        const auto images = paintBothWays (c.width + 10, 28, [&] (juce::Graphics& g)
                                           {
            g.setOrigin (5, 5);
            look.drawLabel (g, label); });
        // The reference needs the same size, ground and origin as the images above, or the pixels
        // would not line up.
        juce::Image framework (juce::Image::RGB, c.width + 10, 28, true);
        {
            juce::Graphics g (framework);
            g.fillAll (juce::Colour (palette::panel));
            g.setOrigin (5, 5);
            // The qualified name switches off virtual dispatch. A plain look.drawLabel would run
            // the look's own version again and compare it with itself.
            look.juce::LookAndFeel_V2::drawLabel (g, label);
        }
        // Drawn without pictures, the label has to match the framework to the pixel; the level of
        // rounding is granted to the pictures alone.
        EXPECT_TRUE (same (images[2], framework)) << c.text;
        EXPECT_EQ (farApart (images[0], framework), 0) << c.text;
        EXPECT_TRUE (same (images[0], images[1])) << c.text;
    }

    for (const auto* text : { "M", "S", "On", "Off", "A long text" })
        for (const bool toggled : { false, true })
        {
            juce::TextButton button (text);
            button.setButtonText (text);
            button.setToggleState (toggled, juce::dontSendNotification);
            // Only the off colour is set on the button, so the toggled round is drawn with the on
            // colour that the look provides.
            button.setColour (juce::TextButton::textColourOffId, juce::Colour (palette::toggleOff));
            // 33 pixels are narrow for the longest text, so the way an overlong text is fitted is
            // compared too.
            button.setBounds (0, 0, 33, 24);
            const auto images = paintBothWays (33, 24, [&] (juce::Graphics& g)
                                               { look.drawButtonText (g, button, false, false); });
            juce::Image framework (juce::Image::RGB, 33, 24, true);
            {
                juce::Graphics g (framework);
                g.fillAll (juce::Colour (palette::panel));
                look.juce::LookAndFeel_V2::drawButtonText (g, button, false, false);
            }
            EXPECT_TRUE (same (images[2], framework)) << text;
            EXPECT_EQ (farApart (images[0], framework), 0) << text;
            EXPECT_TRUE (same (images[0], images[1])) << text;
        }
}
