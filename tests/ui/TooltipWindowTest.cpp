#include "UiTestSupport.h"
#include "support/MessagePump.h"
#include "support/Screenshots.h"
#include "support/XDisplay.h"

using uitest::utf8;

namespace
{
// The look, noting what each tooltip box it draws says.
class RecordingLook : public TarvellinLook
{
public:
    void drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height) override
    {
        drawnTips.add (text);
        TarvellinLook::drawTooltip (g, text, width, height);
    }

    juce::StringArray drawnTips;
};

class Tooltips : public uitest::LookFixtureWith<RecordingLook>
{
};

// Tips show only while this process has the focus: the window takes it.
bool takeFocus (juce::Component& window)
{
    window.toFront (true);
    testing_support::pumpMessagesUntil ([]
                                        { return juce::Process::isForegroundProcess(); });
    return juce::Process::isForegroundProcess();
}

// A desktop window in the screen's bottom-right corner.
void showInCorner (juce::Component& window, int width, int height)
{
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    window.setBounds (screen.getRight() - width - 20, screen.getBottom() - height - 20, width, height);
    window.addToDesktop (0);
    window.setVisible (true);
}
} // namespace

TEST_F (Tooltips, BoxOpensAwayFromTheEdgesAndStaysInside)
{
    const juce::Rectangle<int> area (0, 0, 1600, 1000);
    const auto nearTopLeft = look.getTooltipBounds ("Mute", { 100, 100 }, area);
    EXPECT_EQ (nearTopLeft.getX(), 124);
    EXPECT_EQ (nearTopLeft.getY(), 106);

    const auto nearBottomRight = look.getTooltipBounds ("Mute", { 1500, 900 }, area);
    EXPECT_EQ (nearBottomRight.getRight(), 1500 - 12);
    EXPECT_EQ (nearBottomRight.getBottom(), 900 - 6);

    // Lines wrap at 380 pixels; one very long word is kept inside the area.
    const auto wrapped = look.getTooltipBounds (juce::String::repeatedString ("word ", 60), { 100, 100 }, area);
    EXPECT_LE (wrapped.getWidth(), 380 + 22 + 1);
    EXPECT_GT (wrapped.getHeight(), 60);
    const juce::Rectangle<int> narrow (0, 0, 300, 200);
    const auto word = look.getTooltipBounds (juce::String::repeatedString ("w", 200), { 250, 150 }, narrow);
    EXPECT_TRUE (narrow.contains (word)) << word.toString();
}

TEST_F (Tooltips, NoTipWhileAMouseButtonIsHeld)
{
    translation::setLanguage (translation::korean);
    TranslatingTooltipWindow window;
    juce::TextButton button ("Mute");
    button.setTooltip ("Mute");
    showInCorner (button, 80, 30);

    ASSERT_TRUE (takeFocus (button));
    const auto free = window.getTipFor (button);
    const auto saved = juce::ModifierKeys::currentModifiers;
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    const auto held = window.getTipFor (button);
    juce::ModifierKeys::currentModifiers = saved;
    EXPECT_EQ (free, utf8 ("음소거"));
    EXPECT_EQ (held, juce::String());
}

TEST_F (Tooltips, ARealTipShowsKoreanOnceThePointerRests)
{
    translation::setLanguage (translation::korean);
    TranslatingTooltipWindow window;
    EXPECT_EQ (window.getParentComponent(), nullptr);

    juce::TextButton button ("Volume");
    button.setTooltip ("Volume (double-click for 0 dB)");
    showInCorner (button, 120, 40);

    const auto shown = [&]
    { return window.isVisible() && ! look.drawnTips.isEmpty(); };
    ASSERT_TRUE (takeFocus (button));
    // The pointer moves onto the button and rests there.
    ASSERT_TRUE (testing_support::movePointerTo (20, 20));
    testing_support::pumpMessages (300);
    const double restedAt = juce::Time::getMillisecondCounterHiRes();
    testing_support::movePointerTo (button.getX() + 60, button.getY() + 20);
    testing_support::pumpMessagesUntil (shown);
    const double shownAfter = juce::Time::getMillisecondCounterHiRes() - restedAt;

    ASSERT_TRUE (shown());
    EXPECT_EQ (look.drawnTips[look.drawnTips.size() - 1], utf8 ("볼륨 (더블클릭: 0 dB)"));
    // Not before the 600 ms delay, less the timer's granularity (a busy
    // machine can only make it later).
    EXPECT_GE (shownAfter, 550.0);

    // What the user sees: the light box with dark Korean text.
    const auto image = window.createComponentSnapshot (window.getLocalBounds());
    EXPECT_EQ (image.getPixelAt (image.getWidth() / 2, 3), juce::Colour (0xffeceef1));
    EXPECT_GT (testing_support::countInk (image, image.getBounds().reduced (10, 7), [] (juce::Colour c)
                                          { return testing_support::darkerThan (c, 0.4f); }),
               40);
    EXPECT_TRUE (testing_support::writeScreenshot (image, "tooltip.png"));
}
