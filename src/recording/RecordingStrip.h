#pragma once

#include "recording/InputLevelBar.h"
#include "ui/LanguageAware.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>

class RecordController;
class EngineView;

// A part's time as M:SS.T, rounded to tenths (83.46 s gives "1:23.5"); the
// record set-up page names a part to record again the same way.
juce::String formatPartTime (double seconds);

// The arithmetic of the recording strip, apart from any component.
namespace recordingstrip
{
// Count-in beats still to come: `remaining` samples at `tempo` BPM and the
// metronome's rate, rounded up; 0 when nothing is left or the beat has no length.
int countInBeats (std::int64_t remaining, double metronomeRate, double tempo);

// The take's whole seconds as "0:07" or "12:45"; "0:00" without a rate.
juce::String elapsedText (std::int64_t frames, double sampleRate);

// Whether "too loud" still shows at `now`: millisecond counter values are
// compared by their unsigned difference, so the counter's wrap does no harm.
// clipUntil 0 means no clip was seen.
bool clipStillShown (juce::uint32 now, juce::uint32 clipUntil) noexcept;

// The counter value until which "too loud" shows after a clip at `now`.
juce::uint32 clipShownUntil (juce::uint32 now) noexcept;

// The record dot is bright in the first half of each second of the counter.
inline bool dotIsBright (juce::uint32 now) noexcept { return (now / 500u) % 2u == 0u; }

// What the status line is chosen from.
struct StatusFacts
{
    int countInBeats = 0;
    bool tooLoud = false;
    std::int64_t silentSamples = 0;
    double sampleRate = 0.0; // of the running take
    bool recording = false;
    juce::String againTrackId, againTrackName;
    double againStart = 0.0, againEnd = 0.0;
    juce::String inputDevice;
};

struct StatusLine
{
    juce::String text; // translated
    juce::uint32 colour = 0;
};

// The one line that matters most now: count-in, too loud, no sound, the part
// recorded again, else the microphone in use.
StatusLine chooseStatus (const StatusFacts& facts);

struct Layout
{
    juce::Rectangle<int> toggle, left, bar, text;
};

// Right to left: the toggle, a gap, then dot, "REC" and number, the level bar
// (180 x 10, centred in what room there is) and the status line.
Layout layout (int width, int height);
} // namespace recordingstrip

// The one-line strip shown in place of the status line while a take runs: a
// blinking red dot with "REC", the count-in beats or the time recorded, the
// input level, one status line, and a switch to hear yourself.
class RecordingStrip : public juce::Component, public juce::Timer, private LanguageAware
{
public:
    RecordingStrip (RecordController& controller, EngineView& engine);
    ~RecordingStrip() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;

    // One 33 ms tick (the timer's; tests call it directly).
    void tick();

    // The millisecond counter the blink and "too loud" follow; tests set their own.
    std::function<juce::uint32()> millisecondCounter;

    RecordController& controller;
    EngineView& engine;

    InputLevelBar& getLevelBar() noexcept { return bar; }
    juce::TextButton& getHearYourselfButton() noexcept { return hearYourself; }
    juce::Rectangle<int> getTextArea() const noexcept { return textArea; }
    juce::uint32 getClipUntil() const noexcept { return clipUntil; }

    // The status line as it would be drawn now.
    recordingstrip::StatusLine currentStatus() const;

private:
    void timerCallback() override { tick(); }
    void retext() override;
    int currentCountInBeats() const;

    InputLevelBar bar;
    juce::TextButton hearYourself;
    juce::Rectangle<int> textArea;
    juce::uint32 clipUntil = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RecordingStrip)
};
