#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The rounded card every strip of the Mixer page is drawn on: filled, then
// outlined with one pixel, half a pixel inside the component's edges.
namespace stripcard
{
constexpr float corner = 14.0f;

// Whether an area of a component of this size lies clear of a rounded outline
// drawn `inset` px inside its edges with this corner, reaching `reach` px
// further in: there the outline draws nothing and the card is one plain fill.
// A meter's repaint lies there, so it costs no stroke of the whole card.
bool clearOfOutline (juce::Rectangle<int> area, int width, int height, float inset, float cornerSize, float reach);

void paint (juce::Graphics& g, const juce::Component& strip, juce::Colour fill, juce::Colour outline);
} // namespace stripcard
