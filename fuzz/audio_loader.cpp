// Feeds arbitrary bytes to the audio file loader as a file named like the
// kind of audio its first bytes suggest. Whatever the bytes, the load ends in
// a clip of finite samples or one of the loader's failure texts, within the
// sanitizers' eyes.
#include "AudioInput.h"
#include "WorkFolder.h"
#include "engine/AudioFileLoader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
juce::File workFolder()
{
    static const juce::File folder = fuzzing::makeWorkFolder ("tarvellin-audio-fuzz-");
    return folder;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    for (const auto& extension : audioinput::extensionsFor (data, size))
    {
        const auto input = workFolder().getChildFile ("input." + extension);
        if (! input.replaceWithData (data, size))
        {
            std::fprintf (stderr, "could not write the input\n");
            std::abort();
        }
        // Files that decode to minutes of audio stop after a few hundred
        // blocks: the fuzzer looks for faults, not for long decodes.
        int budget = 400;
        juce::String error;
        const auto clip = AudioFileLoader::decodeFile (
            input, 48000.0, [&budget]
            { return --budget < 0; },
            error);
        const auto problem = audioinput::problemWith (clip, error, 48000.0);
        if (problem.isNotEmpty())
        {
            std::fprintf (stderr, "fuzz check failed (%s): %s\n", extension.toRawUTF8(), problem.toRawUTF8());
            std::abort();
        }
    }
    return 0;
}
