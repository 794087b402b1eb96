#pragma once

// Read by every JUCE module header before its own defaults (the compile
// definition JUCE_APP_CONFIG_HEADER names this file), in JUCE's own sources
// and in ours alike, so JUCE is still compiled once.

#ifdef __cplusplus
#include <atomic>

// jassert stays compiled in (JUCE_LOG_ASSERTIONS), but a failed one calls
// this instead of juce::logAssertion, which builds a String and writes to the
// log: an assertion that fails on the audio thread must not allocate, lock or
// print. Unset, it costs one atomic load; the program's handler writes a line
// from the stack (app/AssertionReport.h), the tests' fails the running test.
namespace tarvellin_assertions
{
using Handler = void (*) (const char* file, int line);

inline std::atomic<Handler> handler { nullptr };

inline void failed (const char* file, int line) noexcept
{
    if (const Handler h = handler.load (std::memory_order_acquire))
        h (file, line);
}
} // namespace tarvellin_assertions

#define JUCE_LOG_CURRENT_ASSERTION ::tarvellin_assertions::failed (__FILE__, __LINE__);
#endif
