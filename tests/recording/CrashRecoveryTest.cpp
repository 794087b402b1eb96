#include "RecordingFixture.h"

#include "model/SafetyCopyStore.h"
#include "recording/TakeRecovery.h"
#include "support/RunCommand.h"

#include <random>

namespace
{
using namespace recordingtest;

struct Killed
{
    std::int64_t announced = 0; // the most frames the take can have been fed
    bool killed = false;
    juce::String sanitizerReport; // in what it wrote before it ended
};

// Starts a take in a child process and kills it once it has announced
// `target` frames; what it announced by then, the pipe read to its end.
Killed killTakeAt (const juce::File& folder, int seed, double playhead, std::int64_t target)
{
    const auto program = juce::File (TV_TEST_PROGRAM_DIR).getChildFile ("tv_take_to_kill");
    juce::ChildProcess child;
    Killed k;
    if (! child.start (juce::StringArray { program.getFullPathName(), folder.getFullPathName(), juce::String (seed), juce::String (playhead) },
                       juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return k;
    std::string pending, all;
    char buffer[4096];
    for (int got; (got = child.readProcessOutput (buffer, sizeof buffer)) > 0;)
    {
        pending.append (buffer, (size_t) got);
        all.append (buffer, (size_t) got);
        for (size_t end; (end = pending.find ('\n')) != std::string::npos; pending.erase (0, end + 1))
            if (pending.compare (0, 5, "upto ") == 0)
                k.announced = std::max<std::int64_t> (k.announced, std::stoll (pending.substr (5, end - 5)));
        if (! k.killed && k.announced >= target)
            k.killed = child.kill();
    }
    child.waitForProcessToFinish (60000);
    k.sanitizerReport = testing_support::sanitizerReportIn (juce::String::fromUTF8 (all.data(), (int) all.size()));
    return k;
}
} // namespace

// 100 takes, each killed at a seeded random moment of its first
// second: recovering the safety copy brings each back as a track where it
// was recorded, holding all but at most 0.1 s of the input fed before the kill.
TEST (CrashRecovery, EveryTakeKilledMidwayComesBackAsItsTrack)
{
    std::mt19937 rng (20261215);
    for (int n = 0; n < 100; ++n)
    {
        testing_support::TempFolder temp;
        const int seed = n + 1;
        const double playhead = (double) (rng() % 5) * 0.5;
        const auto target = (std::int64_t) (480 + rng() % 48000);
        SCOPED_TRACE ("take " + std::to_string (n) + ", killed after " + std::to_string (target) + " frames");

        const auto k = killTakeAt (temp.dir, seed, playhead, target);
        ASSERT_TRUE (k.sanitizerReport.isEmpty()) << k.sanitizerReport;
        ASSERT_TRUE (k.killed);

        Session session;
        SafetyCopyStore store (session, temp.dir.getChildFile ("Safety copies"));
        const auto orphans = store.findOrphaned();
        ASSERT_EQ (orphans.size(), 1u);
        ASSERT_TRUE (session.loadFrom (orphans[0].file, Session::LoadMode::recovery).wasOk());
        EXPECT_EQ (session.file, temp.dir.getChildFile ("song.tarvellin"));
        const auto id = takerecovery::recoverTake (orphans[0].file, session);
        ASSERT_TRUE (id.isNotEmpty());

        const auto track = session.findTrack (id);
        EXPECT_EQ (track.getProperty (ids::name).toString(), "Recording 1");
        const auto region = track.getChildWithName (ids::REGION);
        EXPECT_DOUBLE_EQ ((double) region.getProperty (ids::start), playhead);
        EXPECT_DOUBLE_EQ ((double) region.getProperty (ids::offset), 0.0);
        const auto length = (std::int64_t) std::llround ((double) region.getProperty (ids::length) * rate);
        EXPECT_GE (length, k.announced - 4800);
        EXPECT_LE (length, k.announced);

        const auto audio = readAll (Session::getTrackFile (track));
        ASSERT_EQ (audio.size(), 1u);
        ASSERT_GE ((std::int64_t) audio[0].size(), length);
        for (std::int64_t i = 0; i < length; ++i)
            ASSERT_EQ (audio[0][(size_t) i], exactSample (0, i, seed)) << "frame " << i;

        const auto copyName = orphans[0].file.getFileNameWithoutExtension();
        SafetyCopyStore::lockFileOf (copyName.fromFirstOccurrenceOf (SafetyCopyStore::filePrefix, false, false)).deleteFile();
    }
}

// While a take runs the copy holds it even for a clean session, and loses
// it when the take is over.
TEST (CrashRecovery, TheSafetyCopyKnowsTheRunningTake)
{
    testing_support::TempFolder temp;
    Session session;
    SafetyCopyStore store (session, temp.dir.getChildFile ("copies"));
    takerecovery::Description d;
    d.file = temp.dir.getChildFile ("take.wav").getFullPathName();
    d.sampleRate = 48000.0;
    d.startSample = 96000;
    d.correctionMs = 2.5;
    d.recordedWith = "Mic -> Speakers";

    store.keepTake (takerecovery::toTree (d));
    ASSERT_TRUE (store.finishCopy (true)); // written on the worker
    ASSERT_TRUE (store.file.existsAsFile());
    store.update (1.0e12); // a clean session keeps the copy while the take runs
    ASSERT_TRUE (store.file.existsAsFile());
    takerecovery::Description read;
    ASSERT_TRUE (takerecovery::readFromCopy (store.file, read));
    EXPECT_EQ (read.file, d.file);
    EXPECT_EQ (read.startSample, 96000);
    EXPECT_EQ (read.correctionMs, 2.5);
    EXPECT_EQ (read.recordedWith, d.recordedWith);
    // No audio file: nothing to bring back.
    EXPECT_EQ (takerecovery::recoverTake (store.file, session), juce::String());

    store.keepTake ({});
    EXPECT_FALSE (store.file.existsAsFile());
}

// A damaged copy whose take has numbers no take can have brings nothing back.
TEST (CrashRecovery, ATakeWithImpossibleNumbersIsNotRead)
{
    testing_support::TempFolder temp;
    const juce::Identifier names[] = { "rate", "rate", "rate", "correctionMs", "correctionMs", "startSample", "latency", "outputDelay" };
    const char* values[] = { "0", "nan", "1e300", "4000.5", "-inf", "9000000000000000000", "-9000000000000000000", "300000000000000" };
    for (size_t i = 0; i <= std::size (values); ++i)
    {
        takerecovery::Description d;
        d.file = temp.dir.getChildFile ("take.wav").getFullPathName();
        d.sampleRate = 48000.0;
        d.correctionMs = -4000.0;
        auto take = takerecovery::toTree (d);
        if (i < std::size (values))
            take.setProperty (names[i], values[i], nullptr);
        juce::ValueTree copy ("SESSION");
        copy.appendChild (take, nullptr);
        const auto file = temp.dir.getChildFile ("copy.tarvellin");
        ASSERT_TRUE (file.replaceWithText (copy.toXmlString()));
        takerecovery::Description read;
        EXPECT_EQ (takerecovery::readFromCopy (file, read), i == std::size (values)) << (i < std::size (values) ? values[i] : "none");
    }
}
