/*
 * Checks the interface helpers that the program's views share: the mapping from a nominal size to
 * a font, one-line text width, the button style property, the track selection and visibility
 * through parents. Tables of cases run one helper over many inputs, and the other tests follow one
 * object through a few steps. Objects are built inside each test, so no test relies on what
 * another left. Selection changes arrive as messages, so that test must pump the loop before it
 * reads the counter.
 */
#include "ui/Toolkit.h"
#include "UiTestSupport.h"
#include "support/MessagePump.h"
#include "ui/TrackSelection.h"

namespace
{
class Toolkit : public uitest::LookFixture
{
};
} // namespace

TEST_F (Toolkit, UiFontHeightsAndStyles)
{
    // The interface family may lack a Semibold; then small regular text is Bold.
    const auto& family = interfaceTypefaceName();
    // An empty family name leaves nothing to look up, so Semibold is expected without a search;
    // Bold is expected only of a named family without that style.
    const juce::String semibold = family.isEmpty() || juce::Font::findAllTypefaceStyles (family).contains ("Semibold")
                                      ? "Semibold"
                                      : "Bold";
    struct Case
    {
        float size;
        bool bold;
        float height;
        juce::String style;
    };
    // Each height is the smaller of size * 1.18 and size + 2.5, but at least 12. So 10 gives 11.8
    // and is raised to 12, 13 gives 15.34, and 19 gives 21.5 because 22.42 is larger. Text that is
    // not bold changes from semibold to Regular between 13 and 14.
    const Case cases[] = {
        { 0.0f, false, 12.0f, semibold },
        { 8.0f, false, 12.0f, semibold },
        { 10.0f, false, 12.0f, semibold },
        { 11.5f, false, 13.57f, semibold },
        { 12.0f, false, 14.16f, semibold },
        { 13.0f, false, 15.34f, semibold },
        { 14.0f, false, 16.5f, "Regular" },
        { 14.5f, true, 17.0f, "Bold" },
        { 19.0f, true, 21.5f, "Bold" },
        { 8.0f, true, 12.0f, "Bold" },
    };
    for (const auto& c : cases)
    {
        const auto font = uiFont (c.size, c.bold);
        EXPECT_NEAR (font.getHeight(), c.height, 1.0e-4f) << c.size;
        EXPECT_EQ (font.getTypefaceStyle(), c.style) << c.size;
        // The font keeps JUCE's placeholder name for the default sans-serif; the real family
        // appears only when the typeface is fetched, as the next test does.
        EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    }
}

TEST_F (Toolkit, TheLookDrawsInTheInterfaceFamily)
{
    // Stops here when no family was found, since the comparisons below would then say nothing
    // about the mapping.
    ASSERT_TRUE (interfaceTypefaceName().isNotEmpty()) << "neither Segoe UI nor NanumGothic is installed";
    const auto typeface = uiFont (14.0f, false).getTypefacePtr();
    ASSERT_NE (typeface, nullptr);
    EXPECT_EQ (typeface->getName(), interfaceTypefaceName());

    // The mapped style is really used, not quietly replaced by Regular.
    EXPECT_EQ (uiFont (12.0f, false).getTypefacePtr()->getStyle(), uiFont (12.0f, false).getTypefaceStyle());
    EXPECT_EQ (uiFont (14.0f, true).getTypefacePtr()->getStyle(), "Bold");
}

TEST_F (Toolkit, TextWidthIsTheOneLineWidth)
{
    const auto font = uiFont (14.0f, false);
    EXPECT_FLOAT_EQ (textWidth (font, {}), 0.0f);
    const float one = textWidth (font, "Reverb");
    EXPECT_GT (one, 20.0f);
    // Two words and the space between them add up, with one pixel left for rounding and spacing at
    // the joins.
    EXPECT_NEAR (textWidth (font, "Reverb Reverb"), 2.0f * one + textWidth (font, " "), 1.0f);
    // Far wider than any window, still one line.
    const auto longText = juce::String::repeatedString ("Reverb ", 200);
    // Wrapped text would measure only as wide as its longest line and fail here; 200 words on one
    // line pass 100 word widths easily.
    EXPECT_GT (textWidth (font, longText), 100.0f * one);
}

