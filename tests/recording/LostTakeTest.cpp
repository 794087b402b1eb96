#include "RecordingFixture.h"

#include "platform/AudioFormats.h"
#include "support/FullDisk.h"

#include <thread>

namespace
{
using namespace recordingtest;
using Reason = RecordController::StopReason;

class LostTake : public RecordingFixture
{
public:
    LostTake() { singInto(); }

    // Every frame of the take's file is what came in from firstFrame on.
    void expectHolds (const juce::File& file, std::int64_t firstFrame, std::int64_t frames)
    {
        const auto audio = readAll (file);
        ASSERT_EQ (audio.size(), 1u);
        ASSERT_EQ ((std::int64_t) audio[0].size(), frames);
        for (std::int64_t i = 0; i < frames; ++i)
            ASSERT_EQ (audio[0][(size_t) i], exactSample (0, firstFrame + i)) << "frame " << i;
    }

    // As run, but each tick waits for the take's writer to catch up (or to
    // fail), as it does when the input comes in real time.
    int runPaced (std::int64_t frames)
    {
        for (std::int64_t fed = framesPerTick; fed <= frames; fed += framesPerTick)
        {
            pump (framesPerTick);
            clockNow += 50;
            while (engine.recorder.getFramesOnDisk() < fed - framesPerTick && ! engine.recorder.hasFailed())
                std::this_thread::yield();
            if (const int reason = watchdog->tick(); reason >= 0)
                return reason;
        }
        return -1;
    }

    juce::String allMessages() const
    {
        juce::String text;
        for (const auto& p : problems)
            text << p.title << "\n"
                 << p.message << "\n";
        return text;
    }
};
} // namespace

// The folder of the takes deleted 1 s into a take: the watchdog sees it at
// its next tick, the take stops, and the file is written again from what is
// still open, or the box says plainly that the take is lost.
TEST_F (LostTake, AFolderDeletedWhileRecordingIsSeenAndTheTakeKept)
{
    const struct
    {
        const char* name;
        bool blockTheFolder; // a plain file where the folder was: nothing can be made there
    } cases[] = { { "the folder made again", false }, { "the folder cannot be made", true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        problems.clear();
        session.tree.removeAllChildren (nullptr);
        const auto folder = temp.dir.getChildFile ("Recordings");
        folder.deleteRecursively();

        const auto firstFrame = hardware().frames;
        controller->beginTake();
        ASSERT_TRUE (controller->isRecording());
        EXPECT_EQ (run (48000), -1);
        const auto file = RecordControllerTestAccess::takeFile (*controller);
        ASSERT_TRUE (folder.deleteRecursively());
        if (c.blockTheFolder)
        {
            ASSERT_TRUE (folder.replaceWithText ("in the way"));
        }
        EXPECT_EQ (run (48000), Reason::fileLost);
        EXPECT_FALSE (controller->isRecording());
        ASSERT_EQ (problems.size(), 1u);
        EXPECT_FALSE (allMessages().contains ("The file was kept here")) << allMessages();
        EXPECT_TRUE (problems[0].message.startsWith ("The file of the recording (or its folder) was deleted while recording, so the recording stopped there.")) << allMessages();

        if (c.blockTheFolder)
        {
            EXPECT_EQ (session.tree.getNumChildren(), 0);
            EXPECT_EQ (problems[0].title, "The recording was lost");
            EXPECT_TRUE (problems[0].message.endsWith ("so this take is lost:\n" + file.getFullPathName())) << allMessages();
            folder.deleteFile();
            continue;
        }
        EXPECT_EQ (problems[0].title, "Recording added");
        EXPECT_TRUE (problems[0].message.contains ("The recording was saved again in its place")) << allMessages();
        ASSERT_EQ (session.tree.getNumChildren(), 1);
        EXPECT_EQ (Session::getTrackFile (track (0)), file);
        expectHolds (file, firstFrame, 48000 + framesPerTick);
    }
}

// The disk fills mid-take: the take stops at the next tick, its header
// counts exactly the frames the file holds, the track is what was kept and
// the box says the disk filled. A small tmpfs when this process may mount
// one, else a file-size limit, which the kernel enforces the same way.
TEST_F (LostTake, ADiskThatFillsMidTakeKeepsAFileThatMatchesItsHeader)
{
    const auto folder = temp.dir.getChildFile ("Recordings");
    ASSERT_TRUE (folder.createDirectory().wasOk());
    constexpr juce::int64 room = 400 * 1024; // about 2.8 s of mono 24-bit at 48 kHz
    testing_support::FullDisk disk (folder, room);
    RecordProperty ("full disk", disk.mounted() ? "tmpfs" : "file-size limit");
    ASSERT_TRUE (disk.limitFileSize (room));

    const auto firstFrame = hardware().frames;
    controller->beginTake();
    ASSERT_TRUE (controller->isRecording());
    const auto file = RecordControllerTestAccess::takeFile (*controller);
    EXPECT_EQ (runPaced (10 * 48000), Reason::writeFailed);
    disk.liftFileSizeLimit();

    ASSERT_EQ (problems.size(), 1u);
    EXPECT_EQ (problems[0].title, "Recording added");
    EXPECT_EQ (problems[0].message, "The disk is full, so the recording stopped there. Everything recorded until then was kept.");

    // The header counts what the file holds, and all of it is the input.
    auto reader = readWav (file);
    ASSERT_NE (reader, nullptr);
    const auto held = reader->lengthInSamples;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> plain (wav.createReaderFor (file.createInputStream().release(), true));
    ASSERT_NE (plain, nullptr);
    EXPECT_EQ (plain->lengthInSamples, held);
    EXPECT_GT (held, 48000);
    EXPECT_LE (file.getSize(), room);
    juce::MemoryBlock header;
    ASSERT_TRUE (file.loadFileAsData (header));
    EXPECT_EQ (audioformats::findWavMend (header.getData(), 4096, file.getSize()).dataStart + held * 3, file.getSize());
    reader.reset();
    plain.reset();
    expectHolds (file, firstFrame, held);
    ASSERT_EQ (session.tree.getNumChildren(), 1);
    EXPECT_NEAR ((double) track (0).getChildWithName (ids::REGION).getProperty (ids::length), (double) held / rate, 1e-9);
}
