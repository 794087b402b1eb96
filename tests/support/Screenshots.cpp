/*
 * Draws a line between pictures kept for a person and checks a test can make by itself. An image
 * goes out as a PNG under the build folder, while colours and counts of matching pixels are judged
 * in memory. Buttons are found by their text in a component's tree and clicked through the message
 * queue. The checks hand back an assertion result with the reason in it, so the calling test
 * decides whether to stop.
 */
#include "support/Screenshots.h"

#include <cmath>

#ifndef TV_TEST_BINARY_DIR
#error "TV_TEST_BINARY_DIR names the tests' build folder"
#endif

namespace testing_support
{
juce::File screenshotFile (const juce::String& name)
{
    const auto folder = juce::File (TV_TEST_BINARY_DIR).getChildFile ("screenshots");
    folder.createDirectory();
    return folder.getChildFile (name);
}

::testing::AssertionResult writeScreenshot (const juce::Image& image, const juce::String& name)
{
    // The old file goes first because a FileOutputStream opens an existing file at its end: the
    // new PNG would land behind the old one.
    const auto file = screenshotFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (! image.isValid())
        return ::testing::AssertionFailure() << "no image for " << name;
    if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, out))
        return ::testing::AssertionFailure() << "could not write " << file.getFullPathName();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult coloursNear (juce::Colour actual, juce::Colour expected, int tolerance, bool compareAlpha)
{
    // The channel furthest off decides: reds of 100 and 104 with the others equal give 4, which
    // fails a tolerance of 3.
    int off = juce::jmax (std::abs (actual.getRed() - expected.getRed()),
                          std::abs (actual.getGreen() - expected.getGreen()),
                          std::abs (actual.getBlue() - expected.getBlue()));
    if (compareAlpha)
        off = juce::jmax (off, std::abs (actual.getAlpha() - expected.getAlpha()));
    if (off <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel " << actual.toDisplayString (compareAlpha) << ", expected "
                                         << expected.toDisplayString (compareAlpha) << " (off by " << off << ")";
}

int countInk (const juce::Image& image, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& isInk)
{
    // Outside the image getPixelAt gives transparent black, which a test for dark ink would count.
    area = area.getIntersection (image.getBounds());
    int ink = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            ink += isInk (image.getPixelAt (x, y)) ? 1 : 0;
    return ink;
}

// Depth first, so of several buttons with the same text the first in child order wins; the box
// itself is not tested.
juce::TextButton* buttonOf (juce::Component& box, const juce::String& text)
{
    for (auto* child : box.getChildren())
    {
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == text)
            return button;
        if (auto* inner = buttonOf (*child, text))
            return inner;
    }
    return nullptr;
}

::testing::AssertionResult pressButtonOf (juce::Component* box, const juce::String& text)
{
    if (box == nullptr)
        return ::testing::AssertionFailure() << "no box to press \"" << text << "\" in";
    auto* button = buttonOf (*box, text);
    if (button == nullptr)
        return ::testing::AssertionFailure() << "the box has no button \"" << text << "\"";
    if (! button->isShowing())
        return ::testing::AssertionFailure() << "the button \"" << text << "\" is not on screen";
    // The click is only posted here: its handler runs once the message loop does, so pump messages
    // before checking the effect.
    button->triggerClick();
    return ::testing::AssertionSuccess();
}
} // namespace testing_support
