/*
 * Exercises recording a part of an existing track again, from the take's start to the joined file
 * and the undo step, and then the joining function by itself. The fixture loads a track of known
 * samples, sets the target before the take begins and runs a simulated device until a stop reason
 * comes back. What then plays is checked by following the track's pieces into its file and
 * comparing samples exactly with either the old audio or the input. The device frame noted at the
 * start of the take ties the input to the timeline. Where joining is impossible, the tests expect
 * the take as a track of its own.
 */
#include "RecordingFixture.h"

#include "model/Pieces.h"
#include "recording/TakeJoin.h"

#include <csignal>
#include <sys/resource.h>

namespace
{
using namespace recordingtest;
namespace rd = virtualaudio;
using Reason = RecordController::StopReason;

// At 48 kHz this is 960000 frames, which is also where the take's audio begins in a joined file.
constexpr int trackSeconds = 20;
constexpr int oldSeed = 5;

// The old audio passes its own seed, while expectations for the input leave the seed at its
// default; that is how a check tells which of the two is playing.
float oldSample (int channel, std::int64_t frame) { return exactSample (channel, frame, oldSeed); }

// A clip of that many channels and frames holding oldSample.
std::shared_ptr<AudioClip> makeClip (int channels, int frames, double clipRate)
{
    auto clip = std::make_shared<AudioClip>();
    clip->sampleRate = clipRate;
    clip->audio.setSize (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            clip->audio.setSample (c, i, oldSample (c, i));
    return clip;
}

// Ends the test function early if no writer can be made, but only this helper returns on a failed
// ASSERT; the caller goes on. The header is completed when the writer is destroyed on return, so
// the file can be read after that.
void writeWav (const juce::File& f, const juce::AudioBuffer<float>& audio, double fileRate, int bits)
{
    // FileOutputStream appends to a file that exists, so an old one has to go first.
    f.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (f);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (stream.get(), fileRate, (unsigned) audio.getNumChannels(), bits, {}, 0));
    ASSERT_NE (w, nullptr);
    // A writer that was made owns the stream and deletes it. Releasing only after the null check
    // keeps the stream owned here if createWriterFor fails, and avoids deleting it twice if it
    // succeeds.
    stream.release();
    ASSERT_TRUE (w->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()));
}

class RecordAgain : public RecordingFixture
{
public:
    // A track "t1" of trackSeconds whose audio is loaded, and a song as long.
    void addLoadedTrack (int channels = 1, double clipRate = rate, const juce::String& input = rd::micName, int inputChannels = 1)
    {
        // The input has to be chosen before a take starts; its channel count decides whether the
        // take is mono or stereo, independently of the track's channels.
        singInto (input, 0, inputChannels);
        clip = makeClip (channels, (int) (trackSeconds * clipRate), clipRate);
        oldFile = temp.dir.getChildFile ("old.wav");
        writeWav (oldFile, clip->audio, clipRate, 24);

        juce::ValueTree t (ids::TRACK);
        t.setProperty (ids::id, "t1", nullptr);
        t.setProperty (ids::name, "Vocal", nullptr);
        t.setProperty (ids::file, oldFile.getFullPathName(), nullptr);
        session.tree.appendChild (t, nullptr);
        // Cleared so that a later canUndo speaks only of what the recording itself added.
        session.undoManager.clearUndoHistory();

        // Stands in for the loaded audio of the session: t1 yields the clip in memory, another id
        // yields null, which the controller has to treat as audio that is not loaded.
        controller->getTrackAudio = [this] (const juce::String& id) -> std::shared_ptr<const AudioClip>
        { return id == "t1" ? clip : nullptr; };
        // Counted in frames of the 48 kHz device, also when the clip has another rate: a 44.1 kHz
        // clip holds 882000 frames, but the song is still 960000 long.
        engine.songLength.store (trackSeconds * 48000);
    }

