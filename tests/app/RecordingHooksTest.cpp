#include "FlowFixture.h"
#include "StubbornJob.h"
#include "recording/RecordingAccess.h"
#include "views/edit/EditAccess.h"

#include "model/Identifiers.h"
#include "platform/DiskSpace.h"
#include "support/VirtualAudioDevice.h"
#include "ui/MouseEvents.h"
#include "ui/Toolkit.h"

#include <cmath>

using testing_support::pumpMessages;
using testing_support::pumpMessagesUntil;
namespace va = virtualaudio;

// The main window on the test device type, with the microphone chosen in the
// settings, a clock and free space of the test's own, and a tone sung into
// the microphone.
class RecordingHooks : public FlowFixture
{
protected:
    static constexpr int framesPerTick = 2400; // 50 ms at 48 kHz

    MainComponent& openWithMic()
    {
        auto& m = openWindow();
        type = va::install (inside (m).deviceManager());
        EXPECT_EQ (va::open (inside (m).deviceManager(), va::micName), juce::String());
        type->hardware().input = [] (int, std::int64_t frame)
        { return 0.3f * (float) std::sin (frame * 0.05); };
        settings->setValue ("recordInput", va::micName);
        settings->setValue ("recordChannel", 0);
        settings->setValue ("recordStereo", false);
        inside (m).recordingWatchdog().clock = [this]
        { return clockNow; };
        inside (m).recordingWatchdog().freeSpace = [] (const juce::File&)
        { return diskspace::unknown; };
        inside (m).recordController().millisecondCounter = [this]
        { return clockNow; };
        inside (m).recordController().freeSpace = [] (const juce::File&)
        { return diskspace::unknown; };
        pumpMessages (5);
        return m;
    }

    // Runs the device and the window's tick, 50 ms at a time, by hand.
    void play (std::int64_t frames, std::vector<std::vector<float>>* captured = nullptr)
    {
        for (std::int64_t done = 0; done < frames; done += framesPerTick)
        {
            if (auto* d = type->current)
                d->pump (std::min<std::int64_t> (framesPerTick, frames - done), captured);
            clockNow += 50;
            main->timerCallback();
        }
    }

    juce::ValueTree trackNamed (const juce::String& name) const
    {
        for (const auto& child : inside (*main).session().tree)
            if (child.getProperty (ids::name).toString() == name)
                return child;
        return {};
    }

    // A loaded 48 kHz track, selected.
    juce::String addLoadedTrack (double seconds)
    {
        addAndLoad ({ writeWav (home.dir.getChildFile ("song.wav"), seconds) });
        const auto id = Session::getTrackId (inside (*main).session().tree.getChild (0));
        inside (*main).selection().select (id);
        return id;
    }

    // An export whose job waits for the test: a task runs until finishExport.
    std::shared_ptr<StubbornJob> startExport()
    {
        auto job = std::make_shared<StubbornJob>();
        ExportRequest request;
        request.outputPath = home.dir.getChildFile ("mix.wav");
        tasks().startExport (std::make_unique<ExportTask> (
            "Exporting mix.wav", request, main, [] (const ExportResult&) {},
            StubbornJob::make (job)));
        pumpMessagesUntil ([&]
                           { return job->writing.load(); });
        EXPECT_TRUE (main->anyTaskRunning());
        return job;
    }

    void finishExport (StubbornJob& job)
    {
        job.release = true;
        pumpMessagesUntil ([&]
                           { return job.over.load() && ! tasks().exportTask()->isThreadRunning(); });
        tasks().dropExport();
        pumpMessages (5);
        EXPECT_FALSE (main->anyTaskRunning());
    }

    // One case of a table done: no box left, and nothing the next window
    // would offer (takes, safety copies).
    void endCase()
    {
        closeBoxes();
        closeWindow();
        home.dir.getChildFile ("Documents").deleteRecursively();
        home.dir.getChildFile (".config/Tarvellin").deleteRecursively();
    }

    static juce::String titleOf (juce::AlertWindow* box) { return box == nullptr ? juce::String() : box->getName(); }

