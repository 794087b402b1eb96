#pragma once

#include <juce_events/juce_events.h>

#include <functional>

// Model changes come in bursts (a project load replaces every track at once,
// an undo of a genre preset rewrites dozens of properties). Callbacks only
// mark what changed; the owner's update runs once, on the next turn of the
// message loop, with everything marked since the last run.
//
//     enum : unsigned { tracksChanged = 1, namesChanged = 2 };
//     CoalescedUpdate updater { [this] (unsigned what) { rebuild (what); } };
//     void valueTreeChildAdded (...) override { updater.mark (tracksChanged); }
class CoalescedUpdate : private juce::AsyncUpdater
{
public:
    explicit CoalescedUpdate (std::function<void (unsigned what)> update);
    ~CoalescedUpdate() override;

    // Adds these flags to the pending set and asks for one update.
    void mark (unsigned what);

    // Runs a pending update now (before a layout or a test needs it).
    void flush();

    // Forgets what was marked.
    void cancel();

    bool isPending() const noexcept { return pending != 0; }

private:
    void handleAsyncUpdate() override;

    std::function<void (unsigned)> update;
    unsigned pending = 0;

    JUCE_DECLARE_NON_COPYABLE (CoalescedUpdate)
};
