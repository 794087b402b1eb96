/*
 * Shows how far the selected track has been moved in time and lets the user move it, put it back,
 * or keep the amount for later recordings with the same microphone. The free functions work out
 * layout and texts from plain numbers. Buttons change the track through shift, which writes inside
 * the gesture, and then call refresh, which reads selection, session and recorder again and sets
 * the labels and enabled states. Changes from elsewhere wake a timer that calls the same refresh
 * while the box is visible.
 */
#include "recording/TimingBar.h"

#include "model/Grid.h"
#include "model/Identifiers.h"
#include "model/Pieces.h"
#include "model/PropertyReading.h"
#include "model/Session.h"
#include "recording/RecordController.h"
#include "ui/EngineView.h"
#include "ui/Palette.h"
#include "ui/Toolkit.h"
#include "ui/TrackSelection.h"

#include <cmath>

namespace timingbox
{
// Cuts strips off one shrinking rectangle, so the order of the calls is the layout: title row,
// then the right column with Reset and Keep, then the nudge row and its labels. The text widths
// decide where name and tip start.
Layout computeLayout (int w, int h, float titleWidth, float nameWidth)
{
    using Rect = juce::Rectangle<int>;
    // removeFromX never takes more than is left, and never a negative amount.
    const auto take = [] (int amount)
    { return std::max (0, amount); };

    Layout l;
    // The panel is inset by 8, the content by 16 across and 12 down inside it.
    Rect area (24, 20, std::max (0, std::max (0, w - 16) - 32), std::max (0, std::max (0, h - 16) - 24));

    auto top = area.removeFromTop (std::min (area.getHeight(), 26));
    top.removeFromLeft (18); // the grip
    l.close = top.removeFromRight (28);
    top.removeFromRight (8);
    l.title = top.removeFromLeft (take ((int) std::lround (titleWidth) + 10));
    // The name gets its text width plus 12, but between 60 and 220, so a long name cannot push the
    // tip out altogether on a wide box. A measured width of 300 gives 220.
    l.name = top.removeFromLeft (juce::jlimit (60, 220, (int) std::lround (nameWidth) + 12));
    top.removeFromLeft (12);
    l.tip = top;

    area.removeFromTop (std::min (area.getHeight(), 10));
    auto right = area.removeFromRight (196);
    l.reset = right.removeFromTop (36).reduced (0, 1);
    right.removeFromTop (6);
    l.keep = right.removeFromTop (30);
    area.removeFromRight (16);

    // What is left after both insets and the right column is the width less 260; a box 760 wide
    // gives 500.
    const int wl = area.getWidth();
    auto row = area.removeFromTop (38);
    l.nudges[0] = row.removeFromLeft (82);
    row.removeFromLeft (6);
    l.nudges[1] = row.removeFromLeft (74);
    row.removeFromLeft (12);
    // 348 is the sum of the four buttons and the gaps between them (82 + 6 + 74 + 12, twice). With
    // a row of 500 the value gets 152; a change to a button or gap must change this number as
    // well.
    l.value = row.removeFromLeft (take (wl - 348));
    row.removeFromLeft (12);
    l.nudges[2] = row.removeFromLeft (74);
    row.removeFromLeft (6);
    l.nudges[3] = row.removeFromLeft (82);

    area.removeFromTop (std::min (area.getHeight(), 6));
    const auto labels = area.removeFromTop (std::min (area.getHeight(), 20));
    // The two labels leave 4 at each outer end and 8 between them: in a row of 500 each is 242
    // wide, at offsets 4 and 254.
    const int labelWidth = std::max (0, wl / 2 - 8);
    l.earlier = { area.getX() + 4, labels.getY(), labelWidth, labels.getHeight() };
    l.later = { area.getX() + 4 + (wl - wl / 2), labels.getY(), labelWidth, labels.getHeight() };
    return l;
}

// Rounds to whole milliseconds, so -0.0104 s gives -10. Infinity and NaN give 0, because lround
// has no defined result for them.
int shiftMs (double seconds) { return std::isfinite (seconds) ? (int) std::lround (seconds * 1000.0) : 0; }

// The sign is put on by hand so that later moves show a plus: 12 gives "+12 ms", -5 gives "-5 ms",
// and zero has no sign.
juce::String formatShiftMs (int ms)
{
    if (ms == 0)
        return "0 ms";
    return juce::String (ms > 0 ? "+" : "-") + juce::String (std::abs (ms)) + " ms";
}

// Compares the whole offset, the correction used when recording plus the move since, with what is
// kept for the device. With a correction of 20 and a shift of -0.005 s the total is 15: against a
// kept 20 the button is enabled, and once 15 is kept it is disabled and reads "Kept". A total
// below half a millisecond never reads "Kept", as there is no offset to speak of.
KeepState keepState (double correctionMs, double shiftSeconds, double keptMs)
{
    const double total = correctionMs + shiftSeconds * 1000.0;
    KeepState s;
    s.enabled = std::abs (total - keptMs) >= 0.5;
    s.text = ! s.enabled && std::abs (total) >= 0.5 ? "Kept for next recordings" : "Keep for next recordings";
    return s;
}
} // namespace timingbox

