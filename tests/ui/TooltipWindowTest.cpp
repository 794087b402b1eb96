#include "UiTestSupport.h"
#include "support/MessagePump.h"
#include "support/Screenshots.h"
#include "support/XDisplay.h"
#include "ui/RestingTooltips.h"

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

namespace
{
// The framework's pointer poll: runs while anything listens to the mouse
// globally (a private base of the desktop, reached by the C-style cast).
bool desktopPollsThePointer()
{
    return ((juce::Timer*) &juce::Desktop::getInstance())->isTimerRunning();
}

// A window of the program: a button with a tip on the left, bare space on the right.
struct TipWindow : juce::Component
{
    explicit TipWindow (const juce::String& tip)
    {
        button.setTooltip (tip);
        addAndMakeVisible (button);
    }
    void resized() override { button.setBounds (0, 0, getWidth() / 2, getHeight()); }

    juce::TextButton button { "Button" };
};

// The pointer onto a point of c, from a few pixels away so that it moves.
bool pointAt (juce::Component& c, juce::Point<int> local)
{
    const auto p = c.localPointToGlobal (local);
    return testing_support::movePointerTo (p.x - 3, p.y) && testing_support::movePointerTo (p.x, p.y);
}
} // namespace

// Nothing polls the pointer while it is still: the window comes with a move
// over the program, shows the tip, and goes once the pointer has rested where
// there is no tip.
TEST_F (Tooltips, TheWindowLivesOnlyWhileThePointerMovesOrATipShows)
{
    TipWindow main ("Mute");
    showInCorner (main, 240, 40);
    ASSERT_TRUE (takeFocus (main));
    ASSERT_TRUE (testing_support::movePointerTo (10, 10));
    testing_support::settleMessages();

    RestingTooltips tips (main);
    EXPECT_EQ (tips.window(), nullptr);
    EXPECT_FALSE (desktopPollsThePointer());

    ASSERT_TRUE (pointAt (main, { 40, 20 }));
    const auto tipShows = [&]
    { return tips.window() != nullptr && tips.window()->isVisible(); };
    testing_support::pumpMessagesUntil (tipShows);
    ASSERT_TRUE (tipShows());
    EXPECT_EQ (look.drawnTips[look.drawnTips.size() - 1], "Mute");
    EXPECT_EQ (tips.window()->getParentComponent(), nullptr) << "on the desktop";

    // A shown tip keeps the window while the pointer rests on it, long
    // after a window without a tip would have gone; read that long, it goes
    // with its window, and nothing polls the pointer at rest any more.
    const auto shownAt = juce::Time::getMillisecondCounter();
    testing_support::pumpMessagesUntil ([&]
                                        { return juce::Time::getMillisecondCounter() - shownAt > RestingTooltips::stillMs + 1000; });
    EXPECT_TRUE (tipShows());
    testing_support::pumpMessagesUntil ([&]
                                        { return tips.window() == nullptr; });
    EXPECT_GE (juce::Time::getMillisecondCounter() - shownAt, (juce::uint32) RestingTooltips::tipShownMs - 1000) << "shown that long first";
    // The framework answers the tip's window going with a move where the
    // pointer stands: that brings no window back.
    testing_support::settleMessages();
    EXPECT_EQ (tips.window(), nullptr);
    EXPECT_FALSE (desktopPollsThePointer());

    // A move on the button brings the tip back.
    ASSERT_TRUE (pointAt (main, { 44, 20 }));
    testing_support::pumpMessagesUntil (tipShows);
    ASSERT_TRUE (tipShows());

    // Off the button: the tip goes, then the window, and the poll stops.
    ASSERT_TRUE (pointAt (main, { 200, 20 }));
    testing_support::pumpMessagesUntil ([&]
                                        { return tips.window() == nullptr; });
    EXPECT_EQ (tips.window(), nullptr);
    EXPECT_FALSE (desktopPollsThePointer());

    // The next move brings it back, and the tip with it.
    ASSERT_TRUE (pointAt (main, { 60, 20 }));
    testing_support::pumpMessagesUntil (tipShows);
    EXPECT_TRUE (tipShows());
    tips.hideTip();
    EXPECT_FALSE (tipShows());
}

// A window the program opens later (a dialog takes the keyboard focus) is
// heard too: its tips show without the pointer passing the main window.
TEST_F (Tooltips, AWindowOpenedLaterShowsItsTips)
{
    TipWindow main ("Mute");
    showInCorner (main, 240, 40);
    ASSERT_TRUE (takeFocus (main));
    RestingTooltips tips (main);

    TipWindow dialog ("Solo");
    dialog.setBounds (100, 100, 240, 40);
    dialog.addToDesktop (0);
    dialog.setVisible (true);
    ASSERT_TRUE (takeFocus (dialog));
    testing_support::settleMessages();
    EXPECT_EQ (tips.window(), nullptr);

    ASSERT_TRUE (pointAt (dialog, { 40, 20 }));
    const auto tipShows = [&]
    { return tips.window() != nullptr && tips.window()->isVisible(); };
    testing_support::pumpMessagesUntil (tipShows);
    ASSERT_TRUE (tipShows());
    EXPECT_EQ (look.drawnTips[look.drawnTips.size() - 1], "Solo");
}
