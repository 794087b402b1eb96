#pragma once

#include "ui/Translation.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The program's tooltip window, made only while it can be needed. The
// framework's window polls the pointer every 123 ms and, through its global
// mouse listener, makes the desktop poll it every 100 ms, for as long as it
// exists; kept for the whole run that wakes the program ten times a second at
// rest. Here it is made when the pointer moves over one of the program's
// windows (a mouse listener on each, nested children included, needs no
// timer) and dropped once the pointer has been still for a while and no tip
// shows, or, with a tip shown, once the pointer has rested on it long enough
// to read it: a pointer left on a control would otherwise keep the polls
// going for as long as it stays. Message thread only.
class RestingTooltips : private juce::MouseListener,
                        private juce::FocusChangeListener,
                        private juce::Timer
{
public:
    // Listens on the window of `content` and on every window the program opens
    // later (each found when the pointer moves or the keyboard focus changes).
    explicit RestingTooltips (juce::Component& content);
    ~RestingTooltips() override;

    // Hides a tip that shows.
    void hideTip();

    // Called on every mouse event in any of the program's windows and on
    // every change of the keyboard focus: whatever the user does there may
    // give a resting timer work.
    std::function<void()> onActivity;

    // The window while it exists, else null.
    TranslatingTooltipWindow* window() const noexcept { return tips.get(); }

    // How long the pointer stays still before the window goes, when no tip shows.
    static constexpr int stillMs = 3000;
    // And when a tip shows: the tip goes with it.
    static constexpr int tipShownMs = 10000;

private:
    void mouseMove (const juce::MouseEvent& e) override { pointerMovedTo (e.getScreenPosition()); }
    void mouseEnter (const juce::MouseEvent& e) override { pointerMovedTo (e.getScreenPosition()); }
    void mouseDrag (const juce::MouseEvent&) override { pointerMoved(); }
    void mouseDown (const juce::MouseEvent&) override { pointerMoved(); }
    void mouseUp (const juce::MouseEvent&) override { pointerMoved(); }
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { pointerMoved(); }
    void globalFocusChanged (juce::Component*) override;
    void timerCallback() override;

    void pointerMoved();
    // The framework sends a move where the pointer already is whenever a
    // component or window under it comes, goes or moves (the tip's own
    // window among them): only a move to another place counts.
    void pointerMovedTo (juce::Point<int> screenPosition);
    void listenOnEveryWindow();

    juce::Component& content;
    std::vector<juce::Component::SafePointer<juce::Component>> heard;
    std::unique_ptr<TranslatingTooltipWindow> tips;
    juce::uint32 lastMove = 0;
    std::optional<juce::Point<int>> lastPosition;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RestingTooltips)
};
