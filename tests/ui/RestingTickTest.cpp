#include "ui/RestingTick.h"

#include "support/MessagePump.h"

#include <gtest/gtest.h>

namespace
{
// A timer whose ticks are said to have work or not; the test calls them by
// hand, or lets the message loop deliver them.
struct Owner : juce::Timer
{
    Owner (int periodMs, int quietBeforeRest)
        : rest (*this, periodMs, quietBeforeRest)
    {
    }
    ~Owner() override { stopTimer(); }

    void timerCallback() override
    {
        ++ticks;
        rest.ticked (work, dueInMs);
    }

    RestingTick rest;
    bool work = false;
    int dueInMs = 0;
    int ticks = 0;
};
} // namespace

TEST (RestingTick, RestsAfterTheQuietRunAndWorkCountsItAfresh)
{
    Owner o (33, 3);
    EXPECT_FALSE (o.isTimerRunning());
    o.rest.wake();
    EXPECT_TRUE (o.rest.isAwake());
    EXPECT_EQ (o.getTimerInterval(), 33);

    o.timerCallback();
    o.timerCallback();
    EXPECT_TRUE (o.rest.isAwake()) << "two of three quiet ticks";
    o.work = true;
    o.timerCallback();
    o.work = false;
    o.timerCallback();
    o.timerCallback();
    EXPECT_TRUE (o.rest.isAwake()) << "the tick with work began the run again";
    o.timerCallback();
    EXPECT_FALSE (o.isTimerRunning()) << "the third quiet tick in a row";

    // A wake counts afresh too.
    o.rest.wake();
    o.timerCallback();
    o.timerCallback();
    o.rest.wake();
    o.timerCallback();
    o.timerCallback();
    EXPECT_TRUE (o.rest.isAwake());
    o.timerCallback();
    EXPECT_FALSE (o.isTimerRunning());
}

TEST (RestingTick, ATickByHandOrAHiddenOwnerStartsNothing)
{
    Owner o (33, 1);
    o.work = true;
    o.timerCallback();
    EXPECT_FALSE (o.isTimerRunning()) << "work seen by a tick called by hand";
    o.dueInMs = 1000;
    o.work = false;
    o.timerCallback();
    EXPECT_FALSE (o.isTimerRunning()) << "something due, seen by a tick called by hand";

    o.rest.wakeIf (false);
    EXPECT_FALSE (o.isTimerRunning());
    o.rest.wakeIf (true);
    EXPECT_TRUE (o.rest.isAwake());
    o.rest.wakeIf (false);
    EXPECT_FALSE (o.isTimerRunning()) << "hidden: rests at once";

    // Stopped by its owner behind its back, a wake starts it again.
    o.rest.wake();
    o.stopTimer();
    EXPECT_FALSE (o.rest.isAwake());
    o.rest.wake();
    EXPECT_TRUE (o.rest.isAwake());
}

TEST (RestingTick, SomethingDueLeavesOneTickThenWorkWakesIt)
{
    Owner o (50, 2);
    o.rest.wake();
    o.dueInMs = 2000;
    o.timerCallback();
    EXPECT_TRUE (o.rest.isAwake());
    o.timerCallback();
    EXPECT_TRUE (o.isTimerRunning());
    EXPECT_FALSE (o.rest.isAwake());
    EXPECT_EQ (o.getTimerInterval(), 2000) << "resting until it falls due";

    // The due tick, still quiet, with the next thing due later: one more.
    o.dueInMs = 60000;
    o.timerCallback();
    EXPECT_EQ (o.getTimerInterval(), 60000);
    EXPECT_FALSE (o.rest.isAwake());

    // Nothing due any more: it stops at the first quiet tick, no run.
    o.dueInMs = 0;
    o.timerCallback();
    EXPECT_FALSE (o.isTimerRunning());

    // A due tick that finds work ticks at the period again.
    o.rest.wake();
    o.dueInMs = 2000;
    o.timerCallback();
    o.timerCallback();
    ASSERT_EQ (o.getTimerInterval(), 2000);
    o.work = true;
    o.timerCallback();
    EXPECT_TRUE (o.rest.isAwake());
    EXPECT_EQ (o.getTimerInterval(), 50);

    // So does a wake while it waits for something due.
    o.work = false;
    o.timerCallback();
    o.timerCallback();
    ASSERT_EQ (o.getTimerInterval(), 2000);
    o.rest.wake();
    EXPECT_EQ (o.getTimerInterval(), 50);
    EXPECT_TRUE (o.rest.isAwake());
}

// Wakes on every turn of the message loop (a mouse moving all the time) do
// not put the tick off: it still comes.
TEST (RestingTick, WakesOneAfterAnotherKeepTheRhythm)
{
    Owner o (20, 1000);
    o.work = true;
    o.rest.wake();
    testing_support::pumpMessagesUntil ([&]
                                        {
                                            o.rest.wake();
                                            return o.ticks >= 3; });
    EXPECT_GE (o.ticks, 3);
}

// Every kind of change of the tree wakes, the tree's own and its children's;
// once the waker has ended, none does.
TEST (RestingTick, WakeOnChangeHearsEveryChangeOfTheTree)
{
    juce::ValueTree tree ("SONG"), other ("SONG");
    juce::ValueTree a ("TRACK"), b ("TRACK");
    tree.appendChild (a, nullptr);
    int wakes = 0;
    {
        WakeOnChange waker (tree, [&wakes]
                            { ++wakes; });
        struct Case
        {
            const char* what;
            std::function<void()> change;
        };
        const Case cases[] = {
            { "a property", [&]
              { tree.setProperty ("gain", 1.0, nullptr); } },
            { "a child's property", [&]
              { a.setProperty ("name", "Lead", nullptr); } },
            { "a child added", [&]
              { tree.appendChild (b, nullptr); } },
            { "children moved", [&]
              { tree.moveChild (0, 1, nullptr); } },
            { "a child removed", [&]
              { tree.removeChild (b, nullptr); } },
            { "the tree redirected", [&]
              { tree = other; } },
        };
        for (const auto& c : cases)
        {
            const int before = wakes;
            c.change();
            EXPECT_GT (wakes, before) << c.what;
        }
    }
    const int before = wakes;
    tree.setProperty ("gain", 2.0, nullptr);
    EXPECT_EQ (wakes, before) << "ended";
}
