/*
 * Covers how a take starts: what must be in place first, what is recorded about it once it runs,
 * and what a failed start leaves behind. The tests set up the virtual device, free space, clock
 * and settings, call startRecording, recordNewTake or beginTake, then read the controller's state
 * and what the fixture collected (problems, needsSetup, stopped, added, againStarted).
 * startRecording and recordNewTake go by the input remembered in the settings, while beginTake
 * takes the device as it is open. Many tests run several cases on one fixture, so a round has to
 * end its take and undo what would disturb the next.
 */
#include "RecordingFixture.h"

namespace
{
using namespace recordingtest;
namespace rd = virtualaudio;

class StartTake : public RecordingFixture
{
public:
    // A session track with that id whose audio the test never needs.
    juce::ValueTree addTrack (const juce::String& id)
    {
        // A ValueTree is a handle to shared data, so properties set later on the returned copy
        // reach the session's track too; the correction test relies on this.
        juce::ValueTree t (ids::TRACK);
        t.setProperty (ids::id, id, nullptr);
        t.setProperty (ids::name, "Vocal", nullptr);
        session.tree.appendChild (t, nullptr);
        return t;
    }

    // The engine's song is that long; the playhead is then at seconds.
    void songOf (double seconds, double playhead)
    {
        // Rounded rather than cast, because a product that lands just under a whole number would
        // lose a sample.
        engine.songLength.store ((std::int64_t) std::llrint (seconds * rate));
        engine.setPosition (playhead);
    }