namespace
{
// In seconds, indexed by button from left to right; the order must match the button texts, the
// tooltips and the layout's nudges.
constexpr double nudgeSteps[] = { -0.01, -0.001, 0.001, 0.01 };

void styleLabel (juce::Label& label, float size, bool bold, juce::uint32 colour, juce::Justification justification)
{
    label.setFont (uiFont (size, bold));
    label.setColour (juce::Label::textColourId, palette::colour (colour));
    label.setJustificationType (justification);
    label.setBorderSize ({});
    // A drag that starts on a label moves the box.
    label.setInterceptsMouseClicks (false, false);
}

juce::String withChar (juce::juce_wchar c, const char* before, const char* after)
{
    // The character comes in as a code point because a juce::String made from a plain char literal
    // is meant for ASCII.
    return juce::String (before) + juce::String::charToString (c) + after;
}
} // namespace

TimingBar::TimingBar (Session& s, MixerController& c, TrackSelection& sel, RecordController& r, EngineView& e)
    : LanguageAware (this)
    , session (s)
    , controller (c)
    , engine (e)
    , selection (sel)
    , recorder (r)
    , gesture (s)
    , songWaker (s.tree, [this]
                 { wake(); })
{
    setTooltip ("Drag the box to move it anywhere");
    setWantsKeyboardFocus (false);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    // The whole box always stays inside the main window.
    constrainer.setMinimumOnscreenAmounts (timingbox::height, timingbox::width, timingbox::height, timingbox::width);

    title.setSourceText ("Timing");
    styleLabel (title, 14.0f, true, palette::accent, juce::Justification::centredLeft);
    styleLabel (name, 14.0f, true, palette::text, juce::Justification::centredLeft);
    name.setMinimumHorizontalScale (0.8f);
    tip.setSourceText ("Tip: repeat a part (L) and move the track while it plays.");
    styleLabel (tip, 11.5f, false, palette::textDim, juce::Justification::centredRight);
    tip.setMinimumHorizontalScale (0.85f);
    earlierLabel.setSourceText ("Earlier (if it sounds late)");
    styleLabel (earlierLabel, 12.0f, false, palette::textMuted, juce::Justification::centredLeft);
    laterLabel.setSourceText ("Later (if it sounds early)");
    styleLabel (laterLabel, 12.0f, false, palette::textMuted, juce::Justification::centredRight);
    for (auto* label : std::initializer_list<juce::Label*> { &title, &name, &tip, &earlierLabel, &laterLabel })
        addAndMakeVisible (*label);

    const juce::String texts[] = { withChar (0x00ab, "", " 10 ms"), withChar (0x2039, "", " 1 ms"),
                                   withChar (0x203a, "1 ms ", ""), withChar (0x00bb, "10 ms ", "") };
    const char* tips[] = { "Move the whole track 10 ms earlier (hold to keep moving). For a recording that sounds late.",
                           "Move the whole track 1 ms earlier (hold to keep moving)",
                           "Move the whole track 1 ms later (hold to keep moving)",
                           "Move the whole track 10 ms later (hold to keep moving). For a recording that sounds early." };
    for (int i = 0; i < 4; ++i)
    {
        auto& b = nudgeButtons[(size_t) i];
        b.setButtonText (texts[i]);
        b.setTooltip (tips[i]);
        b.setWantsKeyboardFocus (false);
        // The click fires on the press, then repeats after 350 ms and every 70 ms from there, and
        // each repeat calls nudge again within the one held gesture.
        b.setTriggeredOnMouseDown (true);
        b.setRepeatSpeed (350, 70);
        b.onClick = [this, i]
        { nudge (i); };
        // The press begins the held gesture (the click that follows at once
        // is its first step); the release ends it.
        b.onStateChange = [this, i]
        {
            const bool down = nudgeButtons[(size_t) i].getState() == juce::Button::buttonDown;
            // holding is the index of the pressed button, negative when there is none. Testing it
            // keeps repeated state changes from beginning a second gesture, and lets just the
            // button that began the gesture end it.
            if (down && holding < 0)
            {
                holding = i;
                gesture.begin (timingbox::moveTransaction, { selectedTrack() });
            }
            else if (! down && holding == i)
            {
                holding = -1;
                gesture.end();
            }
        };
        addAndMakeVisible (b);
    }

    value.setFont (uiFont (22.0f, true));
    value.setJustificationType (juce::Justification::centred);
    value.setBorderSize ({});
    value.setInterceptsMouseClicks (false, false);
    value.setTooltip ("How far the track has been moved: minus is earlier, plus is later");
    addAndMakeVisible (value);

    resetButton.setTooltip ("Put the track back where it was recorded (or added)");
    resetButton.setWantsKeyboardFocus (false);
    resetButton.onClick = [this]
    { resetShift(); };
    addAndMakeVisible (resetButton);

    keepButton.setTooltip ("Move the next recordings with this microphone by the same amount, so they come out in time by themselves");
    keepButton.setWantsKeyboardFocus (false);
    keepButton.onClick = [this]
    { keepCorrection(); };
    // Added without being shown; refresh makes it visible for a track that knows which device it
    // was recorded with.
    addChildComponent (keepButton);

    closeButton.setButtonText (juce::String::charToString (0x00d7));
    closeButton.setTooltip ("Close the timing box (T opens it again)");
    closeButton.setWantsKeyboardFocus (false);
    setButtonStyle (closeButton, buttonstyle::quiet);
    closeButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };
    addAndMakeVisible (closeButton);

    selection.addChangeListener (&waker);
    controller.addChangeListener (&waker);
    refresh();
}

