/*
 * Builds the set-up page shown before a recording and keeps it current. The helpers in recordsetup
 * turn plain numbers into list ids, texts and rectangles; the dialog feeds them with live values
 * from the controller, the engine and the settings. A choice of microphone or input goes through
 * chooseInput, which opens the device, refills the input list and calls refreshWarnings. That
 * method decides which messages show and whether Start is enabled, and asks for a new layout only
 * when something changed. Switches and sliders write their setting at once, so nothing waits for
 * Start, which hands the chosen input to onStart. Hiding the page stops its timer and disarms the
 * controller.
 */
#include "recording/RecordSetupDialog.h"

#include "model/Grid.h"
#include "model/Session.h"
#include "recording/RecordController.h"
#include "recording/RecordingStrip.h"
#include "ui/EngineView.h"
#include "ui/Palette.h"
#include "ui/TarvellinLook.h"
#include "ui/Toolkit.h"

#include <cmath>

namespace recordsetup
{
// Lists the mono inputs first, then the pairs 1+2, 3+4 and so on. Ids carry the choice: mono input
// 3 is id 3, the pair 3+4 is id 1003. inputId and inputFromId rely on the same numbering, so the
// three must change together.
std::vector<InputItem> inputItems (int channelCount)
{
    // A count of zero or less still gives one entry, so the list is not blank while no device is
    // open; fillInputs disables it then.
    const int n = juce::jlimit (1, maxListedInputs, channelCount);
    std::vector<InputItem> items;
    for (int i = 1; i <= n; ++i)
        items.push_back ({ i, "Input " + juce::String (i) + " (mono)" });
    // Steps by two, so pairs do not overlap, and a last odd input stays mono only: 5 channels give
    // the pairs 1+2 and 3+4.
    for (int i = 1; i + 1 <= n; i += 2)
        items.push_back ({ 1000 + i, "Inputs " + juce::String (i) + " + " + juce::String (i + 1) + " (stereo)" });
    return items;
}

// Channels count from 0 and ids from 1: channel 2 in mono is id 3, the stereo pair that starts at
// channel 2 is id 1003.
int inputId (int channel, bool stereo) { return (stereo ? 1001 : 1) + channel; }

// The reverse of inputId: 1003 gives channel 2 in stereo, 3 gives channel 2 in mono. On false,
// channel and stereo are left as they were.
bool inputFromId (int id, int& channel, bool& stereo)
{
    // A combo box reports 0 when nothing is selected.
    if (id <= 0)
        return false;
    stereo = id > 1000;
    channel = stereo ? id - 1001 : id - 1;
    return true;
}

// Maps the stored number of bars to an item of the count-in list: 0 is id 1, 1 is id 2, 2 is id 3.
// Values out of range go to the nearest item, so -4 gives 1 and 7 gives 3.
int countInId (int bars) { return bars < 0 ? 1 : (bars <= 2 ? bars + 1 : 3); }

bool looksLikeBluetooth (const juce::String& deviceName)
{
    const auto name = deviceName.toLowerCase();
    // The last two words are spelled as UTF-8 bytes, which is why each word goes through fromUTF8.
    // The name and the word are both lower-cased, so case does not matter, and a match anywhere in
    // the name counts.
    for (const char* word : { "hands-free", "handsfree", "hands free", "bluetooth", "ag audio",
                              "\xed\x95\xb8\xec\xa6\x88\xed\x94\x84\xeb\xa6\xac", "\xeb\xb8\x94\xeb\xa3\xa8\xed\x88\xac\xec\x8a\xa4" })
        if (name.contains (juce::String::fromUTF8 (word).toLowerCase()))
            return true;
    return false;
}

juce::String tempoText (double bpm)
{
    const double t = (double) std::llround (bpm * 10.0) / 10.0;
    const double whole = std::round (t);
    // After rounding to tenths, a value that is not whole lies at least 0.1 from the nearest whole
    // number, so 0.05 only absorbs floating-point noise.
    if (std::abs (t - whole) < 0.05)
        return juce::String ((juce::int64) whole);
    return juce::String (t, 1);
}

juce::String monitorHint (bool on, bool inputLive, double sampleRate, int inputLatency, int outputLatency)
{
    using translation::tr;
    if (! on)
        return tr ("Off: you hear only the song, not your own voice.");
    const auto onlyHeadphones = tr ("Only with headphones: speakers can howl (a loud whistle).");
    // Written as a negated comparison so that a NaN rate also ends here, before the division
    // below.
    if (! inputLive || ! (sampleRate > 0.0))
        return onlyHeadphones;
    // The voice passes the input and the output, so both latencies add up; a negative one counts
    // as 0. With 480 samples each at 48000 Hz this is 960 samples, or 20 ms, which stays under the
    // 25 ms where the advice about direct monitoring is added.
    const double delay = (double) std::max (outputLatency, 0) + (double) std::max (inputLatency, 0);
    const auto ms = (juce::int64) std::llround (delay * 1000.0 / sampleRate);
    auto hint = ms > 0 ? translation::trf ("You hear your voice about %1 ms late. Only with headphones: speakers can howl (a loud whistle).",
                                           { juce::String (ms) })
                       : onlyHeadphones;
    if (ms >= 25)
        hint << " " << tr ("An audio interface's own direct monitor has no delay at all.");
    return hint;
}

// Rounds to whole milliseconds first, so 0.4 counts as no correction, and -12.6 reads as 13 ms
// earlier. refreshWarnings hides the whole timing row when the text is empty.
juce::String correctionText (const juce::String& device, double correctionMs)
{
    const auto m = (juce::int64) std::llround (correctionMs);
    if (device.isEmpty() || m == 0)
        return {};
    if (m > 0)
        return translation::trf ("Takes with this microphone are moved %1 ms later (kept from a recording).", { juce::String (m) });
    return translation::trf ("Takes with this microphone are moved %1 ms earlier (kept from a recording).", { juce::String (-m) });
}

// The width texts are measured with before the layout exists. It must agree with layout: the panel
// is the window less 32, at most 580, and 52 is its inner margin of 26 on both sides. A window 700
// wide gives 528, and hintWidth then gives 418, as the caption column takes 110.
int contentWidth (int width) { return std::min (width - 32, 580) - 52; }
int hintWidth (int width) { return contentWidth (width) - 110; }

namespace
{
// The part of the panel's height that does not depend on its texts, in a roomy and a compact
// version.
struct Gaps
{
    // base is the sum of the fixed rows, gaps and margins; afterBlock follows each message block
    // that is present; timing follows the timing row.
    int base, afterBlock, timing;
};

// These totals repeat what layout cuts off step by step. In the roomy version, margins of 52,
// buttons of 34, title 28, three rows of 32, the 14 of the level bar and all fixed gaps make 408;
// the smaller gaps make 341. A gap or row changed in layout must be changed here too, or the panel
// comes out too tall or cuts off its last block.
Gaps gapsOf (bool compact) { return compact ? Gaps { 341, 4, 7 } : Gaps { 408, 8, 14 }; }

// Cuts a strip off a rectangle, never more than is left, never a negative amount.
juce::Rectangle<int> top (juce::Rectangle<int>& r, int h) { return r.removeFromTop (juce::jlimit (0, std::max (r.getHeight(), 0), h)); }
juce::Rectangle<int> bottom (juce::Rectangle<int>& r, int h) { return r.removeFromBottom (juce::jlimit (0, std::max (r.getHeight(), 0), h)); }
juce::Rectangle<int> right (juce::Rectangle<int>& r, int w) { return r.removeFromRight (juce::jlimit (0, std::max (r.getWidth(), 0), w)); }
juce::Rectangle<int> left (juce::Rectangle<int>& r, int w) { return r.removeFromLeft (juce::jlimit (0, std::max (r.getWidth(), 0), w)); }
} // namespace

// The height the panel would like for these texts. layout calls it for both versions to choose
// between them, then for the panel itself.
int preferredHeight (const Heights& h, bool isCompact)
{
    const auto g = gapsOf (isCompact);
    int total = g.base + h.intro + h.levelHint + h.monitorHint + h.metronomeHint + h.footer;
    if (h.timingRow)
        total += h.timingRowHeight + g.timing;
    // Blocks of height 0 add no gap either. The room for the silence warning and the settings
    // button is counted even while they are hidden, so the panel does not grow when they appear.
    for (int block : { h.error, std::max (h.warnings, h.warningsRoom), (h.windowsRow || h.windowsRowRoom) ? 30 : 0, h.hints })
        if (block != 0)
            total += block + g.afterBlock;
    return total;
}

// Places everything from the measured heights, without touching a component. It tries the roomy
// version, then the compact one, then the compact one without the footer; below that the panel
// takes what the window has and the strips shrink to what is left. A negative keepTop centres the
// panel, otherwise its top edge stays where it was if it can.
Layout layout (int width, int height, const Heights& heightsIn, int keepTop)
{
    Layout l;
    auto h = heightsIn;
    const int panelWidth = std::max (std::min (width - 32, 580), 0);
    // Keeps 16 px free above and below the panel.
    const int available = height - 32;
    l.compact = available < preferredHeight (h, false);
    if (l.compact && available < preferredHeight (h, true))
    {
        l.footerShown = false;
        // Zeroed before the panel's height is worked out below, so no space is kept for the hidden
        // text.
        h.footer = 0;
    }
    const bool c = l.compact;
    const int panelHeight = std::max (std::min (available, preferredHeight (h, c)), 0);
    int panelTop = height / 2 - panelHeight / 2;
    // A panel that grows stays put until its bottom would come nearer than 16 px to the window's
    // edge, then moves up. In a window 900 high with the top kept at 150, a panel of 760 moves to
    // 124. The outer maximum keeps it from rising past 16, or past the centred position when that
    // is higher.
    if (keepTop >= 0)
        panelTop = std::max (std::min (keepTop, height - 16 - panelHeight), std::min (16, panelTop));
    l.panel = { width / 2 - panelWidth / 2, panelTop, panelWidth, panelHeight };

    const auto content = l.panel.reduced (26);
    const int x = content.getX();
    const int captionWidth = std::min (content.getWidth(), 110);

    // Bottom up: the buttons, a gap, the footer and its gap.
    auto lower = content;
    // lower is a copy of content, so cutting the buttons and the footer off it leaves rows, cut
    // from the top further down, unaffected. The two meet again in middle.
    auto buttons = bottom (lower, 34);
    l.start = right (buttons, std::min (content.getWidth(), 150));
    right (buttons, 8);
    l.cancel = right (buttons, 100);
    bottom (lower, c ? 9 : 18);
    l.footer = bottom (lower, h.footer);
    if (l.footerShown)
        bottom (lower, c ? 5 : 10);

    // Top down, each row with its caption in the caption column.
    auto rows = content;
    // Each cut shrinks rows, so the order of the calls is the order on the page. The caption part
    // comes back through the reference, the field part as the result.
    const auto row = [&] (int rowHeight, juce::Rectangle<int>& caption)
    {
        auto r = top (rows, rowHeight);
        caption = left (r, captionWidth);
        return r;
    };
    // Hints line up with the fields, so they start after the caption column; their width matches
    // hintWidth, with which they were measured.
    const auto hint = [&] (int hintHeight)
    { return top (rows, hintHeight).withX (x + 110).withWidth (std::max (content.getWidth() - 110, 0)); };

    l.title = top (rows, 28);
    top (rows, c ? 4 : 8);
    l.intro = top (rows, h.intro);
    top (rows, c ? 10 : 20);
    l.microphoneList = row (32, l.microphoneCaption);
    top (rows, c ? 5 : 10);
    l.inputList = row (32, l.inputCaption);
    l.inputList.setWidth (std::min (l.inputList.getWidth(), 260));
    top (rows, c ? 7 : 14);
    juce::Rectangle<int> unused;
    l.levelBar = row (14, unused);
    // The caption is 20 high against a bar of 14, so it starts 3 px higher to be centred on it.
    // That is why the caption rectangle returned by row is not used here.
    l.levelCaption = { x + (captionWidth - 110) / 2, l.levelBar.getY() - 3, 110, 20 };
    top (rows, 6);
    l.levelHint = hint (h.levelHint);
    top (rows, c ? 9 : 18);

    // A switch at the start of the field column, then the rest after 12 px.
    const auto switchRow = [&] (juce::Rectangle<int>& caption, juce::Rectangle<int>& toggle)
    {
        auto r = row (32, caption);
        toggle = left (r, 64).reduced (0, 2);
        left (r, 12);
        return r;
    };
    auto hear = switchRow (l.hearCaption, l.hearToggle);
    l.reverbToggle = right (hear, 86).reduced (0, 2);
    right (hear, 12);
    // The volume slider takes whatever the switch, the reverb button and the gaps leave, so it is
    // the part that narrows with the window.
    l.monitorVolume = hear;
    top (rows, 6);
    l.monitorHint = hint (h.monitorHint);
    top (rows, c ? 9 : 18);

    auto metronome = switchRow (l.metronomeCaption, l.metronomeToggle);
    l.countIn = right (metronome, 150).reduced (0, 1);
    right (metronome, 12);
    l.metronomeVolume = metronome;
    top (rows, 6);
    l.metronomeHint = hint (h.metronomeHint);
    top (rows, c ? 9 : 18);

    if (h.timingRow)
    {
        auto timing = row (h.timingRowHeight, l.timingCaption);
        // The button's 80 and the gap of 8 are the 88 that resized subtracts when it measures the
        // correction text.
        l.reset = right (timing, 80).withSizeKeepingCentre (80, std::min (timing.getHeight(), 26));
        right (timing, 8);
        l.correction = timing;
        top (rows, c ? 7 : 14);
    }

    // Between the last row and the footer: error, warnings, settings button, hints.
    auto middle = rows.withBottom (std::max (rows.getY(), lower.getBottom()));
    const int gap = c ? 4 : 8;
    l.error = top (middle, h.error);
    if (h.error != 0)
        top (middle, gap);
    l.warnings = top (middle, h.warnings);
    if (h.warnings != 0)
        top (middle, gap);
    if (h.windowsRow)
    {
        l.windowsButton = top (middle, 30).withWidth (std::min (content.getWidth(), 210));
        top (middle, gap);
    }
    // Comes last and so is the first block to lose height when space is short; the error keeps its
    // place longest.
    l.hints = top (middle, h.hints);
    return l;
}

int textHeight (const juce::Label& label, int width, int minimum)
{
    return textHeight (label.getFont(), label.getText(), width, minimum);
}

// Lays the text out as wrapped lines and measures where the last one ends. Empty text gives 0 even
// when a minimum is asked for, and layout and preferredHeight take that 0 to mean the block and
// its gap are absent.
int textHeight (const juce::Font& font, const juce::String& text, int width, int minimum)
{
    if (text.isEmpty())
        return 0;
    juce::GlyphArrangement glyphs;
    // The smallest horizontal scale is 1.0, so text wraps instead of being squeezed; a squeezed
    // text would give too small a height.
    glyphs.addFittedText (font, text, 0.0f, 0.0f, (float) std::max (width, 1), 1000.0f,
                          juce::Justification::topLeft, 30, 1.0f);
    const auto bottomEdge = glyphs.getBoundingBox (0, -1, true).getBottom();
    return std::max (minimum, (int) std::ceil (bottomEdge) + 3);
}
} // namespace recordsetup

