#include "MainWindowFixture.h"
#include "app/AddTracksDialog.h"
#include "model/Identifiers.h"
#include "support/XDisplay.h"

#include <gtest/gtest.h>

namespace
{
// Notes the main window's own repaint requests of its whole area; a child's
// repaint asks for its own part only.
struct WholeRepaints : juce::CachedComponentImage
{
    explicit WholeRepaints (juce::Component& c)
        : owner (c)
    {
    }
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { return ++whole, true; }
    bool invalidate (const juce::Rectangle<int>& area) override
    {
        if (area.contains (owner.getLocalBounds()))
            ++whole;
        return true;
    }
    void releaseResources() override {}
    juce::Component& owner;
    int whole = 0;
};

bool redDominant (juce::Colour c) { return c.getRed() > c.getBlue() + 25 && c.getRed() > c.getGreen() + 10; }
bool greenDominant (juce::Colour c) { return c.getGreen() > c.getRed() + 25; }
} // namespace

TEST (AddTracksNames, WhatTheNameFieldNames)
{
    testing_support::TempFolder temp;
    const auto folder = temp.dir.getChildFile ("songs");
    const auto other = temp.dir.getChildFile ("other");
    folder.createDirectory();
    other.createDirectory();
    for (const auto& f : { folder.getChildFile ("a.wav"), folder.getChildFile ("b.wav"), folder.getChildFile ("with, comma.wav"), folder.getChildFile ("don't.wav"),
                           other.getChildFile ("c.wav") })
        f.replaceWithText ("x");

    struct Case
    {
        juce::String text;
        juce::Array<juce::File> expected;
    };
    const Case cases[] = {
        { "a.wav", { folder.getChildFile ("a.wav") } },
        { "  b.wav ", { folder.getChildFile ("b.wav") } },
        { "\"a.wav\"", { folder.getChildFile ("a.wav") } },
        { other.getChildFile ("c.wav").getFullPathName(), { other.getChildFile ("c.wav") } },
        { "../other/c.wav", { other.getChildFile ("c.wav") } },
        { "a.wav, b.wav", { folder.getChildFile ("a.wav"), folder.getChildFile ("b.wav") } },
        { "with, comma.wav", { folder.getChildFile ("with, comma.wav") } },
        { "a.wav, a.wav", { folder.getChildFile ("a.wav") } },
        // As the file list writes a selection: an apostrophe is part of a name.
        { "don't.wav, b.wav", { folder.getChildFile ("don't.wav"), folder.getChildFile ("b.wav") } },
        { "a.wav, don't.wav", { folder.getChildFile ("a.wav"), folder.getChildFile ("don't.wav") } },
        { "\"with, comma.wav\", b.wav", { folder.getChildFile ("with, comma.wav"), folder.getChildFile ("b.wav") } },
        { "a.wav, missing.wav", {} },
        { "missing.wav", {} },
        { "", {} },
        { "   ", {} },
        { "../other", {} }, // a folder is entered, not added
    };
    for (const auto& c : cases)
        EXPECT_EQ (addtracks::filesNamed (folder, c.text), c.expected) << c.text;
}

class WindowPolishTest : public MainWindowFixture
{
protected:
    AddTracksDialog& openAddTracks (MainComponent& m, const juce::File& folder)
    {
        inside (m).lastFolder() = folder.getFullPathName();
        m.chooseFiles();
        auto& dialog = inside (m).addTracksDialog();
        EXPECT_NE (dialog, nullptr) << "the framework's own dialog (no system dialog here)";
        testing_support::pumpMessagesUntil ([&]
                                            { return dialog->getDialog().isShowing(); });
        return *dialog;
    }

    static void type (juce::TextEditor& field, const juce::String& text)
    {
        field.grabKeyboardFocus();
        for (auto c : text)
            field.keyPressed (juce::KeyPress (c, juce::ModifierKeys(), c));
        // The field tells of its change by a message.
        testing_support::pumpPendingMessages();
    }

    juce::StringArray trackFiles() const
    {
        juce::StringArray files;
        for (const auto& track : inside (*main).session().tree)
            files.add (track[ids::file].toString());
        return files;
    }
};

// The name field of "Add tracks..." takes typing: a name in the folder
// shown, a path elsewhere, or several names; Return or "Open" adds them.
TEST_F (WindowPolishTest, AddTracksTakesATypedNameOrPath)
{
    auto& m = openWindow();
    const auto folder = home.dir.getChildFile ("songs");
    folder.createDirectory();
    const auto a = writeWav (folder.getChildFile ("a.wav"));
    const auto b = writeWav (folder.getChildFile ("b.wav"));
    const auto elsewhere = home.dir.getChildFile ("elsewhere");
    elsewhere.createDirectory();
    const auto c = writeWav (elsewhere.getChildFile ("c.wav"));

    struct Case
    {
        juce::String typed;
        bool pressOpen; // else Return in the field
        juce::StringArray added;
    };
    const Case cases[] = {
        { "a.wav", false, { a.getFullPathName() } },
        { c.getFullPathName(), true, { c.getFullPathName() } },
        { "~/elsewhere/c.wav", false, { c.getFullPathName() } },
        { "a.wav, b.wav", true, { a.getFullPathName(), b.getFullPathName() } },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.typed.toStdString());
        inside (m).session().startNewSong();
        auto& dialog = openAddTracks (m, folder);
        auto& field = dialog.getNameField();
        EXPECT_FALSE (field.isReadOnly());
        type (field, k.typed);
        EXPECT_EQ (field.getText(), k.typed);
        auto* open = testing_support::buttonOf (dialog.getDialog(), "Open");
        ASSERT_NE (open, nullptr);
        EXPECT_TRUE (open->isEnabled());
        if (k.pressOpen)
            press (&dialog.getDialog(), "Open");
        else
            field.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        testing_support::pumpMessagesUntil ([&]
                                            { return inside (m).addTracksDialog() == nullptr; });
        ASSERT_EQ (inside (m).addTracksDialog(), nullptr);
        EXPECT_EQ (trackFiles(), k.added);
    }

    // A name that is no file leaves "Open" greyed; Cancel adds nothing.
    inside (m).session().startNewSong();
    auto& dialog = openAddTracks (m, folder);
    type (dialog.getNameField(), "missing.wav");
    EXPECT_FALSE (testing_support::buttonOf (dialog.getDialog(), "Open")->isEnabled());
    press (&dialog.getDialog(), "Cancel");
    testing_support::pumpMessagesUntil ([&]
                                        { return inside (m).addTracksDialog() == nullptr; });
    EXPECT_TRUE (trackFiles().isEmpty());
}

