#pragma once

#include <juce_events/juce_events.h>

// The rest of a timer whose work comes and goes: it ticks at its period while
// something can change, stops after a run of quiet ticks, and the change that
// gives it work wakes it again. At rest the program then wakes for nothing.
//
// The owner keeps its own juce::Timer and, at the end of each of its ticks,
// says whether the tick had work. A tick called by hand while the timer is
// stopped starts nothing. Message thread only.
class RestingTick
{
public:
    RestingTick (juce::Timer& timer, int periodMs, int quietTicksBeforeRest) noexcept;

    // Ticks at the period from now on, the run of quiet ticks counted afresh.
    // A timer already ticking at the period keeps its rhythm.
    void wake();
    // Wakes when allowed (a view: shown), rests otherwise.
    void wakeIf (bool allowed);
    // Stops now.
    void rest();

    // The end of a tick. Work counts the quiet run afresh (and wakes a timer
    // that ticked once for something due); the last quiet tick of a run stops
    // the timer or, with dueInMs above 0, leaves one more tick after that
    // long, for something that falls due then.
    void ticked (bool hadWork, int dueInMs = 0);

    // Ticking at the period (not resting, nor waiting for something due).
    bool isAwake() const noexcept { return awake && timer.isTimerRunning(); }
    int getPeriodMs() const noexcept { return periodMs; }

private:
    juce::Timer& timer;
    const int periodMs;
    const int quietTicksBeforeRest;
    int quietTicks = 0;
    bool awake = false;

    JUCE_DECLARE_NON_COPYABLE (RestingTick)
};