namespace
{
constexpr int setupTickMs = 33;

// %1 is the track's name, %2 and %3 are the start and end of the part; the constructor passes them
// in that order.
juce::String introAgain()
{
    return "Choose your microphone. When you start, the song plays from 3 seconds before the part (%2 - %3) and the part "
           "of %1 is recorded again; the recording stops by itself just after it.";
}

// Loads the stored state without a notification, so setting up a switch does not run its handler.
// Since a click toggles the button by itself, the onClick handlers read the new state with
// getToggleState.
void styleSwitch (juce::TextButton& b, const char* tip, bool on)
{
    b.setTooltip (tip);
    b.setToggleState (on, juce::dontSendNotification);
    b.setClickingTogglesState (true);
    b.setWantsKeyboardFocus (false);
    setButtonStyle (b, buttonstyle::solid);
    b.setColour (juce::TextButton::buttonOnColourId, palette::colour (palette::accent));
    b.setColour (juce::TextButton::textColourOnId, palette::colour (palette::onAccent));
}

// Must come before setValue: a slider limits its value to its current range, and the default range
// has no negative values, so a stored -12 dB would be lost.
void styleVolume (juce::Slider& s, double minimum, double maximum, const char* tip)
{
    s.setSliderStyle (juce::Slider::LinearHorizontal);
    s.setTextBoxStyle (juce::Slider::TextBoxRight, false, 62, 22);
    s.setRange (minimum, maximum, 0.5);
    s.setTextValueSuffix (" dB");
    s.setDoubleClickReturnValue (true, 0.0);
    s.setWantsKeyboardFocus (false);
    s.setTooltip (tip);
}

void setSwitchText (juce::TextButton& b)
{
    const juce::String text = b.getToggleState() ? "On" : "Off";
    if (b.getButtonText() != text)
        b.setButtonText (text);
}
} // namespace

