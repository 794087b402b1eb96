#pragma once

#include "ui/EngineView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class Session;
class MixerController;
class MixerEngine;
class TrackSelection;

// The Mixer page. Its channel strips, master strip and meters are still to
// come: for now it offers the two buttons that start the main window's
// loudness and genre flows.
class MixerView : public juce::Component
{
public:
    MixerView (Session& session, MixerController& controller, MixerEngine& engine, TrackSelection& selection);
    ~MixerView() override;

    void resized() override;

    // The master strip's "Match loudness for streaming..." button, with itself.
    std::function<void (juce::Component& button)> onMatchLoudness;
    std::function<void()> onGenrePreset;

    Session& session;
    MixerController& controller;
    EngineView engine;
    TrackSelection& selection;

    juce::TextButton matchLoudnessButton { "Match loudness for streaming..." };
    juce::TextButton genrePresetButton { "Genre preset..." };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MixerView)
};
