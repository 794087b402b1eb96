/*
 * Checks a cache of waveform extremes with two levels, one entry per 256 frames and one per 4096,
 * against values worked out by hand or sample by sample. A range is first cut to the clip, and the
 * length that is left picks the source: under 256 frames the samples, from 256 the finer level,
 * from 4096 the coarser one. A block level answers with whole blocks, so its answer may be wider
 * than the range asked for, but not narrower. Tests build a clip, construct the peaks from it and
 * ask through query; some also read or overwrite the block vectors.
 */
#include "views/edit/WaveformPeaks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

namespace
{
// A clip whose frame i holds a value that tells where it came from: channel 0
// has (i + 1) / 10000 and channel 1 (when there is one) its negation.
std::shared_ptr<AudioClip> makeClip (int channels, int frames)
{
    auto clip = std::make_shared<AudioClip>();
    clip->sampleRate = 48000.0;
    // setSize alone does not promise silent samples. The loops below write each one, so no clear
    // is needed.
    clip->audio.setSize (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            clip->audio.setSample (ch, i, (ch == 0 ? 1.0f : -1.0f) * static_cast<float> (i + 1) / 10000.0f);
    return clip;
}

// The extremes over frames from .. to - 1 of every channel, sample by sample.
std::pair<float, float> exactMinMax (const AudioClip& clip, juce::int64 from, juce::int64 to)
{
    // The start is the largest float for the minimum and the lowest for the maximum, so the first
    // sample replaces both. An empty range would return these values unchanged, so callers pass at
    // least one frame.
    float mn = std::numeric_limits<float>::max(), mx = -std::numeric_limits<float>::max();
    for (int ch = 0; ch < clip.audio.getNumChannels(); ++ch)
        for (auto i = from; i < to; ++i)
        {
            mn = std::min (mn, clip.audio.getSample (ch, static_cast<int> (i)));
            mx = std::max (mx, clip.audio.getSample (ch, static_cast<int> (i)));
        }
    return { mn, mx };
}

std::pair<float, float> query (const WaveformPeaks& peaks, juce::int64 from, juce::int64 to)
{
    // No test expects 99, so a getMinMax that returned without writing its outputs would fail even
    // where the right answer is zero.
    float mn = 99.0f, mx = 99.0f;
    peaks.getMinMax (from, to, mn, mx);
    return { mn, mx };
}
} // namespace

// Block counts round up: 257 frames need a second block of 256 for one frame, and 4097 need 17
// blocks of 256 and 2 of 4096. A clip of one frame still has one block at each level.
TEST (WaveformPeaks, LevelSizes)
{
    struct Case
    {
        int frames, blocks256, blocks4096;
    };
    for (const auto c : { Case { 1, 1, 1 }, Case { 256, 1, 1 }, Case { 257, 2, 1 }, Case { 4096, 16, 1 },
                          Case { 4097, 17, 2 }, Case { 65536, 256, 16 } })
    {
        const WaveformPeaks peaks (makeClip (2, c.frames));
        EXPECT_EQ (peaks.min256.size(), (size_t) c.blocks256) << c.frames;
        EXPECT_EQ (peaks.max256.size(), (size_t) c.blocks256) << c.frames;
        EXPECT_EQ (peaks.min4096.size(), (size_t) c.blocks4096) << c.frames;
        EXPECT_EQ (peaks.max4096.size(), (size_t) c.blocks4096) << c.frames;
    }
}

TEST (WaveformPeaks, NoClipNoChannelsOrNoFramesGiveEmptyPeaksAndZeroAnswers)
{
    auto noChannels = std::make_shared<AudioClip>();
    // A buffer can have a length and no channels. The 1000 frames must not create blocks, as there
    // is no sample to take an extreme from.
    noChannels->audio.setSize (0, 1000);
    for (const auto& clip : { std::shared_ptr<AudioClip>(), noChannels, makeClip (2, 0) })
    {
        const WaveformPeaks peaks (clip);
        EXPECT_TRUE (peaks.min256.empty() && peaks.max256.empty() && peaks.min4096.empty() && peaks.max4096.empty());
        // Zero is a written answer here, not the start value of a search, so a caller can draw it
        // as a flat line.
        EXPECT_EQ (query (peaks, 0, 1000), std::make_pair (0.0f, 0.0f));
    }
}

TEST (WaveformPeaks, EdgeCases)
{
    struct Case
    {
        const char* name;
        int channels, frames;
        juce::int64 from, to;
        // Frame f holds (f + 1) / 10000, so 300 frames from 250 give blocks 0 to 549 / 256 = 2,
        // frames 0 to 767, and the answer 0.0001 to 0.0768. From 15000 to 30000 the range is cut
        // to 5000 frames and starts in block 15000 / 4096 = 3, at frame 12288, which holds 1.2289.
        float mn, mx;
    };
    // Values rise with the frame: in a mono clip the first frame the answer
    // covers is its minimum and the last its maximum.
    const Case cases[] = {
        { "one frame", 1, 1, 0, 1, 0.0001f, 0.0001f },
        { "one frame of two channels", 2, 1, 0, 1, -0.0001f, 0.0001f },
        { "negative from starts at frame 0", 1, 20000, -50, 100, 0.0001f, 0.01f },
        { "to past the end stops at the last frame", 1, 20000, 19900, 30000, 1.9901f, 2.0f },
        { "from == to", 1, 20000, 500, 500, 0.0f, 0.0f },
        { "from > to", 1, 20000, 600, 500, 0.0f, 0.0f },
        { "range wholly before the clip", 1, 20000, -300, -1, 0.0f, 0.0f },
        { "range wholly after the clip", 1, 20000, 20000, 20100, 0.0f, 0.0f },
        { "255 frames are read directly", 1, 20000, 300, 555, 0.0301f, 0.0555f },
        { "aligned 256 frames: one block", 1, 20000, 512, 768, 0.0513f, 0.0768f },
        { "aligned 4096 frames: one block", 1, 20000, 4096, 8192, 0.4097f, 0.8192f },
        { "300 frames from 250: blocks 0 to 2", 1, 20000, 250, 550, 0.0001f, 0.0768f },
        { "4096 frames from 100: blocks 0 and 1 of 4096", 1, 20000, 100, 4196, 0.0001f, 0.8192f },
        { "short last block of the 4096 level", 1, 20000, 15000, 30000, 1.2289f, 2.0f },
        { "stereo extremes come from both channels", 2, 20000, 1000, 1100, -0.11f, 0.11f },
        { "stereo, block level", 2, 20000, 1024, 1280, -0.128f, 0.128f },
    };
    for (const auto& c : cases)
    {
        const WaveformPeaks peaks (makeClip (c.channels, c.frames));
        const auto [mn, mx] = query (peaks, c.from, c.to);
        // The literals in the table and the division in makeClip may round differently in the last
        // bits, so these compare with gtest's float tolerance and not for equality.
        EXPECT_FLOAT_EQ (mn, c.mn) << c.name;
        EXPECT_FLOAT_EQ (mx, c.mx) << c.name;
    }
}

// The stereo extremes come from whichever channel holds them: here the low
// one from the right and the high one from the left, in the same block.
TEST (WaveformPeaks, StereoExtremesAtEveryLevel)
{
    auto clip = std::make_shared<AudioClip>();
    clip->audio.setSize (2, 10000);
    // Silence gives the other frames the value 0, between the two extremes, so just the four
    // samples set below can decide the answer.
    clip->audio.clear();
    clip->audio.setSample (0, 4200, 0.7f);
    clip->audio.setSample (1, 4300, -0.9f);
    // This and the next sample are smaller peaks of the opposite sign. Reading the right channel
    // alone would give -0.9 and 0.2, the left alone -0.3 and 0.7, so both channels have to be
    // merged to pass.
    clip->audio.setSample (1, 4250, 0.2f);
    clip->audio.setSample (0, 4260, -0.3f);
    const WaveformPeaks peaks (clip);
    // The three ranges take the three paths: 101 frames read samples, 300 frames read blocks 16
    // and 17 of 256, and 10000 frames read the 4096 level. The first ends at 4301 because the end
    // is exclusive and frame 4300 holds the minimum.
    for (const auto& [from, to] : { std::pair<juce::int64, juce::int64> { 4200, 4301 }, { 4100, 4400 }, { 0, 10000 } })
        EXPECT_EQ (query (peaks, from, to), std::make_pair (-0.9f, 0.7f)) << from << ".." << to;
}

// Which blocks answer: every block of the cache is overwritten with a mark
// of its level and index (min = max = 100 + i at 256, 1000 + j at 4096).
TEST (WaveformPeaks, QueriesReadTheBlocksOfTheirLevel)
{
    WaveformPeaks peaks (makeClip (2, 20000));
    // 20000 frames make 79 blocks of 256, marked 100 to 178, and 5 of 4096, marked 1000 to 1004.
    // The samples stay within 2.0, so the size of an answer tells which source it came from.
    for (size_t i = 0; i < peaks.min256.size(); ++i)
        peaks.min256[i] = peaks.max256[i] = 100.0f + (float) i;
    for (size_t j = 0; j < peaks.min4096.size(); ++j)
        peaks.min4096[j] = peaks.max4096[j] = 1000.0f + (float) j;

    struct Case
    {
        const char* name;
        juce::int64 from, to;
        float mn, mx;
    };
    // One frame decides the level: 4095 frames from 0 end in block 4094 / 256 = 15 of the finer
    // level, while 4096 frames go to the coarser one. The last case still sees the samples, since
    // the marks change the cache and not the clip.
    const Case cases[] = {
        { "aligned 256 frames: block 2", 512, 768, 102.0f, 102.0f },
        { "300 frames from 250: blocks 0 to 2", 250, 550, 100.0f, 102.0f },
        { "4095 frames: blocks 0 to 15 of 256", 0, 4095, 100.0f, 115.0f },
        { "aligned 4096 frames: block 1 of 4096", 4096, 8192, 1001.0f, 1001.0f },
        { "4096 frames from 100: blocks 0 and 1 of 4096", 100, 4196, 1000.0f, 1001.0f },
        { "to past the end: the last two blocks of 4096", 15000, 30000, 1003.0f, 1004.0f },
        { "255 frames: the samples themselves", 300, 555, -0.0555f, 0.0555f },
    };
    for (const auto& c : cases)
    {
        const auto [mn, mx] = query (peaks, c.from, c.to);
        EXPECT_FLOAT_EQ (mn, c.mn) << c.name;
        EXPECT_FLOAT_EQ (mx, c.mx) << c.name;
    }
}

TEST (WaveformPeaks, FindMinMaxInBlocks)
{
    const std::vector<float> mins { -0.1f, -0.5f, -0.2f }, maxs { 0.3f, 0.1f, 0.6f };
    float mn = 0, mx = 0;
    // Both indices are inclusive: 0 to 1 takes two blocks and leaves out the 0.6 of the third.
    WaveformPeaks::findMinMaxInBlocks (mins, maxs, 0, 1, mn, mx);
    EXPECT_EQ (std::make_pair (mn, mx), std::make_pair (-0.5f, 0.3f));
    WaveformPeaks::findMinMaxInBlocks (mins, maxs, 2, 2, mn, mx);
    EXPECT_EQ (std::make_pair (mn, mx), std::make_pair (-0.2f, 0.6f));
    // last < first: the starting values.
    WaveformPeaks::findMinMaxInBlocks (mins, maxs, 2, 1, mn, mx);
    // The -0.2 and 0.6 of the call before are gone, so the outputs are reset on each call and not
    // merged with what they held.
    EXPECT_EQ (mn, std::numeric_limits<float>::max());
    EXPECT_EQ (mx, -std::numeric_limits<float>::max());
    // Never read past the vectors.
    WaveformPeaks::findMinMaxInBlocks (mins, maxs, 1, 99, mn, mx);
    // The last index is cut to 2, so the blocks read are 1 and 2.
    EXPECT_EQ (std::make_pair (mn, mx), std::make_pair (-0.5f, 0.6f));
}

// Random clips and ranges: every answer holds the exact extremes of the range
// and is exactly the extremes of the whole blocks that the rule reads (so it
// takes in at most one block on each side).
TEST (WaveformPeaks, RandomRangesContainTheExactExtremes)
{
    // A fixed seed repeats the same clips and ranges on each run with a given standard library, so
    // a failure can be reproduced.
    std::mt19937 random (20261214);
    std::uniform_real_distribution<float> sample (-1.0f, 1.0f);
    for (int round = 0; round < 12; ++round)
    {
        const int channels = 1 + round % 2;
        const int frames = std::uniform_int_distribution<int> (1, 70000) (random);
        auto clip = std::make_shared<AudioClip>();
        clip->audio.setSize (channels, frames);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < frames; ++i)
                clip->audio.setSample (ch, i, sample (random));
        const WaveformPeaks peaks (clip);

        // Positions reach 500 frames beyond both ends, so some ranges are cut and some miss the
        // clip altogether.
        std::uniform_int_distribution<juce::int64> position (-500, frames + 500);
        std::uniform_int_distribution<juce::int64> shortLength (0, 300), longLength (0, 20000);
        for (int q = 0; q < 400; ++q)
        {
            const auto from = position (random);
            // Even turns draw lengths around the 256 limit and odd ones lengths around the 4096
            // limit. A length of 0 is possible and falls into the empty case below.
            const auto to = from + (q % 2 == 0 ? shortLength (random) : longLength (random));
            const auto [mn, mx] = query (peaks, from, to);

            const auto a = std::max<juce::int64> (from, 0), b = std::min<juce::int64> (to, frames);
            if (a >= b)
            {
                EXPECT_EQ (std::make_pair (mn, mx), std::make_pair (0.0f, 0.0f)) << from << ".." << to;
                continue;
            }
            const auto [exactMin, exactMax] = exactMinMax (*clip, a, b);
            EXPECT_LE (mn, exactMin) << from << ".." << to;
            EXPECT_GE (mx, exactMax) << from << ".." << to;

            // The level follows the length after the cut: 5000 frames of which 200 lie inside the
            // clip are read as samples.
            const juce::int64 block = b - a >= 4096 ? 4096 : b - a >= 256 ? 256
                                                                          : 1;
            // With a = 250 and b = 550 the block is 256 and the cover runs from 0 to 549 / 256 *
            // 256 + 256 = 768. Using b - 1 matters when b is a multiple: b = 512 must end at 512
            // and not take in the next block.
            const auto coveredFrom = a / block * block;
            const auto coveredTo = std::min<juce::int64> ((b - 1) / block * block + block, frames);
            // Finding extremes only compares samples and does no arithmetic on them, so the answer
            // must be equal to the last bit.
            EXPECT_EQ (std::make_pair (mn, mx), exactMinMax (*clip, coveredFrom, coveredTo)) << from << ".." << to;
        }
    }
}

