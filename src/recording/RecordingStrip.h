#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class RecordController;

// The strip shown in place of the status line while a take runs. The blinking
// REC mark, the time and the input level are still to come.
class RecordingStrip : public juce::Component
{
public:
    explicit RecordingStrip (RecordController& controller);
    ~RecordingStrip() override;

    RecordController& controller;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RecordingStrip)
};