    va::DeviceType* type = nullptr;
    juce::uint32 clockNow = 5000;
};

// R starts a take; Space, Home and the Stop button each end it as the user's
// own stop: the take becomes "Recording 1", selected with the timing box up,
// and no box tells of a reason.
TEST_F (RecordingHooks, SpaceHomeAndStopEndATakeAsTheUsersStop)
{
    struct Case
    {
        const char* name;
        std::function<void (MainComponent&)> stop;
    };
    const Case cases[] = {
        { "Space", [] (MainComponent& m)
          { EXPECT_TRUE (m.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey))); } },
        { "Home", [] (MainComponent& m)
          { EXPECT_TRUE (m.keyPressed (juce::KeyPress (juce::KeyPress::homeKey))); } },
        { "Stop button", [] (MainComponent& m)
          {
              inside (m).stopButton().triggerClick();
              pumpMessagesUntil ([&]
                                 { return ! inside (m).recordController().isRecording(); });
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& m = openWithMic();
        inside (m).engine().setPosition (0.0);
        ASSERT_TRUE (m.keyPressed (juce::KeyPress ('r')));
        ASSERT_TRUE (inside (m).recordController().isRecording());
        m.timerCallback();
        EXPECT_TRUE (inside (m).recordButton().getToggleState());
        play (48000);
        ASSERT_TRUE (inside (m).recordController().isRecording()) << "the watchdog found no reason in a good second";

        c.stop (m);
        EXPECT_FALSE (inside (m).recordController().isRecording());
        EXPECT_FALSE (inside (m).engine().playing.load());
        const auto track = trackNamed ("Recording 1");
        ASSERT_TRUE (track.isValid());
        EXPECT_EQ (inside (m).selection().selectedId, Session::getTrackId (track));
        EXPECT_EQ (inside (m).session().undoManager.getUndoDescription(), "Record");
        EXPECT_TRUE (inside (m).timingBoxRequested());
        EXPECT_TRUE (inside (m).timingBar().isVisible());
        EXPECT_FALSE (inside (m).recordingStrip().isVisible());
        pumpMessages (5);
        EXPECT_EQ (topBox(), nullptr) << "a stop by the user has no reason to tell: " << messageOf (topBox());
        const auto takes = home.dir.getChildFile ("Documents/Tarvellin/Recordings").findChildFiles (juce::File::findFiles, false, "*.wav");
        EXPECT_EQ (takes.size(), 1);
        endCase();
    }
}

