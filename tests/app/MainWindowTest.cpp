#include "MainWindowFixture.h"

#include "app/DialogOwner.h"
#include "app/TarvellinApplication.h"
#include "support/FullDisk.h"
#include "support/RepaintCounter.h"
#include "support/VirtualAudioDevice.h"

#include "offline/ExportFiles.h"

#include <array>
#include <ctime>
#include <utime.h>

using testing_support::pumpMessages;
using testing_support::pumpMessagesUntil;

TEST_F (MainWindowFixture, StatusLineNamesTheDeviceOrWhyThereIsNone)
{
    auto& m = openWindow();

    inside (m).deviceManager().closeAudioDevice();
    inside (m).deviceError() = {};
    m.updateDeviceStatus();
    EXPECT_EQ (inside (m).statusLabel().getText(), "No audio output device");

    inside (m).deviceError() = "Device busy";
    m.updateDeviceStatus();
    EXPECT_EQ (inside (m).statusLabel().getText(), "No audio output: Device busy");

    virtualaudio::Config config;
    config.sampleRate = 44100.0;
    config.blockSize = 256;
    inside (m).deviceManager().addAudioDeviceType (std::make_unique<virtualaudio::DeviceType> (config));
    inside (m).deviceManager().setCurrentAudioDeviceType ("Virtual", true);
    ASSERT_NE (inside (m).deviceManager().getCurrentAudioDevice(), nullptr);
    // The device manager's change message brings the new line.
    pumpMessagesUntil ([&]
                       { return inside (m).statusLabel().getText().startsWith ("Output: "); });
    const auto text = inside (m).statusLabel().getText();
    EXPECT_TRUE (text.startsWith ("Output: " + inside (m).deviceManager().getCurrentAudioDevice()->getName())) << text;
    EXPECT_TRUE (text.endsWith ("   |   44100 Hz   |   buffer 256 samples")) << text;
    EXPECT_DOUBLE_EQ (inside (m).controller().getSampleRate(), 44100.0);
}

TEST_F (MainWindowFixture, QuitBeforeTheContentExistsQuitsAtOnce)
{
    std::shared_ptr<juce::PropertiesFile> shared (makeSettings());
    int quits = 0;
    {
        TarvellinApplication::MainWindow early ("Tarvellin", shared);
        early.quit = [&]
        { ++quits; };
        // The content is only made by the posted call.
        EXPECT_EQ (early.getContentComponent(), nullptr);
        early.requestClose();
        EXPECT_EQ (quits, 1);
    }
    testing_support::settleMessages(); // the posted call finds the window gone

    TarvellinApplication::MainWindow later ("Tarvellin", shared);
    auto* content = contentOnceMade (later, quits);
    ASSERT_NE (content, nullptr);
    EXPECT_EQ (content->getWidth(), 1360);
    EXPECT_EQ (content->getHeight(), 860);
    EXPECT_EQ (later.getConstrainer()->getMinimumWidth(), 1240);
    EXPECT_EQ (later.getConstrainer()->getMinimumHeight(), 740);

    // When a closed box or dialog gives the keyboard back to the window
    // itself, the content takes it, so Space and the shortcuts still work.
    later.setVisible (true);
    later.grabKeyboardFocus();
    pumpMessagesUntil ([&]
                       { return content->hasKeyboardFocus (false); });
    EXPECT_TRUE (content->hasKeyboardFocus (false));

    // With unsaved work the quit waits for the answer.
    content->addBus();
    later.requestClose();
    EXPECT_EQ (quits, 1);
    ASSERT_TRUE (inside (*content).discardQuestion().isOpen());
    press (inside (*content).discardQuestion().get(), "Don't save");
    EXPECT_EQ (quits, 2);
}

