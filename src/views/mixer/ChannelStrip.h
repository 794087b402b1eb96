#pragma once

#include "ui/Meters.h"
#include "ui/ParamKnob.h"
#include "ui/PropertyAttachment.h"

#include <juce_gui_basics/juce_gui_basics.h>

class Session;
class MixerController;
class EngineView;
class TrackSelection;

// The mixer's column for one track or bus: name, info line, effect summary,
// output, pan and sends, mute, solo, fader and meter. Wide with every control
// while its channel is selected, narrow otherwise. Every edit is one named
// undo step; every change of the node, from anywhere, is shown by re-reading it.
class ChannelStrip : public juce::Component,
                     private juce::ValueTree::Listener,
                     private juce::ChangeListener
{
public:
    // buses: the session's, when the caller read them for many strips.
    ChannelStrip (const juce::ValueTree& track, Session& session, MixerController& controller, EngineView& engine,
                  TrackSelection& selection, const juce::Array<juce::ValueTree>* buses = nullptr);
    ~ChannelStrip() override;

    // Shows the node's properties again.
    void refresh();
    void updateChainSummary();
    // Lists the session's buses again, selects the output, then updates the info line.
    void refreshOutputChoices();
    void refreshOutputChoices (const juce::Array<juce::ValueTree>& buses);
    // The info line from the node and the controller's state of the track.
    void updateInfo();

    bool isWide() const noexcept { return wide; }
    // Whether this strip's channel is the selected one.
    bool isSelected() const;
    const juce::StringArray& getBusIds() const noexcept { return busIds; }
    juce::Rectangle<int> getPanIndicatorArea() const noexcept { return panIndicatorArea; }

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    juce::ValueTree track; // never reassigned: the strip belongs to this node
    const juce::String id;
    const bool isBus;

private:
    Session& session;
    MixerController& controller; // the cleaning status of the info line
    EngineView& engine;          // the loading state of the info line
    TrackSelection& selection;
    // Before the controls they bind, which are destroyed first.
    PropertyAttachment gain, mute, solo;

public:
    juce::Label nameLabel;
    juce::TextButton removeButton { "x" };
    juce::Label infoLabel;
    juce::Label chainLabel;
    juce::Label outputCaption;
    juce::ComboBox outputBox;
    ParamKnob panKnob, reverbKnob, delayKnob;
    juce::TextButton muteButton { "M" };
    juce::TextButton soloButton { "S" };
    juce::Slider fader;
    LevelMeter meter;

private:
    void valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& property) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    void removeNode();
    static void dim (juce::Component& knob, bool driven);

    juce::StringArray busIds;
    juce::Rectangle<int> panIndicatorArea;
    bool wide = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ChannelStrip)
};