// The device goes, changes its rate, or its input stalls while a take runs:
// the device-change message or the 50 ms tick stops the take, keeps it and
// says why.
TEST_F (RecordingHooks, TheWatchdogStopsATakeOnTheTickAndOnDeviceChanges)
{
    struct Case
    {
        const char* name;
        std::function<void()> happen;
        const char* reason;
    };
    const Case cases[] = {
        { "unplugged", [this]
          { type->unplug(); },
          "The audio device stopped (was it unplugged, changed in the sound settings, or did the sound server stop?), so the recording stopped there." },
        { "rate off by 0.6 Hz", [this]
          {
              type->hardware().reportedRate = 48000.6;
              inside (*main).deviceManager().sendChangeMessage();
          },
          "The audio device stopped (was it unplugged, changed in the sound settings, or did the sound server stop?), so the recording stopped there." },
        { "input stalled", [this]
          {
              type->hardware().stalled = true;
              play (48000 * 3); // 3 s of ticks without a frame
          },
          "No more sound arrived from the audio device, so the recording stopped there." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& m = openWithMic();
        inside (m).recordController().recordNewTake();
        ASSERT_TRUE (inside (m).recordController().isRecording());
        play (48000);
        c.happen();
        pumpMessagesUntil ([&]
                           { return ! inside (m).recordController().isRecording(); });
        EXPECT_FALSE (inside (m).recordController().isRecording());
        EXPECT_TRUE (trackNamed ("Recording 1").isValid()) << "the take is kept";
        pumpMessagesUntil ([]
                           { return topBox() != nullptr; });
        EXPECT_EQ (titleOf (topBox()), "Recording added");
        EXPECT_EQ (messageOf (topBox()), c.reason);
        endCase();
    }
}

// A take started while the window's tick rests wakes it, and it stays awake
// for the whole take: the watchdog, on the real timer and clock, stops a
// take whose input stalled for 2.5 s.
TEST_F (RecordingHooks, TheWatchdogRunsOnTheRealTimerForATakeStartedAtRest)
{
    auto& m = openWithMic();
    inside (m).recordingWatchdog().clock = juce::Time::getMillisecondCounter;
    pumpMessagesUntil ([&]
                       { return ! m.isTimerRunning(); });
    ASSERT_FALSE (m.isTimerRunning()) << "at rest";

    ASSERT_TRUE (m.keyPressed (juce::KeyPress ('r')));
    ASSERT_TRUE (inside (m).recordController().isRecording());
    EXPECT_TRUE (inside (m).tickRest().isAwake());
    // No block reaches the recorder: the input has stalled.
    pumpMessagesUntil ([&]
                       { return ! inside (m).recordController().isRecording(); });
    EXPECT_FALSE (inside (m).recordController().isRecording());
    pumpMessagesUntil ([]
                       { return topBox() != nullptr; });
    EXPECT_EQ (messageOf (topBox()), "No more sound arrived from the audio device, so the recording stopped there.");
    endCase();
}

// Every refusal of the window's recording hooks is one box, and changes
// nothing but the cleared record-again target.
TEST_F (RecordingHooks, RefusalsShowOneBoxAndChangeNothingElse)
{
    auto& m = openWithMic();
    const auto trackId = addLoadedTrack (3.0);
    auto missing = inside (m).session().addRecordedTrack (home.dir.getChildFile ("gone.wav").getFullPathName(), "Gone", 0.0, 0.0, 1.0);
    const auto missingId = Session::getTrackId (missing);
    pumpMessagesUntil ([&]
                       {
                           const auto* r = inside (m).controller().findRuntime (missingId);
                           return r != nullptr && r->loadState != 0; });
    m.addBus();
    const auto busId = inside (m).selection().selectedId;
    std::shared_ptr<StubbornJob> stubborn;

    const juce::String notNow = "Please wait until the export (or the measuring of the tracks) has finished, then record.";
    const juce::String chooseTrack = "Click the track to record again (its lane in the Edit view), then try again.";
    const juce::String notReady = "Its audio is still being loaded (or could not be loaded). Try again in a moment.";
    const juce::String tooShort = "Select at least a fifth of a second on the ruler of the Edit view.";
    struct Case
    {
        const char* name;
        std::function<void()> act;
        juce::String title, message;
        bool targetCleared;
    };
    const Case cases[] = {
        { "a task runs", [&]
          {
              stubborn = startExport();
              inside (m).selection().select (trackId);
              m.recordAgain (1.0, 2.0);
          },
          "Not right now", notNow, false },
        { "the master is selected, asked by the Edit page's record-again bar", [&]
          {
              inside (m).selection().select (masterChannelId());
              EditViewTestAccess (inside (m).editView()).rangeStart = 1.0;
              EditViewTestAccess (inside (m).editView()).rangeEnd = 2.0;
              EditViewTestAccess (inside (m).editView()).recordAgainButton.triggerClick();
          },
          "Choose the track first", chooseTrack, true },
        { "a bus is selected", [&]
          {
              inside (m).selection().select (busId);
              m.recordAgain (1.0, 2.0);
          },
          "Choose the track first", chooseTrack, true },
        { "the track's audio is missing", [&]
          {
              inside (m).selection().select (missingId);
              m.recordAgain (1.0, 2.0);
          },
          "The track is not ready", notReady, true },
        { "-0.5 .. 0.1 s is measured from 0", [&]
          {
              inside (m).selection().select (trackId);
              m.recordAgain (-0.5, 0.1);
          },
          "The part is too short", tooShort, true },
        { "an end that is no number", [&]
          {
              inside (m).selection().select (trackId);
              m.recordAgain (1.0, std::nan (""));
          },
          "The part is too short", tooShort, true },
        { "the chosen microphone refuses to open", [&]
          { m.inputChosen (va::refusingName, 0, false); },
          "The microphone could not be opened", "The device refused to open.", true },
        { "an export, loudness or genre flow while recording", [&]
          {
              RecordControllerTestAccess::recording (inside (m).recordController()) = true;
              EXPECT_TRUE (m.refuseWhileRecording());
              RecordControllerTestAccess::recording (inside (m).recordController()) = false;
          },
          "Recording", "Stop the recording first (the record button, or Space).", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        inside (m).recordController().setRecordAgainTarget ({ trackId, 1.0, 2.0 });
        const auto treeBefore = inside (m).session().tree.createCopy();
        const auto undoBefore = inside (m).session().undoManager.getUndoDescription();
        c.act();
        pumpMessagesUntil ([]
                           { return topBox() != nullptr; });
        EXPECT_EQ (titleOf (topBox()), c.title);
        EXPECT_EQ (messageOf (topBox()), c.message);
        EXPECT_EQ (inside (m).recordController().getRecordAgainTarget().trackId.isEmpty(), c.targetCleared);
        EXPECT_FALSE (inside (m).recordController().isRecording());
        EXPECT_TRUE (inside (m).session().tree.isEquivalentTo (treeBefore));
        EXPECT_EQ (inside (m).session().undoManager.getUndoDescription(), undoBefore);
        press (topBox(), "OK");
        if (stubborn != nullptr)
        {
            finishExport (*stubborn);
            stubborn.reset();
        }
        EXPECT_EQ (topBox(), nullptr) << "one box only";
    }
    // The refused microphone left the one in use.
    EXPECT_EQ (inside (m).recordController().getInputDeviceName(), va::micName);
}

// The Record button's right-click opens the set-up dialog over the window;
// closing it from its own callback hides it at once and deletes it on a later
// message; a second close deletes a dialog still waiting.
TEST_F (RecordingHooks, TheSetupDialogIsDeletedLaterNeverInItsOwnCallback)
{
    auto& m = openWithMic();
    const auto rightClick = [] (IconButton& button)
    {
        uitest::MouseEvents mouse (button);
        button.mouseDown (mouse.at (button.getLocalBounds().getCentre().toFloat(), juce::ModifierKeys::rightButtonModifier));
    };
    inside (m).recordController().setRecordAgainTarget ({ "x", 1.0, 2.0 });
    rightClick (inside (m).recordButton());
    ASSERT_NE (inside (m).recordSetup(), nullptr);
    EXPECT_TRUE (inside (m).recordController().getRecordAgainTarget().trackId.isEmpty());
    EXPECT_EQ (inside (m).recordSetup()->getBounds(), m.getLocalBounds());
    EXPECT_TRUE (inside (m).recordSetup()->isVisible());
    EXPECT_TRUE (inside (m).recordSetup()->hasKeyboardFocus (true));

    juce::Component::SafePointer<RecordSetupDialog> first (inside (m).recordSetup().get());
    first->onClose(); // as the dialog's own button would
    EXPECT_EQ (inside (m).recordSetup(), nullptr);
    ASSERT_NE (first, nullptr) << "not deleted inside its own callback";
    EXPECT_FALSE (first->isVisible());
    EXPECT_EQ (inside (m).closingRecordSetup().get(), first.getComponent());

    // A second dialog closed before the first one's message runs.
    rightClick (inside (m).recordButton());
    juce::Component::SafePointer<RecordSetupDialog> second (inside (m).recordSetup().get());
    ASSERT_NE (second, nullptr);
    second->onClose();
    EXPECT_EQ (first, nullptr) << "the one that waited goes at once";
    EXPECT_NE (second, nullptr);
    pumpMessages (5);
    EXPECT_EQ (second, nullptr);
    EXPECT_EQ (inside (m).closingRecordSetup(), nullptr);

    // Choosing an input while an export runs only closes the dialog.
    auto stubborn = startExport();
    rightClick (inside (m).recordButton());
    ASSERT_NE (inside (m).recordSetup(), nullptr);
    inside (m).recordSetup()->onStart (va::micName, 0, false);
    EXPECT_EQ (inside (m).recordSetup(), nullptr);
    EXPECT_FALSE (inside (m).recordController().isRecording());
    finishExport (*stubborn);

    // With nothing running, the choice starts the take on that input.
    rightClick (inside (m).recordButton());
    ASSERT_NE (inside (m).recordSetup(), nullptr);
    inside (m).recordSetup()->onStart (va::threeInputsName, 2, false);
    EXPECT_TRUE (inside (m).recordController().isRecording());
    EXPECT_EQ (settings->getValue ("recordInput"), va::threeInputsName);
    EXPECT_EQ (settings->getIntValue ("recordChannel"), 2);
    EXPECT_FALSE (settings->getBoolValue ("recordStereo", true));
    // While a take runs, the right-click opens nothing.
    rightClick (inside (m).recordButton());
    EXPECT_EQ (inside (m).recordSetup(), nullptr);
    inside (m).recordController().stopRecording (RecordController::StopReason::user);
    closeBoxes();

    // The window goes while a dialog waits: the posted call finds it gone.
    rightClick (inside (m).recordButton());
    ASSERT_NE (inside (m).recordSetup(), nullptr);
    inside (m).recordSetup()->onClose();
    closeWindow();
    pumpMessages (5);
}

// A page opened again before the closed one is deleted stays armed: the own
// voice is heard while it shows, whatever the old page does when it goes.
TEST_F (RecordingHooks, APageOpenedWhileTheClosedOneWaitsStaysArmed)
{
    auto& m = openWithMic();
    settings->setValue ("monitorOn", true);
    const auto rightClick = [&m]
    {
        auto& button = inside (m).recordButton();
        uitest::MouseEvents mouse (button);
        button.mouseDown (mouse.at (button.getLocalBounds().getCentre().toFloat(), juce::ModifierKeys::rightButtonModifier));
    };
    rightClick();
    ASSERT_NE (inside (m).recordSetup(), nullptr);
    inside (m).recordSetup()->onClose();
    EXPECT_FALSE (inside (m).recordController().isArmed());
    rightClick();
    ASSERT_NE (inside (m).recordSetup(), nullptr);
    pumpMessages (5);
    EXPECT_EQ (inside (m).closingRecordSetup(), nullptr);
    EXPECT_TRUE (inside (m).recordController().isArmed());
    EXPECT_GT (inside (m).engine().monitor.targetGain.load(), 0.0f);
    inside (m).recordSetup()->onClose();
    pumpMessages (5);
    EXPECT_FALSE (inside (m).recordController().isArmed());
    EXPECT_EQ (inside (m).engine().monitor.targetGain.load(), 0.0f);
}

// The Metronome button's menu: the count-in ticked as stored, every item
// disabled while a take runs, and a choice stored through the controller.
TEST_F (RecordingHooks, CountInMenuFollowsTheSettingAndIsDisabledWhileRecording)
{
    auto& m = openWithMic();
    struct Row
    {
        int stored;
        bool recording;
        int ticked; // item id, 0 for none
        bool enabled;
    };
    for (const auto r : { Row { 0, false, 1, true }, Row { 2, false, 3, true }, Row { 7, false, 3, true }, Row { 1, true, 2, false } })
    {
        settings->setValue ("countInBars", r.stored);
        RecordControllerTestAccess::recording (inside (m).recordController()) = r.recording;
        const auto menu = m.makeMetronomeMenu();
        juce::StringArray texts;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            if (item.isSeparator)
                continue;
            texts.add (item.text);
            if (item.isSectionHeader)
                continue;
            EXPECT_EQ (item.isEnabled, r.enabled) << item.text;
            EXPECT_EQ (item.isTicked, item.itemID == r.ticked) << item.text << " with " << r.stored << " stored";
        }
        EXPECT_EQ (texts.joinIntoString ("|"),
                   "Count-in before a recording|No count-in|1 bar|2 bars|Metronome volume and more: recording setup...");
        RecordControllerTestAccess::recording (inside (m).recordController()) = false;
    }

    m.metronomeMenuItemChosen (3);
    EXPECT_EQ (settings->getIntValue ("countInBars"), 2);
    m.metronomeMenuItemChosen (1);
    EXPECT_EQ (settings->getIntValue ("countInBars"), 0);
    m.metronomeMenuItemChosen (0); // dismissed
    EXPECT_EQ (settings->getIntValue ("countInBars"), 0);
    inside (m).recordController().setRecordAgainTarget ({ "x", 1.0, 2.0 });
    m.metronomeMenuItemChosen (10);
    EXPECT_NE (inside (m).recordSetup(), nullptr);
    EXPECT_TRUE (inside (m).recordController().getRecordAgainTarget().trackId.isEmpty());
}

// Recording a part again: while the take runs the engine plays the track with
// a gap exactly over the part; afterwards the track plays whole again. The
// session's pieces never change for it.
TEST_F (RecordingHooks, RecordingAPartAgainSilencesExactlyThatPartWhileTheTakeRuns)
{
    auto& m = openWithMic();
    type->hardware().input = nullptr; // a silent microphone: only the track is heard
    const auto trackId = addLoadedTrack (4.0);
    const auto track = inside (m).session().findTrack (trackId);
    ASSERT_FALSE (hasEditedPieces (track));

    m.recordAgain (1.0, 1.5);
    ASSERT_TRUE (inside (m).recordController().isRecording());
    EXPECT_EQ (inside (m).recordController().getRecordAgainTarget().trackId, trackId);
    EXPECT_FALSE (hasEditedPieces (track)) << "only the engine's regions change";

    const auto levelOver = [] (const std::vector<float>& out, double from, double to, double at)
    {
        float peak = 0.0f;
        for (auto i = (size_t) std::lround ((from - at) * 48000.0); i < (size_t) std::lround ((to - at) * 48000.0) && i < out.size(); ++i)
            peak = std::max (peak, std::abs (out[i]));
        return peak;
    };
    const double startedAt = inside (m).engine().getPosition();
    ASSERT_LT (startedAt, 0.9);
    std::vector<std::vector<float>> out;
    play ((std::int64_t) ((2.5 - startedAt) * 48000.0), &out);
    ASSERT_EQ (out.size(), 2u);
    EXPECT_GT (levelOver (out[0], std::max (startedAt, 0.5), 0.98, startedAt), 0.1f) << "heard before the part";
    EXPECT_EQ (levelOver (out[0], 1.02, 1.48, startedAt), 0.0f) << "silent over the part";
    EXPECT_GT (levelOver (out[0], 1.52, 2.4, startedAt), 0.1f) << "heard after the part";

    m.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey));
    EXPECT_FALSE (inside (m).recordController().isRecording());
    closeBoxes(); // the silent take is reported
    EXPECT_FALSE (hasEditedPieces (track));

    // Afterwards the whole track plays again.
    inside (m).engine().setPosition (0.5);
    inside (m).engine().play();
    out.clear();
    play (48000, &out);
    EXPECT_GT (levelOver (out[0], 1.02, 1.48, 0.5), 0.1f);
    EXPECT_EQ (inside (m).engine().songLength.load(), 4 * 48000);
}

