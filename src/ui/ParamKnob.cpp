/*
 * Joins a caption and a rotary slider to one property: the slider's callbacks write through the
 * attachment, and a stored change returns through it to move the knob.
 */
#include "ui/ParamKnob.h"

#include "ui/Palette.h"
#include "ui/Toolkit.h"

ParamKnob::ParamKnob (const juce::ValueTree& node, const juce::Identifier& property, Session& session,
                      const juce::String& name, double defaultValue)
    : attachment (session, node, property, defaultValue)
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
    // Fills the slider's drag and value callbacks and the attachment's onStoredChange; assigning
    // one of them again later would cut that link.
    attachSlider (slider, attachment);
    addAndMakeVisible (slider);
}

void ParamKnob::syncFromTree() { attachment.sendInitialUpdate(); }

void ParamKnob::resized()
{
    auto area = getLocalBounds();
    // The caption is served first: at a height of 12 it takes all 12 and the slider gets none.
    caption.setBounds (area.removeFromTop (juce::jmin (getHeight(), 17)));
    slider.setBounds (area);
}
