#pragma once

#include "support/Screenshots.h"

// Pictures of the recording components, checked at named points.
namespace strippictures
{
inline juce::Image snapshot (juce::Component& c) { return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f); }

// The pixel at a named point is that colour, alpha included, each channel within 2.
inline ::testing::AssertionResult pixelIs (const juce::Image& image, const char* where, int x, int y, juce::Colour expected)
{
    auto result = testing_support::coloursNear (image.getPixelAt (x, y), expected, 2, true);
    if (! result)
        result << " at " << where << " (" << x << ", " << y << ")";
    return result;
}

// Pixels of the area that are that colour (text ink on a plain ground).
inline int inkOf (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    return testing_support::countInk (image, area, [colour] (juce::Colour c)
                                      { return testing_support::coloursNear (c, colour, 2); });
}
} // namespace strippictures