    // Starts recording [start, end] of t1 again; the device frame at which the take begins.
    std::int64_t startPart (double start, double end)
    {
        // The target has to be set before beginTake, which otherwise has no part to replace. No
        // device block is pumped between beginTake and the return, so the frame returned is the
        // next one to come in.
        controller->setRecordAgainTarget ({ "t1", start, end });
        controller->beginTake();
        EXPECT_TRUE (controller->isRecording());
        return hardware().frames;
    }

    // Checks what plays at timeline sample T of t1: the old audio or the
    // input that came in while the song was at T.
    void expectPlays (std::int64_t from, std::int64_t to, bool fresh, std::int64_t firstFrame, double takeStart)
    {
        // Pieces and file are read back from the track as it stands now, so call this after the
        // take has stopped.
        const auto pieces = readPieces (track (0));
        const auto joined = readAll (Session::getTrackFile (track (0)));
        ASSERT_FALSE (joined.empty());
        // Steps by 211 samples to keep the check quick, but lands on to - 1 as well, so both ends
        // of the range are compared. An empty range checks nothing.
        for (std::int64_t T = from; T < to; T = T + 1 == to ? to : std::min (to - 1, T + 211))
        {
            const double t = (double) T / rate;
            const Piece* covering = nullptr;
            // Exactly one piece may cover each instant checked: none would be a gap, two an
            // overlap. The end of a piece is exclusive, with 1e-9 s of slack for rounding.
            int count = 0;
            for (const auto& p : pieces)
                if (p.start - 1e-9 <= t && t < p.end() - 1e-9)
                {
                    covering = &p;
                    ++count;
                }
            ASSERT_EQ (count, 1) << "at " << t;
            // Inside a fade the output is not the plain sample, so the ranges passed in must stay
            // clear of the fades. That is why the callers leave 480 samples (10 ms) out beside
            // each join.
            ASSERT_LE (covering->start + covering->fadeIn, t + 1e-9) << "fading in at " << t;
            ASSERT_GE (covering->end() - covering->fadeOut, t - 1e-9) << "fading out at " << t;
            // Turns timeline time into a frame of the joined file, rounded because the product may
            // fall just short of a whole number. With a take from 7.0 s, T = 480000 is take frame
            // 480000 - 336000 = 144000, found at 960000 + 144000 = 1104000 in the file.
            const auto k = (size_t) std::llrint (Piece::sourceTimeAt (rate, *covering, t) * rate);
            for (size_t c = 0; c < joined.size(); ++c)
            {
                ASSERT_LT (k, joined[c].size());
                // The takes here are mono: every channel gets the input's first.
                const float expected = fresh ? exactSample (0, firstFrame + T - std::llrint (takeStart * rate))
                                             : oldSample ((int) c, T);
                ASSERT_EQ (joined[c][k], expected) << "at " << t << " channel " << c;
            }
        }
    }

    // Shared with the getTrackAudio callback; null until addLoadedTrack has run.
    std::shared_ptr<AudioClip> clip;
    // The file the track had before the take, which undo, or a take that could not be joined, must
    // leave in place.
    juce::File oldFile;
};