TimingBar::~TimingBar()
{
    // The timer is put to rest and both listeners are taken off before the members go, so that no
    // late change reaches a box being destroyed.
    refreshRest.rest();
    controller.removeChangeListener (&waker);
    selection.removeChangeListener (&waker);
}

// A hidden box is left alone and may show old values; visibilityChanged brings it up to date when
// it is shown.
void TimingBar::wake() { refreshRest.wakeIf (isVisible()); }

void TimingBar::timerCallback()
{
    refresh();
    refreshRest.ticked (false);
}

// Gives an invalid tree when nothing, the master or a bus is selected, or when the id is no longer
// in the session. Callers have to allow for that.
juce::ValueTree TimingBar::selectedTrack() const
{
    const auto& id = selection.selectedId;
    if (id.isEmpty() || selection.isMaster())
        return {};
    auto track = Session::findTrackIn (session.tree, id);
    return track.isValid() && ! Session::isBus (track) ? track : juce::ValueTree();
}

double TimingBar::audioLength (const juce::ValueTree& track) const
{
    const auto clip = engine.trackClip (Session::getTrackId (track));
    // Written as "not above zero" so that a NaN rate is turned away as well as zero, before the
    // division. 96000 samples at 48000 Hz give 2 seconds.
    if (clip == nullptr || ! (clip->sampleRate > 0.0))
        return 0.0;
    return clip->audio.getNumSamples() / clip->sampleRate;
}

