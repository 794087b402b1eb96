/*
 * Wraps a thread pool that is made when a job is added and taken down by a timer once it reports
 * no jobs. A null pool means resting: queries then answer as for an empty pool, without making
 * threads. The timer runs from the pool's creation until endAll stops it.
 */
#include "platform/RestingPool.h"
#include "platform/PoolThreads.h"

RestingPool::RestingPool (int threadCount, int timeoutMs)
    : numberOfThreads (threadCount)
    , endTimeoutMs (timeoutMs)
{
}

RestingPool::~RestingPool() { endAll(); }

bool RestingPool::endAll()
{
    stopTimer();
    if (pool == nullptr)
        return true;
    if (! poolthreads::endAll (*pool, endTimeoutMs))
        return false;
    // Reached only once the threads have ended; after a failure the pool stays, so a later call
    // can try again.
    pool.reset();
    return true;
}

juce::ThreadPool& RestingPool::threads()
{
    if (pool == nullptr)
    {
        pool = std::make_unique<juce::ThreadPool> (numberOfThreads);
        startTimer (checkMs);
    }
    return *pool;
}

void RestingPool::addJob (juce::ThreadPoolJob* job, bool deleteJobWhenFinished) { threads().addJob (job, deleteJobWhenFinished); }

void RestingPool::addJob (std::function<void()> job) { threads().addJob (std::move (job)); }

bool RestingPool::removeAllJobs (bool interruptRunningJobs, int timeOutMs, juce::ThreadPool::JobSelector* selector)
{
    return pool == nullptr || pool->removeAllJobs (interruptRunningJobs, timeOutMs, selector);
}

int RestingPool::getNumJobs() const { return pool != nullptr ? pool->getNumJobs() : 0; }

bool RestingPool::isJobRunning (const juce::ThreadPoolJob* job) const { return pool != nullptr && pool->isJobRunning (job); }

bool RestingPool::waitForJobToFinish (const juce::ThreadPoolJob* job, int timeOutMs) const
{
    return pool == nullptr || pool->waitForJobToFinish (job, timeOutMs);
}

// endAll stops the timer first, so a failed attempt has to start it again for another check to
// come.
void RestingPool::timerCallback()
{
    if (pool == nullptr || pool->getNumJobs() > 0)
        return;
    // A thread that still ends its last job is waited for.
    if (! endAll())
        startTimer (checkMs);
}
