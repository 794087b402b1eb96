/*
 * Ends a pool's threads in three steps under one deadline: the pool's jobs are removed, one ending
 * job per thread is queued, and the threads that reported themselves are waited for. Removal comes
 * first because a thread still busy with an ordinary job could not take its ending job.
 */
#include "platform/PoolThreads.h"

#include <memory>
#include <mutex>
#include <vector>

namespace poolthreads
{
bool endAll (juce::ThreadPool& pool, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, timeoutMs);
    // Subtracting in 64 bits turns a passed deadline into 0; a negative wait would mean forever.
    // With 2000 ms given and 1500 used, the later waits get 500.
    const auto left = [deadline]
    { return (int) juce::jmax ((juce::int64) 0, (juce::int64) deadline - (juce::int64) juce::Time::getMillisecondCounter()); };

    if (! pool.removeAllJobs (true, timeoutMs))
        return false;

    struct Ending
    {
        std::mutex lock;
        std::vector<juce::Thread*> threads;
        juce::WaitableEvent allTold { true };
        int toldCount = 0;
        int expected = 0;
    };
    // Shared ownership, because after a timeout a queued job may still run when this function has
    // returned.
    auto ending = std::make_shared<Ending>();
    ending->expected = pool.getNumThreads();
    if (ending->expected <= 0)
        return true;

    // A thread that has run this job leaves its loop before it looks for
    // another one, so each of these reaches a different thread.
    for (int i = 0; i < ending->expected; ++i)
        pool.addJob ([ending]
                     {
                         auto* self = juce::Thread::getCurrentThread();
                         if (self != nullptr)
                             self->signalThreadShouldExit();
                         std::lock_guard<std::mutex> hold (ending->lock);
                         ending->threads.push_back (self);
                         if (++ending->toldCount == ending->expected)
                             ending->allTold.signal(); });

    if (! ending->allTold.wait (left()))
        return false;
    std::vector<juce::Thread*> threads;
    {
        std::lock_guard<std::mutex> hold (ending->lock);
        threads = ending->threads;
    }
    for (auto* t : threads)
        if (t != nullptr && ! t->waitForThreadToExit (left()))
            return false;
    return true;
}
} // namespace poolthreads
