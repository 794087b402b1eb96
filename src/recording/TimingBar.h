#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class Session;
class MixerController;
class TrackSelection;
class RecordController;

// The floating timing box that moves the selected track earlier or later.
// Its nudge buttons and the kept latency correction are still to come: for
// now it can be dragged within the main window and closed.
class TimingBar : public juce::Component
{
public:
    TimingBar (Session& session, MixerController& controller, TrackSelection& selection, RecordController& recorder);
    ~TimingBar() override;

    void refresh();

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    std::function<void()> onClose;
    std::function<void()> onMoved;

    Session& session;
    MixerController& controller;
    TrackSelection& selection;
    RecordController& recorder;

    juce::TextButton closeButton { "X" };

private:
    juce::ComponentDragger dragger;
    juce::ComponentBoundsConstrainer constrainer;
    bool dragged = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimingBar)
};
