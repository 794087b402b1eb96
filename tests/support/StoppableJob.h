#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

namespace testing_support
{
// A pool job that runs until its pool asks it to stop, saying when it began
// and when it stopped.
inline std::function<juce::ThreadPoolJob::JobStatus()> jobUntilAskedToStop (std::atomic<bool>& started,
                                                                            std::atomic<bool>& stopped)
{
    return [&started, &stopped]
    {
        started = true;
        while (! juce::ThreadPoolJob::getCurrentThreadPoolJob()->shouldExit())
            juce::Thread::yield();
        stopped = true;
        return juce::ThreadPoolJob::jobHasFinished;
    };
}
} // namespace testing_support
