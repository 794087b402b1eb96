/*
 * Checks the handover of settings from a thread that stores them to a reader that polls with
 * tryTake. A fresh slot counts as changed, so the tests about later writes first take the defaults
 * out of the way. Each pending change can be taken once and delivers the newest store. While the
 * slot's flag is held, a take fails at once and leaves the caller's struct as it was. The last
 * test covers the scoped try-lock alone.
 */
#include "engine/SettingsSlot.h"
#include "dsp/EffectSettings.h"
#include "support/AllocTrap.h"

#include <gtest/gtest.h>

#include <thread>

TEST (SettingsSlot, FreshSlotInstallsItsDefaultsOnce)
{
    CompressorSettings defaults;
    defaults.ratio = 6.0f;
    SettingsSlot<CompressorSettings> slot (defaults);

    CompressorSettings live;
    ASSERT_TRUE (slot.tryTake (live));
    EXPECT_EQ (live.ratio, 6.0f);
    EXPECT_FALSE (slot.tryTake (live));
}

TEST (SettingsSlot, TwoWritesBeforeAChunkDeliverOnlyTheSecond)
{
    SettingsSlot<GateSettings> slot;
    GateSettings live;
    // Uses up the initial change, so a take below can succeed only because of a store.
    slot.tryTake (live);

    GateSettings a, b;
    a.threshold = -30.0f;
    b.threshold = -20.0f;
    slot.store (a);
    slot.store (b);

    ASSERT_TRUE (slot.tryTake (live));
    EXPECT_EQ (live.threshold, -20.0f);
    EXPECT_FALSE (slot.tryTake (live));
}

TEST (SettingsSlot, HeldFlagKeepsOldSettingsUntilALaterChunk)
{
    SettingsSlot<LimiterSettings> slot;
    LimiterSettings live;
    slot.tryTake (live);

    LimiterSettings next;
    next.ceiling = -3.0f;
    slot.store (next);

    ASSERT_TRUE (slot.flag().tryLock()); // a writer is in the middle of a copy
    {
        testing_support::ScopedAllocTrap trap;
        EXPECT_FALSE (slot.tryTake (live));
        EXPECT_EQ (trap.allocations(), 0u);
    }
    // -1.0 is the default ceiling taken at the start: the failed take wrote nothing and left the
    // change pending.
    EXPECT_EQ (live.ceiling, -1.0f);
    EXPECT_TRUE (slot.hasChange());
    slot.flag().unlock();

    ASSERT_TRUE (slot.tryTake (live));
    EXPECT_EQ (live.ceiling, -3.0f);
}

TEST (SettingsSlot, ReaderNeverSeesAHalfWrittenStruct)
{
    // Every field of a written struct carries the same value; a torn copy
    // would mix two of them.
    SettingsSlot<EqSettings> slot;
    EqSettings live;
    slot.tryTake (live); // the defaults
    std::atomic<bool> done { false };
    std::thread writer ([&]
                        {
        for (int i = 0; i < 20000; ++i)
        {
            EqSettings s;
            for (auto& b : s.bands)
                b.freq = b.gain = b.q = b.threshold = (float) i;
            slot.store (s);
        }
        done = true; });

    int taken = 0;
    bool torn = false;
    // done is set after the last store and is read before hasChange, so the loop cannot end with
    // the final value, 19999, still untaken.
    while (! done.load() || slot.hasChange())
    {
        if (slot.tryTake (live))
        {
            ++taken;
            const float v = live.bands[0].freq;
            for (const auto& b : live.bands)
                torn = torn || b.freq != v || b.gain != v || b.q != v;
        }
    }
    writer.join();
    EXPECT_FALSE (torn);
    // Scheduling decides how many of the 20000 writes are seen, so the count has only a lower
    // bound.
    EXPECT_GT (taken, 0);
    EXPECT_EQ (live.bands[4].threshold, 19999.0f);
}

TEST (SpinFlag, ScopedTryLockReleasesOnEveryExit)
{
    SpinFlag flag;
    auto work = [&] (bool leaveEarly)
    {
        ScopedSpinTryLock hold (flag);
        if (! hold.ownsLock() || leaveEarly)
            return false;
        return true;
    };
    EXPECT_FALSE (work (true));
    EXPECT_FALSE (flag.isHeld());
    EXPECT_TRUE (work (false));
    EXPECT_FALSE (flag.isHeld());

    flag.lock();
    EXPECT_FALSE (work (false)); // busy: the one attempt fails, nothing waits
    // The scoped object that failed to get the flag must not release it, or it would free another
    // holder's lock.
    EXPECT_TRUE (flag.isHeld());
    flag.unlock();
}