// Sets up each control from the stored settings before attaching its handler, so building the page
// writes no setting back. Devices are looked up last, when the lists and labels they fill are
// ready.
RecordSetupDialog::RecordSetupDialog (RecordController& c, EngineView& e)
    : LanguageAware (this)
    , controller (c)
    , engine (e)
{
    setWantsKeyboardFocus (true);

    // 1. The title.
    title.setText ("Record", juce::dontSendNotification);
    title.setFont (uiFont (19.0f, true));
    title.setColour (juce::Label::textColourId, palette::colour (palette::text));
    title.setJustificationType (juce::Justification::centredLeft);
    title.setBorderSize ({});
    title.setInterceptsMouseClicks (false, false);
    addControl (title, "title");

    // 2. The intro names the part when one is to be recorded again.
    const auto& target = controller.getRecordAgainTarget();
    // The text for a part applies only when no take is running and a track is set as the target;
    // otherwise the take is described as a new track.
    if (! controller.isRecording() && target.trackId.isNotEmpty())
        intro.setSourceText (introAgain(), { controller.getRecordAgainTrackName(), formatPartTime (target.start),
                                             formatPartTime (target.end) });
    else
        intro.setSourceText ("Choose your microphone. When you start, the song plays from the playhead while you sing, "
                             "and when you stop, the take becomes a new track, in time with the song.");
    styleLabel (intro, 12.5f, palette::colour (palette::textMuted));
    addControl (intro, "intro");

    // 3. Microphone, input and level.
    const auto caption = [this] (ScreenTextLabel& label, const char* text, const char* id, bool visible = true)
    {
        label.setSourceText (text);
        styleLabel (label, 12.5f, palette::colour (palette::textSoft));
        label.setJustificationType (juce::Justification::centredLeft);
        addControl (label, id, visible);
    };
    caption (microphoneCaption, "Microphone", "microphoneCaption");
    caption (inputCaption, "Input", "inputCaption");
    caption (levelCaption, "Level", "levelCaption");

    microphoneList.setTooltip ("The microphone (or audio interface) to record from");
    microphoneList.onChange = [this]
    {
        // Item ids are the index in deviceNames plus 1, so no selection gives -1 and is turned
        // away below. Picking the device already chosen does not open it again.
        const int index = microphoneList.getSelectedId() - 1;
        if (! juce::isPositiveAndBelow (index, deviceNames.size()) || deviceNames[index] == chosenDevice)
            return;
        // A new device always starts on its first input.
        chooseInput (deviceNames[index], 0, false);
    };
    addControl (microphoneList, "microphoneList");

    inputList.setTooltip ("Which input of it: for one microphone, the input it is plugged into (mono). Stereo records "
                          "two inputs together, for example a stereo microphone or a keyboard");
    inputList.onChange = [this]
    {
        int channel = 0;
        bool stereo = false;
        if (recordsetup::inputFromId (inputList.getSelectedId(), channel, stereo))
            chooseInput (chosenDevice, channel, stereo);
    };
    addControl (inputList, "inputList");

    levelBar.setTooltip ("How loud the microphone is right now");
    addControl (levelBar, "levelBar");
    levelHint.setSourceText ("Sing as loud as in the loudest part of the song: the bar should not reach the red end.");
    styleLabel (levelHint, 11.5f, palette::colour (palette::textDim));
    addControl (levelHint, "levelHint");

    // 4. Armed at once, so the monitor follows the page's switches.
    controller.setArmed (true);

    auto& settings = controller.settings;

    // 5. Hearing yourself.
    caption (hearCaption, "Hear yourself", "hearCaption");
    styleSwitch (hearToggle, "Hear your own voice in the headphones while recording (and here, to try it)",
                 settings.getBoolValue ("monitorOn", false));
    hearToggle.onClick = [this]
    {
        controller.setMonitorOn (hearToggle.getToggleState());
        updateMonitorControls();
    };
    addControl (hearToggle, "hearToggle");

    styleVolume (monitorVolume, -24.0, 12.0, "How loud your own voice is in the headphones (double-click: 0 dB)");
    monitorVolume.setValue (juce::jlimit (-24.0, 12.0, settings.getDoubleValue ("monitorVolumeDb", 0.0)), juce::dontSendNotification);
    monitorVolume.onValueChange = [this]
    {
        // applyMonitoring is given no value, so the setting is stored first.
        controller.settings.setValue ("monitorVolumeDb", juce::jlimit (-24.0, 12.0, monitorVolume.getValue()));
        controller.applyMonitoring();
    };
    addControl (monitorVolume, "monitorVolume");

    styleSwitch (reverbToggle, "A little reverb on your voice, only in the headphones (it is not recorded)",
                 settings.getBoolValue ("monitorReverb", true));
    reverbToggle.setButtonText ("Reverb");
    reverbToggle.onClick = [this]
    {
        controller.settings.setValue ("monitorReverb", reverbToggle.getToggleState());
        controller.applyMonitoring();
    };
    addControl (reverbToggle, "reverbToggle");

    styleLabel (monitorHintLabel, 11.5f, palette::colour (palette::textDim));
    addControl (monitorHintLabel, "monitorHint");
    updateMonitorControls();

    // 6. The metronome and the count-in.
    caption (metronomeCaption, "Metronome", "metronomeCaption");
    styleSwitch (metronomeToggle,
                 "Clicks on the beats while you record (and while the song plays). Only you hear them: they are never "
                 "recorded or exported. Key: K",
                 settings.getBoolValue ("metronomeOn", false));
    metronomeToggle.onClick = [this]
    {
        controller.setMetronomeOn (metronomeToggle.getToggleState());
        updateMetronomeControls();
    };
    addControl (metronomeToggle, "metronomeToggle");

    styleVolume (metronomeVolume, -24.0, 6.0, "How loud the clicks are (double-click: 0 dB)");
    auto clickDb = settings.getDoubleValue ("metronomeVolumeDb", 0.0);
    // Limiting alone would let NaN through, as it fails every comparison, so a stored value that
    // is not finite becomes 0 dB.
    metronomeVolume.setValue (juce::jlimit (-24.0, 6.0, std::isfinite (clickDb) ? clickDb : 0.0), juce::dontSendNotification);
    metronomeVolume.onValueChange = [this]
    {
        const double v = metronomeVolume.getValue();
        if (! std::isfinite (v))
            return;
        controller.settings.setValue ("metronomeVolumeDb", juce::jlimit (-24.0, 6.0, v));
        controller.applyMetronome();
    };
    addControl (metronomeVolume, "metronomeVolume");

    countInList.addItem ("No count-in", 1);
    countInList.addItem ("Count in 1 bar", 2);
    countInList.addItem ("Count in 2 bars", 3);
    countInList.setWantsKeyboardFocus (false);
    countInList.setTooltip ("Clicks before the song starts (1 bar = 4 beats), so you can come in on time. The count-in "
                            "clicks even when the metronome is off");
    countInList.setSelectedId (recordsetup::countInId (settings.getIntValue ("countInBars", 0)), juce::dontSendNotification);
    countInList.onChange = [this]
    {
        // Undoes countInId: item 3 is two bars.
        controller.setCountInBars (countInList.getSelectedId() - 1);
        updateMetronomeControls();
    };
    addControl (countInList, "countInList");

    styleLabel (metronomeHintLabel, 11.5f, palette::colour (palette::textDim));
    addControl (metronomeHintLabel, "metronomeHint");
    updateMetronomeControls();

    // 7. Timing row, messages, footer and buttons.
    caption (timingCaption, "Timing", "timingCaption", false);
    styleLabel (correctionText, 12.0f, palette::colour (palette::accent));
    correctionText.setJustificationType (juce::Justification::centredLeft);
    addControl (correctionText, "correction", false);
    resetButton.setButtonText ("Reset");
    setButtonStyle (resetButton, buttonstyle::quiet);
    resetButton.setWantsKeyboardFocus (false);
    resetButton.setTooltip ("Forget this correction: the next takes are placed by the delays the audio device reports");
    resetButton.onClick = [this]
    {
        // Corrections are kept per pair of devices, so this clears the one for the chosen
        // microphone with the current output and leaves other pairs alone. With 0 ms there is no
        // correction text, and the refresh hides the row.
        controller.setCorrectionMs (makeDeviceKey (chosenDevice, controller.getOutputDeviceName()), 0.0);
        refreshWarnings();
    };
    addControl (resetButton, "reset", false);

    styleLabel (errorText, 12.0f, palette::colour (palette::danger));
    addControl (errorText, "error");
    styleLabel (warningsText, 12.0f, palette::colour (palette::warning));
    addControl (warningsText, "warnings");
    styleLabel (hintsText, 12.0f, palette::colour (palette::textDim));
    addControl (hintsText, "hints");

    windowsButton.setButtonText ("Open Windows settings");
    windowsButton.setWantsKeyboardFocus (false);
    windowsButton.setTooltip ("Opens the microphone page of the Windows settings, where programs can be allowed to use the microphone");
    windowsButton.onClick = []
    { RecordController::openMicrophonePrivacySettings(); };
    addControl (windowsButton, "windowsSettings", false);

    footer.setSourceText ("Next time, the record button starts right away with this microphone. Right-click the record "
                          "button to come back here.");
    styleLabel (footer, 11.5f, palette::colour (palette::textDim));
    addControl (footer, "footer");

    cancelButton.setButtonText ("Cancel");
    setButtonStyle (cancelButton, buttonstyle::quiet);
    cancelButton.setWantsKeyboardFocus (false);
    cancelButton.setColour (juce::TextButton::textColourOffId, palette::colour (palette::textMuted));
    cancelButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };
    addControl (cancelButton, "cancel");

    startButton.setButtonText ("Start recording");
    setButtonStyle (startButton, buttonstyle::accent);
    startButton.setWantsKeyboardFocus (false);
    startButton.setColour (juce::TextButton::textColourOffId, palette::colour (palette::onAccent));
    startButton.onClick = [this]
    { pressStart(); };
    addControl (startButton, "start");

    // 8.
    fillDevices();
    // Needs the device names and the choice made by fillDevices: they decide the error, the
    // warnings and whether Start can be pressed.
    refreshWarnings();
    startTimer (setupTickMs);
}