TEST_F (RecordAgain, ThePartIsReplacedSampleExactlyInOneUndoStep)
{
    addLoadedTrack();
    const auto firstFrame = startPart (10.0, 12.0);
    // The take starts 3 s ahead of the part, so the singer hears a lead-in: 10.0 - 3 = 7.0 s.
    EXPECT_NEAR (RecordControllerTestAccess::playheadAtStart (*controller), 7.0, 1e-12);

    EXPECT_EQ (run (10 * 48000), Reason::partEnd);
    EXPECT_TRUE (problems.empty());
    ASSERT_EQ (session.tree.getNumChildren(), 1);
    EXPECT_EQ (againFinished, juce::StringArray ("t1"));
    // The target is used up by the take, so the next recording is an ordinary one unless it is set
    // again.
    EXPECT_EQ (controller->getRecordAgainTarget().trackId, juce::String());

    const auto joinedFile = Session::getTrackFile (track (0));
    EXPECT_EQ (joinedFile.getFileName(), "Re-recorded 2025-03-07 21-14-05.wav");
    auto reader = readWav (joinedFile);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->bitsPerSample, 32u);
    EXPECT_TRUE (reader->usesFloatingPointData);
    // The take stopped 1 s after the part, at 13.0 s (50 ms ticks).
    EXPECT_EQ (reader->lengthInSamples, trackSeconds * 48000 + 6 * 48000);
    reader.reset();
    // The take's audio lives on in the joined file only.
    EXPECT_EQ (recordings().size(), 1);

    // The ranges skip 479520 to 480000 and 576000 to 576480, where old and new audio may fade into
    // each other.
    expectPlays (0, 479520, false, firstFrame, 7.0);      // up to 9.99 s
    expectPlays (480000, 576000, true, firstFrame, 7.0);  // 10.0 to 12.0 s
    expectPlays (576480, 960000, false, firstFrame, 7.0); // from 12.01 s

    EXPECT_EQ (session.undoManager.getUndoDescription(), "Re-record");
    ASSERT_TRUE (session.undoManager.undo());
    EXPECT_EQ (Session::getTrackFile (track (0)), oldFile);
    EXPECT_FALSE (hasEditedPieces (track (0)));
    // Nothing is left to undo after one step, which proves that the file and the pieces changed in
    // a single transaction.
    EXPECT_FALSE (session.undoManager.canUndo());
    EXPECT_TRUE (oldFile.existsAsFile());
}

// Asked for while the song plays: the song stops, goes back 3 s before the
// part, counts in and then records, and the take ends by itself after the
// part; also with device blocks longer than the engine's chunks.
TEST_F (RecordAgain, ASongThatPlaysIsCountedInAndThePartEndsByItself)
{
    addLoadedTrack();
    // One device block now lasts 50 ms.
    hardware().blockSize = 2400;
    engine.setPosition (1.0);
    engine.play();
    run (4800);
    controller->setCountInBars (1);
    const auto atStart = startPart (10.0, 12.0);
    EXPECT_EQ (engine.countInRemaining.load(), 96000);

    // One second of input cannot use up a count-in of two, so the recorder must still have no
    // start position (-1).
    EXPECT_EQ (run (48000), -1);
    EXPECT_GT (engine.countInRemaining.load(), 0);
    EXPECT_EQ (engine.recorder.getStartPosition(), -1);
    EXPECT_EQ (run (10 * 48000), Reason::partEnd);
    EXPECT_TRUE (problems.empty());
    // The first block fades the song out where it was; the count-in follows.
    expectPlays (480000, 576000, true, atStart + 2400 + 96000, 7.0);
}

TEST_F (RecordAgain, StoppingInsideThePartKeepsTheRestOld)
{
    addLoadedTrack();
    const auto firstFrame = startPart (10.0, 12.0);
    // Four seconds from 7.0 s reach 11.0 s, halfway through the part.
    EXPECT_EQ (run (4 * 48000), -1);
    controller->stopRecording (Reason::user); // at 11.0 s
    EXPECT_TRUE (problems.empty());

    expectPlays (0, 479520, false, firstFrame, 7.0);
    // Ends 10 ms before the stop, since the new audio may fade out there; from 11.0 s the old
    // audio has to be back in full.
    expectPlays (480000, 527520, true, firstFrame, 7.0);  // 10.0 to 10.99 s
    expectPlays (528000, 960000, false, firstFrame, 7.0); // from 11.0 s
}

