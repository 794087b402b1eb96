/*
 * Four compressors run side by side are held to the results of the same four run one after
 * another. The run function builds its signals from fixed seeds, processes them in place in blocks
 * of changing length, switches settings once on the way and records samples, meters and inner
 * states after each block. The first test compares two such recordings byte by byte for each
 * vector path available. The second looks at a zero-length call, at silence and at whether one
 * lane's click reaches its neighbours.
 */
#include "dsp/CompressorLanes.h"
#include "DspTestSupport.h"
#include "dsp/WideVectors.h"
#include "support/AllocTrap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{
CompressorSettings settingsOf (bool on, float threshold, float ratio, float knee, float makeup, float attack = 10.0f,
                               float release = 120.0f)
{
    CompressorSettings s;
    s.on = on;
    s.threshold = threshold;
    s.ratio = ratio;
    s.knee = knee;
    s.makeup = makeup;
    s.attack = attack;
    s.release = release;
    return s;
}

// Four different signals: loud noise, noise that drops to silence, quiet
// noise with rare spikes (a NaN and an infinity among them), and bursts.
std::vector<float> material (int lane, int channel, int frames)
{
    // The seeds run from 7 to 14, one for each lane and channel. Being fixed, they give the
    // reference and the side-by-side run the same input, without which comparing bits would mean
    // nothing.
    std::mt19937 random ((unsigned) (7 + lane * 2 + channel));
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> x ((size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        float v = uniform (random);
        switch (lane)
        {
            case 0:
                v *= 0.9f;
                break;
            case 1:
                // With 60000 frames the noise stops from 20000 to 40000 and then returns, so this
                // lane goes through a long release and a new attack while the others stay busy.
                v *= i < frames / 3 || i > frames * 2 / 3 ? 0.5f : 0.0f;
                break;
            case 2:
                v *= 0.01f;
                // Hits samples 0, 9973, 19946 and so on. The two special values come after it and
                // replace whatever is there: infinity at 15000 on the left, NaN at 30000 on the
                // right.
                if (i % 9973 == 0)
                    v = 1.5f;
                if (i == frames / 2 && channel == 1)
                    v = std::numeric_limits<float>::quiet_NaN();
                if (i == frames / 4 && channel == 0)
                    v = std::numeric_limits<float>::infinity();
                break;
            default:
                // Loud and quiet stretches of 3000 samples take turns, about 51 dB apart.
                v *= (i / 3000) % 2 == 0 ? 0.7f : 0.002f;
                break;
        }
        x[(size_t) i] = v;
    }
    return x;
}

// The audio is kept per compressor and channel, while meters and states are appended block by
// block in compressor order. After block b, compressor k has its meter at 4b + k and its three
// states from 12b + 3k on.
struct Outputs
{
    std::vector<float> out[4][2];
    std::vector<float> meters;
    std::vector<double> states;
};

// Runs four compressors through settings changes and blocks of many lengths,
// either side by side or one after another, recording every output.
Outputs run (bool sideBySide)
{
    const int frames = 60000;
    // One round adds up to 2125 samples. After 28 rounds, 59500 samples, the last block of 512 is
    // cut to the 500 that remain.
    const int blocks[] = { 512, 1, 3, 63, 64, 65, 130, 1024, 7, 256 };
    Compressor c[4];
    const CompressorSettings first[4] = {
        settingsOf (true, -20.0f, 4.0f, 6.0f, 0.0f),
        settingsOf (true, -30.0f, 8.0f, 0.0f, 3.0f, 0.5f, 40.0f), // hard knee
        settingsOf (true, -40.0f, 2.0f, 12.0f, 0.0f),
        settingsOf (false, -25.0f, 3.0f, 6.0f, 0.0f), // off at first
    };
    // Each lane changes in its own way at the same moment, so lanes that fade, glide or stay
    // steady have to be handled within one block.
    const CompressorSettings second[4] = {
        settingsOf (false, -20.0f, 4.0f, 6.0f, -2.0f), // fades out
        settingsOf (true, -10.0f, 100.0f, 0.0f, 0.0f, 1.0f, 1000.0f),
        settingsOf (true, -40.0f, 2.0f, 12.0f, 6.0f), // make-up glides
        settingsOf (true, -25.0f, 3.0f, 6.0f, 0.0f),  // fades in
    };
    Outputs r;
    for (int k = 0; k < 4; ++k)
    {
        c[k].prepare (44100.0);
        c[k].setSettings (first[k]);
        for (int ch = 0; ch < 2; ++ch)
            r.out[k][ch] = material (k, ch, frames);
    }
    size_t allocations = 0;
    size_t b = 0;
    for (int pos = 0; pos < frames; ++b)
    {
        // True for one block only, the first that starts at or after the middle: the block before
        // it began earlier than that. Here it is the one at 30262, following the one at 29750. At
        // position zero the first condition already fails, so the index b - 1 is not used.
        if (pos >= frames / 2 && pos - blocks[(b - 1) % std::size (blocks)] < frames / 2)
            for (int k = 0; k < 4; ++k)
                c[k].setSettings (second[k]);
        const int n = std::min (blocks[b % std::size (blocks)], frames - pos);
        // The pointers lead into the recording itself, so input is overwritten by output and each
        // sample must be processed exactly once.
        float* const left[4] = { r.out[0][0].data() + pos, r.out[1][0].data() + pos, r.out[2][0].data() + pos,
                                 r.out[3][0].data() + pos };
        float* const right[4] = { r.out[0][1].data() + pos, r.out[1][1].data() + pos, r.out[2][1].data() + pos,
                                  r.out[3][1].data() + pos };
        {
            // The scope ends before the results are stored, because the growing vectors below
            // allocate and would be counted.
            testing_support::ScopedAllocTrap trap;
            if (sideBySide)
                compressorlanes::process (c, left, right, n);
            else
                for (int k = 0; k < 4; ++k)
                {
                    float* pair[2] = { left[k], right[k] };
                    c[k].process (pair, 2, n);
                }
            allocations += trap.allocations();
        }
        for (const auto& one : c)
        {
            r.meters.push_back (one.gainReductionDb.load());
            r.states.insert (r.states.end(), { one.gainReduction, one.mix, one.currentMakeup });
        }
        pos += n;
    }
    // Checked once over the sum of all blocks, for whichever way of running was chosen.
    EXPECT_EQ (allocations, 0u);
    return r;
}

// Compares bytes because == would not do: a NaN is unequal to itself even with the same bits, and
// 0.0 equals -0.0 although the bits differ.
bool sameBits (const void* a, const void* b, size_t bytes)
{
    return std::memcmp (a, b, bytes) == 0;
}
} // namespace

