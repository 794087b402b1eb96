#pragma once

#include "ui/PropertyAttachment.h"
#include "ui/Toolkit.h"

#include <juce_gui_basics/juce_gui_basics.h>

// A knob bound to one property of a session node through a property
// attachment. Each gesture (a drag however long, a double-click, a wheel move,
// a typed value) is one unnamed undo step; a drag ends, writing nothing more,
// when the node changes under it. Any change of the property (undo, redo,
// another view, loading) moves the knob without writing it back. Must be
// destroyed before the session.
class ParamKnob : public juce::Component
{
public:
    ParamKnob (const juce::ValueTree& node, const juce::Identifier& property, Session& session,
               const juce::String& name, double defaultValue);

    // Shows the property's value (the default when it is missing or damaged)
    // through the kind's text function. The owner calls it once after applying
    // a mixerstyle kind to the slider.
    void syncFromTree();

    void resized() override;

private:
    PropertyAttachment attachment;

public:
    // The owner applies the knob kind and may replace the tooltip. Declared
    // after the attachment: a knob destroyed mid-drag destroys the slider
    // first, whose end of drag still reaches a live gesture.
    juce::Slider slider;

    // The knob's name above it; clicks pass through.
    FittingLabel caption;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParamKnob)
};
