// Loads one audio file as a loader job would, in a process of its own, and
// reports what came of it and what it cost:
//   tv_load_audio <file> <target rate>
// prints one line: error|frames|channels|finite|peak|milliseconds|peak memory KB
// where the memory is the largest resident size during the load above what
// the process held before it.
#include "../../support/ResidentPeak.h"
#include "engine/AudioFileLoader.h"

#include <chrono>
#include <cmath>
#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: tv_load_audio <file> <target rate>\n");
        return 2;
    }
    const juce::File file (juce::String::fromUTF8 (argv[1]));
    const double rate = std::atof (argv[2]);

    const testing_support::ResidentPeak resident;
    const auto start = std::chrono::steady_clock::now();
    juce::String error;
    const auto clip = AudioFileLoader::decodeFile (file, rate, {}, error);
    const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    const long peak = resident.kbAbove();

    bool finite = true;
    float largest = 0.0f;
    if (clip != nullptr)
        for (int ch = 0; ch < clip->audio.getNumChannels(); ++ch)
            for (int i = 0; i < clip->audio.getNumSamples(); ++i)
            {
                const float x = clip->audio.getSample (ch, i);
                finite = finite && std::isfinite (x);
                largest = std::isfinite (x) ? std::max (largest, std::abs (x)) : largest;
            }
    std::printf ("%s|%d|%d|%d|%g|%.1f|%ld\n", error.toRawUTF8(), clip != nullptr ? clip->audio.getNumSamples() : 0,
                 clip != nullptr ? clip->audio.getNumChannels() : 0, finite ? 1 : 0, (double) largest, ms, peak);
    return 0;
}
