/*
 * Drives the main window through the life of a safety copy: offered after a crash, reopened,
 * deleted or put off, and kept or removed when the work ends. The tests plant or look for copies
 * in a folder under the fixture's temporary home, so what one window leaves on disk is what the
 * next one finds. An orphan therefore has to be written before its window opens. Closing the
 * fixture's window without a question stands for a sudden end of the program.
 */
#include "MainWindowFixture.h"

using testing_support::pumpMessages;
using testing_support::pumpMessagesUntil;

namespace
{
juce::File safetyFolder (const juce::File& home) { return home.getChildFile (".config/Tarvellin/Safety copies"); }

// Looks in the folder itself, not below it. The pattern must match the names the program writes as
// well as the one made up in writeOrphan, or the counts below would be 0 for the wrong reason.
juce::Array<juce::File> copiesIn (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, false, "safety-copy-*.tarvellin");
}
} // namespace

class RecoveryTest : public MainWindowFixture
{
protected:
    // A copy left by a run that crashed while "Song" had a bus added.
    juce::File writeOrphan()
    {
        const auto folder = safetyFolder (home.dir);
        // No window has run yet, so the folder may be absent, and replaceWithText does not create
        // parent folders.
        folder.createDirectory();
        const auto copy = folder.getChildFile ("safety-copy-" + juce::Uuid().toString() + ".tarvellin");
        // safetyCopyOf carries the full path of a Song.tarvellin that is not on disk. The session
        // must take that path as its own file, and the single TRACK is what the tests count as one
        // child.
        copy.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                              "<SESSION formatVersion=\"1\" safetyCopy=\"1\" safetyCopyOf=\"" +
                              home.dir.getChildFile ("Song.tarvellin").getFullPathName() + "\" masterGainDb=\"-3.0\">\n"
                                                                                           "  <TRACK id=\"0123456789abcdef0123456789abcdef\" isBus=\"1\" name=\"Bus 1\"/>\n"
                                                                                           "</SESSION>\n");
        return copy;
    }

    // The box opens from the message loop, so messages are pumped until it shows. A gtest ASSERT
    // needs a void function, so a failure here is recorded but does not stop the test: callers
    // that go on to use get() depend on the box being open.
    MainComponent& openWithRecoveryBox()
    {
        auto& m = openWindow();
        pumpMessagesUntil ([&]
                           { return inside (m).recoveryBox().isOpen(); });
        EXPECT_TRUE (inside (m).recoveryBox().isOpen());
        return m;
    }
};

TEST_F (RecoveryTest, OpenItBringsTheWorkBackAndKeepsItSafe)
{
    const auto orphan = writeOrphan();
    auto& m = openWithRecoveryBox();
    ASSERT_TRUE (inside (m).recoveryBox().isOpen());
    EXPECT_EQ (inside (m).recoveryBox().get()->getName(), "Bring back unsaved work?");
    // Read before "Open it" is pressed, because that deletes the orphan and its time with it.
    const auto modified = orphan.getLastModificationTime().formatted ("%Y-%m-%d %H:%M");
    EXPECT_EQ (inside (m).recoveryBox().get()->getDescription(),
               "Bring back unsaved work?. Tarvellin did not close properly last time.\n\nIt kept a safety copy of \"Song\" with "
               "the changes up to " +
                   modified + ".\n\nOpen it now? It opens with its changes not saved yet: save the project to keep them.");
    EXPECT_EQ (buttonTexts (*inside (m).recoveryBox().get()), juce::StringArray ({ "Open it", "Delete it", "Ask me later" }));
    press (inside (m).recoveryBox().get(), "Open it");

    EXPECT_EQ (inside (m).session().tree.getNumChildren(), 1);
    EXPECT_EQ (inside (m).session().file, home.dir.getChildFile ("Song.tarvellin"));
    EXPECT_TRUE (inside (m).session().dirty);
    // Bringing the work back is not an undo step, so undo cannot empty the session again.
    EXPECT_FALSE (inside (m).session().undoManager.canUndo());
    // This run's copy holds the work before the old one went.
    EXPECT_FALSE (orphan.exists());
    EXPECT_TRUE (inside (m).safetyCopies().written);
    EXPECT_TRUE (inside (m).safetyCopies().file.existsAsFile());
    // The folder remembered is that of Song, not the safety folder the data was read from.
    EXPECT_EQ (inside (m).lastFolder(), home.dir.getFullPathName());
    // Called directly rather than waiting for the timer; the title is checked after this tick,
    // with " *" for unsaved changes.
    m.timerCallback();
    EXPECT_EQ (window->getName(), "Tarvellin " JUCE_APPLICATION_VERSION_STRING " - Song *");

    // Saving writes the project it belongs to, and the copy goes.
    m.saveProject ({});
    EXPECT_TRUE (home.dir.getChildFile ("Song.tarvellin").loadFileAsString().contains ("Bus 1"));
    m.timerCallback();
    EXPECT_FALSE (inside (m).safetyCopies().file.exists());
}

