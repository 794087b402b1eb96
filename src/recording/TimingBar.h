#pragma once

#include "ui/Gesture.h"
#include "ui/LanguageAware.h"
#include "ui/RestingTick.h"
#include "ui/Translation.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

class Session;
class MixerController;
class TrackSelection;
class RecordController;
class EngineView;

// The timing box's arithmetic, free of components so that it is tested plainly.
namespace timingbox
{
constexpr int width = 716;
constexpr int height = 146;

struct Layout
{
    juce::Rectangle<int> title, name, tip, close;
    // 10 ms earlier, 1 ms earlier, 1 ms later, 10 ms later.
    std::array<juce::Rectangle<int>, 4> nudges;
    juce::Rectangle<int> value, reset, keep, earlier, later;
};

// Every child's place in a box of w x h; titleWidth and nameWidth are the
// one-line text widths of the title and the track name in their font.
Layout computeLayout (int w, int h, float titleWidth, float nameWidth);

// A shift in seconds as the box shows it: "0 ms", "+3 ms", "-12 ms".
int shiftMs (double seconds);
juce::String formatShiftMs (int ms);

// The Keep button's state for a track recorded with correctionMs and moved by
// shiftSeconds, when keptMs is stored for its microphone.
struct KeepState
{
    bool enabled = false;
    juce::String text; // English
};
KeepState keepState (double correctionMs, double shiftSeconds, double keptMs);

// The name of the one undo step a gesture of the box makes.
inline const juce::String moveTransaction { "Move track timing" };
inline const juce::String resetTransaction { "Reset track timing" };
} // namespace timingbox

// The floating box that moves the selected track a few milliseconds earlier
// or later and keeps the amount as the correction of the microphone it was
// recorded with. It can be dragged anywhere inside its parent. While shown it
// refreshes every 100 ms, and rests after a quiet second until the song, the
// selection or the tracks' loading changes (or wake is called).
class TimingBar : public juce::Component,
                  public juce::SettableTooltipClient,
                  private juce::Timer,
                  private LanguageAware
{
public:
    TimingBar (Session& session, MixerController& controller, TrackSelection& selection, RecordController& recorder,
               EngineView& engine);
    ~TimingBar() override;

    // Brings texts, colours and button states up to date with the selected
    // track; changes nothing (and repaints nothing) when all is as shown.
    void refresh();
    // Starts the resting refresh again while the box is shown: for a change
    // it does not hear of itself (a correction stored by another dialog).
    void wake();
    bool isRefreshing() const noexcept { return refreshRest.isAwake(); }

    // The selected track; invalid for nothing, the master or a bus.
    juce::ValueTree selectedTrack() const;
    // Seconds of the track's loaded audio; 0 while none is loaded.
    double audioLength (const juce::ValueTree& track) const;

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    std::function<void()> onClose;
    std::function<void()> onMoved;

    Session& session;
    MixerController& controller;
    EngineView& engine;
    TrackSelection& selection;
    RecordController& recorder;

private:
    // A nudge button held down: its repeats are one step, ended by the
    // release or by a change of the song under it. Before the buttons, which
    // are destroyed first.
    Gesture gesture;

public:
    ScreenTextLabel title;
    juce::Label name;
    ScreenTextLabel tip, earlierLabel, laterLabel;
    // 10 ms earlier, 1 ms earlier, 1 ms later, 10 ms later.
    std::array<juce::TextButton, 4> nudgeButtons;
    juce::Label value;
    juce::TextButton resetButton { "Reset" };
    juce::TextButton keepButton { "Keep for next recordings" };
    juce::TextButton closeButton;

private:
    void timerCallback() override;
    void retext() override;

    bool canMove (const juce::ValueTree& track) const;
    void nudge (int index);
    void resetShift();
    void keepCorrection();
    // Moves the track by change: within the held nudge, or else as one step
    // of its own named stepName.
    void shift (const juce::ValueTree& track, double change, const juce::String& stepName);

    juce::String layoutKey;
    juce::ComponentDragger dragger;
    juce::ComponentBoundsConstrainer constrainer;
    bool dragged = false;
    // The nudge button that holds the gesture, or -1.
    int holding = -1;

    static constexpr int refreshMs = 100;
    static constexpr int quietRefreshesBeforeRest = 10;
    RestingTick refreshRest { *this, refreshMs, quietRefreshesBeforeRest };
    // What the box shows follows the song, the selection and the tracks'
    // loading: each of their changes wakes the refresh.
    WakeOnChange songWaker;
    struct Waker : juce::ChangeListener
    {
        explicit Waker (TimingBar& b)
            : box (b)
        {
        }
        void changeListenerCallback (juce::ChangeBroadcaster*) override { box.wake(); }
        TimingBar& box;
    } waker { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TimingBar)
};
