#pragma once

#include <juce_core/juce_core.h>

namespace poolthreads
{
// Ends a pool's threads before the pool is destroyed. JUCE's pool gives each
// idle thread 500 ms to notice that it should end while that thread sleeps up
// to 500 ms between looks, and then kills it, which ends the whole program:
// on a busy machine that happens. Here the running jobs are asked to stop,
// then each thread is told to end from inside a job of its own, which it
// sees at once, and is waited for. False when something was still running
// after timeoutMs (the pool's own destructor then does what it does).
bool endAll (juce::ThreadPool& pool, int timeoutMs);
} // namespace poolthreads