// Ctrl+C or a logout ends the program without asking while a take runs on a
// song with nothing else unsaved: the safety copy that holds the take stays,
// whether its snapshot was still being taken or already written, and the
// next start brings the take back.
TEST_F (RecordingHooks, ATakeRunningWhenTheProgramEndsWithoutAskingComesBackNextStart)
{
    for (const bool copyWritten : { false, true })
    {
        SCOPED_TRACE (copyWritten);
        auto& m = openWithMic();
        ASSERT_FALSE (inside (m).session().dirty);
        ASSERT_TRUE (m.keyPressed (juce::KeyPress ('r')));
        ASSERT_TRUE (inside (m).recordController().isRecording());
        play (4 * framesPerTick);
        if (copyWritten)
            pumpMessagesUntil ([&]
                               { m.timerCallback();
                                 return inside (m).safetyCopies().holdsKeptTake(); });
        const auto takeFile = inside (m).recordController().takeInProgress().getProperty (ids::file).toString();
        ASSERT_TRUE (takeFile.isNotEmpty());
        closeWindow();

        const auto copies = home.dir.getChildFile (".config/Tarvellin/Safety copies").findChildFiles (juce::File::findFiles, false, "safety-copy-*.tarvellin");
        ASSERT_EQ (copies.size(), 1);
        EXPECT_TRUE (copies[0].loadFileAsString().contains (juce::File (takeFile).getFileName()));

        auto& again = openWindow();
        pumpMessagesUntil ([&]
                           { return inside (again).recoveryBox().isOpen(); });
        ASSERT_TRUE (inside (again).recoveryBox().isOpen());
        press (inside (again).recoveryBox().get(), "Open it");
        const auto track = trackNamed ("Recording 1");
        ASSERT_TRUE (track.isValid());
        EXPECT_EQ (track.getProperty (ids::file).toString(), takeFile);
        endCase();
    }
}

