#include "model/programs/SaverVersions.h"
#include "support/BoundedWait.h"
#include "support/RunCommand.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
juce::MemoryBlock bytesOfVersion (int generation, const juce::File& scratch)
{
    Session s;
    buildSaverVersion (s, generation);
    EXPECT_TRUE (s.saveTo (scratch).wasOk());
    juce::MemoryBlock bytes;
    scratch.loadFileAsData (bytes);
    return bytes;
}
} // namespace

// A process saving in a loop is killed at random moments; each time the
// project file must still load and be exactly one complete save.
TEST (SaveKill, FileIsAlwaysTheOldOrTheNewVersion)
{
    const testing_support::TempFolder temp { "tarvellin-savekill-" };
    const auto folder = temp.dir;
    ASSERT_TRUE (folder.isDirectory());
    // Side by side, so that both files hold the same relative paths.
    const auto target = folder.getChildFile ("project/song.tarvellin");
    const auto scratch = folder.getChildFile ("expected/song.tarvellin");
    target.getParentDirectory().createDirectory();
    scratch.getParentDirectory().createDirectory();
    const auto saver = juce::File (TV_TEST_PROGRAM_DIR).getChildFile ("tv_project_saver");
    ASSERT_TRUE (saver.existsAsFile());

    {
        Session first;
        buildSaverVersion (first, 0);
        ASSERT_TRUE (first.saveTo (target).wasOk());
    }

    std::mt19937 random (20261214);
    std::uniform_int_distribution<int> waitMicros (0, 25000);
    int lastGeneration = 0;
    int killsWithProgress = 0;
    for (int round = 0; round < 100; ++round)
    {
        const std::string program = saver.getFullPathName().toStdString();
        const std::string path = target.getFullPathName().toStdString();
        const std::string start = std::to_string (lastGeneration + 1);
        const std::string errors = folder.getChildFile ("saver-errors.txt").getFullPathName().toStdString();
        char* args[] = { const_cast<char*> (program.c_str()), const_cast<char*> (path.c_str()), const_cast<char*> (start.c_str()), nullptr };
        int ready[2];
        ASSERT_EQ (::pipe (ready), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, ready[1], 1);
        posix_spawn_file_actions_addclose (&actions, ready[0]);
        // Where a sanitizer would report, read after each round.
        posix_spawn_file_actions_addopen (&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        const int spawned = posix_spawn (&pid, program.c_str(), &actions, nullptr, args, environ);
        posix_spawn_file_actions_destroy (&actions);
        ::close (ready[1]);
        ASSERT_EQ (spawned, 0);
        char line[8] = {};
        ssize_t got = 0, saved = 6;
        {
            // A saver that never starts is killed, which ends the read.
            testing_support::HangGuard guard ([pid]
                                              { ::kill (pid, SIGKILL); });
            got = ::read (ready[0], line, 6);
            // Every other round kills only after a whole save, however slow
            // the machine: the check below is never an empty one.
            if (round % 2 == 1)
                saved = ::read (ready[0], line, 6);
        }
        // The pipe stays open until the kill: a write to a closed one would
        // end the saver between two saves, never in the middle of one.
        std::this_thread::sleep_for (std::chrono::microseconds (waitMicros (random)));
        ::kill (pid, SIGKILL);
        int status = 0;
        ASSERT_EQ (::waitpid (pid, &status, 0), pid);
        ::close (ready[0]);
        const auto report = testing_support::sanitizerReportIn (juce::File (errors).loadFileAsString());
        ASSERT_TRUE (report.isEmpty()) << "round " << round << ": " << report;
        ASSERT_EQ (got, 6) << "the saver did not start";
        ASSERT_EQ (saved, 6) << "the saver saved nothing";
        ASSERT_TRUE (WIFSIGNALED (status)) << "the saver stopped by itself in round " << round;

        Session loaded;
        const auto result = loaded.loadFrom (target);
        ASSERT_TRUE (result.wasOk()) << "round " << round << ": " << result.getErrorMessage();
        const int generation = loaded.tree["generation"].toString().getIntValue();
        ASSERT_GE (generation, lastGeneration) << "round " << round;

        juce::MemoryBlock actual;
        ASSERT_TRUE (target.loadFileAsData (actual));
        ASSERT_TRUE (actual == bytesOfVersion (generation, scratch)) << "round " << round << ": not one whole save";
        if (generation > lastGeneration)
            ++killsWithProgress;
        lastGeneration = generation;
    }
    std::printf ("%d of 100 kills came after at least one new save\n", killsWithProgress);
    // At least the rounds that waited for a save got one done before the kill.
    EXPECT_GE (killsWithProgress, 50);
}
