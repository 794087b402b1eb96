/*
 * Turns a stretch of audio into onset values, one set per hop of about 10 ms, that show how
 * strongly the sound grows louder in each frequency band. The loudness of the mono mix is measured
 * first. Every frame is then scaled by it, windowed, transformed by the FFT and summed into
 * log-spaced bands, whose levels are compared with those of the frame before. Frame size, hop and
 * bands follow from the sample rate alone.
 */
#include "offline/TempoOnsets.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;

// One NaN or infinity would spread to all bins of its frame, and through the loudness to all
// frames.
inline float finiteOrZero (float x) noexcept { return std::isfinite (x) ? x : 0.0f; }

// Mean of the channels at sample i, non-finite samples counting as 0.
inline float monoAt (const float* const* channels, int numChannels, int64_t i) noexcept
{
    float sum = 0.0f;
    for (int c = 0; c < numChannels; ++c)
        sum += finiteOrZero (channels[c][i]);
    return sum / (float) numChannels;
}
} // namespace

// The tables depend only on the size, so one object serves all frames. With n = 8, index 1 (binary
// 001) maps to 4 (100).
SplitFft::SplitFft (int size)
    : n (size)
    , bitReverse ((size_t) size)
    , cosTable ((size_t) size / 2)
    , sinTable ((size_t) size / 2)
{
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    for (int i = 0; i < n; ++i)
    {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b))
                r |= 1 << (bits - 1 - b);
        bitReverse[(size_t) i] = r;
    }
    for (int k = 0; k < n / 2; ++k)
    {
        const double angle = twoPi * k / n;
        cosTable[(size_t) k] = (float) std::cos (angle);
        sinTable[(size_t) k] = (float) -std::sin (angle);
    }
}

// Works in place: the inputs are put in bit-reversed order, then transforms of 2, 4, 8 and so on
// up to n points are merged from pairs of half the size.
void SplitFft::perform (float* re, float* im) const noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const int j = bitReverse[(size_t) i];
        // Swapping only when j is larger exchanges a pair once; doing it from both ends would undo
        // it.
        if (j > i)
        {
            std::swap (re[i], re[j]);
            std::swap (im[i], im[j]);
        }
    }
    for (int span = 2; span <= n; span <<= 1)
    {
        const int half = span / 2;
        // The tables hold n steps per turn and a span needs only span of them, so it reads every
        // step-th entry.
        const int step = n / span;
        for (int base = 0; base < n; base += span)
        {
            for (int j = 0; j < half; ++j)
            {
                const float wr = cosTable[(size_t) (j * step)];
                const float wi = sinTable[(size_t) (j * step)];
                const int a = base + j, b = a + half;
                const float tr = re[b] * wr - im[b] * wi;
                const float ti = re[b] * wi + im[b] * wr;
                // The b half is written first because it still needs the old value at a.
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
        }
    }
}