RecordSetupDialog::~RecordSetupDialog()
{
    stopTimer();
    // A hidden page disarmed when it was hidden; a page shown since owns the arming.
    if (isVisible())
        controller.setArmed (false);
}

// Controls that start hidden are still added as children, so later a plain setVisible is enough to
// show them.
void RecordSetupDialog::addControl (juce::Component& c, const char* id, bool visible)
{
    c.setComponentID (id);
    if (visible)
        addAndMakeVisible (c);
    else
        addChildComponent (c);
}

// Fills the microphone list and picks the input to begin with: the remembered one when its device
// is present, otherwise the system's default, otherwise the first in the list. An input that is
// already on is only metered; any other is opened a moment later through chooseInput.
void RecordSetupDialog::fillDevices()
{
    deviceNames.clear();
    if (auto* type = controller.deviceManager.getCurrentDeviceTypeObject())
    {
        // The names are only valid after a scan, which also finds devices plugged in since the
        // last one.
        type->scanForDevices();
        deviceNames = type->getDeviceNames (true);
    }

    microphoneList.clear (juce::dontSendNotification);
    // Unnamed devices are left out, but ids still follow the index in deviceNames, so the list's
    // handler can look the name up again.
    for (int i = 0; i < deviceNames.size(); ++i)
        if (deviceNames[i].isNotEmpty())
            microphoneList.addItem (deviceNames[i], i + 1);
    microphoneList.setEnabled (microphoneList.getNumItems() > 0);

    if (deviceNames.isEmpty())
    {
        // chosenDevice stays empty here; refreshWarnings then shows that no microphone was found
        // and keeps Start disabled.
        fillInputs();
        return;
    }

    auto& settings = controller.settings;
    const auto remembered = settings.getValue ("recordInput", {});
    if (deviceNames.contains (remembered))
    {
        chosenDevice = remembered;
        chosenChannel = std::max (settings.getIntValue ("recordChannel", 0), 0);
        chosenStereo = settings.getBoolValue ("recordStereo", false);
    }
    else
    {
        // May be empty when no microphone was ever remembered; the warning about a missing one is
        // skipped in that case.
        missingDevice = remembered;
        auto* type = controller.deviceManager.getCurrentDeviceTypeObject();
        const int index = type != nullptr ? type->getDefaultDeviceIndex (true) : -1;
        // The default index can be -1 or lie outside the list, and then the first name is used,
        // which exists because the empty list returned above.
        chosenDevice = juce::isPositiveAndBelow (index, deviceNames.size()) ? deviceNames[index] : deviceNames[0];
        chosenChannel = 0;
        chosenStereo = false;
    }
    const int index = deviceNames.indexOf (chosenDevice);
    microphoneList.setSelectedId (index >= 0 ? index + 1 : 0, juce::dontSendNotification);

    if (controller.isInputActive (chosenDevice, chosenChannel, chosenStereo))
    {
        controller.meterInput (chosenChannel, chosenStereo);
        fillInputs();
        return;
    }
    // Opened just after the page shows; a choice the user makes first wins.
    pendingOpen = true;
    // Runs while pendingOpen is set, so the input list stays disabled until the device has been
    // opened.
    fillInputs();
    // The page may be closed before the message is handled; the pointer is then null and nothing
    // is opened.
    juce::Component::SafePointer<RecordSetupDialog> self (this);
    juce::MessageManager::callAsync ([self]
                                     {
                                         if (self != nullptr && self->pendingOpen)
                                             self->chooseInput (self->chosenDevice, self->chosenChannel, self->chosenStereo); });
}