TEST_F (MainWindowFixture, StageWindowIsReusedAndReopensAfterARestart)
{
    auto& m = openWindow();
    m.openStageWindow();
    ASSERT_NE (inside (m).stageWindow(), nullptr);
    auto* first = inside (m).stageWindow().get();
    EXPECT_EQ (first->getName(), "Tarvellin - Stage");
    EXPECT_EQ (first->getConstrainer()->getMinimumWidth(), 380);
    EXPECT_EQ (first->getConstrainer()->getMinimumHeight(), 280);
    EXPECT_TRUE (settings->getBoolValue ("stageWindowOpen"));

    // Closed and opened again before the deletion runs: the same window.
    first->closeButtonPressed();
    EXPECT_FALSE (first->isVisible());
    EXPECT_FALSE (settings->getBoolValue ("stageWindowOpen"));
    m.openStageWindow();
    testing_support::pumpPendingMessages(); // the deletion posted by the close finds the window wanted again
    EXPECT_EQ (inside (m).stageWindow().get(), first);
    EXPECT_TRUE (first->isVisible());

    // Its keys reach the main window's shortcuts.
    auto* view = first->getStageView();
    ASSERT_NE (view, nullptr);
    EXPECT_TRUE (view->keyPressed (juce::KeyPress ('E', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_TRUE (inside (m).effectsHidden());

    // Closed for good: deleted later.
    first->closeButtonPressed();
    pumpMessagesUntil ([&]
                       { return inside (m).stageWindow() == nullptr; });
    EXPECT_EQ (inside (m).stageWindow(), nullptr);

    // Open at quit: open again after the next start.
    m.openStageWindow();
    closeWindow();
    EXPECT_TRUE (settings->getBoolValue ("stageWindowOpen"));
    auto& again = openWindow();
    pumpMessagesUntil ([&]
                       { return inside (again).stageWindow() != nullptr; });
    ASSERT_NE (inside (again).stageWindow(), nullptr);
    EXPECT_TRUE (inside (again).stageWindow()->isVisible());
}

TEST_F (MainWindowFixture, UnsavedChangesAreAskedAbout)
{
    auto& m = openWindow();
    int runs = 0;
    const auto action = [&]
    { ++runs; };

    // Clean: at once, no box.
    m.confirmDiscardChanges (action);
    EXPECT_EQ (runs, 1);
    EXPECT_FALSE (inside (m).discardQuestion().isOpen());

    m.addBus();
    ASSERT_TRUE (inside (m).session().dirty);
    m.confirmDiscardChanges (action);
    m.confirmDiscardChanges (action); // dropped while the box is up
    ASSERT_TRUE (inside (m).discardQuestion().isOpen());
    EXPECT_EQ (inside (m).discardQuestion().get()->getName(), "Unsaved changes");
    EXPECT_EQ (inside (m).discardQuestion().get()->getDescription(), "Unsaved changes. Do you want to save the changes to \"Untitled\"?");
    EXPECT_EQ (buttonTexts (*inside (m).discardQuestion().get()), juce::StringArray ({ "Save", "Don't save", "Cancel" }));
    press (inside (m).discardQuestion().get(), "Cancel");
    EXPECT_EQ (runs, 1);
    EXPECT_FALSE (inside (m).discardQuestionShowing());
    EXPECT_TRUE (inside (m).session().dirty);

    m.confirmDiscardChanges (action);
    press (inside (m).discardQuestion().get(), "Don't save");
    EXPECT_EQ (runs, 2);

    // "Save" on an untitled project: the action waits for the saved file.
    m.confirmDiscardChanges (action);
    press (inside (m).discardQuestion().get(), "Save");
    EXPECT_EQ (runs, 2);
    ASSERT_NE (inside (m).fileChooser(), nullptr);
    saveInDialog (home.dir, "mix.wav");
    pumpMessagesUntil ([&]
                       { return runs == 3; });
    EXPECT_EQ (runs, 3);
    EXPECT_TRUE (home.dir.getChildFile ("mix.tarvellin").existsAsFile());
    EXPECT_FALSE (home.dir.getChildFile ("mix.wav").exists());
    EXPECT_FALSE (inside (m).session().dirty);
}

// A save or an open that fails says so and leaves the project as it was; a
// failed save runs no follow-up (here the action of the unsaved-changes box).
// After a take filled the disk, a save fails for want of room, and its box
// says so, in either language. A small full tmpfs when this process may
// mount one, else a file-size limit, which the kernel enforces the same way.
TEST_F (MainWindowFixture, ASaveOnAFullDiskSaysTheDiskIsFull)
{
    auto& m = openWindow();
    m.addBus();
    const auto folder = home.dir.getChildFile ("full");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    testing_support::FullDisk disk (folder, 65536);
    RecordProperty ("full disk", disk.mounted() ? "tmpfs" : "file-size limit");
    if (disk.mounted())
    {
        // The take that filled it.
        juce::FileOutputStream take (folder.getChildFile ("Recording 1.wav"));
        const std::vector<char> block (4096, 1);
        while (take.write (block.data(), block.size()))
            take.flush();
    }
    const auto target = folder.getChildFile ("song.tarvellin");
    const auto topBox = []
    { return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()); };

    for (const auto language : { translation::english, translation::korean })
    {
        translation::setLanguage (language);
        ASSERT_TRUE (disk.limitFileSize (64));
        EXPECT_FALSE (m.saveProjectTo (target));
        disk.liftFileSizeLimit();
        auto* box = topBox();
        ASSERT_NE (box, nullptr);
        const auto expected = translation::trf ("The disk is full, so the project could not be saved. Free up some space on it, then save again.\n%1",
                                                { target.getFullPathName() });
        EXPECT_EQ (box->getName(), translation::tr ("Could not save the project"));
        EXPECT_TRUE (box->getDescription().contains (expected)) << box->getDescription();
        if (language == translation::korean)
        {
            EXPECT_TRUE (expected.startsWith (juce::CharPointer_UTF8 ("\xeb\x94\x94\xec\x8a\xa4\xed\x81\xac"))) << expected; // "디스크"
        }
        delete box;
        EXPECT_TRUE (inside (m).session().dirty);
        EXPECT_FALSE (target.exists());
    }
    translation::setLanguage (translation::english);
}

// What an export killed in an earlier run left beside its target goes at
// the next start; a file an export is still writing stays.
TEST_F (MainWindowFixture, TheStartRemovesWhatKilledExportsLeftBehind)
{
    const auto notes = home.dir.getChildFile (".config/Tarvellin/Exports being written");
    const auto songs = home.dir.getChildFile ("songs");
    ASSERT_TRUE (notes.createDirectory().wasOk() && songs.createDirectory().wasOk());
    const auto leftover = songs.getChildFile (".mix.wav.tarvellin-export-00000000deadbeef");
    ASSERT_TRUE (leftover.replaceWithText ("half a song"));
    const auto then = ::time (nullptr) - 10 * exportfiles::quietSeconds;
    const utimbuf times { then, then };
    ASSERT_EQ (::utime (leftover.getFullPathName().toRawUTF8(), &times), 0);
    ASSERT_TRUE (notes.getChildFile ("00000000deadbeef").replaceWithText (leftover.getFullPathName()));
    // Being written elsewhere: held, however old.
    exportfiles::Temporary running (songs.getChildFile ("other.wav"), notes);
    ASSERT_TRUE (running.isOpen());
    ASSERT_EQ (::utime (running.getFile().getFullPathName().toRawUTF8(), &times), 0);

    openWindow();
    EXPECT_FALSE (leftover.exists());
    EXPECT_FALSE (notes.getChildFile ("00000000deadbeef").exists());
    EXPECT_TRUE (running.getFile().existsAsFile());
    EXPECT_EQ (exportfiles::notesFolder(), notes) << "this run's exports are noted there too";
}

TEST_F (MainWindowFixture, FailedSavesAndOpensAreShownAndChangeNothing)
{
    auto& m = openWindow();
    auto topBox = []
    { return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()); };
    const auto notAFolder = home.dir.getChildFile ("plain file");
    notAFolder.replaceWithText ("not a folder");
    inside (m).session().file = notAFolder.getChildFile ("song.tarvellin");
    m.addBus();

    int runs = 0;
    m.confirmDiscardChanges ([&]
                             { ++runs; });
    press (inside (m).discardQuestion().get(), "Save");
    auto* box = topBox();
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Could not save the project");
    EXPECT_EQ (box->getAlertType(), juce::MessageBoxIconType::WarningIcon);
    EXPECT_GT (box->getDescription().length(), box->getName().length() + 2) << "no reason given";
    press (box, "OK");
    EXPECT_EQ (runs, 0);
    EXPECT_TRUE (inside (m).session().dirty);
    EXPECT_FALSE (inside (m).session().file.exists());

    const auto broken = home.dir.getChildFile ("broken.tarvellin");
    broken.replaceWithText ("<SESSION");
    const auto before = inside (m).session().tree.createCopy();
    m.loadProject (broken);
    box = topBox();
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Could not open the project");
    press (box, "OK");
    EXPECT_TRUE (inside (m).session().tree.isEquivalentTo (before));
    EXPECT_TRUE (inside (m).session().dirty);
    EXPECT_EQ (inside (m).session().file, notAFolder.getChildFile ("song.tarvellin"));
}

TEST_F (MainWindowFixture, SaveAsAsksBeforeReplacingTheProjectANameTurnsInto)
{
    auto& m = openWindow();
    const auto existing = home.dir.getChildFile ("mix.tarvellin");
    existing.replaceWithText ("another project");
    m.addBus();

    // "mix.wav" is stored as mix.tarvellin, which the dialog never asked about.
    for (const juce::String answer : { "Cancel", "Replace" })
    {
        m.saveProjectAs ({});
        saveInDialog (home.dir, "mix.wav");
        pumpMessagesUntil ([&]
                           { return inside (m).problemBox().isOpen(); });
        ASSERT_TRUE (inside (m).problemBox().isOpen());
        EXPECT_EQ (inside (m).problemBox().get()->getName(), "Replace the file?");
        EXPECT_EQ (buttonTexts (*inside (m).problemBox().get()), juce::StringArray ({ "Replace", "Cancel" }));
        press (inside (m).problemBox().get(), answer);
        if (answer == "Cancel")
        {
            EXPECT_EQ (existing.loadFileAsString(), "another project");
            EXPECT_TRUE (inside (m).session().dirty);
        }
    }
    EXPECT_TRUE (existing.loadFileAsString().contains ("Bus 1"));
    EXPECT_EQ (inside (m).session().file, existing);
    EXPECT_FALSE (inside (m).session().dirty);
    EXPECT_FALSE (home.dir.getChildFile ("mix.wav").exists());
}

TEST_F (MainWindowFixture, SaveAsKeepsProjectExtensionsOnly)
{
    const juce::File folder ("/tmp/p");
    EXPECT_EQ (MainComponent::projectFileFor (folder.getChildFile ("mix.wav")), folder.getChildFile ("mix.tarvellin"));
    EXPECT_EQ (MainComponent::projectFileFor (folder.getChildFile ("mix")), folder.getChildFile ("mix.tarvellin"));
    EXPECT_EQ (MainComponent::projectFileFor (folder.getChildFile ("mix.zelto")), folder.getChildFile ("mix.zelto"));
    EXPECT_EQ (MainComponent::projectFileFor (folder.getChildFile ("mix.tarvellin")), folder.getChildFile ("mix.tarvellin"));
}

TEST_F (MainWindowFixture, DroppedFiles)
{
    auto& m = openWindow();
    const auto a = writeWav (home.dir.getChildFile ("a.wav"));
    const auto b = writeWav (home.dir.getChildFile ("b.wav"));
    const auto text = home.dir.getChildFile ("notes.txt");
    text.replaceWithText ("not audio");

    // Audio and text: the audio becomes tracks, in one undo step.
    m.filesDropped ({ a.getFullPathName(), text.getFullPathName(), b.getFullPathName(), home.dir.getFullPathName() }, 0, 0);
    ASSERT_EQ (inside (m).session().tree.getNumChildren(), 2);
    EXPECT_EQ (inside (m).session().undoManager.getUndoDescription(), "Add tracks");
    EXPECT_EQ (inside (m).lastFolder(), home.dir.getFullPathName());

    // A project among audio files: only the project opens (after the question).
    Session other;
    other.addTracks ({ a.getFullPathName() });
    const auto project = home.dir.getChildFile ("song.zelto");
    ASSERT_TRUE (other.saveTo (project).wasOk());
    m.filesDropped ({ a.getFullPathName(), project.getFullPathName(), b.getFullPathName() }, 0, 0);
    ASSERT_TRUE (inside (m).discardQuestion().isOpen());
    press (inside (m).discardQuestion().get(), "Don't save");
    EXPECT_EQ (inside (m).session().tree.getNumChildren(), 1);
    EXPECT_EQ (inside (m).session().file, project);
    EXPECT_FALSE (inside (m).session().undoManager.canUndo());
}

TEST_F (MainWindowFixture, UndoSteps)
{
    auto& m = openWindow();
    const auto a = writeWav (home.dir.getChildFile ("a.wav"));

    m.addFiles ({ a });
    m.timerCallback();
    m.addBus();
    m.addBus();
    ASSERT_EQ (inside (m).session().getBuses().size(), 2);
    EXPECT_EQ (inside (m).session().getBuses()[1].getProperty (ids::name).toString(), "Bus 2");
    EXPECT_EQ (inside (m).selection().selectedId, Session::getTrackId (inside (m).session().getBuses()[1]));
    EXPECT_EQ (inside (m).session().undoManager.getUndoDescription(), "Add bus");
    inside (m).session().undoManager.undo();
    EXPECT_EQ (inside (m).session().getBuses().size(), 1);
    inside (m).session().undoManager.undo();
    inside (m).session().undoManager.undo();
    EXPECT_EQ (inside (m).session().tree.getNumChildren(), 0);

    // The ticks make no steps, with or without a mouse button held: writes
    // join the step their writer began, and the next writer begins its own.
    inside (m).session().undoManager.clearUndoHistory();
    auto track = juce::ValueTree (ids::TRACK);
    inside (m).session().tree.appendChild (track, nullptr);
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    m.timerCallback();
    inside (m).session().undoManager.beginNewTransaction ("Change volume");
    track.setProperty (ids::gainDb, -3.0, &inside (m).session().undoManager);
    m.timerCallback();
    track.setProperty (ids::gainDb, -6.0, &inside (m).session().undoManager);
    m.timerCallback();
    track.setProperty (ids::pan, 0.5, &inside (m).session().undoManager);
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    m.timerCallback();
    m.timerCallback();
    inside (m).session().undoManager.beginNewTransaction ("Change volume");
    track.setProperty (ids::gainDb, -9.0, &inside (m).session().undoManager);
    m.timerCallback();
    EXPECT_EQ (inside (m).session().undoManager.getUndoDescriptions(), juce::StringArray ({ "Change volume", "Change volume" }));
    inside (m).session().undoManager.undo();
    EXPECT_EQ ((double) track.getProperty (ids::gainDb), -6.0);
    inside (m).session().undoManager.undo();
    EXPECT_FALSE (track.hasProperty (ids::gainDb));
    EXPECT_FALSE (track.hasProperty (ids::pan));

    // A new project has no history and no file.
    inside (m).session().dirty = false;
    m.newProject();
    EXPECT_EQ (inside (m).session().tree.getNumChildren(), 0);
    EXPECT_FALSE (inside (m).session().undoManager.canUndo());
    EXPECT_EQ ((double) inside (m).session().tree.getProperty (ids::masterGainDb), 0.0);
}

using testing_support::RepaintCounter;

TEST_F (MainWindowFixture, IdleTicksRepaintNothing)
{
    auto& m = openWindow();
    m.timerCallback();
    testing_support::pumpPendingMessages();
    int& requests = RepaintCounter::attachTo (m);
    for (int i = 0; i < 20; ++i)
        m.timerCallback();
    EXPECT_EQ (requests, 0);

    // A change is drawn: the Undo button comes on.
    m.addBus();
    m.timerCallback();
    EXPECT_GT (requests, 0);
    requests = 0;
    for (int i = 0; i < 20; ++i)
        m.timerCallback();
    EXPECT_EQ (requests, 0);
    m.setCachedComponentImage (nullptr);
}

TEST_F (MainWindowFixture, TitleShowsUnsavedWork)
{
    auto& m = openWindow();
    m.timerCallback();
    EXPECT_EQ (window->getName(), "Tarvellin " JUCE_APPLICATION_VERSION_STRING " - Untitled");
    m.addBus();
    m.timerCallback();
    EXPECT_EQ (window->getName(), "Tarvellin " JUCE_APPLICATION_VERSION_STRING " - Untitled *");
    const auto file = home.dir.getChildFile ("Song.tarvellin");
    ASSERT_TRUE (m.saveProjectTo (file));
    m.timerCallback();
    EXPECT_EQ (window->getName(), "Tarvellin " JUCE_APPLICATION_VERSION_STRING " - Song");
    EXPECT_EQ (inside (m).projectLabel().getText(), "Song");

    // A deleted selection moves to the first track at the next tick.
    m.addBus();
    inside (m).session().tree.removeChild (1, nullptr);
    m.timerCallback();
    EXPECT_EQ (inside (m).selection().selectedId, Session::getTrackId (inside (m).session().tree.getChild (0)));
    inside (m).session().tree.removeAllChildren (nullptr);
    m.timerCallback();
    EXPECT_TRUE (inside (m).selection().selectedId.isEmpty());
}

TEST_F (MainWindowFixture, AProjectNamingAnotherFileSavesToItself)
{
    auto& m = openWindow();
    const auto project = home.dir.getChildFile ("received.tarvellin");
    project.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SESSION formatVersion=\"1\" safetyCopy=\"1\" "
                             "safetyCopyOf=\"" +
                             home.dir.getChildFile ("victim.tarvellin").getFullPathName() + "\"/>\n");
    m.loadProject (project);
    EXPECT_EQ (inside (m).session().file, project);
    m.addBus();
    m.saveProject ({});
    EXPECT_FALSE (home.dir.getChildFile ("victim.tarvellin").exists());
    EXPECT_TRUE (project.loadFileAsString().contains ("Bus 1"));
}

