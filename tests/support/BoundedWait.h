#pragma once

#include <chrono>
#include <thread>

// Header only: the programs that tests start use it too.
namespace testing_support
{
// How long a test waits for something that should come at once. Far longer
// than any loaded machine needs, so it never decides a pass: it only turns a
// hang into a failure that says what never came.
constexpr double hangGuardSeconds = 60.0;

// Calls step() until done() holds or the guard time has passed; returns
// whether done() held.
template <typename Done, typename Step>
bool waitUntilStepping (Done&& done, Step&& step, double seconds = hangGuardSeconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > end)
            return done();
        step();
    }
    return true;
}

// The same, giving the processor away between looks.
template <typename Done>
bool waitUntil (Done&& done, double seconds = hangGuardSeconds)
{
    return waitUntilStepping (
        done, []
        { std::this_thread::yield(); },
        seconds);
}
} // namespace testing_support
