/*
 * Draws the thin status row seen during a take: a blinking dot, the remaining count-in beats or
 * the elapsed time, a level bar, one line of status text and a button for hearing oneself. The
 * arithmetic and the choice of message are free functions working on plain values, while the
 * component fetches those values from the engine and the controller. Becoming visible clears the
 * clip state and starts the timer; hiding stops it. Each tick feeds the bar, extends the clip
 * deadline and requests a repaint, and painting then reads the current facts afresh. Only the clip
 * deadline and the text area are carried from one step to the next here.
 */
#include "recording/RecordingStrip.h"

#include "recording/RecordController.h"
#include "ui/EngineView.h"
#include "ui/Palette.h"
#include "ui/TextFit.h"
#include "ui/Toolkit.h"
#include "ui/Translation.h"

#include <cmath>

juce::String formatPartTime (double seconds)
{
    // Rounding to tenths comes before the split, so a carry reaches the minutes: 59.96 s becomes
    // 600 tenths and reads "1:00.0", not "0:60.0". Negative times read "0:00.0".
    const auto tenths = (juce::int64) std::llround (std::max (seconds, 0.0) * 10.0);
    const auto minutes = tenths / 600;
    const auto secs = tenths / 10 - minutes * 60;
    return juce::String (minutes) + ":" + juce::String (secs).paddedLeft ('0', 2) + "." + juce::String (tenths % 10);
}

namespace recordingstrip
{
int countInBeats (std::int64_t remaining, double metronomeRate, double tempo)
{
    // Samples per beat: 48000 Hz at 120 bpm gives 24000, so 24001 remaining samples show 2 and
    // 24000 show 1.
    const double perBeat = metronomeRate * 60.0 / tempo;
    // A tempo or rate of 0 ends here as an infinite, zero or NaN beat length, before it can reach
    // the cast to int.
    if (remaining <= 0 || ! (perBeat > 0.0) || ! std::isfinite (perBeat))
        return 0;
    // Rounds up so that a beat counts until its last sample; the tiny subtraction keeps a quotient
    // that lands just above a whole number from adding a beat.
    return (int) std::ceil ((double) remaining / perBeat - 1e-9);
}

juce::String elapsedText (std::int64_t frames, double sampleRate)
{
    const double seconds = sampleRate > 0.0 ? (double) frames / sampleRate : 0.0;
    // Whole seconds are cut, not rounded: 59.9 s still reads "0:59".
    const auto whole = (juce::int64) std::max (0.0, std::floor (seconds));
    return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
}

bool clipStillShown (juce::uint32 now, juce::uint32 clipUntil) noexcept
{
    // The signed difference keeps the comparison right when the 32-bit millisecond counter wraps
    // between setting the deadline and reading it.
    return clipUntil != 0 && (std::int32_t) (clipUntil - now) > 0;
}

juce::uint32 clipShownUntil (juce::uint32 now) noexcept
{
    const juce::uint32 until = now + 2500u;
    return until != 0 ? until : 1u; // 0 stands for "no clip"
}

// The first match wins, so the order is the priority: count-in, distortion, silence, the part
// being recorded again, then the microphone's name.
StatusLine chooseStatus (const StatusFacts& f)
{
    using translation::tr;
    using translation::trf;
    if (f.countInBeats > 0)
        return { tr ("Count-in: the song starts after the clicks."), palette::accent };
    if (f.tooLoud)
        return { tr ("Too loud: the sound is distorted. Turn the microphone down a little."), palette::danger };
    // Without a rate there is no telling how long the silence lasted.
    if (f.sampleRate > 0.0 && (double) f.silentSamples > 1.5 * f.sampleRate)
        return { tr ("No sound is coming from the microphone."), palette::warning };
    if (f.recording && f.againTrackId.isNotEmpty())
        return { trf ("Again: %1, %2 - %3 (stops by itself)",
                      { f.againTrackName, formatPartTime (f.againStart), formatPartTime (f.againEnd) }),
                 palette::textSoft };
    return { trf ("Microphone: %1", { f.inputDevice }), palette::textDim };
}

Layout layout (int width, int height)
{
    Layout l;
    const int w = std::max (width, 0);
    const int h = std::max (height, 0);
    const int t = std::min (w, 122);
    // Space is given out from the right edge first, then from the left. At 600 x 28 the toggle
    // starts at 478, the left column takes 118, the bar runs from 118 to 298 and the text from 312
    // to 468.
    l.toggle = { w - t, 3, t, std::max (h - 6, 0) };

    int c = w - t;
    c -= std::min (c, 10);
    const int leftWidth = std::min (c, 118);
    l.left = { 0, 0, leftWidth, h };
    c -= leftWidth;

    // The bar keeps its width of 180 and is centred on the room left for it: with 100 left, it
    // moves 40 to the left and the text gets no width.
    const int shift = c < 180 ? (180 - c) / 2 : 0;
    l.bar = { leftWidth - shift, (h - 10) / 2, 180, 10 };

    const int barShare = std::min (c, 180);
    const int rest = c - barShare;
    const int gap = std::min (rest, 14);
    l.text = { leftWidth + barShare + gap, 0, rest - gap, h };
    return l;
}
} // namespace recordingstrip

namespace
{

constexpr int stripTickMs = 33;
} // namespace

