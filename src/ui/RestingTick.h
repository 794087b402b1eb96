#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <functional>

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

// Calls its function on every change of a tree, for as long as it lives: a
// property set, a child added, removed or moved, the tree redirected. The
// change that gives a resting timer work wakes it through one of these.
class WakeOnChange : private juce::ValueTree::Listener
{
public:
    // The tree is listened to where it stands, so that a redirect is heard.
    WakeOnChange (juce::ValueTree& tree, std::function<void()> wake);
    ~WakeOnChange() override;

private:
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { wake(); }
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override { wake(); }
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { wake(); }
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override { wake(); }
    void valueTreeRedirected (juce::ValueTree&) override { wake(); }

    juce::ValueTree& tree;
    std::function<void()> wake;

    JUCE_DECLARE_NON_COPYABLE (WakeOnChange)
};
