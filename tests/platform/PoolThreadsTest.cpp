#include "platform/PoolThreads.h"
#include "support/StoppableJob.h"

#include <gtest/gtest.h>

#include <atomic>

// A pool's threads end on request, running jobs first: nothing is left for
// the pool's destructor to kill.
TEST (PoolThreads, RunningJobsStopAndEveryThreadEnds)
{
    juce::ThreadPool pool (3);
    std::atomic<bool> started { false }, stopped { false };
    pool.addJob (testing_support::jobUntilAskedToStop (started, stopped));
    while (! started)
        juce::Thread::yield();

    ASSERT_TRUE (poolthreads::endAll (pool, 60000));
    EXPECT_TRUE (stopped);
    EXPECT_EQ (pool.getNumJobs(), 0);

    // No thread is left to take a new job.
    std::atomic<bool> ran { false };
    pool.addJob ([&ran]
                 { ran = true; });
    juce::Thread::sleep (50);
    EXPECT_FALSE (ran);
    EXPECT_EQ (pool.getNumJobs(), 1);
    pool.removeAllJobs (true, 0);
}
