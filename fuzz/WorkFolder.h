#pragma once

// Shared by the fuzzers: where each worker process writes its inputs.
#include <juce_core/juce_core.h>

#include <unistd.h>

namespace fuzzing
{
// A folder of this process's own (one per worker), in /dev/shm where there is
// one, else in the temporary folder; made here.
inline juce::File makeWorkFolder (const juce::String& prefix)
{
    const juce::File shm ("/dev/shm");
    const auto base = shm.isDirectory() ? shm : juce::File::getSpecialLocation (juce::File::tempDirectory);
    auto f = base.getChildFile (prefix + juce::String ((int) getpid()));
    f.createDirectory();
    return f;
}
} // namespace fuzzing
