#pragma once

#include "views/mixer/MixerView.h"

#include <vector>

// The tests' and benchmarks' one way into the Mixer page: what they read and
// drive of its members, in one place.
struct MixerViewTestAccess
{
    explicit MixerViewTestAccess (MixerView& v)
        : view (v)
        , viewport (v.viewport)
        , content (v.content)
        , delayStrip (v.delayStrip)
        , reverbStrip (v.reverbStrip)
        , masterStrip (v.masterStrip)
        , dropHint (v.dropHint)
    {
    }

    // The tracks and buses of the row, in view or not.
    size_t rowSize() const noexcept { return view.row.size(); }
    // The channel strips in view, in session order.
    std::vector<ChannelStrip*> strips() const
    {
        std::vector<ChannelStrip*> result;
        for (const auto& strip : view.strips)
            result.push_back (strip.get());
        return result;
    }
    ChannelStrip* findStrip (const juce::String& trackId) const { return view.findStrip (trackId); }
    int getRebuildCount() const noexcept { return view.rebuilds; }
    bool isRebuildPending() const noexcept { return view.rebuildLater.isPending(); }
    // One tick of the page's timer.
    void feedMeters() const { view.feedMeters(); }
    void tick() const { view.timerCallback(); }
    bool isTimerRunning() const { return view.isTimerRunning(); }

    MixerView& view;
    juce::Viewport& viewport;
    juce::Component& content;
    DelayStrip& delayStrip;
    ReverbStrip& reverbStrip;
    MasterStrip& masterStrip;
    ScreenTextLabel& dropHint;
};