namespace tempodetect
{
int onsetFftSize (double fs)
{
    const double target = 0.0232 * fs;
    int t = 256;
    // Doubles while that brings the size closer to the target in octaves. At 44100 Hz the target
    // is 1023.1, so 256 goes to 512, then 1024, and 2048 would be an octave off.
    while (t < 65536 && std::abs (std::log2 (2.0 * t / target)) < std::abs (std::log2 (t / target)))
        t *= 2;
    return t;
}

int onsetHop (double fs)
{
    return (int) std::max (1L, std::lround (fs / 100.0));
}

std::vector<int> bandEdges (int t, double fs)
{
    int top = (int) (std::min (0.45 * fs, 12000.0) * t / fs);
    top = std::min (top, t / 2);
    // With first held to top - 1 below, this gives at least the one band 1..2 and leaves bin 0,
    // the constant part, out.
    if (top < 3)
        top = 2;
    const int first = (int) std::max (1L, std::lround (50.0 * t / fs));
    std::vector<int> edges { std::min (top - 1, first) };
    while (edges.back() < top)
    {
        const int e = edges.back();
        // Edges grow by a fifth but by at least one bin; without that, edge 1 would round back to
        // 1 and the loop would not end. From 1 the edges run 1, 2, 3 up to 8, then 10, 12, 14, 17.
        edges.push_back (std::min ((int) std::max ((long) e + 1, std::lround (1.2 * e)), top));
    }
    return edges;
}

bool isBassBand (const std::vector<int>& edges, int b, int t, double fs)
{
    // At 44100 Hz and 1024 points a bin is 43.07 Hz wide, so bins 1 and 2 are bass. Bin 3 ends at
    // 172.3 Hz and is neither bass nor feature.
    return edges[(size_t) b] * fs / t >= 30.0 && edges[(size_t) b + 1] * fs / t <= 161.0;
}

bool isFeatureBand (const std::vector<int>& edges, int b, int t, double fs)
{
    return edges[(size_t) b] * fs / t >= 159.0 && edges[(size_t) b + 1] * fs / t <= 5000.0;
}

bool computeOnsets (Onsets& out, const float* const* channels, int numChannels,
                    int64_t start, int64_t length, double fs, const StopFn& shouldStop)
{
    out = Onsets {};
    const int t = onsetFftSize (fs);
    const int hop = onsetHop (fs);
    // Taken from the rounded hop, so it can differ from 100: at 11025 Hz the hop is 110 and the
    // rate 100.23.
    out.frameRate = fs / hop;
    out.timeOfFrame0 = (start + 0.47 * t) / fs;
    // Fewer than two frames leave nothing to compare. The result is true with empty vectors, so
    // callers must tell this case by the vectors, not by the return value.
    if (length < t + hop)
        return true;

    double sumSquares = 0.0;
    for (int64_t i = 0; i < length; ++i)
    {
        const double m = monoAt (channels, numChannels, start + i);
        sumSquares += m * m;
        // Asks once per 1048576 samples, about 24 s of audio at 44100 Hz, starting with the first.
        if ((i & 0xfffff) == 0 && shouldStop && shouldStop())
            return false;
    }
    out.rms = std::sqrt (sumSquares / (double) length);
    // Near silence would make the gain below huge. Here too the vectors stay empty, but rms is
    // set.
    if (out.rms <= 1e-9)
        return true;

    // Brings the stretch to an rms of 0.1, so the log curve and the 0.15 threshold act alike on
    // quiet and loud tracks.
    const float gain = (float) (0.1 / out.rms);
    std::vector<float> window ((size_t) t);
    for (int i = 0; i < t; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (twoPi * i / t));

    const auto edges = bandEdges (t, fs);
    const int numBands = (int) edges.size() - 1;
    std::vector<char> bass ((size_t) numBands), feature ((size_t) numBands);
    for (int b = 0; b < numBands; ++b)
    {
        bass[(size_t) b] = isBassBand (edges, b, t, fs);
        feature[(size_t) b] = isFeatureBand (edges, b, t, fs);
        out.featureBands += feature[(size_t) b] ? 1u : 0u;
    }

    const int64_t frames = (length - t) / hop + 1;
    out.flux.assign ((size_t) frames, 0.0f);
    out.share.assign ((size_t) frames, 0.0f);
    out.lowFlux.assign ((size_t) frames, 0.0f);
    out.features.assign ((size_t) frames * out.featureBands, 0.0f);

    SplitFft fft (t);
    std::vector<float> re ((size_t) t), im ((size_t) t);
    std::vector<float> values ((size_t) numBands), previous ((size_t) numBands);
    // A sine of amplitude 1 centred on a bin peaks at t / 4 after the Hann window, so 4 / t makes
    // the level independent of the FFT size.
    const float scale = 1000.0f * 4.0f / (float) t;

    for (int64_t k = 0; k < frames; ++k)
    {
        if (shouldStop && shouldStop())
            return false;

        const int64_t first = start + k * hop;
        for (int i = 0; i < t; ++i)
        {
            re[(size_t) i] = monoAt (channels, numChannels, first + i) * gain * window[(size_t) i];
            im[(size_t) i] = 0.0f;
        }
        fft.perform (re.data(), im.data());

        float flux = 0.0f, lowFlux = 0.0f;
        int rising = 0;
        float* featureOut = out.features.data() + (size_t) k * out.featureBands;
        for (int b = 0; b < numBands; ++b)
        {
            const int lo = edges[(size_t) b], hi = edges[(size_t) b + 1];
            float power = 0.0f;
            for (int bin = lo; bin < hi; ++bin)
                power += re[(size_t) bin] * re[(size_t) bin] + im[(size_t) bin] * im[(size_t) bin];
            // The mean over the band's bins keeps wide upper bands from outweighing narrow ones.
            const float p = std::sqrt (power / (float) (hi - lo));
            const float v = std::log (1.0f + scale * p);
            // The first frame has no predecessor; measured against the zeros in previous it would
            // look like a huge onset. Its flux and share stay 0, but its features are still
            // stored.
            if (k > 0)
            {
                const float d = v - previous[(size_t) b];
                if (d > 0.0f)
                {
                    flux += d;
                    if (bass[(size_t) b])
                        lowFlux += d;
                    if (d > 0.15f)
                        ++rising;
                }
            }
            values[(size_t) b] = v;
            if (feature[(size_t) b])
                *featureOut++ = v;
        }
        out.flux[(size_t) k] = flux;
        out.lowFlux[(size_t) k] = lowFlux;
        out.share[(size_t) k] = (float) rising / (float) numBands;
        // This frame's levels become the reference for the next, and the old buffer is fully
        // overwritten then.
        std::swap (values, previous);
    }
    return true;
}
} // namespace tempodetect
