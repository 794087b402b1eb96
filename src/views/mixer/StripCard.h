#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The rounded card every strip of the Mixer page is drawn on: filled, then
// outlined with one pixel, half a pixel inside the component's edges.
namespace stripcard
{
void paint (juce::Graphics& g, const juce::Component& strip, juce::Colour fill, juce::Colour outline);
} // namespace stripcard
