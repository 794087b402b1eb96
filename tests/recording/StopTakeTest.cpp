/*
 * Checks what happens when a recording stops: where the take lands in the song, whether its file
 * stays on disk, and which message the user gets. The placement arithmetic is tested on its own
 * through placeTake; the other tests drive a real controller, mostly through take(), which begins
 * a take, pumps a number of frames from the simulated hardware and stops with a reason. The
 * results are then read from the session tree, the Recordings folder and the problems, added and
 * stopped records that the fixture collects. Frames are counted at 48000 per second, so 48000
 * pumped frames make a take of one second.
 */
#include "RecordingFixture.h"

#include "dsp/Limiter.h"
#include "model/Pieces.h"
#include "support/DamagingStream.h"

namespace
{
using namespace recordingtest;
using Reason = RecordController::StopReason;

using testing_support::DamagingStream;

class StopTake : public RecordingFixture
{
public:
    StopTake() { singInto(); }

    // Replaces the factory that the recorder opens its files with, so it must be called before
    // beginTake. The replacement stays in force for later takes until the old factory is put back.
    // The lambda outlives this call, which is why room and garble are captured by value.
    void damageTakes (juce::int64 room, bool garble)
    {
        engine.recorder.openStream = [room, garble] (const juce::File& f) -> std::unique_ptr<juce::OutputStream>
        { return std::make_unique<DamagingStream> (f, room, garble); };
    }

    // Records frames from the playhead and stops for reason.
    void take (std::int64_t frames, int reason = Reason::user)
    {
        controller->beginTake();
        // A fatal assertion here leaves only this helper, not the test that called it, so the
        // test's own checks still run after a failed start.
        ASSERT_TRUE (controller->isRecording());
        pump (frames);
        controller->stopRecording (reason);
    }

