/*
 * Turns a recording into one note number per hop of about five milliseconds, with -1 where no
 * clear pitch is found. The mono mix is low-passed and thinned to a lower rate, a first pass
 * measures frame levels, and a second looks for the shortest lag at which a frame repeats itself,
 * then refines that lag on the full-rate samples. The level pass has to finish first, because the
 * loudest frame sets the gate for the search. The raw notes are finally cleaned in place, which
 * relies on voiced notes being positive.
 */
#include "dsp/WideVectors.h"
#include "offline/PitchCorrector.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// Samples filtered, and frames measured or searched, between two looks at
// the stop flag.
constexpr juce::int64 trackChunk = 1 << 14;
constexpr juce::int64 levelFramesPerCheck = 1024;
constexpr juce::int64 searchFramesPerCheck = 64;

// Second-order section in transposed direct form II. z1 and z2 carry its memory between samples,
// so one instance serves one stream, fed in order.
struct Biquad
{
    double b0, b1, b2, a1, a2;
    double z1 = 0.0, z2 = 0.0;

    static Biquad lowPass (double w0, double q)
    {
        const double alpha = std::sin (w0) / (2.0 * q);
        const double cw = std::cos (w0);
        const double norm = 1.0 + alpha;
        Biquad f {};
        f.b0 = (1.0 - cw) / 2.0 / norm;
        f.b1 = (1.0 - cw) / norm;
        f.b2 = f.b0;
        f.a1 = -2.0 * cw / norm;
        f.a2 = (1.0 - alpha) / norm;
        return f;
    }

    double process (double x) noexcept
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// Sample index of the vertex of a parabola through three values, -0.5..0.5.
double parabolicOffset (double before, double at, double after) noexcept
{
    const double a = before - 2.0 * at + after;
    // Only an upward curve has a minimum; otherwise the middle sample stands. For 3, 1, 2 the
    // curvature is 3 and the offset (3 - 2) * 0.5 / 3, about 0.17 towards the lower neighbour.
    return a > 0.0 ? std::clamp ((before - after) * 0.5 / a, -0.5, 0.5) : 0.0;
}

// This loop and the next are called through widevectors::run: compiled for
// AVX2 with FMA, and for the baseline.

// r[tau] += x[i] * x[i + tau] for tau = 1..maxTau, i = 0..count-1; each sum keeps its order.
// Four samples per pass over the lags: each sum is loaded and stored a
// quarter as often, and still adds its terms in the order of i.
void addCorrelations (const double* __restrict x, int count, int maxTau, double* __restrict r)
{
    // Reads x up to index count - 1 + maxTau and leaves r[0] alone; r needs maxTau + 1 elements.
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        const double x0 = x[i], x1 = x[i + 1], x2 = x[i + 2], x3 = x[i + 3];
        const double* s0 = x + i;
        for (int tau = 1; tau <= maxTau; ++tau)
        {
            double sum = r[tau];
            sum += x0 * s0[tau];
            sum += x1 * s0[tau + 1];
            sum += x2 * s0[tau + 2];
            sum += x3 * s0[tau + 3];
            r[tau] = sum;
        }
    }
    for (; i < count; ++i)
    {
        const double xi = x[i];
        const double* shifted = x + i;
        for (int tau = 1; tau <= maxTau; ++tau)
            r[tau] += xi * shifted[tau];
    }
}

// Sum of (a[k] - b[k])^2 in double, in four interleaved partial sums.
double squaredDifference (const float* __restrict a, const float* __restrict b, int count)
{
    double partial[4] = {};
    int k = 0;
    for (; k + 4 <= count; k += 4)
        for (int m = 0; m < 4; ++m)
        {
            const double d = (double) a[k + m] - (double) b[k + m];
            partial[m] += d * d;
        }
    for (; k < count; ++k)
    {
        const double d = (double) a[k] - (double) b[k];
        partial[0] += d * d;
    }
    return (partial[0] + partial[1]) + (partial[2] + partial[3]);
}

// Reorders values, which must not be empty. With an even count the higher middle value is
// returned: 60, 61, 62, 63 gives 62.
float upperMedian (std::vector<float>& values)
{
    const auto mid = values.begin() + (std::ptrdiff_t) (values.size() / 2);
    std::nth_element (values.begin(), mid, values.end());
    return *mid;
}
} // namespace