// The file dialogs leave the window usable (the system's own ones do), so a
// take can start, or the song change, while one is open. Its answer then
// replaces the song only after that work was asked about, as any command
// that would throw work away: the take stays in the song it was sung over.
TEST_F (RecordingHooks, AFileDialogAnsweredAfterATakeOrAnEditAsksBeforeReplacingTheSong)
{
    struct Case
    {
        const char* name;
        bool take;      // else an edit
        bool saveFirst; // the question's Save on an unsaved song, then a new one
    };
    const Case cases[] = {
        { "a take while the open dialog is up", true, false },
        { "an edit while the open dialog is up", false, false },
        { "a take while the save dialog before a new song is up", true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto& m = openWithMic();
        const auto other = home.dir.getChildFile ("Other song.tarvellin");
        other.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SESSION formatVersion=\"1\" masterGainDb=\"0.0\"/>\n");
        const auto saved = home.dir.getChildFile ("Mine.tarvellin");
        saved.deleteFile();
        addLoadedTrack (4.0);
        juce::File answer = other;
        if (c.saveFirst)
        {
            m.newProject();
            press (inside (m).discardQuestion().get(), "Save");
            answer = saved;
        }
        else
        {
            ASSERT_TRUE (m.saveProjectTo (saved));
            m.openProject();
        }
        auto* dialog = dynamic_cast<juce::FileChooserDialogBox*> (juce::Component::getCurrentlyModalComponent());
        ASSERT_NE (dialog, nullptr);

        if (c.take)
        {
            ASSERT_TRUE (m.keyPressed (juce::KeyPress ('r')));
            ASSERT_TRUE (inside (m).recordController().isRecording());
            play (10 * framesPerTick);
        }
        else
        {
            m.addBus();
        }

        auto* browser = findChild<juce::FileBrowserComponent> (*dialog);
        ASSERT_NE (browser, nullptr);
        browser->setRoot (answer.getParentDirectory());
        browser->setFileName (answer.getFileName());
        press (dialog, c.saveFirst ? "Save" : "Open");
        pumpMessages (5);

        EXPECT_FALSE (inside (m).recordController().isRecording());
        EXPECT_TRUE (inside (m).discardQuestion().isOpen()) << "the work done meanwhile is asked about";
        EXPECT_EQ (inside (m).session().file.getFullPathName(), saved.getFullPathName());
        EXPECT_TRUE (trackNamed ("song").isValid()) << "the song is still the one worked on";
        EXPECT_EQ (trackNamed ("Recording 1").isValid(), c.take);
        press (inside (m).discardQuestion().get(), "Cancel");
        endCase();
    }
}
