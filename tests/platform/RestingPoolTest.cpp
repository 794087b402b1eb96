#include "platform/RestingPool.h"
#include "support/MessagePump.h"
#include "support/StoppableJob.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
// The threads of this process the framework's pools run ("Pool").
int poolThreadsNow()
{
    int count = 0;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        count += task.getChildFile ("comm").loadFileAsString().trim() == "Pool" ? 1 : 0;
    return count;
}
} // namespace

// No thread while there is no work: the threads come with a job and end once
// the jobs are done, and come again with the next one.
TEST (RestingPool, ThreadsLiveOnlyWhileThereIsWork)
{
    const int before = poolThreadsNow();
    RestingPool pool (2, 60000);
    EXPECT_FALSE (pool.hasThreads());
    EXPECT_EQ (pool.getNumJobs(), 0);
    EXPECT_TRUE (pool.removeAllJobs (true, 0));

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        std::atomic<int> ran { 0 };
        std::atomic<bool> release { false };
        for (int i = 0; i < 5; ++i)
            pool.addJob ([&ran, &release]
                         {
                             while (! release)
                                 juce::Thread::sleep (1);
                             ++ran; });
        EXPECT_TRUE (pool.hasThreads());
        // Each thread names itself once it runs.
        testing_support::pumpMessagesUntil ([&]
                                            { return poolThreadsNow() == before + 2; });
        EXPECT_EQ (poolThreadsNow(), before + 2);
        // Checks pass while the jobs wait.
        const auto until = juce::Time::getMillisecondCounter() + 2 * RestingPool::checkMs;
        testing_support::pumpMessagesUntil ([&]
                                            { return juce::Time::getMillisecondCounter() > until; });
        EXPECT_TRUE (pool.hasThreads());
        release = true;
        testing_support::pumpMessagesUntil ([&]
                                            { return ! pool.hasThreads(); });
        EXPECT_EQ (ran, 5);
        EXPECT_FALSE (pool.hasThreads());
        // The framework's threads are detached: one that has ended its work
        // is still listed until the system has finished it, which on a busy
        // machine can take a while.
        bool gone = false;
        testing_support::pumpMessagesUntil ([&]
                                            { return gone = poolThreadsNow() == before; });
        EXPECT_TRUE (gone);
    }
}

// A running job keeps the threads; when the owner ends the pool it is asked
// to stop and waited for, and the waiting jobs never run.
TEST (RestingPool, EndingStopsTheRunningJobAndDropsTheWaiting)
{
    RestingPool pool (1, 60000);
    std::atomic<bool> started { false }, stopped { false }, waitingRan { false };
    pool.addJob (testing_support::jobUntilAskedToStop (started, stopped));
    pool.addJob ([&waitingRan]
                 { waitingRan = true; });
    while (! started)
        juce::Thread::yield();

    // Several checks pass while the job runs.
    const auto until = juce::Time::getMillisecondCounter() + 3 * RestingPool::checkMs;
    testing_support::pumpMessagesUntil ([&]
                                        { return juce::Time::getMillisecondCounter() > until; });
    EXPECT_TRUE (pool.hasThreads());
    EXPECT_FALSE (stopped);

    ASSERT_TRUE (pool.endAll());
    EXPECT_TRUE (stopped);
    EXPECT_FALSE (waitingRan);
    EXPECT_FALSE (pool.hasThreads());
    EXPECT_EQ (pool.getNumJobs(), 0);
}