// Under a window manager the dialog's frame goes a moment after the dialog:
// the window draws itself whole when the dialog closes and once more later.
TEST_F (WindowPolishTest, ThePageIsDrawnAgainWhenTheDialogCloses)
{
    auto& m = openWindow();
    auto* counter = new WholeRepaints (m);
    m.setCachedComponentImage (counter); // owned by the window
    testing_support::pumpPendingMessages();

    auto& dialog = openAddTracks (m, home.dir);
    counter->whole = 0;
    press (&dialog.getDialog(), "Cancel");
    testing_support::pumpMessagesUntil ([&]
                                        { return counter->whole >= 2; });
    EXPECT_GE (counter->whole, 2);
    m.setCachedComponentImage (nullptr);
}

// A tip of the Edit page goes with the page, and does not come back while
// the mouse rests where the page was.
TEST_F (WindowPolishTest, ATipOfTheEditPageGoesWithThePage)
{
    auto& m = openWindow();
    m.showView (1);
    window->toFront (true);
    testing_support::pumpMessagesUntil ([]
                                        { return juce::Process::isForegroundProcess(); });
    ASSERT_TRUE (juce::Process::isForegroundProcess());

    auto* fit = findChild<juce::TextButton> (inside (m).editView(), "Fit");
    ASSERT_NE (fit, nullptr);
    ASSERT_TRUE (fit->getTooltip().isNotEmpty());
    const auto centre = fit->getScreenBounds().getCentre();
    ASSERT_TRUE (testing_support::movePointerTo (centre.x - 2, centre.y));
    ASSERT_TRUE (testing_support::movePointerTo (centre.x, centre.y));
    auto& tips = inside (m).tooltips();
    const auto tipShows = [&]
    { return tips.window() != nullptr && tips.window()->isVisible(); };
    testing_support::pumpMessagesUntil (tipShows);
    ASSERT_TRUE (tipShows()) << "the Fit button's tip";

    m.showView (0);
    EXPECT_FALSE (tipShows());
    // Longer than a tip takes to appear: the hidden page's tip stays away
    // (a tip of what the Mixer page has there may show).
    bool cameBack = false;
    const auto until = juce::Time::getMillisecondCounter() + 1500;
    while (juce::Time::getMillisecondCounter() < until)
    {
        testing_support::pumpMessages (50);
        const auto* under = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
        cameBack = cameBack || (tipShows() && under == fit);
    }
    EXPECT_FALSE (cameBack);
}

// The icon of a box lies inside the box: nothing of it on the box's edge,
// all of it in the box's left column.
TEST_F (WindowPolishTest, MessageBoxIconsStayInsideTheBox)
{
    struct Case
    {
        juce::MessageBoxIconType icon;
        const char* name;
        bool (*isInk) (juce::Colour);
        juce::String message;
    };
    const Case cases[] = {
        { juce::MessageBoxIconType::WarningIcon, "box-icon-warning.png", redDominant, "Something went wrong." },
        { juce::MessageBoxIconType::InfoIcon, "box-icon-info.png", greenDominant, "The export is done." },
        { juce::MessageBoxIconType::QuestionIcon, "box-icon-question.png", greenDominant,
          "Bring back unsaved work?\n\nA longer question\nover several lines\nso the box is tall." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto box = messageboxes::makeBox ("A title", c.message, c.icon, nullptr, { { "OK", 0, true, true } });
        const auto image = box->createComponentSnapshot (box->getLocalBounds());
        ASSERT_TRUE (testing_support::writeScreenshot (image, c.name));

        const auto all = image.getBounds();
        const int ink = testing_support::countInk (image, all, c.isInk);
        EXPECT_GT (ink, 300) << "the icon is drawn";
        const auto inside = all.reduced (6);
        EXPECT_EQ (testing_support::countInk (image, all, c.isInk), testing_support::countInk (image, inside, c.isInk))
            << "icon ink on the box's edge";
        const auto column = TarvellinLook::alertIconBounds (all.reduced (1)).expanded (2);
        EXPECT_TRUE (all.reduced (6).contains (column)) << column.toString();
        EXPECT_EQ (ink, testing_support::countInk (image, column, c.isInk)) << "all of the icon in its place";
    }
}
