#pragma once

#include "ui/CoalescedUpdate.h"
#include "ui/EngineView.h"
#include "ui/Translation.h"
#include "views/mixer/ChannelStrip.h"
#include "views/mixer/MasterStrip.h"
#include "views/mixer/ReturnStrip.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class Session;
class MixerController;
class EngineView;
class TrackSelection;

// The Mixer page: a strip per track and bus in session order, side by side in
// a scrolling row, and at the right the delay, reverb and master strips. The
// row follows the session tree, rebuilt once per burst of changes; one 33 ms
// timer feeds every meter of the page.
class MixerView : public juce::Component,
                  private juce::ValueTree::Listener,
                  private juce::ChangeListener,
                  private juce::Timer
{
public:
    MixerView (Session& session, MixerController& controller, EngineView& engine, TrackSelection& selection);
    ~MixerView() override;

    // Called with the master strip's "Match loudness for streaming..." button.
    std::function<void (juce::Component& button)> onMatchLoudness;
    std::function<void()> onGenrePreset;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Makes one strip per child of the session, keeping the strips whose node
    // is still there, then lays them out.
    void rebuildStrips();
    void layoutStrips();

    // The channel strips in session order.
    const juce::Array<ChannelStrip*>& getStrips() const noexcept { return strips; }
    ChannelStrip* findStrip (const juce::String& trackId) const;
    int getRebuildCount() const noexcept { return rebuilds; }
    bool isRebuildPending() const noexcept { return rebuildLater.isPending(); }

    // The meter feed of one timer tick.
    void feedMeters();

    Session& session;
    MixerController& controller;
    EngineView& engine;
    TrackSelection& selection;
    juce::ValueTree sessionTree;

    juce::Viewport viewport;
    juce::Component content;

private:
    juce::Array<ChannelStrip*> strips; // owned

public:
    DelayStrip delayStrip;
    ReverbStrip reverbStrip;
    MasterStrip masterStrip;
    ScreenTextLabel dropHint;

private:
    void valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree& parent, int, int) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void timerCallback() override { feedMeters(); }

    void scrollToSelection();
    void structureChanged (const juce::ValueTree& parent);

    CoalescedUpdate rebuildLater { [this] (unsigned)
                                   { rebuildStrips(); } };
    int rebuilds = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MixerView)
};
