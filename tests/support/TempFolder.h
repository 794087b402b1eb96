#pragma once

#include <juce_core/juce_core.h>

#include <sys/stat.h>

namespace testing_support
{
// A folder of its own under the temporary directory, gone with everything in
// it when this goes. The name is unique: tests run in parallel processes, and
// a name merely unused at the moment of asking can be taken by another one.
struct TempFolder
{
    explicit TempFolder (const juce::String& prefix = "tarvellin-test-")
        : dir (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (prefix + juce::Uuid().toString()))
    {
        dir.createDirectory();
    }

    ~TempFolder()
    {
        // Undo any permission change a test made so the folder can go.
        ::chmod (dir.getFullPathName().toRawUTF8(), 0755);
        dir.deleteRecursively();
    }

    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    const juce::File dir;
};
} // namespace testing_support