TEST_F (MainWindowFixture, LanguageSwitchTranslatesAtOnce)
{
    auto& m = openWindow();
    inside (m).deviceManager().closeAudioDevice();
    inside (m).deviceError() = "busy";
    inside (m).safetyCopies().lastCopyTime = juce::Time (2024, 0, 1, 9, 5).toMilliseconds();
    m.setLanguage (true);
    EXPECT_EQ (settings->getValue ("tooltipLanguage"), "ko");
    EXPECT_EQ (translation::currentLanguage.load(), 1);
    EXPECT_EQ (inside (m).statusLabel().getText(), translation::trf ("No audio output: %1", { "busy" }));
    EXPECT_FALSE (inside (m).statusLabel().getText().startsWith ("No audio output"));
    EXPECT_EQ (inside (m).safetyCopyLabel().getText(), translation::trf ("Safety copy %1", { "09:05" }));
    EXPECT_TRUE (inside (m).safetyCopyLabel().getText().contains ("09:05"));

    m.setLanguage (false);
    EXPECT_EQ (settings->getValue ("tooltipLanguage"), "en");
    EXPECT_EQ (inside (m).statusLabel().getText(), "No audio output: busy");
    EXPECT_EQ (inside (m).safetyCopyLabel().getText(), "Safety copy 09:05");
}