    // Reads from the first region of the first track. A missing region or property gives 0.0,
    // because an empty var converts to zero.
    double regionProperty (const juce::Identifier& id) { return (double) track (0).getChildWithName (ids::REGION).getProperty (id); }
};

TEST (TakePlacement, LatenciesMoveATakeEarlierAndTheCorrectionLater)
{
    // Latency 960 and output delay 200 pull a take 1160 frames earlier, and the correction pushes
    // it later by 48 frames per millisecond: 96000 - 1160 + 480 = 95320 for +10 ms. What would
    // fall before frame 0 is skipped instead, so a take from 0 loses its first 1160 frames and
    // keeps 46840. With exactly 1160 frames nothing remains, and skip is then 0 as well.
    const struct
    {
        const char* name;
        juce::int64 startSample;
        double correctionMs;
        juce::int64 frames, start, skip, length;
    } cases[] = {
        { "latencies and output delay", 96000, 0.0, 48000, 94840, 0, 48000 },
        { "from the song's start", 0, 0.0, 48000, 0, 1160, 46840 },
        { "+10 ms", 96000, 10.0, 48000, 95320, 0, 48000 },
        { "-10 ms", 96000, -10.0, 48000, 94360, 0, 48000 },
        { "all of it before the start", 0, 0.0, 1160, 0, 0, 0 },
        { "one frame left", 0, 0.0, 1161, 0, 1160, 1 },
    };
    for (const auto& c : cases)
    {
        const auto p = placeTake (c.startSample, c.correctionMs, 48000.0, 960, 200, c.frames);
        EXPECT_EQ (p.start, c.start) << c.name;
        EXPECT_EQ (p.skip, c.skip) << c.name;
        EXPECT_EQ (p.length, c.length) << c.name;
    }
}

TEST_F (StopTake, ATakeBecomesATrackPlacedByLatenciesOutputDelayAndCorrection)
{
    delaysOf (480, 480, 10.0);
    // Ten seconds of song, so the playhead at 2.0 s, which is frame 96000, lies well inside it.
    engine.songLength.store (10 * 48000);
    engine.setPosition (2.0);

    // Read before the take starts, because the simulated input depends on the running frame number
    // and the file is compared with it below.
    const auto firstFrame = hardware().frames;
    take (48000);

    ASSERT_EQ (session.tree.getNumChildren(), 1);
    const auto delay = Limiter::latencySamples (48000.0);
    ASSERT_GT (delay, 0);
    // The 10 ms correction adds 480 frames, and the two latencies of 480 take away 960. The
    // limiter's delay is asked for rather than written out, so the test follows it if it changes.
    const auto expectedStart = 96000 + 480 - 960 - delay;
    EXPECT_DOUBLE_EQ (regionProperty (ids::start), (double) expectedStart / 48000.0);
    EXPECT_DOUBLE_EQ (regionProperty (ids::offset), 0.0);
    EXPECT_DOUBLE_EQ (regionProperty (ids::length), 1.0);
    EXPECT_EQ (track (0).getProperty (ids::name).toString(), "Recording 1");
    EXPECT_EQ (track (0).getProperty (ids::recordedWith).toString(), "Mic (USB Audio) -> Speakers (Realtek Audio)");
    EXPECT_EQ ((double) track (0).getProperty (ids::recordCorrection), 10.0);
    ASSERT_EQ (added.size(), 1);
    EXPECT_EQ (added[0], Session::getTrackId (track (0)));
    EXPECT_TRUE (problems.empty());

    // The file holds the input exactly, from the first frame of the take.
    const auto file = Session::getTrackFile (track (0));
    EXPECT_EQ (file.getParentDirectory(), temp.dir.getChildFile ("Recordings"));
    auto reader = readWav (file);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_EQ (reader->numChannels, 1u);
    EXPECT_EQ (reader->sampleRate, 48000.0);
    const auto audio = readAll (file);
    ASSERT_EQ (audio[0].size(), 48000u);
    // A stride of 997, a prime, lands at changing places within the audio blocks while keeping the
    // loop short.
    for (int i = 0; i < 48000; i += 997)
        ASSERT_EQ (audio[0][(size_t) i], exactSample (0, firstFrame + i)) << i;
    // Stopping puts the playhead back where the take began, not one second further on.
    EXPECT_NEAR (engine.getPosition(), 2.0, 1e-9);
}

TEST_F (StopTake, TheHeadBeforeTheSongsStartIsSkipped)
{
    // Together 1160 frames. The take starts at 0 and cannot move earlier, so the region hides that
    // much of the file through its offset and is shorter by the same amount.
    hardware().inputLatency = 480;
    hardware().outputLatency = 680;
    take (48000);
    ASSERT_EQ (session.tree.getNumChildren(), 1);
    EXPECT_DOUBLE_EQ (regionProperty (ids::start), 0.0);
    EXPECT_DOUBLE_EQ (regionProperty (ids::offset), 1160.0 / 48000.0);
    EXPECT_DOUBLE_EQ (regionProperty (ids::length), 46840.0 / 48000.0);
}

TEST_F (StopTake, EveryOutcomeKeepsOrDeletesTheFileAndSaysWhy)
{
    // Kept so that each case can start with the normal factory again after one of them has called
    // damageTakes.
    const auto openStream = engine.recorder.openStream;
    // Cases with an empty title leave message empty too; calling an empty std::function would
    // throw, so the loop calls it only when a box is expected. A take of 19200 frames is 0.4 s,
    // too short to keep, and the user hears of it only when something else stopped it.
    const struct
    {
        const char* name;
        std::function<void()> prepare;
        std::int64_t frames;
        int reason;
        int tracks;
        bool fileKept;
        const char* title; // "" for no box
        bool offer;
        std::function<juce::String (const juce::File&)> message;
    } cases[] = {
        { "0.4 s, stopped by the user", {}, 19200, Reason::user, 0, false, "", false, {} },
        { "0.4 s, the song stopped", {}, 19200, Reason::songStopped, 0, false, "Recording stopped", false, [] (const juce::File&)
          { return juce::String ("The song stopped playing, so the recording stopped there."); } },
        { "only the count-in", [this]
          { controller->setCountInBars (1); },
          48000,
          Reason::user,
          0,
          false,
          "",
          false,
          {} },
        { "all zeros", [this]
          { hardware().input = {}; },
          48000, Reason::user, 0, false, "No sound was recorded", true,
          [] (const juce::File&)
          { return juce::String ("Nothing came in from the microphone: the recording was completely silent, so no track was added.\n\n"
                                 "The microphone may be muted or its level turned all the way down. In the sound settings of your "
                                 "desktop (or in pavucontrol or alsamixer), check that this microphone is the input in use, that it "
                                 "is not muted and that its level is up."); } },
        { "unreadable", [this]
          { damageTakes (1 << 30, true); },
          48000, Reason::deviceChanged, 0, true,
          "The recording could not be read back", false,
          [] (const juce::File& f)
          { return "The file was kept here:\n" + f.getFullPathName(); } },
        { "all before the song's start", [this]
          { hardware().inputLatency = hardware().outputLatency = 48000; },
          48000,
          Reason::songStopped, 0, true, "The recording was not added", false,
          [] (const juce::File& f)
          { return "The song stopped playing, so the recording stopped there.\n\nThe whole take lies before the start of the song "
                   "(after the timing correction), so no track was added. The file was kept here:\n" +
                   f.getFullPathName(); } },
        { "a full disk, with frames", {}, 48000, Reason::diskFull, 1, true, "Recording added", false, [] (const juce::File&)
          { return juce::String ("The disk is almost full, so the recording stopped there."); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Everything an earlier case may have changed is set back before prepare runs, so that
        // prepare can override it. Emptying the folder makes the file count below belong to this
        // case alone.
        problems.clear();
        stopped = 0;
        session.tree.removeAllChildren (nullptr);
        temp.dir.getChildFile ("Recordings").deleteRecursively();
        hardware().input = [] (int ch, std::int64_t f)
        { return exactSample (ch, f); };
        hardware().inputLatency = hardware().outputLatency = 0;
        engine.recorder.openStream = openStream;
        controller->setCountInBars (0);
        if (c.prepare)
            c.prepare();

        take (c.frames, c.reason);

        EXPECT_EQ (session.tree.getNumChildren(), c.tracks);
        const auto files = recordings();
        EXPECT_EQ (files.size(), c.fileKept ? 1 : 0);
        if (juce::String (c.title).isEmpty())
            EXPECT_TRUE (problems.empty());
        else
        {
            ASSERT_EQ (problems.size(), 1u);
            EXPECT_EQ (problems[0].title, c.title);
            EXPECT_EQ (problems[0].offer, c.offer);
            EXPECT_EQ (problems[0].message, c.message (files.isEmpty() ? juce::File() : files[0]));
        }
        EXPECT_EQ (stopped, 2); // once started, once stopped
        EXPECT_FALSE (controller->isRecording());
        EXPECT_FALSE (engine.recording.load());
        EXPECT_FALSE (engine.playing.load());
    }
}

TEST_F (StopTake, WarningsFollowTheReasonInTheirOrder)
{
    // Loud enough to clip three times, written to a disk that fills, with
    // dropouts reported by the sound card meanwhile.
    hardware().input = [] (int ch, std::int64_t f)
    { return f % 10000 == 5 ? 1.0f : exactSample (ch, f); };
    // At 24 bits and one channel, 48000 frames need 144000 bytes, more than the 100000 given here,
    // so writing fails partway through the take.
    damageTakes (100000, false);
    // The steps of take() are written out because the dropout count has to rise between the start
    // and the stop.
    controller->beginTake();
    pump (24000);
    hardware().xruns += 2;
    pump (24000);
    controller->stopRecording (Reason::songStopped);

    ASSERT_EQ (problems.size(), 1u);
    EXPECT_EQ (problems[0].title, "Recording added");
    const juce::StringArray expected {
        "The song stopped playing, so the recording stopped there.",
        "Some parts were too loud and are distorted (clipped). Turn the microphone level down a little (in the sound settings of your desktop or on the audio interface) and record again.",
        "The disk could not keep up, so a little of the recording is missing; after that point the take may be slightly out of time.",
        "The sound card reported short dropouts during the recording, so there may be clicks in it. Closing other programs can help.",
    };
    EXPECT_EQ (problems[0].message, expected.joinIntoString ("\n\n"));
    // The track is as long as what the file holds.
    ASSERT_EQ (session.tree.getNumChildren(), 1);
    // About 100000 / 3 = 33333 frames fit, some 0.69 s, which lies between the two bounds.
    EXPECT_LT (regionProperty (ids::length), 1.0);
    EXPECT_GT (regionProperty (ids::length), 0.5);
}

TEST_F (StopTake, AQuietTakeIsAddedWithAHint)
{
    // Small but not zero, roughly -54 dB below full scale, so the take counts as quiet and not as
    // silent: it gets a track and a hint.
    hardware().input = [] (int, std::int64_t f)
    { return f % 2 == 0 ? 0.002f : -0.002f; };
    take (48000);
    ASSERT_EQ (problems.size(), 1u);
    EXPECT_EQ (problems[0].title, "Recording added");
    EXPECT_EQ (problems[0].message, "The recording is very quiet. Check that the right microphone and input are chosen (right-click the record button), and turn the microphone level up.");
}

TEST_F (StopTake, ANewTrackIsOneUndoStepWithItsDeviceData)
{
    // The lower-case name counts as taken. A search for the first free number that minded the case
    // would have called the new take Recording 1.
    juce::ValueTree a (ids::TRACK), b (ids::TRACK);
    a.setProperty (ids::name, "recording 1", nullptr);
    b.setProperty (ids::name, "Recording 2", nullptr);
    session.tree.appendChild (a, nullptr);
    session.tree.appendChild (b, nullptr);
    session.undoManager.clearUndoHistory();

    take (48000);
    ASSERT_EQ (session.tree.getNumChildren(), 3);
    const auto t = track (2);
    EXPECT_EQ (t.getProperty (ids::name).toString(), "Recording 3");
    EXPECT_EQ (session.undoManager.getUndoDescription(), "Record");

    // One undo removes the track together with its device data, and nothing is left to undo. Redo
    // has to bring those properties back too, not just the track.
    ASSERT_TRUE (session.undoManager.undo());
    EXPECT_EQ (session.tree.getNumChildren(), 2);
    EXPECT_FALSE (session.undoManager.canUndo());
    ASSERT_TRUE (session.undoManager.redo());
    ASSERT_EQ (session.tree.getNumChildren(), 3);
    EXPECT_EQ (track (2).getProperty (ids::recordedWith).toString(), "Mic (USB Audio) -> Speakers (Realtek Audio)");
    // The value alone would prove nothing, since a missing property also converts to 0.0.
    EXPECT_TRUE (track (2).hasProperty (ids::recordCorrection));
    EXPECT_EQ ((double) track (2).getProperty (ids::recordCorrection), 0.0);
}

TEST_F (StopTake, StoppingWhileIdleCallsNothing)
{
    // Without a take in progress a stop must not notify anybody, whatever its reason.
    controller->stopRecording (Reason::user);
    controller->stopRecording (Reason::deviceChanged);
    EXPECT_EQ (stopped, 0);
    EXPECT_TRUE (problems.empty());
    EXPECT_TRUE (againFinished.isEmpty());
}

TEST_F (StopTake, DestroyingTheControllerMidTakeStopsTheRecorderAndKeepsTheFile)
{
    settings->setValue ("monitorOn", true);
    controller->beginTake();
    pump (48000);
    EXPECT_GT (engine.monitor.targetGain.load(), 0.0f);
    // The watchdog goes first, so it is already gone when the controller is destroyed in the
    // middle of the take.
    watchdog.reset();
    controller.reset();
    EXPECT_EQ (engine.monitor.targetGain.load(), 0.0f);
    EXPECT_FALSE (engine.recording.load());
    EXPECT_EQ (engine.recorder.getState(), 0);
    // The file is closed properly and holds the full second, but no track is added: the audio is
    // kept on disk without an edit of the song.
    ASSERT_EQ (recordings().size(), 1);
    auto reader = readWav (recordings()[0]);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 48000);
    EXPECT_EQ (session.tree.getNumChildren(), 0);
}
} // namespace