TEST_F (RecordAgain, StoppingBeforeThePartLeavesTheTrackAsItWas)
{
    addLoadedTrack();
    startPart (10.0, 12.0);
    // Stopping this close to the start of the part counts as nothing recorded: the take's file
    // goes, no undo step is made, and the end of the attempt is still announced for t1.
    run (145440); // to 10.03 s
    controller->stopRecording (Reason::user);

    ASSERT_EQ (problems.size(), 1u);
    EXPECT_EQ (problems[0].title, "Nothing was recorded again");
    EXPECT_EQ (problems[0].message, "The recording stopped before the part to record again, so the track was left as it was.");
    EXPECT_EQ (Session::getTrackFile (track (0)), oldFile);
    EXPECT_EQ (session.tree.getNumChildren(), 1);
    EXPECT_TRUE (recordings().isEmpty());
    EXPECT_FALSE (session.undoManager.canUndo());
    EXPECT_EQ (againFinished, juce::StringArray ("t1"));
}

TEST_F (RecordAgain, AStereoTakeOverAMonoTrackIsHalfOfEachSide)
{
    addLoadedTrack (1, rate, rd::threeInputsName, 2);
    const auto firstFrame = startPart (10.0, 12.0);
    EXPECT_EQ (run (10 * 48000), Reason::partEnd);
    ASSERT_TRUE (problems.empty());

    const auto joined = readAll (Session::getTrackFile (track (0)));
    ASSERT_EQ (joined.size(), 1u);
    const std::int64_t old = trackSeconds * 48000;
    ASSERT_EQ ((std::int64_t) joined[0].size(), old + 6 * 48000);
    // The take sits behind the old audio, so its frame j is at old + j. The whole 6 s are
    // compared, including the lead-in and the tail that the track does not play.
    for (std::int64_t j = 0; j < 6 * 48000; j += 101)
    {
        const float l = exactSample (0, firstFrame + j), r = exactSample (1, firstFrame + j);
        ASSERT_EQ (joined[0][(size_t) (old + j)], 0.5f * l + 0.5f * r) << j;
    }
}

TEST_F (RecordAgain, AMonoTakeOverAStereoTrackGoesToBothSides)
{
    addLoadedTrack (2);
    const auto firstFrame = startPart (10.0, 12.0);
    EXPECT_EQ (run (10 * 48000), Reason::partEnd);
    ASSERT_TRUE (problems.empty());
    // Compares both channels with the input's first inside the part; the loop below adds the right
    // channel over the whole take.
    expectPlays (480000, 576000, true, firstFrame, 7.0);
    const auto joined = readAll (Session::getTrackFile (track (0)));
    ASSERT_EQ (joined.size(), 2u);
    for (std::int64_t j = 0; j < 6 * 48000; j += 101)
        ASSERT_EQ (joined[1][(size_t) (trackSeconds * 48000 + j)], exactSample (0, firstFrame + j)) << j;
}

TEST_F (RecordAgain, ATrackAtAnotherRateGetsTheTakeAsATrackOfItsOwn)
{
    // The take comes in at 48 kHz and one file cannot hold two rates, so the old track has to stay
    // untouched and the take keeps its own place, starting at 7.0 s.
    addLoadedTrack (1, 44100.0);
    startPart (10.0, 12.0);
    EXPECT_EQ (run (10 * 48000), Reason::partEnd);

    ASSERT_EQ (problems.size(), 1u);
    EXPECT_EQ (problems[0].title, "Recording added");
    EXPECT_EQ (problems[0].message, "The audio device changed its sample rate. The new take was added as a track of its own instead.");
    ASSERT_EQ (session.tree.getNumChildren(), 2);
    EXPECT_EQ (Session::getTrackFile (track (0)), oldFile);
    EXPECT_EQ (track (1).getProperty (ids::name).toString(), "Recording 1");
    EXPECT_NEAR ((double) track (1).getChildWithName (ids::REGION).getProperty (ids::start), 7.0, 1e-12);
    EXPECT_EQ (recordings().size(), 1);
    EXPECT_EQ (added.size(), 1);
    EXPECT_EQ (againFinished, juce::StringArray ("t1"));
}

