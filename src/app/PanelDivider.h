#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The 9-pixel bar above the effects panel: dragging it resizes the panel,
// a double-click hides or shows it.
class PanelDivider : public juce::Component, public juce::SettableTooltipClient
{
public:
    PanelDivider();

    std::function<void()> onDragStart;
    // The vertical distance from the press, rounded; downwards is positive.
    std::function<void (int offset)> onDrag;
    std::function<void()> onDragEnd;
    std::function<void()> onDoubleClick;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    // The drag offset reported for a vertical movement (rounded, not truncated).
    static int dragOffset (float deltaY);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PanelDivider)
};
