/*
 * A click flips the button's own state and the attachment then writes it, while a stored change
 * returns through syncFromTree.
 */
#include "ui/ParamToggle.h"

#include "ui/Palette.h"

ParamToggle::ParamToggle (const juce::ValueTree& node, const juce::Identifier& property, Session& session,
                          const juce::String& name, bool defaultValue, juce::Colour onColour)
    : juce::TextButton (name)
    , attachment (session, node, property, defaultValue)
{
    setButtonText (name);
    setClickingTogglesState (true);
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);

    setColour (juce::TextButton::buttonOnColourId, onColour);
    setColour (juce::TextButton::textColourOnId, juce::Colour (palette::text));
    setColour (juce::TextButton::textColourOffId, juce::Colour (palette::toggleOff));

    // Has to run before onStoredChange is assigned below, since it sets one of its own that leaves
    // the text alone.
    attachToggle (*this, attachment);
    // The text follows the state too.
    attachment.onStoredChange = [this]
    { syncFromTree(); };
    syncFromTree();
}

void ParamToggle::syncFromTree()
{
    const bool on = attachment.getValue();
    // Without a notification onClick stays silent, so showing a stored state writes nothing back.
    setToggleState (on, juce::dontSendNotification);
    if (showOnOffText)
        setButtonText (on ? "On" : "Off");
}