RecordingStrip::RecordingStrip (RecordController& c, EngineView& e)
    : LanguageAware (this)
    , millisecondCounter ([]
                          { return juce::Time::getMillisecondCounter(); })
    , controller (c)
    , engine (e)
{
    // The strip itself lets clicks through to what lies behind it, while its button still receives
    // them.
    setInterceptsMouseClicks (false, true);
    bar.setInterceptsMouseClicks (false, false);

    // The state flips before onClick runs, so the handler below passes on the new state.
    hearYourself.setClickingTogglesState (true);
    hearYourself.setWantsKeyboardFocus (false);
    hearYourself.setTooltip ("Hear your own voice in the headphones (on / off). Volume and reverb: right-click the record button");
    setButtonStyle (hearYourself, buttonstyle::solid);
    hearYourself.setColour (juce::TextButton::buttonOnColourId, palette::colour (palette::accent));
    hearYourself.setColour (juce::TextButton::textColourOnId, palette::colour (palette::onAccent));
    hearYourself.onClick = [this]
    { controller.setMonitorOn (hearYourself.getToggleState()); };

    addAndMakeVisible (bar);
    addAndMakeVisible (hearYourself);
    retext();
}

RecordingStrip::~RecordingStrip() = default;

void RecordingStrip::retext()
{
    LanguageAware::retext();
    hearYourself.setButtonText (translation::tr ("Hear yourself"));
}

void RecordingStrip::visibilityChanged()
{
    if (! isVisible())
    {
        stopTimer();
        return;
    }
    // A clip or a peak of the previous take is not this take's.
    bar.reset();
    clipUntil = 0;
    // Set without notification, so showing the strip does not run onClick and call setMonitorOn.
    hearYourself.setToggleState (controller.settings.getBoolValue ("monitorOn", false), juce::dontSendNotification);
    startTimer (stripTickMs);
}

void RecordingStrip::tick()
{
    const bool clipped = engine.takeInputClipped();
    const float peak = engine.takeInputPeak();
    bar.pushLevel (peak, clipped);
    // Every clipped tick moves the deadline, so the warning lasts until 2.5 s after the last one.
    if (clipped)
        clipUntil = recordingstrip::clipShownUntil (millisecondCounter());

    // The dot and the number, and the status line; the bar repaints itself.
    repaint (0, 0, bar.getX(), getHeight());
    repaint (textArea);
}

int RecordingStrip::currentCountInBeats() const
{
    return recordingstrip::countInBeats (engine.countInRemaining(), engine.metronomeSampleRate(), engine.metronomeTempo());
}

recordingstrip::StatusLine RecordingStrip::currentStatus() const
{
    recordingstrip::StatusFacts f;
    f.countInBeats = currentCountInBeats();
    f.tooLoud = recordingstrip::clipStillShown (millisecondCounter(), clipUntil);
    f.silentSamples = engine.silentInputSamples();
    f.sampleRate = controller.getTakeSampleRate();
    f.recording = controller.isRecording();
    const auto& target = controller.getRecordAgainTarget();
    f.againTrackId = target.trackId;
    // The name is looked up only under the condition in which chooseStatus can use it.
    if (f.recording && f.againTrackId.isNotEmpty())
        f.againTrackName = controller.getRecordAgainTrackName();
    f.againStart = target.start;
    f.againEnd = target.end;
    f.inputDevice = controller.getInputDeviceName();
    return recordingstrip::chooseStatus (f);
}

void RecordingStrip::paint (juce::Graphics& g)
{
    const int h = getHeight();
    const auto now = millisecondCounter();

    g.setColour (palette::colour (recordingstrip::dotIsBright (now) ? palette::danger : palette::recordDotDim));
    g.fillEllipse (2.0f, (float) (h / 2 - 5), 10.0f, 10.0f);

    g.setColour (palette::colour (palette::danger));
    g.setFont (uiFont (12.0f, true));
    g.drawText ("REC", 20, 0, 36, h, juce::Justification::centredLeft, true);

    // Beats and elapsed time share one box, which ends at 114, inside the left column of 118 that
    // tick repaints.
    const int beats = currentCountInBeats();
    if (beats > 0)
    {
        g.setColour (palette::colour (palette::accent));
        g.setFont (uiFont (15.0f, true));
        textfit::drawText (g, juce::String (beats), juce::Rectangle<int> (58, 0, 56, h), juce::Justification::centredLeft, true);
    }
    else
    {
        g.setColour (palette::colour (palette::text));
        g.setFont (uiFont (13.0f, true));
        textfit::drawText (g, recordingstrip::elapsedText (engine.recordedFrames(), controller.getTakeSampleRate()),
                           juce::Rectangle<int> (58, 0, 56, h), juce::Justification::centredLeft, true);
    }

    const auto status = currentStatus();
    g.setColour (palette::colour (status.colour));
    g.setFont (uiFont (12.0f, false));
    textfit::drawFittedText (g, status.text, textArea, juce::Justification::centredLeft, 1, 0.8f);
}

void RecordingStrip::resized()
{
    const auto l = recordingstrip::layout (getWidth(), getHeight());
    hearYourself.setBounds (l.toggle);
    bar.setBounds (l.bar);
    // Kept for paint, which draws the status there, and for tick, which repaints just that area.
    textArea = l.text;
}