// The single way to change the input, for the lists as well as for the delayed opening. Clearing
// pendingOpen first makes a queued opening do nothing. setInput returns an error text, and an
// empty one means that the input is open.
void RecordSetupDialog::chooseInput (const juce::String& deviceName, int channel, bool stereo)
{
    pendingOpen = false;
    chosenDevice = deviceName;
    chosenChannel = channel;
    chosenStereo = stereo;

    openError = controller.setInput (deviceName, channel, stereo);
    // A remembered channel may no longer exist on the device. If, say, the pair from channel 2
    // fails, channel 0 in mono is tried, and the error shown is that of the second attempt. A
    // failure on channel 0 in mono is not repeated.
    if (openError.isNotEmpty() && (channel != 0 || stereo))
    {
        // Once more on the first input, which every device has.
        chosenChannel = 0;
        chosenStereo = false;
        openError = controller.setInput (deviceName, 0, false);
    }

    // The list shows the device, also when the choice came from elsewhere.
    const int index = deviceNames.indexOf (deviceName);
    microphoneList.setSelectedId (index >= 0 ? index + 1 : 0, juce::dontSendNotification);

    levelBar.reset();
    // The results are dropped on purpose: taking them clears what the previous input left, so its
    // peak or clipping does not show for the new one.
    engine.takeInputPeak();
    engine.takeInputClipped();

    fillInputs();
    refreshWarnings();
}

