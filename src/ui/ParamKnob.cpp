#include "ui/ParamKnob.h"

#include "model/PropertyReading.h"
#include "ui/Palette.h"
#include "ui/Toolkit.h"

#include <cmath>

ParamKnob::ParamKnob (const juce::ValueTree& nodeToBind, const juce::Identifier& propertyToBind,
                      juce::UndoManager& undoManager, const juce::String& name, double defaultValueToUse)
    : node (nodeToBind)
    , property (propertyToBind)
    , undo (&undoManager)
    , defaultValue (defaultValueToUse)
{
    caption.setText (name, juce::dontSendNotification);
    caption.setPreferredFont (uiFont (11.5f, false));
    caption.setJustificationType (juce::Justification::centred);
    caption.setColour (juce::Label::textColourId, juce::Colour (palette::caption));
    caption.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (caption);

    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 76, 18);
    slider.setDoubleClickReturnValue (true, defaultValue);
    slider.setTooltip (name + " (double-click to reset)");

    // The slider reports a gesture start for a drag, the double-click return,
    // a wheel move and a typed value: each opens its own undo step, and every
    // value of the gesture joins it.
    slider.onDragStart = [this]
    { undo->beginNewTransaction(); };
    slider.onValueChange = [this]
    {
        // A press without movement on a logarithmic knob comes back from the
        // range's round trip a hair off the stored value: that is no edit.
        const double value = slider.getValue();
        const double stored = props::readDouble (node, property, defaultValue);
        if (std::abs (value - stored) <= 1.0e-9 * juce::jmax (1.0, std::abs (stored)))
            return;
        node.setProperty (property, value, undo);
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