// Returns false as soon as progress asks to stop; out.notes may then be partly filled and has not
// been cleaned. Input without samples succeeds with no notes.
bool PitchCorrector::trackPitch (const float* const* input, int channels, juce::int64 length, double sampleRate,
                                 const Progress& progress, PitchTrack& out)
{
    auto ask = [&progress] (double fraction)
    { return ! progress || progress (fraction); };

    const double fs = sampleRate > 0.0 ? sampleRate : 48000.0;
    // Thinning factor: 48000 Hz gives floor(4.35) = 4 and r = 12000 Hz. Rates below 22050 Hz are
    // not thinned, and the clamp to 1 also keeps a zero out of the division below.
    int c = (int) std::floor (fs / 11025.0 + 1e-9);
    if (c < 2)
        c = 1;
    const double r = fs / c;
    // The hop is a multiple of c so that each frame centre falls exactly on a kept sample. At
    // 48000 Hz it is 4 * 60 = 240 samples, or 60 kept ones.
    out.hop = c * std::max<juce::int64> (1, (juce::int64) std::llrint (0.005 * r));
    out.notes.clear();
    if (length < 1)
        return true;

    const juce::int64 frames = (length - 1) / out.hop + 1;
    out.notes.assign ((size_t) frames, -1.0f);
    // Lags cover 1000 Hz down to 70 Hz: 12 to 172 kept samples at r = 12000.
    const int minLag = std::max (2, (int) std::floor (r / 1000.0));
    const int maxLag = (int) std::ceil (r / 70.0);
    const int w = (int) std::lround (0.02 * r);
    const juce::int64 decimatedHop = out.hop / c;

    const float* left = input[0];
    const float* right = channels >= 2 ? input[1] : nullptr;
    auto mono = [left, right] (juce::int64 i)
    { return right != nullptr ? (left[i] + right[i]) * 0.5f : left[i]; };

    // Low-passed mono mix, kept at every c-th sample (in double for the lag search).
    const double fc = std::min (0.4 * r, 2500.0);
    const double w0 = 2.0 * 3.14159265358979323846 * fc / fs;
    // The two q values make the cascade a fourth-order Butterworth low-pass. Its cutoff stays
    // below r / 2, which limits aliasing when samples are dropped.
    auto first = Biquad::lowPass (w0, 0.5411961);
    auto second = Biquad::lowPass (w0, 1.30656296);
    const juce::int64 size = (length + c - 1) / c;
    // Filled as it is computed: zeroing a whole song's buffer first takes
    // longer than the time allowed between progress calls.
    std::vector<double> x;
    x.reserve ((size_t) size);
    for (juce::int64 chunk = 0; chunk < length; chunk += trackChunk)
    {
        if (chunk > 0 && ! ask (0.0))
            return false;
        const auto end = std::min (length, chunk + trackChunk);
        // The filters' state in locals and a countdown for the kept samples:
        // the loop then holds no call and no division per sample.
        auto f1 = first, f2 = second;
        // Chunks need not start on a multiple of c. With c = 3, chunk 16384 leaves remainder 1, so
        // two samples pass before 16386 is kept.
        auto untilKept = (int) (chunk % c);
        untilKept = untilKept == 0 ? 0 : c - untilKept;
        auto kept = x.size();
        // Grows to the number of multiples of c below end. The reserve above already covers the
        // final size, so no samples are moved.
        x.resize ((size_t) ((end + c - 1) / c));
        double* kept0 = x.data();
        for (auto i = chunk; i < end; ++i)
        {
            const double y = f2.process (f1.process (right != nullptr ? (double) ((left[i] + right[i]) / 2.0f)
                                                                      : (double) left[i]));
            if (untilKept == 0)
            {
                kept0[kept++] = (double) (float) y;
                untilKept = c;
            }
            --untilKept;
        }
        first = f1;
        second = f2;
    }

    std::vector<double> level;
    level.reserve ((size_t) frames);
    double maxLevel = 0.0;
    for (juce::int64 j = 0; j < frames; ++j)
    {
        if (j % levelFramesPerCheck == 0 && j > 0 && ! ask (0.0))
            return false;
        const juce::int64 s = j * decimatedHop - w / 2;
        double sum = 0.0;
        // The window is clipped at both ends of the recording but the sum is still divided by w,
        // so edge frames read quieter.
        for (auto i = std::max<juce::int64> (0, s); i < std::min (s + w, size); ++i)
            sum += x[(size_t) i] * x[(size_t) i];
        level.push_back (std::sqrt (sum / w));
        maxLevel = std::max (maxLevel, level.back());
    }
    // The gate sits 50 dB below the loudest frame, with a floor of 1e-4 so that near-silent
    // recordings are not searched for pitch.
    const double gate = std::max (std::pow (10.0, -2.5) * maxLevel, 1e-4);

    // Room for w samples shifted by up to maxLag + 1, the extra lag giving the parabola a
    // right-hand neighbour at maxLag.
    const int span = maxLag + w + 2;
    std::vector<double> corr ((size_t) maxLag + 2), cmnd ((size_t) maxLag + 2);
    std::vector<float> segment;
    std::vector<double> diff;

    for (juce::int64 j = 0; j < frames; ++j)
    {
        if (j % searchFramesPerCheck == 0 && ! ask ((double) j / (double) frames))
            return false;
        if (level[(size_t) j] < gate)
            continue;

        const juce::int64 a = j * decimatedHop - span / 2;
        // Frames whose full span does not fit keep -1. At 48000 Hz the span is 414, so the first
        // four frames are skipped.
        if (a < 0 || a + span > size)
            continue;
        const double* xs = x.data() + a;

        std::fill (corr.begin(), corr.end(), 0.0);
        double e0 = 0.0;
        for (int i = 0; i < w; ++i)
            e0 += xs[i] * xs[i];
        widevectors::run ([&]
                          { addCorrelations (xs, w, maxLag + 1, corr.data()); });

        double energy = e0, running = 0.0;
        cmnd[0] = 1.0;
        for (int tau = 1; tau <= maxLag + 1; ++tau)
        {
            // Slides the shifted window's energy by one sample instead of summing it again. The
            // squared difference then follows as energy + e0 - 2 * correlation, clamped because
            // rounding can push it below zero.
            energy += xs[w + tau - 1] * xs[w + tau - 1] - xs[tau - 1] * xs[tau - 1];
            const double d = std::max (0.0, energy + e0 - 2.0 * corr[(size_t) tau]);
            running += d;
            // Dividing by the mean difference so far makes the thresholds independent of loudness.
            // The running sum therefore starts at lag 1, although the search starts at minLag.
            cmnd[(size_t) tau] = running > 0.0 ? d * tau / running : 1.0;
        }

        int tau = -1;
        for (int t = minLag; t <= maxLag; ++t)
        {
            // The first dip below the threshold wins, not the deepest, since a tone with period 60
            // also matches at 120. From there the walk goes down to the bottom of that dip.
            if (cmnd[(size_t) t] < 0.15)
            {
                tau = t;
                while (tau + 1 <= maxLag && cmnd[(size_t) tau + 1] < cmnd[(size_t) tau])
                    ++tau;
                break;
            }
        }
        if (tau < 0)
        {
            int best = minLag;
            for (int t = minLag + 1; t <= maxLag; ++t)
                if (cmnd[(size_t) t] < cmnd[(size_t) best])
                    best = t;
            // Without a clear dip the lowest value is accepted under a looser limit; otherwise the
            // frame stays unvoiced.
            if (cmnd[(size_t) best] >= 0.25)
                continue;
            tau = best;
        }

        double lag = tau + parabolicOffset (cmnd[(size_t) tau - 1], cmnd[(size_t) tau], cmnd[(size_t) tau + 1]);

        if (c > 1)
        {
            // Searches about c full-rate lags either side of the estimate. With c = 4 and lag
            // 60.1, full is 240.4 and lags 236 to 245 are compared, with 235 and 246 measured for
            // the parabola.
            const double full = c * lag;
            const int lo = (int) std::floor (full) - c;
            const int hi = (int) std::ceil (full);
            const int wf = c * w;
            const juce::int64 start = j * out.hop - (c + 1 + wf + hi) / 2;
            // Near the ends, where the full-rate segment does not fit, the lag from the thinned
            // signal is used as it is.
            if (start >= 0 && start + wf + c + hi + 2 <= length)
            {
                const int count = c + 2 + wf + hi;
                segment.resize ((size_t) count);
                for (int i = 0; i < count; ++i)
                    segment[(size_t) i] = mono (start + i);

                const int from = std::max (lo - 1, 2), to = c + 1 + hi;
                // Entries below from stay zero and would win the minimum, so the scan has to start
                // above them.
                diff.assign ((size_t) to + 1, 0.0);
                widevectors::run ([&]
                                  {
                    for (int l = from; l <= to; ++l)
                        diff[(size_t) l] = squaredDifference (segment.data(), segment.data() + l, wf); });
                const int scanFrom = lo - 1 >= 3 ? std::max (3, lo) : 3;
                int best = scanFrom;
                for (int l = scanFrom + 1; l <= c + hi; ++l)
                    if (diff[(size_t) l] < diff[(size_t) best])
                        best = l;
                const double refined = best + parabolicOffset (diff[(size_t) best - 1], diff[(size_t) best],
                                                               diff[(size_t) best + 1]);
                lag = refined / c;
            }
        }

        const double f = r / lag;
        // 220 Hz becomes 12 * -1 + 69 = 57. The lower limit maps to about 35, so accepted notes
        // are positive, as cleanTrack and voicedRuns require.
        if (f >= 63.0 && f <= 1100.0)
            out.notes[(size_t) j] = (float) (12.0 * std::log2 (f / 440.0) + 69.0);
    }

    if (! ask (1.0))
        return false;
    cleanTrack (out.notes);
    return true;
}