TEST_F (MainWindowFixture, FileMenuItemsAndLanguageTick)
{
    auto& m = openWindow();
    struct Item
    {
        juce::String text;
        int id;
        bool enabled, ticked, separator;
        int subItems;
    };
    const auto read = [] (const juce::PopupMenu& menu)
    {
        std::vector<Item> items;
        for (juce::PopupMenu::MenuItemIterator i (menu); i.next();)
        {
            const auto& item = i.getItem();
            items.push_back ({ item.text, item.itemID, item.isEnabled, item.isTicked, item.isSeparator,
                               item.subMenu != nullptr ? item.subMenu->getNumItems() : -1 });
        }
        return items;
    };

    auto items = read (m.makeFileMenu());
    ASSERT_EQ (items.size(), 10u);
    EXPECT_EQ (items[0].text, "New project   (Ctrl+N)");
    EXPECT_EQ (items[0].id, 1);
    EXPECT_EQ (items[1].text, "Open project...   (Ctrl+O)");
    EXPECT_EQ (items[1].id, 2);
    EXPECT_TRUE (items[2].separator);
    EXPECT_EQ (items[3].text, "Save   (Ctrl+S)");
    EXPECT_EQ (items[3].id, 3);
    EXPECT_EQ (items[4].text, "Save as...   (Ctrl+Shift+S)");
    EXPECT_EQ (items[4].id, 4);
    EXPECT_TRUE (items[5].separator);
    EXPECT_EQ (items[6].text, "Export audio");
    EXPECT_EQ (items[6].subItems, 5);
    // No ruler range yet: the range item says how to make one, and is off.
    EXPECT_EQ (items[7].text, "Export the selected range   (first drag along the ruler of the Edit view)");
    EXPECT_FALSE (items[7].enabled);
    EXPECT_TRUE (items[8].separator);
    EXPECT_EQ (items[9].text, juce::String::fromUTF8 ("Language (\xec\x96\xb8\xec\x96\xb4 - \xec\x84\xa4\xeb\xaa\x85\xea\xb3\xbc \xec\x95\x88\xeb\x82\xb4)"));

    for (const bool korean : { false, true })
    {
        m.setLanguage (korean);
        const auto menu = m.makeFileMenu();
        juce::PopupMenu::MenuItemIterator i (menu);
        const juce::PopupMenu* language = nullptr;
        while (i.next())
            if (i.getItem().subMenu != nullptr)
                language = i.getItem().subMenu.get();
        ASSERT_NE (language, nullptr);
        const auto choices = read (*language);
        ASSERT_EQ (choices.size(), 2u);
        EXPECT_EQ (choices[0].text, "English");
        EXPECT_EQ (choices[0].id, 300);
        EXPECT_EQ (choices[0].ticked, ! korean);
        EXPECT_EQ (choices[1].text, juce::String::fromUTF8 ("Korean (\xed\x95\x9c\xea\xb5\xad\xec\x96\xb4)"));
        EXPECT_EQ (choices[1].id, 301);
        EXPECT_EQ (choices[1].ticked, korean);
        // The menu's texts stay as they are in either language.
        EXPECT_EQ (read (m.makeFileMenu())[0].text, "New project   (Ctrl+N)");
    }
    m.setLanguage (false);

    // The chosen ids: the language items switch it.
    m.fileMenuItemChosen (301);
    EXPECT_EQ (translation::currentLanguage.load(), 1);
    m.fileMenuItemChosen (300);
    EXPECT_EQ (translation::currentLanguage.load(), 0);
    m.fileMenuItemChosen (0); // a dismissed menu does nothing
}

