#include "UiTestSupport.h"
#include "support/MessagePump.h"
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

// Tips show only while this process has the focus. Tests running beside this
// one on the same X server may take it away at any moment, so the window is
// brought to the front again until this process keeps the focus.
bool takeFocus (juce::Component& window)
{
    window.toFront (true);
    testing_support::pumpMessagesUntil ([]
                                        { return juce::Process::isForegroundProcess(); },
                                        5000);
    return juce::Process::isForegroundProcess();
}

// A desktop window in the screen's bottom-right corner, clear of the main
// windows that other tests show centred on the same X server.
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

    juce::String free, held;
    bool focused = false;
    for (int attempt = 0; attempt < 5 && ! focused; ++attempt)
    {
        if (! takeFocus (button))
            continue;
        free = window.getTipFor (button);
        const auto saved = juce::ModifierKeys::currentModifiers;
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
        held = window.getTipFor (button);
        juce::ModifierKeys::currentModifiers = saved;
        focused = juce::Process::isForegroundProcess();
    }
    ASSERT_TRUE (focused);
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
    double shownAfter = 0.0;
    for (int attempt = 0; attempt < 5 && ! shown(); ++attempt)
    {
        takeFocus (button);
        // The pointer moves onto the button and rests there.
        ASSERT_TRUE (testing_support::movePointerTo (20, 20));
        testing_support::pumpMessages (300);
        const double restedAt = juce::Time::getMillisecondCounterHiRes();
        testing_support::movePointerTo (button.getX() + 60, button.getY() + 20);
        testing_support::pumpMessagesUntil (shown, 4000);
        shownAfter = juce::Time::getMillisecondCounterHiRes() - restedAt;
    }

    ASSERT_TRUE (shown());
    EXPECT_EQ (look.drawnTips[look.drawnTips.size() - 1], utf8 ("볼륨 (더블클릭: 0 dB)"));
    // Not before the 600 ms delay, less the timer's granularity (a busy
    // machine can only make it later).
    EXPECT_GE (shownAfter, 550.0);

    // What the user sees: the light box with dark Korean text.
    const auto image = window.createComponentSnapshot (window.getLocalBounds());
    EXPECT_EQ (image.getPixelAt (image.getWidth() / 2, 3), juce::Colour (0xffeceef1));
    int ink = 0;
    for (int y = 7; y < image.getHeight() - 7; ++y)
        for (int x = 10; x < image.getWidth() - 10; ++x)
            ink += image.getPixelAt (x, y).getBrightness() < 0.4f ? 1 : 0;
    EXPECT_GT (ink, 40);
    const auto file = juce::File (TV_TEST_PROGRAM_DIR).getParentDirectory().getChildFile ("screenshots/tooltip.png");
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}