// Both list calls send no notification. Otherwise the list's handler would call chooseInput, which
// opens the device and comes back here.
void RecordSetupDialog::fillInputs()
{
    inputList.clear (juce::dontSendNotification);
    const int count = controller.getInputChannelCount();
    for (const auto& item : recordsetup::inputItems (count))
        inputList.addItem (item.text, item.id);
    inputList.setSelectedId (recordsetup::inputId (chosenChannel, chosenStereo), juce::dontSendNotification);
    inputList.setEnabled (openError.isEmpty() && ! pendingOpen && count > 0);
}

// Works out all messages afresh from the current state, so it can be called at any time and as
// often as needed. It runs after each choice, on every tenth tick and when the language changes,
// and lays the page out again only if a text or a visibility differs.
void RecordSetupDialog::refreshWarnings()
{
    using translation::tr;
    using translation::trf;
    auto& devices = controller.deviceManager;
    // Asks the controller whether the input is really on, so a device that goes away while the
    // page is open disables Start at the next refresh.
    const bool inputActive = ! pendingOpen && openError.isEmpty() && controller.isInputActive (chosenDevice, chosenChannel, chosenStereo);

    juce::String error;
    if (deviceNames.isEmpty())
        error = tr ("No microphone was found. Connect one (or switch it on in the sound settings of your desktop), then "
                    "press the record button again.");
    else if (openError.isNotEmpty())
        error = trf ("This microphone could not be opened: %1", { openError });

    juce::StringArray warnings;
    if (missingDevice.isNotEmpty() && missingDevice != chosenDevice)
        warnings.add (trf ("The microphone from last time (%1) is not connected, so another one was chosen.", { missingDevice }));
    if (recordsetup::looksLikeBluetooth (chosenDevice))
        warnings.add (tr ("This looks like the microphone of a Bluetooth headset. While it records, the headset switches to its "
                          "call mode and plays everything in low quality. A wired or USB microphone sounds much better."));
    auto* device = devices.getCurrentAudioDevice();
    const double rate = device != nullptr ? device->getCurrentSampleRate() : 0.0;
    // More than one and a half seconds of silence in a row: at 48000 Hz that is over 72000
    // samples. A missing device gives rate 0 and never counts as silent.
    const bool silent = inputActive && rate > 0.0 && engine.inputChannelCount() >= 1 && (double) engine.silentInputSamples() > 1.5 * rate;
    // The silence warning comes and goes with the input: the page keeps room for it.
    auto withSilence = warnings;
    withSilence.add (tr ("No sound at all comes from this microphone. It may be muted or its level turned all the way down: "
                         "check it in the sound settings of your desktop (or in pavucontrol or alsamixer)."));
    if (silent)
        warnings = withSilence;

    juce::StringArray hints;
    hints.add (tr ("Use headphones, so the song does not get into the recording."));
    const auto output = controller.getOutputDeviceName();
    const auto inPart = deviceHardwarePart (chosenDevice), outPart = deviceHardwarePart (output);
    // Compared only when both names have a part in brackets: "usb audio" against "realtek audio"
    // gives the hint, while a name without brackets says nothing about the hardware.
    if (inPart.isNotEmpty() && outPart.isNotEmpty() && inPart != outPart)
        hints.add (tr ("The microphone and the headphones are on different devices. That works, but in long takes there "
                       "may now and then be a tiny click."));

    const auto correction = recordsetup::correctionText (chosenDevice, controller.getCorrectionMs (makeDeviceKey (chosenDevice, output)));
    const bool timingShown = correction.isNotEmpty();
    // The system's microphone page can only be opened where there is one.
    const bool windowsShown = silent && RecordController::canOpenMicrophoneSettings;

    bool changed = setLabelText (errorText, error);
    // The call stands before "|| changed" so that it always runs. The other way round, an earlier
    // change would skip it and leave the old text.
    changed = setLabelText (correctionText, correction) || changed;
    changed = setLabelText (warningsText, warnings.joinIntoString ("\n")) || changed;
    // This text is never shown, only measured in resized, so a change in it needs a new layout
    // even when the visible warnings stay the same.
    if (const auto room = withSilence.joinIntoString ("\n"); room != warningsRoomText)
    {
        warningsRoomText = room;
        changed = true;
    }
    changed = setLabelText (hintsText, hints.joinIntoString ("\n")) || changed;
    // Has to be compared before the setVisible calls below, which would make both sides equal.
    if (timingCaption.isVisible() != timingShown || windowsButton.isVisible() != windowsShown)
        changed = true;
    timingCaption.setVisible (timingShown);
    correctionText.setVisible (timingShown);
    resetButton.setVisible (timingShown);
    windowsButton.setVisible (windowsShown);
    startButton.setEnabled (inputActive);

    updateMonitorControls();
    updateMetronomeControls();
    if (changed)
        relayoutIfSized();
}

