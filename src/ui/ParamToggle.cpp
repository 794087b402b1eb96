#include "ui/ParamToggle.h"

#include "model/PropertyReading.h"
#include "ui/Palette.h"

ParamToggle::ParamToggle (const juce::ValueTree& nodeToBind, const juce::Identifier& propertyToBind,
                          Session& session, const juce::String& name, bool defaultValueToUse,
                          juce::Colour onColour)
    : juce::TextButton (name)
    , node (nodeToBind)
    , property (propertyToBind)
    , gesture (session)
    , defaultValue (defaultValueToUse)
{
    setButtonText (name);
    setClickingTogglesState (true);
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);

    setColour (juce::TextButton::buttonOnColourId, onColour);
    setColour (juce::TextButton::textColourOnId, juce::Colour (palette::text));
    setColour (juce::TextButton::textColourOffId, juce::Colour (palette::toggleOff));

    onClick = [this]
    {
        gesture.begin ({}, { node });
        if (! gesture.setProperty (node, property, getToggleState()))
            syncFromTree();
        gesture.end();
    };

    node.addListener (this);
    syncFromTree();
}

ParamToggle::~ParamToggle()
{
    node.removeListener (this);
}

void ParamToggle::syncFromTree()
{
    const bool on = props::readBool (node, property, defaultValue);
    setToggleState (on, juce::dontSendNotification);
    if (showOnOffText)
        setButtonText (on ? "On" : "Off");
}

void ParamToggle::valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& changedProperty)
{
    if (changed == node && changedProperty == property)
        syncFromTree();
}