// A NaN changes neither extreme, also where it falls after the extreme in
// the same run of samples (frames 0, 8, 16 ... and 256, 264 ... go together).
TEST (WaveformPeaks, NaNSamplesAreSkipped)
{
    // The negative turn mirrors the ramp, so that the maximum, too, is tried with the NaN coming
    // after it.
    for (const float sign : { 1.0f, -1.0f })
    {
        auto clip = makeClip (1, 600);
        clip->audio.applyGain (sign);
        clip->audio.setSample (0, 8, std::numeric_limits<float>::quiet_NaN());
        clip->audio.setSample (0, 264, std::numeric_limits<float>::quiet_NaN());
        const WaveformPeaks peaks (clip);
        // Rising values have their minimum at the first frame, falling ones
        // their maximum.
        const auto [directMin, directMax] = query (peaks, 0, 20);
        EXPECT_FLOAT_EQ (sign > 0 ? directMin : directMax, sign * 0.0001f);
        EXPECT_FLOAT_EQ (sign > 0 ? directMax : directMin, sign * 0.002f);
        // These 256 frames are block 1, so the NaN at frame 264 was met while building the cache;
        // the query above met its NaN while reading samples.
        const auto [blockMin, blockMax] = query (peaks, 256, 512);
        EXPECT_FLOAT_EQ (sign > 0 ? blockMin : blockMax, sign * 0.0257f);
        EXPECT_FLOAT_EQ (sign > 0 ? blockMax : blockMin, sign * 0.0512f);
    }
}

TEST (WaveformPeaks, AStoppedBuildIsEmpty)
{
    const auto clip = makeClip (2, 1 << 20);
    int asked = 0;
    const WaveformPeaks stopped (clip, [&]
                                 { return ++asked == 3; });
    // The callback returns true to stop. It is not asked again after its third call, and the
    // blocks finished by then are dropped, so nobody sees a half-filled cache.
    EXPECT_EQ (asked, 3);
    EXPECT_TRUE (stopped.min256.empty() && stopped.max256.empty() && stopped.min4096.empty() && stopped.max4096.empty());
    EXPECT_EQ (query (stopped, 0, 1000), std::make_pair (0.0f, 0.0f));

    // Asked every 65,536 frames: 16 times for 2^20 frames.
    asked = 0;
    // The count never goes below zero, so this callback lets the build run to its end.
    const WaveformPeaks whole (clip, [&]
                               { return ++asked < 0; });
    EXPECT_EQ (asked, 16);
    EXPECT_EQ (whole.min256.size(), (size_t) 4096);
    EXPECT_EQ (query (whole, 0, 1 << 20), exactMinMax (*clip, 0, 1 << 20));
}