// Called on every refresh as well as on a click, because the latencies and the rate change with
// the device. Without a device the rate is 0, and the hint falls back to the advice about
// headphones.
void RecordSetupDialog::updateMonitorControls()
{
    const bool on = hearToggle.getToggleState();
    setSwitchText (hearToggle);
    // Dimmed while off, but still usable.
    monitorVolume.setAlpha (on ? 1.0f : 0.5f);
    reverbToggle.setAlpha (on ? 1.0f : 0.5f);

    auto* device = controller.deviceManager.getCurrentAudioDevice();
    const bool live = device != nullptr && ! device->getActiveInputChannels().isZero();
    const auto hint = recordsetup::monitorHint (on, live, device != nullptr ? device->getCurrentSampleRate() : 0.0,
                                                device != nullptr ? device->getInputLatencyInSamples() : 0,
                                                device != nullptr ? device->getOutputLatencyInSamples() : 0);
    // Another text may wrap onto more lines and push the rows below it down.
    if (setLabelText (monitorHintLabel, hint))
        relayoutIfSized();
}

void RecordSetupDialog::updateMetronomeControls()
{
    const bool on = metronomeToggle.getToggleState();
    setSwitchText (metronomeToggle);
    // The count-in clicks with the same sound.
    const bool clicks = on || controller.settings.getIntValue ("countInBars", 0) >= 1;
    metronomeVolume.setAlpha (clicks ? 1.0f : 0.5f);

    // Read from the session each time, so a tempo changed elsewhere shows at the next refresh.
    const auto bpm = readGridSettings (controller.session.tree).bpm;
    const auto hint = translation::trf ("%1 BPM, the tempo of the grid in the Edit view. Only you hear the clicks: they are never recorded.",
                                        { recordsetup::tempoText (bpm) });
    if (setLabelText (metronomeHintLabel, hint))
        relayoutIfSized();
}

// Serves the button and the Return key alike. The check of the button's state keeps Return from
// starting a take while the input is not active.
void RecordSetupDialog::pressStart()
{
    if (startButton.isEnabled() && onStart)
        onStart (chosenDevice, chosenChannel, chosenStereo);
}

// Returns true for every key, also for those it ignores, so the caller takes them all as handled.
// Escape and Return act only without modifiers: Shift+Return does nothing. A mouse button held
// down does not count as a modifier.
bool RecordSetupDialog::handleKey (const juce::KeyPress& key)
{
    const bool plain = key.getModifiers().withoutMouseButtons() == juce::ModifierKeys();
    if (plain && key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        if (onClose)
            onClose();
    }
    else if (plain && key.getKeyCode() == juce::KeyPress::returnKey)
    {
        pressStart();
    }
    return true;
}

