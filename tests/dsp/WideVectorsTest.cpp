#include "dsp/WideVectors.h"
#include "DspTestSupport.h"
#include "dsp/MultibandCompressor.h"
#include "dsp/ReverbEffect.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>

using namespace dsptest;

namespace
{
// Switches the eight-wide paths off for as long as it lives.
// Noise over a wide range of levels with a silent stretch, so that a change
// in rounding shows in the last bits.
Stereo rangedNoise (int frames, unsigned seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent (-30, 3);
    Stereo s (frames);
    for (int i = 0; i < frames; ++i)
    {
        const bool quiet = i > frames / 2 && i < frames * 3 / 4;
        s.left[(size_t) i] = quiet ? 0.0f : std::ldexp (uniform (random), exponent (random));
        s.right[(size_t) i] = quiet ? 0.0f : std::ldexp (uniform (random), exponent (random));
    }
    return s;
}
} // namespace

// The reverb's eight-wide path and its fallback give the same bits, through
// glides, a size change and blocks of odd lengths.
TEST (WideVectors, ReverbFallbackGivesTheSameBits)
{
    if (! widePathsRun())
        GTEST_SKIP() << noWidePaths;
    ReverbSettings first, second;
    first.size = 0.8f;
    first.decay = 6.0f;
    second.size = 0.3f;
    second.level = 4.0f;
    second.preDelay = 80.0f;
    const int blocks[] = { 1, 511, 64, 1024, 7 };
    const int frames = 96000;
    const auto in = rangedNoise (frames, 11);

    auto run = [&]
    {
        Stereo out (frames);
        ReverbEffect reverb;
        reverb.prepare (48000.0);
        reverb.setSettings (first);
        bool switched = false;
        size_t k = 0;
        for (int pos = 0; pos < frames; ++k)
        {
            if (! switched && pos >= frames / 3)
            {
                reverb.setSettings (second);
                switched = true;
            }
            const int n = std::min (blocks[k % std::size (blocks)], frames - pos);
            reverb.process (in.left.data() + pos, in.right.data() + pos, out.left.data() + pos, out.right.data() + pos, n);
            pos += n;
        }
        return out;
    };
    const Stereo wide = run();
    Stereo narrow;
    {
        NarrowOnly forced;
        EXPECT_FALSE (widevectors::available());
        narrow = run();
    }
    EXPECT_EQ (std::memcmp (wide.left.data(), narrow.left.data(), sizeof (float) * (size_t) frames), 0);
    EXPECT_EQ (std::memcmp (wide.right.data(), narrow.right.data(), sizeof (float) * (size_t) frames), 0);
    double e = 0.0;
    for (float x : wide.left)
        e += (double) x * x;
    EXPECT_GT (e, 0.0) << "the reverb sounds";
}

// The multiband's eight-wide crossovers and their fallback give the same
// bits, with the bands compressing and the crossovers moving.
TEST (WideVectors, MultibandFallbackGivesTheSameBits)
{
    if (! widePathsRun())
        GTEST_SKIP() << noWidePaths;
    MultibandSettings first, second;
    first.on = second.on = true;
    first.bands[1].threshold = -40.0f;
    first.bands[3].gain = 3.0f;
    second.crossover[0] = 200.0f;
    second.crossover[2] = 4000.0f;
    second.bands[0].threshold = -50.0f;
    const int blocks[] = { 1, 511, 64, 1024, 7 };
    const int frames = 96000;
    const auto in = rangedNoise (frames, 12);

    auto run = [&]
    {
        Stereo out = in;
        MultibandCompressor multiband;
        multiband.prepare (44100.0);
        multiband.setSettings (first);
        bool switched = false;
        size_t k = 0;
        for (int pos = 0; pos < frames; ++k)
        {
            if (! switched && pos >= frames / 3)
            {
                multiband.setSettings (second);
                switched = true;
            }
            const int n = std::min (std::min (blocks[k % std::size (blocks)], multiband.blockSize), frames - pos);
            multiband.process (out.left.data() + pos, out.right.data() + pos, n);
            pos += n;
        }
        return out;
    };
    const Stereo wide = run();
    Stereo narrow;
    {
        NarrowOnly forced;
        narrow = run();
    }
    EXPECT_NE (std::memcmp (wide.left.data(), in.left.data(), sizeof (float) * (size_t) frames), 0) << "the multiband acts";
    EXPECT_EQ (std::memcmp (wide.left.data(), narrow.left.data(), sizeof (float) * (size_t) frames), 0);
    EXPECT_EQ (std::memcmp (wide.right.data(), narrow.right.data(), sizeof (float) * (size_t) frames), 0);
}
