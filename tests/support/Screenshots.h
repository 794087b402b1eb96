#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Pictures that tests take of what they draw: written as PNGs into the build
// tree (to be looked at, never compared whole) and sampled at named points.
namespace testing_support
{
// build/tests/screenshots/<name>; the folder is made.
juce::File screenshotFile (const juce::String& name);

// Writes the image there as a PNG; fails, saying where, when it cannot.
::testing::AssertionResult writeScreenshot (const juce::Image& image, const juce::String& name);

// Red, green and blue each within the tolerance (and alpha, when compareAlpha).
::testing::AssertionResult coloursNear (juce::Colour actual, juce::Colour expected, int tolerance = 3, bool compareAlpha = false);

// Pixels of the area (clipped to the image) that isInk calls ink.
int countInk (const juce::Image& image, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& isInk);

// Darker or lighter than a brightness: the usual tests for text on a plain ground.
inline bool darkerThan (juce::Colour c, float brightness) { return c.getBrightness() < brightness; }
inline bool lighterThan (juce::Colour c, float brightness) { return c.getBrightness() > brightness; }

// The box's (or any component's) text button with that text, among all its
// descendants; nullptr when it has none.
juce::TextButton* buttonOf (juce::Component& box, const juce::String& text);

// Presses the button with that text in a box, as the user's click would;
// fails when the box has no such button on screen.
::testing::AssertionResult pressButtonOf (juce::Component* box, const juce::String& text);
} // namespace testing_support
