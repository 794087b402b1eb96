#pragma once

#include "ui/EngineView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class Session;
class MixerController;
class EngineView;
class TrackSelection;

// The Stage page, also shown in a window of its own. Its picture of where
// each track sits is still to come: for now it has only the pop-out button
// (when it is not in a window) and passes keys on inside its window.
class StageView : public juce::Component
{
public:
    StageView (Session& session, MixerController& controller, EngineView& engine, TrackSelection& selection,
               bool inWindow);
    ~StageView() override;

    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;

    std::function<void()> onPopOut;
    std::function<void (const juce::String& trackId)> onShowEqualiser;
    // Inside a window only: the key was used.
    std::function<bool (const juce::KeyPress& key)> onKey;

    Session& session;
    MixerController& controller;
    EngineView& engine;
    TrackSelection& selection;
    const bool inWindow;

    juce::TextButton popOutButton { "Open in a window" };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StageView)
};
