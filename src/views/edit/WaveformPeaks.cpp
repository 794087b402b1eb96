/*
 * Builds two levels of minima and maxima over an audio clip and answers range queries from them.
 * The constructor scans the samples into blocks of 256 frames and combines 16 of those into each
 * block of 4096, so the samples are read once. getMinMax then picks the raw samples, the fine
 * level or the coarse level by the length of the range. Either all four vectors are filled or all
 * are empty, and min256 alone is tested for that.
 */
#include "views/edit/WaveformPeaks.h"

#include <algorithm>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
constexpr float largest = std::numeric_limits<float>::max();
constexpr juce::int64 blockFrames = 256;
constexpr size_t blocksPerGroup = 16; // 4096 frames
// Groups of 4096 frames between two questions to shouldStop: 65,536 frames.
constexpr size_t groupsPerStopCheck = 16;

// Lowers mn and raises mx with n samples; a NaN sample changes nothing.
void scan (const float* p, juce::int64 n, float& mn, float& mx) noexcept
{
    juce::int64 i = 0;
#if defined(__SSE2__)
    // Packed min and max, eight samples a step. _mm_min_ps (v, lo) gives lo
    // where v is NaN, as the scalar comparisons below do.
    if (n >= 8)
    {
        // Both pairs start from the incoming mn and mx, so extremes from earlier channels survive
        // the merge below.
        __m128 lo0 = _mm_set1_ps (mn), lo1 = lo0, hi0 = _mm_set1_ps (mx), hi1 = hi0;
        for (; i + 8 <= n; i += 8)
        {
            // Unaligned loads, because p is a channel pointer plus an arbitrary frame offset.
            const __m128 a = _mm_loadu_ps (p + i), b = _mm_loadu_ps (p + i + 4);
            lo0 = _mm_min_ps (a, lo0);
            lo1 = _mm_min_ps (b, lo1);
            hi0 = _mm_max_ps (a, hi0);
            hi1 = _mm_max_ps (b, hi1);
        }
        alignas (16) float lo[8], hi[8];
        _mm_store_ps (lo, lo0);
        _mm_store_ps (lo + 4, lo1);
        _mm_store_ps (hi, hi0);
        _mm_store_ps (hi + 4, hi1);
        for (int k = 0; k < 8; ++k)
        {
            mn = lo[k] < mn ? lo[k] : mn;
            mx = hi[k] > mx ? hi[k] : mx;
        }
    }
#endif
    // Takes the samples left after the last full step of eight, or all of them when the packed
    // loop did not run.
    for (; i < n; ++i)
    {
        const float v = p[i];
        mn = v < mn ? v : mn;
        mx = v > mx ? v : mx;
    }
}
} // namespace

WaveformPeaks::WaveformPeaks (std::shared_ptr<const AudioClip> c, const std::function<bool()>& shouldStop)
    : clip (std::move (c))
{
    const juce::int64 frames = frameCount();
    const int channels = clip != nullptr ? clip->audio.getNumChannels() : 0;
    if (channels <= 0 || frames <= 0)
        return;

    // Both divisions round up, so a partial block at the end counts: 1000 frames give 4 blocks,
    // the last with 232 frames, and 1 group.
    const auto n = static_cast<size_t> ((frames + blockFrames - 1) / blockFrames);
    const size_t m = (n + blocksPerGroup - 1) / blocksPerGroup;
    min256.resize (n);
    max256.resize (n);
    min4096.resize (m);
    max4096.resize (m);

    for (size_t j = 0; j < m; ++j)
    {
        // Also asked at j = 0, so a build that is no longer wanted ends before it reads a sample.
        if (shouldStop && j % groupsPerStopCheck == 0 && shouldStop())
        {
            // Half-filled levels would draw the unread part as silence; empty ones make getMinMax
            // answer (0, 0).
            min256.clear();
            max256.clear();
            min4096.clear();
            max4096.clear();
            return;
        }
        const size_t first = j * blocksPerGroup;
        const size_t end = std::min (first + blocksPerGroup, n);
        for (size_t i = first; i < end; ++i)
        {
            const auto a = static_cast<juce::int64> (i) * blockFrames;
            const auto count = std::min (a + blockFrames, frames) - a;
            // One pair for all channels, so the block holds the extremes across them.
            float mn = largest, mx = -largest;
            for (int ch = 0; ch < channels; ++ch)
                scan (clip->audio.getReadPointer (ch) + a, count, mn, mx);
            min256[i] = mn;
            max256[i] = mx;
        }
        // The range is inclusive, hence end - 1. Since m was rounded up from n, each group has at
        // least one block.
        findMinMaxInBlocks (min256, max256, first, end - 1, min4096[j], max4096[j]);
    }
}

juce::int64 WaveformPeaks::frameCount() const noexcept
{
    return clip != nullptr ? clip->audio.getNumSamples() : 0;
}

void WaveformPeaks::getMinMax (juce::int64 from, juce::int64 to, float& mn, float& mx) const
{
    mn = mx = 0.0f;
    // A null clip has frameCount() 0, so it leaves at the next test and clip can be used freely
    // below.
    from = std::max<juce::int64> (from, 0);
    to = std::min (to, frameCount());
    if (from >= to || min256.empty())
        return;

    if (to - from >= 4096)
    {
        // The last frame is to - 1, so a range ending on a block border does not pull in the next
        // block. Frames 5000 to 10000 use blocks 1 and 2, that is frames 4096 to 12287.
        findMinMaxInBlocks (min4096, max4096, static_cast<size_t> (from >> 12), static_cast<size_t> ((to - 1) >> 12), mn, mx);
    }
    else if (to - from < 256)
    {
        // Short ranges are exact, and cost at most 255 samples a channel.
        mn = largest;
        mx = -largest;
        for (int ch = 0; ch < clip->audio.getNumChannels(); ++ch)
            scan (clip->audio.getReadPointer (ch) + from, to - from, mn, mx);
    }
    else
    {
        findMinMaxInBlocks (min256, max256, static_cast<size_t> (from >> 8), static_cast<size_t> ((to - 1) >> 8), mn, mx);
    }
}

void WaveformPeaks::findMinMaxInBlocks (const std::vector<float>& mins, const std::vector<float>& maxs, size_t first,
                                        size_t last, float& mn, float& mx)
{
    mn = largest;
    mx = -largest;
    // Never past either vector, whatever the caller asks.
    last = std::min (last, std::min (mins.size(), maxs.size()) - 1);
    // For an empty vector the subtraction above wraps round to the largest size_t; this test
    // returns before anything is indexed.
    if (mins.empty() || maxs.empty() || last < first)
        return;
    for (size_t i = first; i <= last; ++i)
    {
        mn = std::min (mn, mins[i]);
        mx = std::max (mx, maxs[i]);
    }
}