void RecordSetupDialog::tick()
{
    const bool clipped = engine.takeInputClipped();
    levelBar.pushLevel (engine.takeInputPeak(), clipped);
    // The level moves on every call, the messages only on every tenth: at one call per setupTickMs
    // that is about every 330 ms.
    if (++ticks % 10 == 0)
        refreshWarnings();
}

void RecordSetupDialog::visibilityChanged()
{
    if (isVisible())
    {
        // Keyboard focus can only be taken once the page and all its parents are on screen, which
        // being visible alone does not tell.
        if (isShowing())
            grabKeyboardFocus();
        return;
    }
    // Hiding ends the page's work; the constructor, not this method, is where the timer is started
    // and the input armed.
    stopTimer();
    controller.setArmed (false);
}

void RecordSetupDialog::retext()
{
    LanguageAware::retext();
    // The computed texts follow at once rather than at the next refresh.
    refreshWarnings();
}

// Reports whether the text differs, which callers use to decide on a new layout. An unchanged
// label is left alone, so frequent refreshes cost little.
bool RecordSetupDialog::setLabelText (juce::Label& label, const juce::String& text)
{
    if (label.getText() == text)
        return false;
    label.setText (text, juce::dontSendNotification);
    return true;
}

void RecordSetupDialog::relayoutIfSized()
{
    // While the constructor runs there is no size yet; the first setBounds leads to resized
    // anyway.
    if (getWidth() > 0 && getHeight() > 0)
        resized();
}

void RecordSetupDialog::paint (juce::Graphics& g)
{
    g.fillAll (palette::colour (palette::pageShade));
    // Before the first layout there is no panel, only the shade.
    if (panel.isEmpty())
        return;
    const auto p = panel.toFloat();
    g.setColour (palette::colour (palette::panel));
    g.fillRoundedRectangle (p, 16.0f);
    g.setColour (palette::colour (palette::outline));
    g.drawRoundedRectangle (p.getX() + 0.5f, p.getY() + 0.5f, std::max (p.getWidth() - 1.0f, 0.0f),
                            std::max (p.getHeight() - 1.0f, 0.0f), 16.0f, 1.0f);
}

// Measures each text at the width it will get, lets layout place everything, then hands out the
// rectangles. Visibilities must be set before, as the timing row and settings button are read from
// them here.
void RecordSetupDialog::resized()
{
    using recordsetup::textHeight;
    const int w = getWidth();
    const int content = recordsetup::contentWidth (w), hints = recordsetup::hintWidth (w);
    recordsetup::Heights h;
    h.intro = textHeight (intro, content, 18);
    h.levelHint = textHeight (levelHint, hints, 16);
    h.monitorHint = textHeight (monitorHintLabel, hints, 16);
    h.metronomeHint = textHeight (metronomeHintLabel, hints, 16);
    h.error = textHeight (errorText, content, 16);
    h.warnings = textHeight (warningsText, content, 16);
    h.hints = textHeight (hintsText, content, 16);
    h.footer = textHeight (footer, content, 16);
    h.timingRow = timingCaption.isVisible();
    // The correction stands right of the caption column, before Reset and its gap.
    h.timingRowHeight = std::max (28, textHeight (correctionText, hints - 88, 0));
    h.windowsRow = windowsButton.isVisible();
    // Measured in the label's own font, with the silence warning included, whether or not it is
    // showing.
    h.warningsRoom = textHeight (warningsText.getFont(), warningsRoomText, content, 16);
    h.windowsRowRoom = RecordController::canOpenMicrophoneSettings;

    // Same bounds as last time means that only texts changed, so the panel keeps its top edge and
    // does not jump. A real change of size passes -1 and centres it again. The comparison must
    // come before placedFor is updated.
    const bool placed = getLocalBounds() == placedFor && ! panel.isEmpty();
    placedFor = getLocalBounds();
    const auto l = recordsetup::layout (w, getHeight(), h, placed ? panel.getY() : -1);
    panel = l.panel;
    compact = l.compact;
    title.setBounds (l.title);
    intro.setBounds (l.intro);
    microphoneCaption.setBounds (l.microphoneCaption);
    microphoneList.setBounds (l.microphoneList);
    inputCaption.setBounds (l.inputCaption);
    inputList.setBounds (l.inputList);
    levelCaption.setBounds (l.levelCaption);
    levelBar.setBounds (l.levelBar);
    levelHint.setBounds (l.levelHint);
    hearCaption.setBounds (l.hearCaption);
    hearToggle.setBounds (l.hearToggle);
    monitorVolume.setBounds (l.monitorVolume);
    reverbToggle.setBounds (l.reverbToggle);
    monitorHintLabel.setBounds (l.monitorHint);
    metronomeCaption.setBounds (l.metronomeCaption);
    metronomeToggle.setBounds (l.metronomeToggle);
    metronomeVolume.setBounds (l.metronomeVolume);
    countInList.setBounds (l.countIn);
    metronomeHintLabel.setBounds (l.metronomeHint);
    timingCaption.setBounds (l.timingCaption);
    correctionText.setBounds (l.correction);
    resetButton.setBounds (l.reset);
    errorText.setBounds (l.error);
    warningsText.setBounds (l.warnings);
    windowsButton.setBounds (l.windowsButton);
    hintsText.setBounds (l.hints);
    footer.setBounds (l.footer);
    footer.setVisible (l.footerShown);
    cancelButton.setBounds (l.cancel);
    startButton.setBounds (l.start);
    // The panel's background is drawn by this page, not by a child, so moving the children alone
    // would leave the old outline standing.
    repaint();
}
