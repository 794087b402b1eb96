/*
 * Runs one noise signal through a wide vector path and its narrower fallbacks and compares the
 * results byte for byte, with no tolerance. The path is picked by switches in widevectors, held
 * outside the processors under test, so the runs go one after another and the switches must be
 * back on before the next wide run. The signal goes through in blocks of uneven length, so vector
 * remainders and state carried between calls are covered too. Where the wide paths can't run there
 * is nothing to compare, and the tests skip.
 */
#include "dsp/WideVectors.h"
#include "DspTestSupport.h"
#include "dsp/MultibandCompressor.h"
#include "dsp/ReverbEffect.h"
#include "dsp/SvfBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>

using namespace dsptest;

namespace
{
// Noise over a wide range of levels with a silent stretch, so that a change
// in rounding shows in the last bits.
Stereo rangedNoise (int frames, unsigned seed)
{
    std::mt19937 random (seed);
    // A uniform value is scaled by a random power of two: 0.5 with exponent 3 becomes 4.0, with
    // exponent -30 about 4.7e-10.
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent (-30, 3);
    Stereo s (frames);
    for (int i = 0; i < frames; ++i)
    {
        // Both bounds are exclusive: with 96000 frames, 48001 to 71999 are silent, so filters and
        // tails decay on zero input before the noise returns.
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

    // A new reverb is built on every call, so no tail from the wide run can leak into the narrow
    // one.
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
            // Settings change only between blocks. The five lengths add up to 1607, so the first
            // block starting at or after frame 32000 starts at 32133, in both runs alike.
            if (! switched && pos >= frames / 3)
            {
                reverb.setSettings (second);
                switched = true;
            }
            // The last block is cut to what remains: at frame 95389 the turn is 1024's, but only
            // 611 frames are left.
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
        // Without this check, a switch that had no effect would leave two wide runs being
        // compared, and the test would pass for nothing.
        EXPECT_FALSE (widevectors::available());
        narrow = run();
    }
    EXPECT_EQ (std::memcmp (wide.left.data(), narrow.left.data(), sizeof (float) * (size_t) frames), 0);
    EXPECT_EQ (std::memcmp (wide.right.data(), narrow.right.data(), sizeof (float) * (size_t) frames), 0);
    // Two silent outputs would also match, so the energy must be above zero.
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
        // The multiband works in place, so it gets a copy and the input stays intact for the
        // comparison at the end.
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
            // A call never gets more than blockSize frames; a longer entry is shortened and the
            // loop advances by the frames really processed.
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

// The block filter's eight-wide (both channels at once), four-wide and plain
// paths give the same bits in every mode, its states included, through
// calls of odd lengths.
TEST (WideVectors, BlockFilterPathsGiveTheSameBits)
{
    if (! widePathsRun())
        GTEST_SKIP() << noWidePaths;
    SvfBlockForm form;
    form.make (0.37, 0.8, 0.5, -1.1, 0.7);
    const int lengths[] = { 1, 32, 7, 512, 3, 64, 6 };
    const int frames = 20000;
    const auto in = rangedNoise (frames, 13);

    enum Path
    {
        eightWide,
        fourWide,
        plain
    };
    struct Result
    {
        Stereo filtered, untouched;
        std::vector<double> largest;
        double ic[3][2][2]; // per mode: ic1, ic2 of each channel
    };
    auto run = [&] (Path path)
    {
        // The plain path turns both switches off, four-wide only the widest one, and eight-wide
        // leaves both on.
        widevectors::allow (path != plain);
        widevectors::allowWidest (path == eightWide);
        Result r { in, in, std::vector<double> ((size_t) frames), {} };
        // Filter states start at zero and belong to the caller. Each of the three operations has
        // its own row, so none advances another's state.
        double state[3][2][2] {};
        size_t k = 0;
        for (int pos = 0; pos < frames; ++k)
        {
            const int n = std::min (lengths[k % std::size (lengths)], frames - pos);
            float* f[2] = { r.filtered.left.data() + pos, r.filtered.right.data() + pos };
            float* u[2] = { r.untouched.left.data() + pos, r.untouched.right.data() + pos };
            form.filter (f, 2, n, state[0][0], state[0][1]);
            form.largestMagnitude (u, 2, n, state[1][0], state[1][1], r.largest.data() + pos);
            form.advance (u, 2, n, state[2][0], state[2][1]);
            pos += n;
        }
        std::memcpy (r.ic, state, sizeof (state));
        // The switches outlive this call, so both go back on for whatever runs next.
        widevectors::allow (true);
        widevectors::allowWidest (true);
        return r;
    };
    const Result four = run (fourWide), narrow = run (plain);
    std::vector<Result> others { narrow };
    // Four-wide is the reference; eight-wide joins the comparison only where the processor
    // supports it.
    if (widevectors::widestSupported())
        others.push_back (run (eightWide));
    EXPECT_NE (four.filtered.left, in.left) << "the filter acts";
    // The magnitude and advance calls may update their states but must leave the samples as they
    // were.
    EXPECT_EQ (four.untouched.left, in.left);
    EXPECT_EQ (four.untouched.right, in.right);
    for (const auto& other : others)
    {
        EXPECT_EQ (std::memcmp (four.filtered.left.data(), other.filtered.left.data(), sizeof (float) * (size_t) frames), 0);
        EXPECT_EQ (std::memcmp (four.filtered.right.data(), other.filtered.right.data(), sizeof (float) * (size_t) frames), 0);
        EXPECT_EQ (std::memcmp (four.largest.data(), other.largest.data(), sizeof (double) * (size_t) frames), 0);
        EXPECT_EQ (std::memcmp (four.ic, other.ic, sizeof (four.ic)), 0);
    }
}
