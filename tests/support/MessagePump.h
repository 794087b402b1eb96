#pragma once

#include "BoundedWait.h" // beside this file: the programs that tests start have no include path

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace juce
{
// JUCE's own step of the Linux message loop (runDispatchLoopUntil is compiled out
// without modal loops).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

// Header only: the programs that tests start use it too, without the support library.
namespace testing_support
{
// Delivers posted messages on this (the message) thread for about the given time.
inline void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

// Delivers posted messages until done() or the time is up (by default the
// hang guard, far beyond what a loaded machine needs: it never decides a pass).
inline void pumpMessagesUntil (const std::function<bool()>& done, int timeoutMs = (int) (hangGuardSeconds * 1000.0))
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done() && juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

// Delivers the messages already waiting, then returns.
inline void pumpPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

// For checks that something did NOT happen: delivers every message posted so
// far, and what those post in turn, for a few turns of the message loop. Each
// turn posts a marker and waits for it, so the wait ends on an event, not
// after a time that a busy machine might not be given.
inline void settleMessages (int turns = 3)
{
    for (int turn = 0; turn < turns; ++turn)
    {
        auto reached = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([reached]
                                         { *reached = true; });
        pumpMessagesUntil ([reached]
                           { return *reached; });
        pumpPendingMessages();
    }
}
} // namespace testing_support