TEST_F (RecoveryTest, DeleteItAndAskMeLater)
{
    // One orphan serves both halves: "Ask me later" must leave it for the second window, which
    // then deletes it.
    const auto orphan = writeOrphan();
    {
        // In Korean the box's title and text are translated; its buttons are not.
        settings->setValue ("tooltipLanguage", "ko");
        auto& m = openWithRecoveryBox();
        EXPECT_EQ (inside (m).recoveryBox().get()->getName(), translation::tr ("Bring back unsaved work?"));
        // Without this, a missing translation that fell back to English would pass the line above.
        EXPECT_NE (inside (m).recoveryBox().get()->getName(), "Bring back unsaved work?");
        EXPECT_TRUE (inside (m).recoveryBox().get()->getDescription().contains ("\"Song\""));
        EXPECT_EQ (buttonTexts (*inside (m).recoveryBox().get()), juce::StringArray ({ "Open it", "Delete it", "Ask me later" }));
        m.setLanguage (false);
        press (inside (m).recoveryBox().get(), "Ask me later");
        EXPECT_TRUE (orphan.existsAsFile());
        EXPECT_EQ (inside (m).session().tree.getNumChildren(), 0);
        closeWindow();
    }
    auto& m = openWithRecoveryBox();
    press (inside (m).recoveryBox().get(), "Delete it");
    EXPECT_FALSE (orphan.exists());
    EXPECT_EQ (inside (m).session().tree.getNumChildren(), 0);
}

TEST_F (RecoveryTest, UnsavedWorkStaysInACopyWhenTheProgramEndsWithoutAsking)
{
    // The framework ends the program at once on Ctrl+C: the copy must stay.
    auto& m = openWindow();
    m.addBus();
    closeWindow();
    auto copies = copiesIn (safetyFolder (home.dir));
    ASSERT_EQ (copies.size(), 1);
    EXPECT_TRUE (copies[0].loadFileAsString().contains ("Bus 1"));
    // A store on a separate session sees the copy as a later run would: left behind by a window
    // that is gone.
    Session other;
    SafetyCopyStore store (other, safetyFolder (home.dir));
    EXPECT_EQ (store.findOrphaned().size(), 1u);
    // Removed so that the count of 0 below depends on the quit alone, and the next window has no
    // orphan to offer.
    copies[0].deleteFile();

    // Work given up with "Don't save" when quitting leaves nothing behind.
    {
        std::shared_ptr<juce::PropertiesFile> shared (makeSettings());
        TarvellinApplication::MainWindow quitting ("Tarvellin", shared);
        int quits = 0;
        auto* content = contentOnceMade (quitting, quits);
        ASSERT_NE (content, nullptr);
        content->addBus();
        quitting.requestClose();
        press (inside (*content).discardQuestion().get(), "Don't save");
        EXPECT_EQ (quits, 1);
    }
    EXPECT_EQ (copiesIn (safetyFolder (home.dir)).size(), 0);

    // Nor does a clean session.
    openWindow();
    closeWindow();
    EXPECT_EQ (copiesIn (safetyFolder (home.dir)).size(), 0);
}

// "Don't save" gives the work up only when something replaces it: while the
// work stays open (the open dialog cancelled, the chosen project or the
// dropped one failing to load) its safety copy survives an end without asking.
TEST_F (RecoveryTest, DontSaveKeepsTheCopyWhileTheWorkStaysOpen)
{
    const auto broken = home.dir.getChildFile ("broken.tarvellin");
    // An unclosed tag is not well-formed XML, so loading fails.
    broken.replaceWithText ("<SESSION");
    // Searches the top-level windows on the desktop and gives null when no file dialog is among
    // them.
    const auto openDialog = []
    {
        juce::FileChooserDialogBox* dialog = nullptr;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents() && dialog == nullptr; ++i)
            dialog = dynamic_cast<juce::FileChooserDialogBox*> (juce::Desktop::getInstance().getComponent (i));
        return dialog;
    };
    const auto answerProblem = []
    {
        auto* box = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->getName(), "Could not open the project");
        press (box, "OK");
    };

    // Each pass adds a bus and answers "Don't save", then fails to replace the work. "drop failed"
    // skips the file dialog, "open dialog cancelled" skips the error box, and "open failed" goes
    // through both.
    for (const juce::String path : { "open dialog cancelled", "open failed", "drop failed" })
    {
        SCOPED_TRACE (path);
        auto& m = openWindow();
        m.addBus();
        if (path == "drop failed")
            m.filesDropped ({ broken.getFullPathName() }, 0, 0);
        else
            m.openProject();
        press (inside (m).discardQuestion().get(), "Don't save");
        if (path != "drop failed")
        {
            auto* dialog = openDialog();
            ASSERT_NE (dialog, nullptr);
            if (path == "open failed")
            {
                auto* browser = findChild<juce::FileBrowserComponent> (*dialog);
                ASSERT_NE (browser, nullptr);
                // The file name is resolved against the browser's root, so the root is set first.
                browser->setRoot (home.dir);
                browser->setFileName (broken.getFileName());
                press (dialog, "Open");
            }
            else
            {
                press (dialog, "Cancel");
            }
        }
        // A cancelled dialog loads nothing and so brings no error box to wait for.
        if (path != "open dialog cancelled")
        {
            pumpMessagesUntil ([&]
                               { return juce::Component::getCurrentlyModalComponent() != nullptr; });
            answerProblem();
        }
        EXPECT_TRUE (inside (m).session().dirty);
        EXPECT_EQ (inside (m).session().getBuses().size(), 1);

        // The framework ends the program at once on Ctrl+C.
        closeWindow();
        auto copies = copiesIn (safetyFolder (home.dir));
        ASSERT_EQ (copies.size(), 1);
        EXPECT_TRUE (copies[0].loadFileAsString().contains ("Bus 1"));
        // Otherwise the next pass would start with an orphan and could count two copies instead of
        // one.
        copies[0].deleteFile();
    }
}