void PitchCorrector::cleanTrack (std::vector<float>& notes)
{
    const auto n = (juce::int64) notes.size();
    std::vector<float> values;

    // A frame an octave away from its steady neighbours is moved back to them.
    {
        // Decisions read the copy, so one moved frame cannot influence the next.
        const auto copy = notes;
        for (juce::int64 j = 0; j < n; ++j)
        {
            const float v = copy[(size_t) j];
            if (v <= 0.0f)
                continue;
            values.clear();
            for (auto i = std::max<juce::int64> (0, j - 4); i <= std::min (n - 1, j + 4); ++i)
                if (i != j && copy[(size_t) i] > 0.0f)
                    values.push_back (copy[(size_t) i]);
            if (values.size() < 3)
                continue;
            const float m = upperMedian (values);
            // With neighbours at 60, a frame at 72.2 moves to 60.2, while one at 79 would land on
            // 67, too far off, and stays.
            if (std::abs (v - m) > 9.0f)
            {
                const float moved = m > v ? v + 12.0f : v - 12.0f;
                if (std::abs (moved - m) < 3.0f)
                    notes[(size_t) j] = moved;
            }
        }
    }

    // Short dropouts inside a note are bridged.
    for (juce::int64 j = 1; j < n;)
    {
        if (! (notes[(size_t) j] <= 0.0f && notes[(size_t) j - 1] > 0.0f))
        {
            ++j;
            continue;
        }
        const juce::int64 s = j;
        juce::int64 k = s;
        while (k < n && notes[(size_t) k] <= 0.0f)
            ++k;
        if (k >= n)
            break;
        const float p = notes[(size_t) s - 1], q = notes[(size_t) k];
        // At most three frames are filled, on a straight line: 60 and 60.8 around three gaps give
        // 60.2, 60.4, 60.6. Wider steps are left as separate notes.
        if (k - s <= 3 && std::abs (q - p) < 1.0f)
            for (auto gap = s; gap < k; ++gap)
                notes[(size_t) gap] = p + (float) (gap - s + 1) * (q - p) / (float) (k - s + 1);
        j = k + 1;
    }

    // Taken after bridging, so a mended note counts as one run. The medians below keep voiced
    // frames voiced, so the list stays valid for the last loop.
    const auto runs = voicedRuns (notes);
    {
        const auto copy = notes;
        for (const auto& [start, end] : runs)
        {
            for (auto j = start; j < end; ++j)
            {
                // The window is cut at the run's ends to keep -1 out of the median.
                values.assign (copy.begin() + (std::ptrdiff_t) std::max (start, j - 2),
                               copy.begin() + (std::ptrdiff_t) std::min (end, j + 3));
                notes[(size_t) j] = upperMedian (values);
            }
        }
    }

    for (const auto& [start, end] : runs)
        if (end - start < 6)
            std::fill (notes.begin() + (std::ptrdiff_t) start, notes.begin() + (std::ptrdiff_t) end, -1.0f);
}

// Returns half-open ranges in ascending order: -1, 60, 61, -1, 62 gives (1, 3) and (4, 5).
std::vector<std::pair<juce::int64, juce::int64>> PitchCorrector::voicedRuns (const std::vector<float>& notes)
{
    std::vector<std::pair<juce::int64, juce::int64>> runs;
    const auto n = (juce::int64) notes.size();
    for (juce::int64 j = 0; j < n;)
    {
        if (notes[(size_t) j] <= 0.0f)
        {
            ++j;
            continue;
        }
        auto end = j;
        while (end < n && notes[(size_t) end] > 0.0f)
            ++end;
        runs.emplace_back (j, end);
        j = end;
    }
    return runs;
}
