#pragma once

#include "ui/EngineView.h"
#include "ui/Meters.h"
#include "ui/ParamToggle.h"
#include "ui/PropertyAttachment.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class Session;
class EngineView;
class TrackSelection;

// The master channel at the end of the Mixer page: the loudness ring, the
// switches of the four master stages, the genre preset and loudness match
// buttons, the master fader and the meter of the final mix. A press anywhere
// on it (its children included) selects the master.
class MasterStrip : public juce::Component, private juce::ChangeListener
{
public:
    MasterStrip (Session& session, EngineView& engine, TrackSelection& selection);
    ~MasterStrip() override;

    // "Match loudness for streaming...", called with that button (the anchor
    // of the main window's target menu).
    std::function<void (juce::Component& button)> onMatchLoudness;
    // "Genre preset...".
    std::function<void()> onGenrePreset;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    bool isSelected() const;

    Session& session;

public:
    // The mixer page takes the master peaks through this each tick.
    EngineView& engine;

private:
    TrackSelection& selection;
    PropertyAttachment gain; // the fader's, which is destroyed first

public:
    juce::Label title, outputLabel;
    ParamToggle eqToggle, multibandToggle, imagerToggle, limiterToggle;
    LoudnessDisplay loudness;
    juce::TextButton genrePresetButton { "Genre preset..." };
    juce::TextButton matchLoudnessButton { "Match loudness for streaming..." };
    juce::Slider fader;
    LevelMeter meter;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MasterStrip)
};