    // Used after a refused start and after a stopped take alike, since both must end in the same
    // state. A target left behind would turn the next take into a repeat of that part. The
    // recorder's state is 0 here and 1 while a take runs.
    void expectIdle (const char* why)
    {
        SCOPED_TRACE (why);
        EXPECT_FALSE (controller->isRecording());
        EXPECT_FALSE (engine.recording.load());
        EXPECT_EQ (engine.countInRemaining.load(), 0);
        EXPECT_EQ (controller->getRecordAgainTarget().trackId, juce::String());
        EXPECT_EQ (engine.recorder.getState(), 0);
    }
};

TEST_F (StartTake, EveryFailedStartLeavesFlagsCountInAndTargetCleared)
{
    // Kept because one case replaces it, and the cases after that need the working one back.
    const auto openStream = engine.recorder.openStream;
    // A stream that cannot be opened: the take recorder refuses to start.
    const auto refuseWriter = [this]
    { engine.recorder.openStream = [] (const juce::File&)
      { return std::unique_ptr<juce::OutputStream>(); }; };
    // A plain file with the name Recordings makes it impossible to create the folder of that name.
    const auto blockFolder = [this]
    { ASSERT_TRUE (temp.dir.getChildFile ("Recordings").create().wasOk()); };

    // The limit is 300 MiB, 314572800 bytes: exactly that much is enough and one byte less is
    // refused. A free space of 0 is a known full disk and has to be told apart from unknown, which
    // does not prevent the start.
    const struct
    {
        const char* name;
        bool device;
        juce::int64 free;
        std::function<void()> prepare;
        const char* title; // empty: the take starts
    } cases[] = {
        { "no device", false, diskspace::unknown, {}, "No audio device" },
        { "folder cannot be made", true, diskspace::unknown, blockFolder, "The recording could not start" },
        { "299.99 MiB", true, 314572799, {}, "Not enough disk space" },
        { "a full disk", true, 0, {}, "Not enough disk space" },
        { "writer refuses", true, diskspace::unknown, refuseWriter, "The recording could not start" },
        { "300 MiB", true, 314572800, {}, "" },
        { "unknown space", true, diskspace::unknown, {}, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Clears the file or folder an earlier case left. It has to come before prepare, which may
        // put its own obstacle at this path.
        temp.dir.getChildFile ("Recordings").deleteRecursively();
        engine.recorder.openStream = openStream;
        problems.clear();
        if (c.device)
            openMic();
        else
            manager.closeAudioDevice();
        // With no remembered input startRecording would ask for the set-up page, and the case
        // would never get to the failure it is about.
        settings->setValue ("recordInput", rd::micName);
        // Two bars and the target below give a start something to clear; with no bars the check
        // for an empty count-in would pass by itself.
        controller->setCountInBars (2);
        addTrack ("t1");
        freeBytes = c.free;
        if (c.prepare)
            c.prepare();

        controller->setRecordAgainTarget ({ "t1", 5.0, 6.0 });
        controller->startRecording();

        if (juce::String (c.title).isEmpty())
        {
            EXPECT_TRUE (controller->isRecording());
            EXPECT_TRUE (problems.empty());
            // Ends the take that did start, so that expectIdle can be applied to this branch as
            // well.
            controller->stopRecording (RecordController::StopReason::user);
        }
        else
        {
            ASSERT_EQ (problems.size(), 1u);
            EXPECT_EQ (problems[0].title, c.title);
            EXPECT_FALSE (problems[0].offer);
        }
        expectIdle (c.name);
        // The next round adds a track "t1" again, and two with one id would make the target
        // ambiguous.
        session.tree.removeAllChildren (nullptr);
    }
}

TEST_F (StartTake, TheMessagesOfAFailedStartNameTheFolderAndTheSpace)
{
    openMic();
    // One byte below the limit is refused although the message rounds it to 300.0 MB, the same
    // figure as the limit itself.
    freeBytes = 314572799;
    controller->beginTake();
    ASSERT_EQ (problems.size(), 1u);
    const auto folder = temp.dir.getChildFile ("Recordings").getFullPathName();
    EXPECT_EQ (problems[0].message, "There is only 300.0 MB free on the disk where the recordings go (" + folder + "). Free up some space and try again.");

    problems.clear();
    freeBytes = 1;
    controller->beginTake();
    // The text is cut at the bracket because the folder was compared above; what matters here is
    // the singular "1 byte".
    EXPECT_EQ (problems.at (0).message.upToFirstOccurrenceOf ("(", false, false), "There is only 1 byte free on the disk where the recordings go ");
}

TEST_F (StartTake, AProjectFolderNamedLikeAPlaceholderShowsLiterally)
{
    // If the path were put into the message and the result searched for placeholders again, the %1
    // in this name would be replaced. Giving the session a file in this folder moves the
    // recordings there.
    const auto folder = temp.dir.getChildFile ("%1 demo");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    session.file = folder.getChildFile ("song.tarvellin");
    ASSERT_TRUE (folder.getChildFile ("Recordings").create().wasOk()); // a file where the folder should go
    openMic();
    controller->beginTake();
    ASSERT_EQ (problems.size(), 1u);
    EXPECT_EQ (problems[0].message, "The folder for recordings could not be made:\n" + folder.getChildFile ("Recordings").getFullPathName());
}

TEST_F (StartTake, WithoutAUsableInputTheSetupIsAskedForAndTheTargetStays)
{
    openMic();
    addTrack ("t1");
    controller->setRecordAgainTarget ({ "t1", 5.0, 6.0 });

    // The microphone is open, yet this start goes by the recordInput setting, and none has been
    // stored.
    controller->startRecording(); // nothing chosen
    EXPECT_EQ (needsSetup, 1);
    settings->setValue ("recordInput", rd::refusingName);
    controller->startRecording(); // the remembered input cannot be opened
    EXPECT_EQ (needsSetup, 2);
    // Trying the refusing input must not cost the user the one that worked before.
    EXPECT_TRUE (controller->isInputActive (rd::micName, 0, false)); // the old input is back

    // Opens the device without an input. beginTake does not look at the remembered name, so the
    // missing channel is what makes it ask.
    openMic ({});
    controller->beginTake(); // no active input channel
    EXPECT_EQ (needsSetup, 3);

    // A missing input is answered with the set-up page and not with a problem message. The target
    // stays, so the part can still be recorded once an input is chosen.
    EXPECT_TRUE (problems.empty());
    EXPECT_FALSE (controller->isRecording());
    EXPECT_EQ (controller->getRecordAgainTarget().trackId, "t1");
}

TEST_F (StartTake, TheRememberedInputIsOpenedFromChannelZeroAtLeast)
{
    openMic ({});
    settings->setValue ("recordInput", rd::threeInputsName);
    // A channel below the first one is raised to 0, so with stereo on the input has to open as a
    // pair from channel 0.
    settings->setValue ("recordChannel", -1);
    settings->setValue ("recordStereo", true);
    controller->recordNewTake();
    ASSERT_TRUE (controller->isRecording());
    EXPECT_TRUE (controller->isInputActive (rd::threeInputsName, 0, true));
    EXPECT_EQ (stopped, 1);

    // Neither start does anything while a take runs.
    controller->recordNewTake();
    // The counter went to 1 with the first start, so finding 1 again below shows that neither of
    // these calls got as far as starting.
    controller->beginTake();
    EXPECT_EQ (stopped, 1);
    EXPECT_TRUE (problems.empty());
    EXPECT_TRUE (engine.recording.load());
    EXPECT_EQ (engine.recorder.getState(), 1);
}

TEST_F (StartTake, ThePlayheadStartsWhereTheTakeCanBeHeard)
{
    openMic();
    addTrack ("t1");
    // With a target the take begins 3 s before the part but not before the song: 10.0 gives 7.0,
    // 2.0 gives 0.0, and the playhead at 15.0 is ignored. Without one the playhead is kept unless
    // almost nothing of the 20 s song is left: with 0.005 s to go the take starts from 0, with
    // 0.02 s it stays.
    const struct
    {
        const char* name;
        const char* target;
        double partStart, playhead, expected;
    } cases[] = {
        { "part at 2.0 s", "t1", 2.0, 15.0, 0.0 },
        { "part at 10.0 s", "t1", 10.0, 15.0, 7.0 },
        { "0.005 s before the end", "", 0.0, 19.995, 0.0 },
        { "0.02 s before the end", "", 0.0, 19.98, 19.98 },
        { "in the middle", "", 0.0, 4.5, 4.5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        songOf (20.0, c.playhead);
        // Set again in each round because stopping a take clears it. An empty id stands for no
        // target.
        controller->setRecordAgainTarget ({ c.target, c.partStart, c.partStart + 1.0 });
        controller->beginTake();
        ASSERT_TRUE (controller->isRecording());
        EXPECT_NEAR (RecordControllerTestAccess::playheadAtStart (*controller), c.expected, 1e-9);
        EXPECT_NEAR (engine.getPosition(), c.expected, 1e-9);
        EXPECT_TRUE (engine.playing.load());
        controller->stopRecording (RecordController::StopReason::user);
        // The playhead returns to where the take began.
        EXPECT_NEAR (engine.getPosition(), c.expected, 1e-9);
    }
}

TEST_F (StartTake, RecordingAgainStopsAPlayingSongAndStartsWithTheCountIn)
{
    openMic();
    addTrack ("t1");
    songOf (20.0, 1.0);
    // A take started over a playing song gets no count-in, as the next test's last case shows. A
    // count-in of 96000 samples here therefore means the song was stopped first.
    engine.play();
    pump (4800);
    controller->setCountInBars (1);
    controller->setRecordAgainTarget ({ "t1", 10.0, 12.0 });
    controller->beginTake();
    ASSERT_TRUE (controller->isRecording());
    EXPECT_EQ (engine.countInRemaining.load(), 96000); // one bar at 120 BPM
    // The part starts at 10.0 s, less 3 s of lead-in.
    EXPECT_NEAR (engine.getPosition(), 7.0, 1e-9);
    ASSERT_EQ (againStarted.size(), 1u);
    EXPECT_EQ (againStarted[0].id, "t1");
    EXPECT_EQ (againStarted[0].start, 10.0);
    EXPECT_EQ (againStarted[0].end, 12.0);
}

TEST_F (StartTake, CountInSamplesFollowBarsAndTempoOnlyWhenTheSongIsStopped)
{
    openMic();
    songOf (20.0, 3.0);
    // A bar is four beats, so the count is bars * 4 * 60 / bpm * 48000: one bar at 90 BPM lasts
    // 2.667 s, 128000 samples. While the song plays the count is 0 whatever the bars say.
    const struct
    {
        int bars;
        double bpm;
        bool playing;
        std::int64_t samples;
    } cases[] = {
        { 2, 120.0, false, 192000 },
        { 1, 90.0, false, 128000 },
        { 0, 120.0, false, 0 },
        { 2, 120.0, true, 0 },
    };
    for (const auto& c : cases)
    {
        session.tree.setProperty (ids::gridBpm, c.bpm, nullptr);
        controller->setCountInBars (c.bars);
        if (c.playing)
            engine.play();
        controller->beginTake();
        ASSERT_TRUE (controller->isRecording());
        EXPECT_EQ (engine.countInRemaining.load(), c.samples) << c.bars << " bars at " << c.bpm;
        // The metronome takes the session's tempo even when there is no count-in.
        EXPECT_DOUBLE_EQ (engine.metronome.tempo.load(), c.bpm);
        controller->stopRecording (RecordController::StopReason::user);
        // The next case has to find the song stopped, or its count-in would be 0.
        engine.playing.store (false);
    }
}

TEST_F (StartTake, DeviceDataAndTheCorrectionAreKeptForPlacingTheTake)
{
    openMic();
    // Changed on a device that is already open, so the take has to read them when it starts. A
    // plain sum of the two latencies would give 246 and not the expected 256.
    hardware().inputLatency = 256;
    hardware().outputLatency = -10; // a negative latency counts as 0
    hardware().xruns = 4;
    const auto key = makeDeviceKey (rd::micName, rd::outputName);
    // Corrections are stored per pair of input and output. The take finds these 7.0 ms by building
    // the same key from the names of the open devices.
    controller->setCorrectionMs (key, 7.0);

    controller->beginTake();
    ASSERT_TRUE (controller->isRecording());
    EXPECT_EQ (RecordControllerTestAccess::latencySamples (*controller), 256);
    EXPECT_EQ (RecordControllerTestAccess::xrunsAtStart (*controller), 4);
    EXPECT_EQ (RecordControllerTestAccess::deviceAtStart (*controller), manager.getCurrentAudioDevice());
    EXPECT_EQ (RecordControllerTestAccess::sampleRate (*controller), rate);
    EXPECT_EQ (RecordControllerTestAccess::deviceKey (*controller), "Mic (USB Audio) -> Speakers (Realtek Audio)");
    EXPECT_EQ (RecordControllerTestAccess::correctionMs (*controller), 7.0);
    // Both ticks start at the present clock, so time that passed before the take cannot count as a
    // stall or bring the first disk check forward.
    EXPECT_EQ (RecordControllerTestAccess::lastDiskCheckTick (*controller), clockNow);
    EXPECT_EQ (RecordControllerTestAccess::lastProgressTick (*controller), clockNow);
    EXPECT_EQ (RecordControllerTestAccess::recordingsFolder (*controller), temp.dir.getChildFile ("Recordings"));
    EXPECT_TRUE (engine.recording.load());
    EXPECT_EQ (stopped, 1);
}

TEST_F (StartTake, APartRecordedAgainOnTheSameDevicesKeepsItsTracksCorrection)
{
    openMic();
    const auto key = makeDeviceKey (rd::micName, rd::outputName);
    controller->setCorrectionMs (key, 7.0);
    auto t = addTrack ("t1");
    songOf (20.0, 0.0);

    // With the same devices the track's shift, turned into milliseconds, is added to its
    // correction: 30 + (-12) = 18. The result is held to a limit: 4000 + 500 comes out as 4000.
    // With other devices, or a track that has none noted, the stored 7.0 for the present pair is
    // used.
    const struct
    {
        const char* name;
        juce::String recordedWith;
        double correction, shift, expected;
    } cases[] = {
        { "same devices", key, 30.0, -0.012, 18.0 },
        { "over the limit", key, 4000.0, 0.5, 4000.0 },
        { "other devices", "Other (Mic) -> Out", 30.0, -0.012, 7.0 },
        { "never recorded", "", 30.0, 0.0, 7.0 },
    };
    for (const auto& c : cases)
    {
        t.setProperty (ids::recordedWith, c.recordedWith, nullptr);
        t.setProperty (ids::recordCorrection, c.correction, nullptr);
        t.setProperty (ids::timingShift, c.shift, nullptr);
        // The previous round's stop cleared the target, and without one the track's own correction
        // would not be considered.
        controller->setRecordAgainTarget ({ "t1", 5.0, 6.0 });
        controller->beginTake();
        ASSERT_TRUE (controller->isRecording());
        EXPECT_NEAR (RecordControllerTestAccess::correctionMs (*controller), c.expected, 1e-9) << c.name;
        controller->stopRecording (RecordController::StopReason::user);
    }
}

TEST_F (StartTake, ASecondTakeInTheSameSecondGetsANumber)
{
    singInto();
    for (int i = 0; i < 2; ++i)
    {
        // Both takes get the same date and time in their names, so the second one needs the " (2)"
        // to keep from using the first one's file.
        controller->beginTake();
        pump (48000);
        controller->stopRecording (RecordController::StopReason::user);
    }
    ASSERT_EQ (session.tree.getNumChildren(), 2);
    EXPECT_EQ (Session::getTrackFile (track (0)).getFileName(), "Recording 2025-03-07 21-14-05.wav");
    EXPECT_EQ (Session::getTrackFile (track (1)).getFileName(), "Recording 2025-03-07 21-14-05 (2).wav");
}
// A sound server connects a device's ports a moment after it opens (at load
// 35 a tenth of a second after the take had begun), and the framework then
// restarts the device's callback: R waits for the ports rather than starting
// a take that the restart stops as a lost device, or opening the set-up page.
TEST_F (StartTake, AfterOpeningTheInputATakeWaitsForTheDevicesPorts)
{
    const struct
    {
        const char* name;
        bool inputsLater, outputsLater;
    } cases[] = {
        { "the outputs come later", false, true },
        { "the input comes later", true, false },
        { "both come later", true, true },
    };
    // The list of added takes grows over the cases, so it is compared with a running total.
    int takes = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Both flags are off while the speakers open, so that device is complete at once. Set
        // after singInto, they affect the device that recordNewTake opens for the remembered
        // input.
        hardware().inputsLater = hardware().outputsLater = false;
        singInto ({}); // the speakers only, as the program starts
        hardware().inputsLater = c.inputsLater;
        hardware().outputsLater = c.outputsLater;
        settings->setValue ("recordInput", rd::micName);

        controller->recordNewTake();
        EXPECT_FALSE (controller->isRecording());
        EXPECT_TRUE (controller->isWaitingForPorts());
        // There is no take yet, so the watchdog has nothing to stop, and neither ten ticks of
        // audio nor the check after them may start one.
        EXPECT_EQ (run (framesPerTick * 10), -1);
        controller->checkWaitingTake();
        EXPECT_FALSE (controller->isRecording());

        // Connecting the ports does not start the take by itself; the next checkWaitingTake finds
        // them and does.
        device()->connectPorts();
        controller->checkWaitingTake();
        ASSERT_TRUE (controller->isRecording());
        EXPECT_FALSE (controller->isWaitingForPorts());
        // If the callback's restart were taken for a lost device, a stop reason would come back
        // within these 2 s in place of -1.
        EXPECT_EQ (run ((std::int64_t) rate * 2), -1) << "the take ran on";
        controller->stopRecording (RecordController::StopReason::user);
        ++takes;
        EXPECT_EQ (added.size(), takes);
        EXPECT_EQ (needsSetup, 0);
        EXPECT_TRUE (problems.empty()) << (problems.empty() ? juce::String() : problems[0].message);
    }
}

// Ports that never come end the wait after portWaitMs: a take without its
// input cannot start and the set-up page is asked for; one whose outputs
// stay off starts. R pressed again meanwhile gives up the take.
TEST_F (StartTake, TheWaitForPortsEndsAfterItsTimeOrWhenGivenUp)
{
    // An input and an output that stay away end differently: without the input the set-up page is
    // asked for once, without the outputs the take still records. Giving up leads to neither.
    const struct
    {
        const char* name;
        bool inputsLater, outputsLater, givenUp;
        bool records;
        int needsSetup;
    } cases[] = {
        { "the input never comes", true, false, false, false, 1 },
        { "the outputs never come", false, true, false, true, 0 },
        { "given up", false, true, true, false, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The flags of the previous case are still set and would delay the speakers' own opening.
        hardware().inputsLater = hardware().outputsLater = false;
        singInto ({});
        hardware().inputsLater = c.inputsLater;
        hardware().outputsLater = c.outputsLater;
        settings->setValue ("recordInput", rd::micName);
        addTrack ("t1");
        controller->setRecordAgainTarget ({ "t1", 5.0, 6.0 });
        // The counter is set back so that a case's expected number stands for that case alone.
        needsSetup = 0;

        controller->startRecording();
        ASSERT_TRUE (controller->isWaitingForPorts());
        if (c.givenUp)
            controller->cancelWaitingTake();
        // The wait lasts until more than portWaitMs has passed: at exactly that time nothing
        // starts yet, and the one millisecond added below ends it.
        clockNow += RecordController::portWaitMs;
        controller->checkWaitingTake();
        EXPECT_FALSE (controller->isRecording()) << "not before the time is up";
        clockNow += 1;
        controller->checkWaitingTake();
        EXPECT_FALSE (controller->isWaitingForPorts());
        EXPECT_EQ (controller->isRecording(), c.records);
        EXPECT_EQ (needsSetup, c.needsSetup);
        // The set-up page records the part again; a take given up does not.
        EXPECT_EQ (controller->getRecordAgainTarget().trackId, c.givenUp ? juce::String() : juce::String ("t1"));
        // One of the cases ends with a take running, which has to stop before the next round opens
        // the device again.
        if (controller->isRecording())
            controller->stopRecording (RecordController::StopReason::user);
        EXPECT_TRUE (problems.empty());
        session.tree.removeAllChildren (nullptr);
    }
}
} // namespace
