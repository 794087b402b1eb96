#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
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
// For a call that blocks on something outside the test (reading from a child
// process, waiting for it): if the guard still lives after the given time, it
// runs its action (killing the child, say), which ends the call. fired() then
// tells the test that it was a hang.
class HangGuard
{
public:
    explicit HangGuard (std::function<void()> onHang, double seconds = hangGuardSeconds)
        : action (std::move (onHang))
        , watcher ([this, seconds]
                   {
            std::unique_lock<std::mutex> lock (mutex);
            if (! wake.wait_for (lock, std::chrono::duration<double> (seconds), [this] { return ended; }))
            {
                firedFlag = true;
                action();
            } })
    {
    }

    ~HangGuard()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            ended = true;
        }
        wake.notify_all();
        watcher.join();
    }

    bool fired() const { return firedFlag.load(); }

    HangGuard (const HangGuard&) = delete;
    HangGuard& operator= (const HangGuard&) = delete;

private:
    std::function<void()> action;
    std::mutex mutex;
    std::condition_variable wake;
    bool ended = false;
    std::atomic<bool> firedFlag { false };
    std::thread watcher; // last: starts once the rest is built
};
} // namespace testing_support
