#pragma once

#include "engine/SpinFlag.h"

#include <atomic>

// Hands a settings struct from the message (or render) thread to the audio
// thread. The writer copies the whole struct in under the flag; the reader
// copies it out with a single try per chunk, so it never waits and never sees
// a half-written struct. Writes between two chunks collapse into the last.
template <typename Settings>
class SettingsSlot
{
public:
    // A new slot counts as changed, so the first chunk installs the defaults.
    explicit SettingsSlot (const Settings& defaults = Settings {})
        : staged (defaults)
    {
    }

    void store (const Settings& settings) noexcept
    {
        ScopedSpinLock hold (lock);
        staged = settings;
        // Written and cleared only under the flag, so no update is lost.
        changed.store (true, std::memory_order_relaxed);
    }

    // Audio thread: false when nothing new is waiting or a writer holds the
    // flag (then the change stays pending for a later chunk).
    bool tryTake (Settings& out) noexcept
    {
        if (! changed.load (std::memory_order_relaxed))
            return false;
        ScopedSpinTryLock hold (lock);
        if (! hold.ownsLock())
            return false;
        out = staged;
        changed.store (false, std::memory_order_relaxed);
        return true;
    }

    bool hasChange() const noexcept { return changed.load (std::memory_order_relaxed); }

    // Lets tests hold the flag as a writer would.
    SpinFlag& flag() noexcept { return lock; }

private:
    SpinFlag lock;
    Settings staged;
    std::atomic<bool> changed { true };
};
