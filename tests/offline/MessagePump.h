#pragma once

#include <juce_events/juce_events.h>

namespace juce
{
// JUCE's own step of the Linux message loop (runDispatchLoopUntil is compiled out
// without modal loops).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace offline_signals
{
// Delivers posted messages on this (the message) thread for about the given time.
inline void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        if (!juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}
} // namespace offline_signals