// In the program's own window: on a busy machine the X server's focus event
// for the window can be read after the keyboard was given back, and the
// framework then hands the keyboard to the window itself.
TEST_F (MainWindowFixture, AClosedBoxGivesTheKeyboardBackToTheWindow)
{
    std::shared_ptr<juce::PropertiesFile> shared (makeSettings());
    int quits = 0;
    TarvellinApplication::MainWindow appWindow ("Tarvellin", shared);
    auto* content = contentOnceMade (appWindow, quits);
    ASSERT_NE (content, nullptr);
    auto& m = *content;
    auto* peer = appWindow.getPeer();
    ASSERT_NE (peer, nullptr);
    m.addBus();
    appWindow.toFront (true);
    m.grabKeyboardFocus();
    pumpMessagesUntil ([&]
                       { return m.hasKeyboardFocus (true); });
    ASSERT_TRUE (peer->isFocused());

    m.confirmDiscardChanges ({});
    ASSERT_TRUE (inside (m).discardQuestion().isOpen());
    auto* box = inside (m).discardQuestion().get();
    box->toFront (true);
    pumpMessagesUntil ([&]
                       { return box->getPeer() != nullptr && box->getPeer()->isFocused(); });
    press (box, "Cancel");
    // Without a window manager nothing else gives the keyboard back.
    pumpMessagesUntil ([&]
                       { return peer->isFocused() && m.hasKeyboardFocus (true); });
    EXPECT_TRUE (peer->isFocused());
    EXPECT_TRUE (m.hasKeyboardFocus (true));

    // The late focus event, as the framework handles it.
    peer->handleFocusGain();
    EXPECT_TRUE (m.hasKeyboardFocus (true));
}