TEST_F (Toolkit, ButtonStyleIsAComponentProperty)
{
    juce::TextButton button;
    EXPECT_FALSE (button.getProperties().contains (buttonstyle::tvStyle));
    setButtonStyle (button, "tab");
    EXPECT_EQ (button.getProperties()[buttonstyle::tvStyle].toString(), "tab");
    // A second call replaces the first style, so a button has one style at a time.
    setButtonStyle (button, "quiet");
    EXPECT_EQ (button.getProperties()[buttonstyle::tvStyle].toString(), "quiet");
}

TEST_F (Toolkit, TrackSelectionSendsOnlyRealChanges)
{
    TrackSelection selection;
    uitest::ChangeCounter counter (selection);
    EXPECT_TRUE (selection.selectedId.isEmpty());
    EXPECT_FALSE (selection.isMaster());

    // Selecting nothing while nothing is selected must stay silent. There is no event to wait for,
    // so the queue is settled before the zero is read.
    selection.select ({});
    testing_support::settleMessages();
    EXPECT_EQ (counter.count, 0);

    selection.select ("0123456789abcdef0123456789abcdef");
    testing_support::pumpMessagesUntil ([&]
                                        { return counter.count == 1; });
    EXPECT_EQ (counter.count, 1);
    EXPECT_FALSE (selection.isMaster());

    // The same id again is no change, so the count stays at 1.
    selection.select ("0123456789abcdef0123456789abcdef");
    testing_support::settleMessages();
    EXPECT_EQ (counter.count, 1);

    selection.select (masterChannelId());
    testing_support::pumpMessagesUntil ([&]
                                        { return counter.count == 2; });
    EXPECT_TRUE (selection.isMaster());
    EXPECT_EQ (masterChannelId(), "master");

    // Clearing the selection is a change too.
    selection.select ({});
    testing_support::pumpMessagesUntil ([&]
                                        { return counter.count == 3; });
    EXPECT_EQ (counter.count, 3);
    EXPECT_FALSE (selection.isMaster());
}

// Shown means visible up to the window; hiding any level hides the rest.
TEST_F (Toolkit, VisibleInWindowLooksAtEveryParent)
{
    // JUCE components start invisible and addChildComponent leaves them so, which puts each level
    // under the test's control. Parents don't own these children.
    juce::Component window, page, panel, curve;
    window.addChildComponent (page);
    page.addChildComponent (panel);
    panel.addChildComponent (curve);
    struct Case
    {
        bool window, page, panel, curve, shown;
    };
    // The four middle rows each hide exactly one level, so a check that skips a level fails on its
    // row.
    const Case cases[] = {
        { true, true, true, true, true },
        { true, true, true, false, false },
        { true, true, false, true, false },
        { true, false, true, true, false },
        { false, true, true, true, false },
        { false, false, false, false, false },
    };
    // All four flags are set for every row, so nothing carries over from the row before.
    for (const auto& c : cases)
    {
        window.setVisible (c.window);
        page.setVisible (c.page);
        panel.setVisible (c.panel);
        curve.setVisible (c.curve);
        EXPECT_EQ (visibleInWindow (curve), c.shown) << c.window << c.page << c.panel << c.curve;
    }

    // A page alone, drawn into an image, is shown while it is visible; so is
    // one in a window on the desktop.
    juce::Component alone;
    EXPECT_FALSE (visibleInWindow (alone));
    alone.setVisible (true);
    EXPECT_TRUE (visibleInWindow (alone));
    window.setBounds (0, 0, 100, 100);
    for (auto* c : { &window, &page, &panel, &curve })
        c->setVisible (true);
    // A window on the desktop has a native peer; hiding it must still count for the curve, whose
    // own flag stays true.
    window.addToDesktop (0);
    EXPECT_TRUE (visibleInWindow (curve));
    window.setVisible (false);
    EXPECT_FALSE (visibleInWindow (curve));
    window.removeFromDesktop();
}