// A track without edited pieces needs audio of a known length, which shift passes on to
// adjustTimingShift; until its clip is there the buttons stay disabled.
bool TimingBar::canMove (const juce::ValueTree& track) const
{
    return track.isValid() && (hasEditedPieces (track) || audioLength (track) > 0.0);
}

// While a nudge button is held, the gesture is already open and each step is written into it, and
// stepName is not used. Otherwise, as for Reset, the change gets a gesture of its own, begun and
// ended here.
void TimingBar::shift (const juce::ValueTree& track, double change, const juce::String& stepName)
{
    const bool held = gesture.isHeld();
    if (! held)
        gesture.begin (stepName, { track });
    gesture.write (track, [&] (juce::UndoManager& undo)
                   { adjustTimingShift (track, audioLength (track), change, &undo); });
    if (! held)
        gesture.end();
}

void TimingBar::nudge (int index)
{
    const auto track = selectedTrack();
    if (! canMove (track))
        return;
    shift (track, nudgeSteps[index], timingbox::moveTransaction);
    refresh();
}

void TimingBar::resetShift()
{
    const auto track = selectedTrack();
    if (! canMove (track))
        return;
    // Asks for the opposite of the present shift: a track moved by 0.037 s is changed by -0.037.
    shift (track, -getTimingShift (track), timingbox::resetTransaction);
    refresh();
}

void TimingBar::keepCorrection()
{
    // Without a valid track the property reads as empty text, so the test on the device covers
    // that case too.
    const auto track = selectedTrack();
    const auto device = track[ids::recordedWith].toString();
    if (device.isEmpty())
        return;
    const double correction = props::readDouble (track, ids::recordCorrection, 0.0);
    // The shift is in seconds and the correction in milliseconds. The correction the take was
    // recorded with has to be counted in, since the shift was made on top of it: 20 ms and a shift
    // of -0.012 s keep 8 ms. The track itself stays where it is.
    recorder.setCorrectionMs (device, correction + getTimingShift (track) * 1000.0);
    refresh();
}

// Can be called at any time, since it works everything out again from the current selection. Texts
// are compared before they are set, so a refresh that finds the same texts does not set them
// again.
void TimingBar::refresh()
{
    const auto track = selectedTrack();
    const bool valid = track.isValid();
    const bool movable = canMove (track);
    const int ms = valid ? timingbox::shiftMs (getTimingShift (track)) : 0;

    const auto nameText = valid ? track[ids::name].toString() : translation::tr ("Select a track");
    if (name.getText() != nameText)
        name.setText (nameText, juce::dontSendNotification);
    name.setColour (juce::Label::textColourId, palette::colour (valid ? palette::text : palette::textDim));

    const auto valueText = timingbox::formatShiftMs (ms);
    if (value.getText() != valueText)
        value.setText (valueText, juce::dontSendNotification);
    value.setColour (juce::Label::textColourId, palette::colour (ms == 0 ? palette::textDim : palette::accent));

    for (auto& b : nudgeButtons)
        b.setEnabled (movable);
    // Uses the rounded figure: a shift of 0.0004 s shows as "0 ms" and leaves Reset disabled.
    resetButton.setEnabled (movable && ms != 0);

    const auto device = valid ? track[ids::recordedWith].toString() : juce::String();
    const bool showKeep = device.isNotEmpty();
    timingbox::KeepState keep { false, "Keep for next recordings" };
    if (showKeep)
        keep = timingbox::keepState (props::readDouble (track, ids::recordCorrection, 0.0), getTimingShift (track),
                                     recorder.getCorrectionMs (device));
    keepButton.setEnabled (keep.enabled);

    // Read before setVisible changes it, so that the test further down can tell whether the button
    // has just appeared or gone.
    const bool keepWasVisible = keepButton.isVisible();
    keepButton.setVisible (showKeep);
    if (keepButton.getButtonText() != keep.text)
    {
        keepButton.setButtonText (keep.text);
        keepButton.repaint();
        resized();
    }
    else if (keepWasVisible != showKeep || layoutKey != title.getText() + name.getText())
    {
        // The title and name widths decide the top row, so a new layout is needed when either text
        // differs from the one last laid out, as after a change of track or language.
        resized();
    }
}

