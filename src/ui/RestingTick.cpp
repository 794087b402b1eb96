#include "ui/RestingTick.h"

#include <algorithm>
#include <utility>

RestingTick::RestingTick (juce::Timer& t, int period, int quietBeforeRest) noexcept
    : timer (t)
    , periodMs (std::max (period, 1))
    , quietTicksBeforeRest (std::max (quietBeforeRest, 1))
{
}

void RestingTick::wake()
{
    quietTicks = 0;
    // Started again only when needed: a wake on every mouse move must not
    // put the next tick off again and again.
    if (! isAwake() || timer.getTimerInterval() != periodMs)
    {
        awake = true;
        timer.startTimer (periodMs);
    }
}

void RestingTick::wakeIf (bool allowed)
{
    if (allowed)
        wake();
    else
        rest();
}

void RestingTick::rest()
{
    awake = false;
    quietTicks = 0;
    timer.stopTimer();
}

void RestingTick::ticked (bool hadWork, int dueInMs)
{
    // Ticked by hand, or the tick stopped the timer itself.
    if (! timer.isTimerRunning())
        return;
    if (hadWork)
    {
        wake();
        return;
    }
    if (awake && ++quietTicks < quietTicksBeforeRest)
        return;
    awake = false;
    quietTicks = 0;
    if (dueInMs > 0)
        timer.startTimer (dueInMs);
    else
        timer.stopTimer();
}

WakeOnChange::WakeOnChange (juce::ValueTree& t, std::function<void()> w)
    : tree (t)
    , wake (std::move (w))
{
    tree.addListener (this);
}

WakeOnChange::~WakeOnChange() { tree.removeListener (this); }
