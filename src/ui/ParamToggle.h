#pragma once

#include "ui/PropertyAttachment.h"

#include <juce_gui_basics/juce_gui_basics.h>

// An on/off button bound to one bool property of a session node through a
// property attachment: one click is one unnamed undo step, and any change of
// the property moves the button. Must be destroyed before the session.
class ParamToggle : public juce::TextButton
{
public:
    ParamToggle (const juce::ValueTree& node, const juce::Identifier& property, Session& session,
                 const juce::String& name, bool defaultValue, juce::Colour onColour);

    // Shows the property's state (the default when missing); call again after
    // changing showOnOffText.
    void syncFromTree();

    // When set, the text follows the state: "On" or "Off".
    bool showOnOffText = false;

private:
    PropertyAttachment attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ParamToggle)
};
