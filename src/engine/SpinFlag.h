#pragma once

#include <atomic>
#include <thread>

// A lock the audio thread can try without ever waiting. Writers on other
// threads spin a little, then yield between attempts; the audio thread makes
// one attempt and skips its work when the flag is held.
class SpinFlag
{
public:
    bool tryLock() noexcept
    {
        int expected = 0;
        return state.compare_exchange_strong (expected, 1, std::memory_order_acquire, std::memory_order_relaxed);
    }

    // Never call this on the audio thread.
    void lock() noexcept
    {
        for (int attempt = 0; attempt < 21; ++attempt)
            if (tryLock())
                return;
        while (! tryLock())
            std::this_thread::yield();
    }

    void unlock() noexcept { state.store (0, std::memory_order_release); }

    bool isHeld() const noexcept { return state.load (std::memory_order_relaxed) != 0; }

private:
    std::atomic<int> state { 0 };
};

// Holds a SpinFlag for a scope so that every way out of it releases the flag.
class ScopedSpinLock
{
public:
    explicit ScopedSpinLock (SpinFlag& f) noexcept
        : flag (f)
    {
        flag.lock();
    }
    ~ScopedSpinLock() { flag.unlock(); }
    ScopedSpinLock (const ScopedSpinLock&) = delete;
    ScopedSpinLock& operator= (const ScopedSpinLock&) = delete;

private:
    SpinFlag& flag;
};

// One attempt, for the audio thread: check ownsLock() before touching what
// the flag guards.
class ScopedSpinTryLock
{
public:
    explicit ScopedSpinTryLock (SpinFlag& f) noexcept
        : flag (f)
        , owns (f.tryLock())
    {
    }
    ~ScopedSpinTryLock()
    {
        if (owns)
            flag.unlock();
    }
    bool ownsLock() const noexcept { return owns; }
    ScopedSpinTryLock (const ScopedSpinTryLock&) = delete;
    ScopedSpinTryLock& operator= (const ScopedSpinTryLock&) = delete;

private:
    SpinFlag& flag;
    bool owns;
};
