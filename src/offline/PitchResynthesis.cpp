/*
 * Moves a voice to new pitches by pitch-synchronous overlap-add. render walks the track to place
 * analysis marks, walks the curve to place synthesis marks, pairs each of these with its nearest
 * analysis mark, and picks a window width for each pair. It then works through the output in
 * blocks: addPitchGrain adds the grains that reach a block to shared sums, which are divided by
 * the total window weight at the end. Samples that no moved grain touches are copied from the
 * input. A false answer from progress stops the work and can leave the output partly written.
 */
#include "dsp/WideVectors.h"
#include "offline/PitchCorrector.h"
#include "offline/PitchGrain.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// Samples resynthesised, and marks placed, between two looks at the stop flag.
constexpr juce::int64 blockSize = 16384;
constexpr size_t marksPerCheck = 1 << 12;

float sampleAt (const float* x, juce::int64 length, juce::int64 i) noexcept
{
    return i >= 0 && i < length ? x[i] : 0.0f;
}

// The samples of a moved grain whose four neighbours all lie in the take:
// the input is read at n + shift, between samples n + whole and n + whole + 1
// at the same fraction for every n, so the cubic's four weights are the
// grain's own.
void addMovedInside (const float* __restrict in, const float* __restrict weights, float* __restrict sum, int count,
                     float wm1, float w0, float w1, float w2) noexcept
{
    // Reads from one sample before the range to two after it without a bounds check, so the caller
    // must pass only the part inside the take.
    for (int i = 0; i < count; ++i)
        sum[i] += weights[i] * (wm1 * in[i - 1] + w0 * in[i] + w1 * in[i + 1] + w2 * in[i + 2]);
}

void addWeights (const float* __restrict weights, float* __restrict a, float* __restrict b, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        a[i] += weights[i];
    if (b != nullptr)
        for (int i = 0; i < count; ++i)
            b[i] += weights[i];
}

void addUnmoved (const float* __restrict in, const float* __restrict weights, float* __restrict sum, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        sum[i] += weights[i] * in[i];
}
} // namespace

void addPitchGrain (const float* const* input, int channels, juce::int64 length, double c, double w, double a,
                    const PitchGrainBlock& block, float* weights) noexcept
{
    // The window is open at both ends: c = 10 with w = 4 covers samples 7 to 13. A grain that
    // crosses a block border is added once per block, a part each time.
    const auto from = std::max ((juce::int64) std::floor (c - w) + 1, block.start);
    const auto to = std::min ((juce::int64) std::ceil (c + w), block.end);
    if (from >= to)
        return;
    const auto count = (int) (to - from);

    // The raised cosine by rotation: one cos and sin per grain, not per sample.
    const double pi = 3.14159265358979323846;
    const double step = pi / w;
    const double start = ((double) from - c) * step;
    double cosine = std::cos (start), sine = std::sin (start);
    const double stepCos = std::cos (step), stepSin = std::sin (step);
    for (int i = 0; i < count; ++i)
    {
        const double offset = (double) (from + i) - c;
        const auto g = (float) (0.5 + 0.5 * cosine);
        // The sine update still needs the old cosine, so the new one waits in nextCos.
        const double nextCos = cosine * stepCos - sine * stepSin;
        sine = sine * stepCos + cosine * stepSin;
        cosine = nextCos;
        // Outside the window a sample gets nothing, which adding 0 keeps.
        weights[i] = std::abs (offset) < w ? g : 0.0f;
    }

    const auto at = (size_t) (from - block.start);
    // An exact comparison works because render copies unvoiced synthesis marks from analysis
    // marks. Such a grain adds no movedWeight, which is how render tells it from a moved one.
    if (c == a)
    {
        widevectors::run ([&]
                          {
            addWeights (weights, block.windowSum + at, nullptr, count);
            for (int ch = 0; ch < channels; ++ch)
                addUnmoved (input[ch] + from, weights, block.sums[ch] + at, count); });
        return;
    }

    // With a = 97.25 and c = 100, shift is -2.75, k is -3 and t is 0.25, so output sample 100 is
    // read a quarter of the way from input 97 to 98.
    const double shift = a - c;
    const double whole = std::floor (shift);
    const auto k = (juce::int64) whole;
    const double t = (double) (float) (shift - whole);
    // Catmull-Rom weights, which sum to 1: t = 0 gives 0, 1, 0, 0 and t = 0.5 gives -0.0625,
    // 0.5625, 0.5625, -0.0625.
    const auto wm1 = (float) (0.5 * (-t + 2.0 * t * t - t * t * t));
    const auto w0 = (float) (1.0 - 2.5 * t * t + 1.5 * t * t * t);
    const auto w1 = (float) (0.5 * (t + 4.0 * t * t - 3.0 * t * t * t));
    const auto w2 = (float) (0.5 * (t * t * t - t * t));

    // Samples n with n + k - 1 >= 0 and n + k + 2 < length read inside the take.
    const auto lo = std::clamp<juce::int64> (1 - k, from, to);
    // Holding hi at or above lo makes the edge loops and the fast middle cover each sample exactly
    // once, even when the take is too short for a middle.
    const auto hi = std::clamp<juce::int64> (length - 2 - k, lo, to);
    widevectors::run ([&]
                      {
        addWeights (weights, block.windowSum + at, block.movedWeight + at, count);
        for (int ch = 0; ch < channels && hi > lo; ++ch)
            addMovedInside (input[ch] + lo + k, weights + (lo - from), block.sums[ch] + (lo - block.start), (int) (hi - lo),
                            wm1, w0, w1, w2); });
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* x = input[ch];
        float* sum = block.sums[ch];
        auto edge = [&] (juce::int64 n)
        {
            const auto i0 = n + k;
            const float v = wm1 * sampleAt (x, length, i0 - 1) + w0 * sampleAt (x, length, i0) + w1 * sampleAt (x, length, i0 + 1) + w2 * sampleAt (x, length, i0 + 2);
            sum[n - block.start] += weights[n - from] * v;
        };
        for (auto n = from; n < lo; ++n)
            edge (n);
        for (auto n = hi; n < to; ++n)
            edge (n);
    }
}

