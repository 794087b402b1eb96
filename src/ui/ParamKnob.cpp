#include "ui/ParamKnob.h"

#include "model/PropertyReading.h"
#include "ui/Palette.h"
#include "ui/Toolkit.h"

#include <cmath>

ParamKnob::ParamKnob (const juce::ValueTree& nodeToBind, const juce::Identifier& propertyToBind,
                      Session& session, const juce::String& name, double defaultValueToUse)
    : node (nodeToBind)
    , property (propertyToBind)
    , gesture (session)
    , defaultValue (defaultValueToUse)
{
    caption.setText (name, juce::dontSendNotification);
    // Narrow knobs need every pixel of their width for the name.
    caption.setBorderSize (juce::BorderSize<int> (1));
    caption.setPreferredFont (uiFont (11.5f, false));
    caption.setJustificationType (juce::Justification::centred);
    caption.setColour (juce::Label::textColourId, juce::Colour (palette::caption));
    caption.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (caption);

    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 76, 18);
    slider.setDoubleClickReturnValue (true, defaultValue);
    slider.setTooltip (name + " (double-click to reset)");

    // The slider reports a gesture's start and end for a drag, the
    // double-click return, a wheel move and a typed value: each is one held
    // gesture, and every value of it joins its one step.
    slider.onDragStart = [this]
    { gesture.begin ({}, { node }); };
    slider.onValueChange = [this]
    {
        // A press without movement on a logarithmic knob comes back from the
        // range's round trip a hair off the stored value: that is no edit.
        const double value = slider.getValue();
        const double stored = props::readDouble (node, property, defaultValue);
        if (std::abs (value - stored) <= 1.0e-9 * juce::jmax (1.0, std::abs (stored)))
            return;
        if (gesture.isHeld())
        {
            gesture.setProperty (node, property, value);
            return;
        }
        // A value set from outside a gesture (a test, another control) is one step.
        gesture.begin ({}, { node });
        gesture.setProperty (node, property, value);
        gesture.end();
    };
    slider.onDragEnd = [this]
    {
        const bool cut = gesture.isHeld() && ! gesture.isActive();
        gesture.end();
        // A drag the song changed under shows what the song holds.
        if (cut)
            syncFromTree();
    };

    addAndMakeVisible (slider);
    node.addListener (this);
}

ParamKnob::~ParamKnob()
{
    node.removeListener (this);
}

void ParamKnob::syncFromTree()
{
    slider.updateText();
    slider.setValue (props::readDouble (node, property, defaultValue), juce::dontSendNotification);
}

void ParamKnob::resized()
{
    auto area = getLocalBounds();
    caption.setBounds (area.removeFromTop (juce::jmin (getHeight(), 17)));
    slider.setBounds (area);
}

void ParamKnob::valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& changedProperty)
{
    if (changed == node && changedProperty == property)
        syncFromTree();
}
