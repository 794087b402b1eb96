#pragma once

#include "recording/InputLevelBar.h"
#include "ui/LanguageAware.h"
#include "ui/Translation.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

class RecordController;
class EngineView;

// The set-up page's arithmetic and texts, apart from any component.
namespace recordsetup
{
// Inputs are listed up to this many; stereo pairs start at inputs 1, 3, 5 ...
constexpr int maxListedInputs = 16;

struct InputItem
{
    int id = 0;
    juce::String text;
};

// The input list for a device with that many inputs: "Input i (mono)" with id
// i, then "Inputs i + i+1 (stereo)" with id 1000 + i. A device that reports
// none still offers input 1.
std::vector<InputItem> inputItems (int channelCount);

// The list id of a choice, and the choice of an id (false for 0, nothing chosen).
int inputId (int channel, bool stereo);
bool inputFromId (int id, int& channel, bool& stereo);

// Count-in list id for the stored number of bars.
int countInId (int bars);

// The name hints at a Bluetooth headset's microphone (any letter case).
bool looksLikeBluetooth (const juce::String& deviceName);

// The grid tempo as the metronome hint shows it: "93", "92.5".
juce::String tempoText (double bpm);

// The monitor hint: off, on without a measurable delay, or the delay in ms
// (25 ms and more add the direct-monitor sentence). Translated.
juce::String monitorHint (bool on, bool inputLive, double sampleRate, int inputLatency, int outputLatency);

// The kept correction as the timing row reads it, empty when it rounds to 0.
juce::String correctionText (const juce::String& device, double correctionMs);

// Heights of the measured texts and which optional rows show. The room is
// what the panel keeps for the warnings and the settings row that come and go
// while it is open (the warnings' height with the silence warning, and that
// row where it exists), so Cancel and Start stay where they are.
struct Heights
{
    int intro = 18, levelHint = 16, monitorHint = 16, metronomeHint = 16;
    int error = 0, warnings = 0, hints = 0, footer = 16;
    bool timingRow = false, windowsRow = false;
    // The timing row: 28, or what its correction text needs on two lines.
    int timingRowHeight = 28;
    int warningsRoom = 0;
    bool windowsRowRoom = false;
};

struct Layout
{
    bool compact = false, footerShown = true;
    juce::Rectangle<int> panel, title, intro;
    juce::Rectangle<int> microphoneCaption, microphoneList, inputCaption, inputList;
    juce::Rectangle<int> levelCaption, levelBar, levelHint;
    juce::Rectangle<int> hearCaption, hearToggle, monitorVolume, reverbToggle, monitorHint;
    juce::Rectangle<int> metronomeCaption, metronomeToggle, metronomeVolume, countIn, metronomeHint;
    juce::Rectangle<int> timingCaption, correction, reset;
    juce::Rectangle<int> error, warnings, windowsButton, hints, footer, cancel, start;
};

// The panel's content width for a dialog of that width, and the width of the
// hints that stand right of the caption column.
int contentWidth (int width);
int hintWidth (int width);

// The preferred panel height with all its texts, normal or compact.
int preferredHeight (const Heights& h, bool compact);

// Everything's place in a dialog of width x height: the panel centred, or
// with its top at keepTop (as far as it fits) when that is 0 or more.
Layout layout (int width, int height, const Heights& heights, int keepTop = -1);

// A label's height for a width: its text as fitted text (top-left, at most
// 30 lines, never squeezed) plus 3, at least `minimum`; 0 without text.
int textHeight (const juce::Label& label, int width, int minimum);
// The same for a text in a font.
int textHeight (const juce::Font& font, const juce::String& text, int width, int minimum);
} // namespace recordsetup

// The page on which the user prepares a take: microphone and input, its live
// level, hearing the own voice, the metronome and count-in, the kept timing
// correction and plain words on what is wrong. It lies over the whole main
// window; the controller stays armed (own voice audible) while it is shown.
class RecordSetupDialog : public juce::Component, private juce::Timer, private LanguageAware
{
public:
    RecordSetupDialog (RecordController& controller, EngineView& engine);
    ~RecordSetupDialog() override;

    std::function<void (const juce::String& deviceName, int channel, bool stereo)> onStart;
    std::function<void()> onClose;

    // Every key is the dialog's while it is open: Esc closes, Return starts.
    bool handleKey (const juce::KeyPress& key);

    void fillDevices();
    void chooseInput (const juce::String& deviceName, int channel, bool stereo);
    void fillInputs();
    void refreshWarnings();
    void updateMonitorControls();
    void updateMetronomeControls();
    void pressStart();

    // One 33 ms tick (the timer's; tests call it directly).
    void tick();

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;
    bool keyPressed (const juce::KeyPress& key) override { return handleKey (key); }

    // What the page has chosen and how it fared, for the main window and tests.
    const juce::String& getChosenDevice() const noexcept { return chosenDevice; }
    int getChosenChannel() const noexcept { return chosenChannel; }
    bool getChosenStereo() const noexcept { return chosenStereo; }
    bool isOpenPending() const noexcept { return pendingOpen; }
    juce::Rectangle<int> getPanel() const noexcept { return panel; }
    bool isCompact() const noexcept { return compact; }

    RecordController& controller;
    EngineView& engine;

private:
    void timerCallback() override { tick(); }
    void retext() override;
    void relayoutIfSized();
    bool setLabelText (juce::Label& label, const juce::String& text);
    void addControl (juce::Component& c, const char* id, bool visible = true);

    juce::StringArray deviceNames;
    juce::String chosenDevice;
    int chosenChannel = 0;
    bool chosenStereo = false;
    juce::String openError;
    juce::String missingDevice;
    bool pendingOpen = false;
    int ticks = 0;

    juce::Label title;
    ScreenTextLabel intro, microphoneCaption, inputCaption, levelCaption;
    juce::ComboBox microphoneList, inputList;
    InputLevelBar levelBar;
    ScreenTextLabel levelHint, hearCaption;
    juce::TextButton hearToggle;
    juce::Slider monitorVolume;
    juce::TextButton reverbToggle;
    juce::Label monitorHintLabel;
    ScreenTextLabel metronomeCaption;
    juce::TextButton metronomeToggle;
    juce::Slider metronomeVolume;
    juce::ComboBox countInList;
    juce::Label metronomeHintLabel;
    ScreenTextLabel timingCaption;
    juce::Label correctionText;
    juce::TextButton resetButton;
    juce::Label errorText, warningsText, hintsText;
    // The warnings as they read with the silence warning: the room kept for them.
    juce::String warningsRoomText;
    juce::TextButton windowsButton;
    ScreenTextLabel footer;
    juce::TextButton cancelButton, startButton;

    juce::Rectangle<int> panel;
    bool compact = false;
    // The size the panel was placed for: while it stays, texts that come and
    // go leave the panel's top where it is, so no control moves under the pointer.
    juce::Rectangle<int> placedFor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RecordSetupDialog)
};
