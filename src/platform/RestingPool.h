#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

// A thread pool whose threads exist only while it has work. The framework's
// idle pool threads look for work twice a second for as long as they live,
// which keeps a program that does nothing awake; this one makes its threads
// with the first job and ends them once no job is left (checked once a
// second on the message thread, only while they exist).
//
// Jobs are added, and the pool checked and ended, on the message thread only,
// so no job can arrive while the threads end.
class RestingPool : private juce::Timer
{
public:
    RestingPool (int numberOfThreads, int endTimeoutMs);
    ~RestingPool() override;

    // Asks the running jobs to stop, drops the waiting ones and ends the
    // threads (poolthreads::endAll); false when something still ran after the
    // time given at construction. An owner whose jobs use it calls this first.
    bool endAll();

    void addJob (juce::ThreadPoolJob* job, bool deleteJobWhenFinished);
    void addJob (std::function<void()> job);
    bool removeAllJobs (bool interruptRunningJobs, int timeOutMs, juce::ThreadPool::JobSelector* selector = nullptr);
    int getNumJobs() const;
    bool isJobRunning (const juce::ThreadPoolJob* job) const;
    bool waitForJobToFinish (const juce::ThreadPoolJob* job, int timeOutMs) const;

    // Whether the threads exist now.
    bool hasThreads() const noexcept { return pool != nullptr; }

    // The threads end this long after the last job was seen done at most.
    static constexpr int checkMs = 1000;

private:
    juce::ThreadPool& threads();
    void timerCallback() override;

    const int numberOfThreads, endTimeoutMs;
    std::unique_ptr<juce::ThreadPool> pool;

    JUCE_DECLARE_NON_COPYABLE (RestingPool)
};
