#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// Pictures of the recording components: PNGs in the build tree, to be looked
// at, and pixel checks at named points.
namespace strippictures
{
inline juce::Image snapshot (juce::Component& c) { return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f); }

inline void writePng (const juce::Image& image, const juce::String& name)
{
    const auto file = juce::File (TV_TEST_PROGRAM_DIR).getParentDirectory().getChildFile ("screenshots").getChildFile (name);
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out)) << file.getFullPathName();
}

// The pixel at a named point is that colour, each channel within 2.
inline ::testing::AssertionResult pixelIs (const juce::Image& image, const char* where, int x, int y, juce::Colour expected)
{
    const auto actual = image.getPixelAt (x, y);
    const int off = juce::jmax (std::abs (actual.getRed() - expected.getRed()), std::abs (actual.getGreen() - expected.getGreen()),
                                std::abs (actual.getBlue() - expected.getBlue()), std::abs (actual.getAlpha() - expected.getAlpha()));
    if (off <= 2)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << where << " (" << x << ", " << y << "): " << actual.toDisplayString (true)
                                         << ", expected " << expected.toDisplayString (true);
}
} // namespace strippictures
