#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class RecordController;

// The record set-up dialog over the main window. Its choice of microphone,
// level bar and monitoring controls are still to come: for now it closes on
// Escape and marks the controller's set-up as open while shown.
class RecordSetupDialog : public juce::Component
{
public:
    explicit RecordSetupDialog (RecordController& controller);
    ~RecordSetupDialog() override;

    // Every key is the dialog's while it is open.
    bool handleKey (const juce::KeyPress& key);

    void visibilityChanged() override;
    void paint (juce::Graphics&) override;

    std::function<void()> onClose;
    std::function<void (const juce::String& deviceName, int channel, bool stereo)> onStart;

    RecordController& controller;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RecordSetupDialog)
};