// Interpolates only between two voiced frames and otherwise takes the nearer one, so -1 is never
// blended into a pitch. A quarter of the way along, frames 60 and 62 give 60.5, while 60 and -1
// give 60. Frames beyond the track count as unvoiced.
float PitchCorrector::noteAt (const PitchTrack& track, double samplePosition)
{
    const double x = samplePosition / (double) track.hop;
    const double fi = std::floor (x);
    const auto n = (double) track.notes.size();
    auto at = [&] (double i)
    { return i >= 0.0 && i < n ? track.notes[(size_t) i] : -1.0f; };
    const float a = at (fi), b = at (fi + 1.0);
    if (a > 0.0f && b > 0.0f)
        return a + (b - a) * (float) (x - fi);
    return x - fi < 0.5 ? a : b;
}

// output must not share memory with input, since grains of a later block can still read input from
// before that block.
bool PitchCorrector::render (const float* const* input, float* const* output, int channels, juce::int64 length,
                             double sampleRate, const PitchTrack& track, const std::vector<float>& curve,
                             const Progress& progress)
{
    if (length < 1)
        return true;
    channels = std::clamp (channels, 1, 2);
    auto ask = [&progress] (double fraction)
    { return ! progress || progress (fraction); };

    const bool anyCorrection = std::any_of (curve.begin(), curve.end(), [] (float v)
                                            { return v != 0.0f; });
    if (track.notes.empty() || curve.size() != track.notes.size() || ! anyCorrection)
    {
        for (juce::int64 b0 = 0; b0 < length; b0 += blockSize)
        {
            if (! ask ((double) b0 / (double) length))
                return false;
            const auto b1 = std::min (b0 + blockSize, length);
            for (int ch = 0; ch < channels; ++ch)
                std::copy (input[ch] + b0, input[ch] + b1, output[ch] + b0);
        }
        return true;
    }

    const double fs = sampleRate > 0.0 ? sampleRate : 48000.0;
    const auto frames = (juce::int64) track.notes.size();
    auto rounded = (juce::int64) std::llrint (0.005 * fs);
    const double unvoicedStep = rounded <= 2 ? 2.0 : (double) rounded;
    // Caps the half-width at two periods of 70 Hz, 1372 samples at 48 kHz.
    const double maxHalf = std::ceil (2.0 * fs / 70.0);
    const auto len = (double) length;

    // Analysis marks: one period apart where voiced. Room is kept for the
    // most marks a tracked pitch allows, so the lists never move while they
    // grow: a whole list copied at once would be a long stretch between two
    // looks at the stop flag.
    std::vector<double> analysis;
    analysis.reserve ((size_t) (len / std::min (unvoicedStep, fs / 1100.0)) + 16);
    for (double t = 0.0;;)
    {
        // The fraction stays 0.0 while marks are placed; it starts to rise with the blocks.
        if (analysis.size() % marksPerCheck == marksPerCheck - 1 && ! ask (0.0))
            return false;
        const float m = noteAt (track, t);
        if (m <= 0.0f)
            t = std::round (t);
        analysis.push_back (t);
        if (t >= len)
            break;
        // Note 69 at 48 kHz steps by 48000 / 440, about 109.1 samples.
        t += m > 0.0f ? fs / (440.0 * std::pow (2.0, ((double) m - 69.0) / 12.0)) : unvoicedStep;
    }

    // Synthesis marks: spaced by the corrected period, snapped onto analysis marks where unvoiced.
    std::vector<double> synthesis;
    std::vector<size_t> source;
    synthesis.reserve (analysis.size() + analysis.size() / 4 + 16);
    source.reserve (synthesis.capacity());
    const size_t lastMark = analysis.size() - 1;
    size_t i = 0;
    for (double s = 0.0;;)
    {
        if (synthesis.size() % marksPerCheck == marksPerCheck - 1 && ! ask (0.0))
            return false;
        // Marks on both lists run forwards, so i never has to go back. Raising the pitch packs
        // synthesis marks closer and makes some sources serve twice; lowering it passes some over.
        while (i + 1 <= lastMark && std::abs (analysis[i + 1] - s) <= std::abs (analysis[i] - s))
            ++i;
        synthesis.push_back (s);
        source.push_back (i);
        if (s >= len)
            break;

        double period = i < lastMark ? analysis[i + 1] - analysis[i] : unvoicedStep;
        if (noteAt (track, s) <= 0.0f)
        {
            // Looks for the first analysis mark at least half a step ahead, so that s lands on it
            // and the grain is laid down unmoved.
            size_t j = i;
            while (j <= lastMark && analysis[j] < s + 0.5 * period)
                ++j;
            if (j <= lastMark)
            {
                s = std::max (s + 1.0, analysis[j]);
                continue;
            }
        }
        else
        {
            const auto k = std::clamp<juce::int64> ((juce::int64) std::floor (s / (double) track.hop), 0, frames - 1);
            const double f = std::clamp (s / (double) track.hop - (double) k, 0.0, 1.0);
            const double c0 = curve[(size_t) k];
            const double c = c0 + ((double) curve[(size_t) std::min (k + 1, frames - 1)] - c0) * f;
            // A correction of 2 semitones shortens a period of 100 samples to about 89.1.
            period = period / std::pow (2.0, c / 12.0);
        }
        // Moving on by at least one sample makes sure the loop reaches len.
        s = std::max (s + 1.0, s + period);
    }

    std::vector<double> halfWidth;
    halfWidth.reserve (synthesis.size());
    double widest = 1.0;
    for (size_t k = 0; k < synthesis.size(); ++k)
    {
        if (k % marksPerCheck == marksPerCheck - 1 && ! ask (0.0))
            return false;
        const size_t j = source[k];
        // The half-width is the widest gap to a neighbouring mark on either list, so that grains
        // overlap unless maxHalf cuts them. Analysis marks 100 apart and synthesis marks 89 apart
        // give 100.
        double w = j < lastMark ? analysis[j + 1] - analysis[j] : unvoicedStep;
        if (j > 0)
            w = std::max (w, analysis[j] - analysis[j - 1]);
        if (k > 0)
            w = std::max (w, synthesis[k] - synthesis[k - 1]);
        if (k + 1 < synthesis.size())
            w = std::max (w, synthesis[k + 1] - synthesis[k]);
        halfWidth.push_back (std::max (2.0, std::min (w, maxHalf)));
        widest = std::max (widest, halfWidth.back());
    }

    // weights is sized for the widest grain and reused by them all.
    std::vector<float> accumulator ((size_t) (blockSize * channels)), windowSum ((size_t) blockSize),
        moved ((size_t) blockSize), weights ((size_t) (2.0 * widest) + 4);
    PitchGrainBlock grain;
    grain.windowSum = windowSum.data();
    grain.movedWeight = moved.data();
    for (int ch = 0; ch < channels; ++ch)
        grain.sums[ch] = accumulator.data() + (size_t) ch * blockSize;
    size_t firstMark = 0;

    for (juce::int64 b0 = 0; b0 < length; b0 += blockSize)
    {
        if (! ask ((double) b0 / len))
            return false;
        const auto b1 = std::min (b0 + blockSize, length);
        std::fill (accumulator.begin(), accumulator.end(), 0.0f);
        std::fill (windowSum.begin(), windowSum.end(), 0.0f);
        std::fill (moved.begin(), moved.end(), 0.0f);

        grain.start = b0;
        grain.end = b1;
        // Tests with widest because half-widths vary, and a later mark may have ended its reach
        // while an earlier one has not. Grains that turn out to miss the block return early from
        // addPitchGrain.
        while (firstMark < synthesis.size() && synthesis[firstMark] + widest <= (double) b0)
            ++firstMark;

        for (size_t k = firstMark; k < synthesis.size() && synthesis[k] - widest < (double) b1; ++k)
        {
            addPitchGrain (input, channels, length, synthesis[k], halfWidth[k], analysis[source[k]], grain,
                           weights.data());
        }

        for (int ch = 0; ch < channels; ++ch)
        {
            const float* acc = accumulator.data() + (size_t) ch * blockSize;
            for (auto n = b0; n < b1; ++n)
            {
                const auto at = (size_t) (n - b0);
                // Windows overlap unevenly, so the sum is divided by the weight that went into it:
                // 0.6 under a weight of 1.2 becomes 0.5.
                output[ch][n] = moved[at] > 0.0f && windowSum[at] > 1e-6f ? acc[at] / windowSum[at] : input[ch][n];
            }
        }
    }
    return true;
}