// Under a window manager a box, a file dialog or a progress window that does
// not belong to the main window goes behind it at a click on the main window;
// the main window then takes no clicks and looks hung. The stage window
// belongs to it too.
TEST_F (MainWindowFixture, BoxesAndDialogsBelongToTheMainWindow)
{
    auto& m = openWindow();
    const auto mainWindow = (unsigned long) reinterpret_cast<juce::pointer_sized_uint> (window->getPeer()->getNativeHandle());

    m.addBus();
    m.confirmDiscardChanges ({});
    ASSERT_TRUE (inside (m).discardQuestion().isOpen());
    EXPECT_EQ (dialogowner::ownerOf (*inside (m).discardQuestion().get()), mainWindow);
    press (inside (m).discardQuestion().get(), "Cancel");

    showMessage (&m, "A problem", "Something went wrong.");
    auto* box = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (dialogowner::ownerOf (*box), mainWindow);
    press (box, "OK");

    // The framework's file dialog, and any other window, from the next tick.
    m.chooseFiles();
    m.openStageWindow();
    m.timerCallback();
    juce::FileChooserDialogBox* dialog = nullptr;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents() && dialog == nullptr; ++i)
        dialog = dynamic_cast<juce::FileChooserDialogBox*> (juce::Desktop::getInstance().getComponent (i));
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialogowner::ownerOf (*dialog), mainWindow);
    ASSERT_NE (inside (m).stageWindow(), nullptr);
    EXPECT_EQ (dialogowner::ownerOf (*inside (m).stageWindow()), mainWindow);
    press (dialog, "Cancel");
}