void TimingBar::retext()
{
    // The base class goes first, because refresh compares the title's text with the last layout
    // and would miss a translation made after it.
    LanguageAware::retext();
    refresh();
}

void TimingBar::resized()
{
    // Remembers which texts this layout was measured for; refresh compares against it.
    layoutKey = title.getText() + name.getText();
    // Must be the font the constructor gives the title and the name, or the measured widths would
    // not fit the drawn text.
    const auto font = uiFont (14.0f, true);
    const auto l = timingbox::computeLayout (getWidth(), getHeight(), textWidth (font, title.getText()),
                                             textWidth (font, name.getText()));
    title.setBounds (l.title);
    name.setBounds (l.name);
    tip.setBounds (l.tip);
    closeButton.setBounds (l.close);
    for (size_t i = 0; i < nudgeButtons.size(); ++i)
        nudgeButtons[i].setBounds (l.nudges[i]);
    value.setBounds (l.value);
    resetButton.setBounds (l.reset);
    keepButton.setBounds (l.keep);
    earlierLabel.setBounds (l.earlier);
    laterLabel.setBounds (l.later);
}

void TimingBar::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    juce::Path panel;
    // The margin of 8 around the panel matches the inset in computeLayout and leaves room for the
    // shadow inside the component's own bounds.
    panel.addRoundedRectangle (8.0f, 8.0f, std::max (0.0f, w - 16.0f), std::max (0.0f, h - 16.0f), 12.0f);
    juce::DropShadow (palette::colour (palette::floatingShadow), 12, { 0, 3 }).drawForPath (g, panel);
    g.setColour (palette::colour (palette::panel));
    g.fillPath (panel);
    g.setColour (palette::colour (palette::floatingOutline));
    // The half pixel puts the one-pixel outline on whole pixels, which keeps it sharp.
    g.drawRoundedRectangle (8.5f, 8.5f, std::max (w - 17.0f, 0.0f), std::max (h - 17.0f, 0.0f), 12.0f, 1.0f);

    g.setColour (palette::colour (palette::grip));
    // The two columns of three grip dots follow the middle of the title, so they stay in line with
    // the top row.
    const int c = title.getY() + title.getHeight() / 2;
    for (const int x : { 22, 27 })
        for (const int dy : { -6, -1, 4 })
            g.fillEllipse ((float) x, (float) (c + dy), 2.6f, 2.6f);

    // Painted here, behind the label, from the label's bounds, so it follows the layout.
    g.setColour (palette::colour (palette::well));
    g.fillRoundedRectangle (value.getBounds().toFloat(), 8.0f);
}

void TimingBar::visibilityChanged()
{
    if (isVisible())
    {
        refresh();
        // refresh lays out again just when a text or the Keep button changed, so the layout is
        // also done here outright.
        resized();
    }
    refreshRest.wakeIf (isVisible());
}

void TimingBar::mouseDown (const juce::MouseEvent& e)
{
    dragged = false;
    dragger.startDraggingComponent (this, e);
}

void TimingBar::mouseDrag (const juce::MouseEvent& e)
{
    dragged = true;
    dragger.dragComponent (this, e, &constrainer);
}

void TimingBar::mouseUp (const juce::MouseEvent&)
{
    // A plain click without a drag does not report a move, as dragged is set in mouseDrag alone.
    if (dragged && onMoved)
        onMoved();
    dragged = false;
}