TEST_F (RecordAgain, TooLittleSpaceForTheJoinedFileLeavesNoneBehind)
{
    addLoadedTrack();
    startPart (10.0, 12.0);
    // The joined file holds 960000 + 288000 frames of 4 bytes, 4992000 bytes. On top of the
    // 105906176 bytes that the TakeJoin cases below show to be required, that is 110898176, more
    // than the 106954752 free here.
    freeBytes = 102 * 1024 * 1024; // enough to go on recording, not for the joined file
    EXPECT_EQ (run (10 * 48000), Reason::partEnd);

    ASSERT_EQ (problems.size(), 1u);
    EXPECT_EQ (problems[0].title, "Recording added");
    EXPECT_EQ (problems[0].message, "The new audio could not be saved with the track (There is not enough free space on the disk.). "
                                    "The new take was added as a track of its own instead.");
    EXPECT_TRUE (recordings ("Re-recorded*").isEmpty());
    EXPECT_EQ (recordings().size(), 1);
    EXPECT_EQ (session.tree.getNumChildren(), 2);
}

TEST_F (RecordAgain, AGoneTrackGetsTheTakeAsATrackOfItsOwn)
{
    addLoadedTrack();
    startPart (10.0, 12.0);
    // Removed after the take has begun, so the controller has to look the track up again when it
    // stops.
    session.tree.removeAllChildren (nullptr);
    EXPECT_EQ (run (10 * 48000), Reason::partEnd);
    ASSERT_EQ (problems.size(), 1u);
    EXPECT_EQ (problems[0].message, "The track that was recorded again is gone (or its audio is not loaded). The new take was added as a track of its own instead.");
    EXPECT_EQ (session.tree.getNumChildren(), 1);
}

//==============================================================================
// A mono take of known samples, as the recorder writes it.
static juce::AudioBuffer<float> writeTake (const juce::File& file, int frames, double rate = 48000.0)
{
    juce::AudioBuffer<float> audio (1, frames);
    for (int i = 0; i < frames; ++i)
        audio.setSample (0, i, exactSample (0, i));
    writeWav (file, audio, rate, 24);
    return audio;
}

TEST (TakeJoin, RefusesWhatItCannotJoinAndWritesTheRest)
{
    testing_support::TempFolder temp;
    const auto take = temp.dir.getChildFile ("take.wav");
    const auto takeAudio = writeTake (take, 4800);
    const auto slowTake = temp.dir.getChildFile ("slow.wav");
    // The same samples under a 44.1 kHz header, so the rate is the sole difference from the good
    // take.
    writeWav (slowTake, takeAudio, 44100.0, 24);
    // A plain file used as a parent folder, which makes creating anything below it fail.
    const auto blocker = temp.dir.getChildFile ("file");
    ASSERT_TRUE (blocker.create().wasOk());
    const auto taken = temp.dir.getChildFile ("taken.wav");
    ASSERT_TRUE (taken.create().wasOk());

    const auto mono = makeClip (1, 9600, 48000.0);
    const auto three = makeClip (3, 9600, 48000.0);
    const auto plenty = [] (const juce::File&)
    { return juce::int64 (1) << 40; };
    // The joined audio takes (9600 + 4800) * 4 = 57600 bytes, so 105963776 bytes must be free.
    // This reports one less and the next exactly that, which pins the limit to the byte.
    const auto tight = [] (const juce::File&)
    { return juce::int64 (105906176 + (9600 + 4800) * 4 - 1); };
    const auto enough = [] (const juce::File&)
    { return juce::int64 (105906176 + (9600 + 4800) * 4); };
    const auto target = temp.dir.getChildFile ("joined.wav");

    const struct
    {
        const char* name;
        const AudioClip* audio;
        juce::File takeFile;
        double rate;
        juce::File out;
        std::function<juce::int64 (const juce::File&)> free;
        juce::String error;
    } cases[] = {
        { "three channels", three.get(), take, 48000.0, target, plenty, "The track's audio cannot be used." },
        { "no rate", mono.get(), take, 0.0, target, plenty, "The track's audio cannot be used." },
        { "no take", mono.get(), temp.dir.getChildFile ("none.wav"), 48000.0, target, plenty, "The recording could not be read back." },
        { "rates differ", mono.get(), slowTake, 48000.0, target, plenty, "The recording and the track are at different sample rates." },
        { "name taken", mono.get(), take, 48000.0, taken, plenty, "The file could not be made: " + taken.getFullPathName() },
        { "no folder", mono.get(), take, 48000.0, blocker.getChildFile ("j.wav"), plenty,
          "The file could not be made: " + blocker.getChildFile ("j.wav").getFullPathName() },
        { "one byte short", mono.get(), take, 48000.0, target, tight, "There is not enough free space on the disk." },
        { "a full disk", mono.get(), take, 48000.0, target, [] (const juce::File&)
          { return juce::int64 (0); },
          "There is not enough free space on the disk." },
        { "just enough", mono.get(), take, 48000.0, target, enough, "" },
    };
    // Order matters: the refused cases share one target and must leave nothing there, while the
    // one that succeeds comes last and leaves the file read below.
    for (const auto& c : cases)
    {
        EXPECT_EQ (writeJoinedFile (*c.audio, c.takeFile, c.rate, c.out, c.free), c.error) << c.name;
        // The case whose name is taken is left out, since its file existed beforehand.
        if (c.error.isNotEmpty() && c.out == target)
        {
            EXPECT_FALSE (target.exists()) << c.name;
        }
    }

    const auto joined = readAll (target);
    ASSERT_EQ (joined.size(), 1u);
    ASSERT_EQ (joined[0].size(), 14400u);
    for (int i = 0; i < 9600; ++i)
        ASSERT_EQ (joined[0][(size_t) i], oldSample (0, i));
    for (int i = 0; i < 4800; ++i)
        ASSERT_EQ (joined[0][(size_t) (9600 + i)], exactSample (0, i));
}