// Side by side, the four compressors give exactly the bits (samples, meters
// and states) they give one at a time, on the four-wide path and its fallback.
TEST (CompressorLanes, SameBitsAsOneCompressorAtATime)
{
    const Outputs reference = run (false);
    for (const bool wide : dsptest::pathsHere())
    {
        widevectors::allow (wide);
        const Outputs lanes = run (true);
        // Put back right after the run, since a failing ASSERT below leaves the test at once.
        widevectors::allow (true);
        for (int k = 0; k < 4; ++k)
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_TRUE (sameBits (lanes.out[k][ch].data(), reference.out[k][ch].data(), sizeof (float) * reference.out[k][ch].size()))
                    << "compressor " << k << " channel " << ch << (wide ? " wide" : " narrow");
        // Has to hold before the comparison below, which reads as many bytes from both vectors as
        // the reference has.
        ASSERT_EQ (lanes.meters.size(), reference.meters.size());
        EXPECT_TRUE (sameBits (lanes.meters.data(), reference.meters.data(), sizeof (float) * reference.meters.size()));
        EXPECT_TRUE (sameBits (lanes.states.data(), reference.states.data(), sizeof (double) * reference.states.size()));
    }
    // Every compressor does compress somewhere.
    float largest[4] = {};
    // The remainder by four picks the compressor, since the meters were stored in that order after
    // every block. Without some real gain reduction in each, equal bits would prove little.
    for (size_t i = 0; i < reference.meters.size(); ++i)
        largest[i % 4] = std::max (largest[i % 4], reference.meters[i]);
    for (int k = 0; k < 4; ++k)
        EXPECT_GT (largest[k], 0.1f) << k;
    // Placed last so that the fallback has been compared before the test reports itself as
    // skipped.
    if (! dsptest::widePathsRun())
        GTEST_SKIP() << dsptest::noWidePaths << " (the fallback was checked)";
}

// A silent block leaves a fresh compressor exactly as it was, and no lane
// touches another's samples.
TEST (CompressorLanes, SilenceAndEmptyCalls)
{
    Compressor c[4];
    for (auto& one : c)
    {
        one.prepare (48000.0);
        one.setSettings (settingsOf (true, -20.0f, 4.0f, 6.0f, 0.0f));
    }
    std::vector<float> buffers[4][2];
    for (auto& lane : buffers)
        for (auto& ch : lane)
            ch.assign (300, 0.0f);
    // A full-scale sample lies 20 dB above the threshold of -20, so this lane is sure to react
    // while the other three hold pure zeros.
    buffers[2][0][100] = 1.0f; // one click in compressor 2
    float* const left[4] = { buffers[0][0].data(), buffers[1][0].data(), buffers[2][0].data(), buffers[3][0].data() };
    float* const right[4] = { buffers[0][1].data(), buffers[1][1].data(), buffers[2][1].data(), buffers[3][1].data() };
    // A length of zero must change nothing, even though the buffer already holds the click.
    compressorlanes::process (c, left, right, 0);
    EXPECT_EQ (c[2].gainReduction, 0.0);
    compressorlanes::process (c, left, right, 300);
    for (int k = 0; k < 4; ++k)
    {
        if (k == 2)
        {
            // The click is at sample 100, and the release has not brought the reduction back to
            // zero in the 199 samples after it.
            EXPECT_GT (c[k].gainReduction, 0.0);
            continue;
        }
        // Compared exactly, not within a tolerance: silence must not leave even a tiny remainder
        // in the state, and neither must the click next door.
        EXPECT_EQ (c[k].gainReduction, 0.0) << k;
        EXPECT_EQ (c[k].gainReductionDb.load(), 0.0f) << k;
        for (int ch = 0; ch < 2; ++ch)
            for (float v : buffers[k][ch])
                EXPECT_EQ (v, 0.0f);
    }
}
