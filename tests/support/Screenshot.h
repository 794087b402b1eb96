#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace testing_support
{
// The build tree's folder for the snapshots tests take (for a person to look at;
// tests check sampled pixels, never whole images).
inline juce::File screenshotFolder()
{
    return juce::File (TV_TEST_PROGRAM_DIR).getParentDirectory().getChildFile ("screenshots");
}

// Writes the image as a PNG file of that name into the screenshot folder.
inline void writeScreenshot (const juce::Image& image, const juce::String& name)
{
    const auto file = screenshotFolder().getChildFile (name);
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace testing_support