// The last samples reach the disk only as the file is closed; a disk that
// refuses them leaves a header that promises more than the file holds.
TEST (TakeJoin, AJoinedFileTheDiskCutShortIsRefused)
{
    testing_support::TempFolder temp;
    const auto take = temp.dir.getChildFile ("take.wav");
    // Short enough to go through the stream's buffer rather than straight to the disk.
    writeTake (take, 1000);
    const auto mono = makeClip (1, 9600, 48000.0);
    // A negative answer means the free space is unknown and does not stop the join, unlike 0,
    // which is refused as a full disk.
    const auto unknown = [] (const juce::File&)
    { return juce::int64 (-1); };

    const auto whole = temp.dir.getChildFile ("whole.wav");
    // Written first without a limit, to learn how many bytes the same join needs when it is
    // complete.
    ASSERT_EQ (writeJoinedFile (*mono, take, 48000.0, whole, unknown), "");
    const auto wholeBytes = whole.getSize();

    const auto cut = temp.dir.getChildFile ("cut.wav");
    struct rlimit oldLimit
    {
    };
    ::getrlimit (RLIMIT_FSIZE, &oldLimit);
    // By default SIGXFSZ ends the process when a write passes the limit; ignored, the write fails
    // with an error that the code under test can report.
    auto oldHandler = ::signal (SIGXFSZ, SIG_IGN);
    struct rlimit small = oldLimit;
    // Only the soft limit is lowered, so it can be raised again afterwards. 100 bytes are 25 mono
    // float frames missing at the end.
    small.rlim_cur = (rlim_t) (wholeBytes - 100);
    ::setrlimit (RLIMIT_FSIZE, &small);
    const auto error = writeJoinedFile (*mono, take, 48000.0, cut, unknown);
    ::setrlimit (RLIMIT_FSIZE, &oldLimit);
    ::signal (SIGXFSZ, oldHandler);

    // Checked once the limit, which holds for the whole process, is restored, so that the test's
    // own output is not cut short.
    EXPECT_EQ (error, "The file could not be written (is the disk full?).");
    EXPECT_FALSE (cut.exists());
}
} // namespace