// With no folder chosen yet the file dialogs start in Documents, else in the
// home folder; never in the folder the program was started from.
TEST_F (MainWindowFixture, FileDialogsStartInDocumentsOrHome)
{
    auto& m = openWindow();
    EXPECT_EQ (m.dialogFolder(), home.dir);
    // The export still proposes its name.
    EXPECT_EQ (m.proposedExportFile (ExportFormat::wav24, false), home.dir.getChildFile ("Untitled.wav"));

    const auto documents = home.dir.getChildFile ("Documents");
    ASSERT_TRUE (documents.createDirectory().wasOk());
    EXPECT_EQ (m.dialogFolder(), documents);
    EXPECT_EQ (m.proposedExportFile (ExportFormat::wav24, false), documents.getChildFile ("Untitled.wav"));

    inside (m).lastFolder() = home.dir.getChildFile ("songs").getFullPathName();
    EXPECT_EQ (m.dialogFolder(), home.dir.getChildFile ("songs"));
}

// The answer to Tab (the next page) is painted before the key handler
// returns, not left to the framework's timer, whose signal a busy machine may
// hold back for hundreds of ms. While an earlier paint is still on its way to
// the X server the framework waits for the timer all the same, so of a few
// presses, a settled moment apart, at least one must be painted at once.
TEST_F (MainWindowFixture, TabsAnswerIsPaintedBeforeTheKeyHandlerReturns)
{
    auto& m = openWindow();
    struct PaintCounter : juce::CachedComponentImage
    {
        void paint (juce::Graphics&) override { ++paints; }
        bool invalidateAll() override { return true; }
        bool invalidate (const juce::Rectangle<int>&) override { return true; }
        void releaseResources() override {}
        int paints = 0;
    };
    const std::array<juce::Component*, 3> pages { &inside (m).mixerView(), &inside (m).editView(), &inside (m).stageView() };
    std::array<PaintCounter*, 3> counters {};
    for (size_t i = 0; i < pages.size(); ++i)
        pages[i]->setCachedComponentImage (counters[i] = new PaintCounter()); // owned by the page

    int paintedAtOnce = 0;
    for (int press = 0; press < 12; ++press)
    {
        // A moment for the X server to take the last paint.
        testing_support::settleMessages();
        pumpMessages (40);
        const auto next = (size_t) (press + 1) % pages.size();
        const int before = counters[next]->paints;
        ASSERT_TRUE (m.keyPressed (juce::KeyPress (juce::KeyPress::tabKey)));
        ASSERT_TRUE (pages[next]->isVisible()) << press;
        paintedAtOnce += counters[next]->paints > before ? 1 : 0;
    }
    EXPECT_GE (paintedAtOnce, 1);
    std::printf ("%d of 12 presses painted before the handler returned\n", paintedAtOnce);
}
