#include "ui/TextFit.h"
#include "UiTestSupport.h"
#include "ui/Toolkit.h"

#include <vector>

namespace
{
class TextFit : public uitest::LookFixture
{
protected:
    // The room a text takes on one line, rounded up.
    static float oneLine (const juce::Font& font, const juce::String& text)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, text, 0.0f, 0.0f);
        return std::ceil (glyphs.getBoundingBox (0, -1, true).getWidth());
    }
};
} // namespace

// The rule on boxes whose answer is known: as wide as the text, a little
// narrower, two lines of room or one, and a box too low for the glyphs.
TEST_F (TextFit, FindsTextsCutShortOrHangingOut)
{
    const auto font = uiFont (12.5f, false);
    const juce::String text ("Several words of text");
    const float w = oneLine (font, text);
    const float h = font.getHeight();
    const auto centred = juce::Justification::centredLeft;

    struct Case
    {
        const char* what;
        juce::Rectangle<float> area;
        int lines;
        bool fits;
    };
    const Case fitted[] = {
        { "its own width", { 0, 0, w + 1, h + 2 }, 1, true },
        { "a third narrower, one line", { 0, 0, w * 0.66f, h + 2 }, 1, false },
        { "a third narrower, two lines of room", { 0, 0, w * 0.66f, 2 * h + 4 }, 2, true },
        { "half as high as a line", { 0, 0, w + 1, h * 0.5f }, 1, false },
        { "no room", { 0, 0, 0, 0 }, 1, false },
    };
    for (const auto& c : fitted)
        EXPECT_EQ (textfit::fittedMisfit (text, font, c.area, centred, c.lines, 1.0f).isEmpty(), c.fits) << c.what;

    // One line as Graphics::drawText lays it out: cut at the right edge.
    EXPECT_TRUE (textfit::lineMisfit (text, font, { 0, 0, w + 1, h + 2 }, centred).isEmpty());
    EXPECT_TRUE (textfit::lineMisfit (text, font, { 0, 0, w * 0.9f, h + 2 }, centred).startsWith ("is cut"));
    EXPECT_TRUE (textfit::lineMisfit ("  ", font, { 0, 0, 1, 1 }, centred).isEmpty()) << "nothing to draw";

    // A word too long for its box, in Korean too.
    const auto korean = juce::String::fromUTF8 ("\xed\x8a\xb8\xeb\x9e\x99\xec\x9d\x84 \xea\xb3\xa8\xeb\x9d\xbc\xec\x9a\x94");
    const float k = oneLine (font, korean);
    EXPECT_TRUE (textfit::fittedMisfit (korean, font, { 0, 0, k + 1, h + 2 }, centred, 1, 1.0f).isEmpty());
    EXPECT_FALSE (textfit::fittedMisfit (korean, font, { 0, 0, k * 0.7f, h + 2 }, centred, 1, 1.0f).isEmpty());

    // Lines broken by hand that run below the box.
    EXPECT_FALSE (textfit::fittedMisfit ("one\ntwo\nthree", font, { 0, 0, w, 2 * h }, centred, 3, 1.0f).isEmpty());
    EXPECT_TRUE (textfit::fittedMisfit ("one\ntwo\nthree", font, { 0, 0, w, 3 * h + 2 }, centred, 3, 1.0f).isEmpty());
}

// Painted texts are drawn as the Graphics calls draw them, and the watcher
// hears those that do not fit, unless they may be shortened.
TEST_F (TextFit, TheWatcherHearsWhatIsPaintedCut)
{
    std::vector<juce::String> heard;
    textfit::setWatcher ([&heard] (const juce::String& text, const juce::String&)
                         { heard.push_back (text); });

    juce::Image image (juce::Image::ARGB, 200, 40, true);
    juce::Image plain (juce::Image::ARGB, 200, 40, true);
    {
        juce::Graphics g (image), p (plain);
        for (auto* graphics : { &g, &p })
            graphics->setFont (uiFont (12.5f, false));
        textfit::drawText (g, "A text far too long for its box", juce::Rectangle<float> (0, 0, 60, 20), juce::Justification::centredLeft, true);
        p.drawText ("A text far too long for its box", juce::Rectangle<float> { 0, 0, 60, 20 }, juce::Justification::centredLeft, true);
        textfit::drawText (g, "A name", juce::Rectangle<float> (0, 20, 40, 20), juce::Justification::centredLeft, true, textfit::Shortening::allowed);
        p.drawText ("A name", juce::Rectangle<float> { 0, 20, 40, 20 }, juce::Justification::centredLeft, true);
        textfit::drawFittedText (g, "Fits", { 100, 0, 100, 40 }, juce::Justification::centred, 2);
        p.drawFittedText ("Fits", { 100, 0, 100, 40 }, juce::Justification::centred, 2);
    }
    textfit::setWatcher ({});

    ASSERT_EQ (heard.size(), 1u);
    EXPECT_EQ (heard[0], "A text far too long for its box");
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x)
            ASSERT_EQ (image.getPixelAt (x, y), plain.getPixelAt (x, y)) << x << ", " << y;

    // Without a watcher nothing is judged.
    juce::Graphics g (image);
    textfit::drawText (g, "A text far too long for its box", juce::Rectangle<float> (0, 0, 60, 20), juce::Justification::centredLeft, true);
    EXPECT_EQ (heard.size(), 1u);
}
// A paragraph wraps at the box's width onto every line the box has, in
// Korean too; a box too low for its lines is reported, and the label that
// draws this way is heard when it is cut.
TEST_F (TextFit, WrappedTextUsesEveryLineTheBoxHolds)
{
    translation::setLanguage (translation::korean);
    const auto text = translation::tr ("Choose a track to make room for: whenever it plays, this one goes down for a moment, so the two "
                                       "do not cover each other. Bass for the kick: 3 to 6 dB. Music for the vocal: 2 to 4 dB.");
    ASSERT_NE (text.substring (0, 5), "Choos");
    const auto font = uiFont (12.5f, false);
    const juce::Rectangle<float> box (0, 0, 240, 180);
    EXPECT_TRUE (textfit::wrappedMisfit (text, font, box, juce::Justification::topLeft).isEmpty());
    const auto lines = textfit::wrappedLayout (text, font, box, juce::Justification::topLeft);
    EXPECT_LE (lines.getBoundingBox (0, -1, true).getRight(), 240.0f + 0.5f);
    EXPECT_FALSE (textfit::wrappedMisfit (text, font, box.withHeight (3 * font.getHeight()), juce::Justification::topLeft).isEmpty());

    std::vector<juce::String> heard;
    textfit::setWatcher ([&heard] (const juce::String& t, const juce::String&)
                         { heard.push_back (t); });
    WrappingLabel label;
    label.setFont (font);
    label.setBorderSize (juce::BorderSize<int> (0));
    label.setJustificationType (juce::Justification::topLeft);
    label.setText (text, juce::dontSendNotification);
    label.setSize (240, 180);
    label.createComponentSnapshot (label.getLocalBounds());
    EXPECT_TRUE (heard.empty());
    label.setSize (240, 40);
    label.createComponentSnapshot (label.getLocalBounds());
    textfit::setWatcher ({});
    EXPECT_EQ (heard.size(), 1u);
}
