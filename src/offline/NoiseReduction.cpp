#include "dsp/WideVectors.h"
#include "offline/ComplexFft.h"
#include "offline/NoiseCleaner.h"
#include "offline/NoiseLevelCells.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr int histogramCells = 480;
constexpr int ringSize = 8;
// Samples cleared between two looks at the stop flag: the first touch of a
// fresh buffer's pages costs far more than the clearing itself.
constexpr juce::int64 clearChunk = 1 << 14;
// Frames analysed or resynthesised between two looks at the stop flag.
constexpr int framesPerCheck = 32;

struct Geometry
{
    int n, hop, bins;
    juce::int64 firstFrame, lastFrame;
};

class FrameReader
{
public:
    FrameReader (const float* const* in, int channels, juce::int64 length, const std::vector<float>& window)
        : left (in[0])
        , right (channels > 1 ? in[1] : nullptr)
        , length (length)
        , window (window)
    {
    }

    // Windowed frame k (centred on k * hop): left in the real row, right in the imaginary row.
    void load (juce::int64 k, const Geometry& g, float* re, float* im) const noexcept
    {
        const juce::int64 first = k * g.hop - g.n / 2;
        const int lo = (int) std::clamp<juce::int64> (-first, 0, g.n);
        const int hi = (int) std::clamp<juce::int64> (length - first, 0, g.n);
        std::fill (re, re + g.n, 0.0f);
        std::fill (im, im + g.n, 0.0f);
        for (int i = lo; i < hi; ++i)
            re[i] = window[(size_t) i] * left[first + i];
        if (right != nullptr)
            for (int i = lo; i < hi; ++i)
                im[i] = window[(size_t) i] * right[first + i];
    }

    // Windowed frame k of the first channel alone into one row.
    void loadLeft (juce::int64 k, const Geometry& g, float* row) const noexcept
    {
        const juce::int64 first = k * g.hop - g.n / 2;
        const int lo = (int) std::clamp<juce::int64> (-first, 0, g.n);
        const int hi = (int) std::clamp<juce::int64> (length - first, 0, g.n);
        std::fill (row, row + lo, 0.0f);
        for (int i = lo; i < hi; ++i)
            row[i] = window[(size_t) i] * left[first + i];
        std::fill (row + std::max (lo, hi), row + g.n, 0.0f);
    }

private:
    const float* left;
    const float* right;
    juce::int64 length;
    const std::vector<float>& window;
};

// The loops from here to the process step are called through
// widevectors::run: compiled for AVX2 with FMA, and for the baseline.

// Mean power of the channels per bin.
void framePower (const float* __restrict re, const float* __restrict im, int n, int bins, int channels,
                 float* __restrict power) noexcept
{
    const float scale = 1.0f / (float) (2 * channels);
    power[0] = (re[0] * re[0] + im[0] * im[0]) * 2.0f * scale;
    for (int l = 1; l < bins; ++l)
        power[l] = (re[l] * re[l] + im[l] * im[l] + re[n - l] * re[n - l] + im[n - l] * im[n - l]) * scale;
}

// Mono takes go through the transform two frames at a time, frame a in the
// real row and frame b in the imaginary row: the spectrum of each comes
// apart as X_a[l] = (Z[l] + conj Z[n - l]) / 2 and X_b[l] = (Z[l] - conj Z[n - l]) / 2i,
// whose powers are these.
void pairPowers (const float* __restrict re, const float* __restrict im, int n, int bins, float* __restrict powerA,
                 float* __restrict powerB) noexcept
{
    powerA[0] = re[0] * re[0];
    powerB[0] = im[0] * im[0];
    for (int l = 1; l < bins; ++l)
    {
        const float sr = re[l] + re[n - l], dr = re[l] - re[n - l];
        const float si = im[l] + im[n - l], di = im[l] - im[n - l];
        powerA[l] = (sr * sr + di * di) * 0.25f;
        powerB[l] = (si * si + dr * dr) * 0.25f;
    }
}

// The packed spectrum of the two frames of a pair with their own real gains
// applied: Y[l] = X_a[l] ga[l] + i X_b[l] gb[l] = s Z[l] + d conj Z[n - l],
// with s = (ga + gb) / 2 and d = (ga - gb) / 2. Its inverse holds frame a's
// output in the real row and frame b's in the imaginary row.
void pairProduct (const float* __restrict zr, const float* __restrict zi, const float* __restrict ga,
                  const float* __restrict gb, float* __restrict yr, float* __restrict yi, int n) noexcept
{
    const int half = n / 2;
    yr[0] = ga[0] * zr[0];
    yi[0] = gb[0] * zi[0];
    yr[half] = ga[half] * zr[half];
    yi[half] = gb[half] * zi[half];
    for (int l = 1; l < half; ++l)
    {
        const float s = 0.5f * (ga[l] + gb[l]), d = 0.5f * (ga[l] - gb[l]);
        yr[l] = s * zr[l] + d * zr[n - l];
        yi[l] = s * zi[l] - d * zi[n - l];
    }
    for (int m = half + 1; m < n; ++m)
    {
        const float s = 0.5f * (ga[n - m] + gb[n - m]), d = 0.5f * (ga[n - m] - gb[n - m]);
        yr[m] = s * zr[m] + d * zr[n - m];
        yi[m] = s * zi[m] - d * zi[n - m];
    }
}

double frameEnergy (const float* __restrict power, int bins) noexcept
{
    double partial[4] = {};
    int l = 0;
    for (; l + 4 <= bins; l += 4)
        for (int m = 0; m < 4; ++m)
            partial[m] += power[l + m];
    for (; l < bins; ++l)
        partial[0] += power[l];
    return (partial[0] + partial[1]) + (partial[2] + partial[3]);
}

// Wiener-style gain per bin from a decision-directed estimate of the clean power.
void binGains (const float* __restrict power, const float* __restrict noise, float* __restrict clean,
               float* __restrict gains, int bins, float alpha, float floorGain) noexcept
{
    for (int l = 0; l < bins; ++l)
    {
        const float p = power[l];
        const float gamma = p / noise[l];
        const float xi = (1.0f - alpha) * std::max (0.0f, gamma - 1.0f) + alpha * clean[l] / noise[l];
        const float gain = xi / (xi + 1.0f);
        clean[l] = gain * gain * p;
        gains[l] = std::max (floorGain, gain);
    }
}

// Plain mean over bins l - h .. l + h, fewer at the edges.
void smoothAcross (const float* __restrict raw, float* __restrict out, int bins, int h) noexcept
{
    auto edge = [&] (int l)
    {
        const int from = std::max (0, l - h), to = std::min (bins - 1, l + h);
        float sum = 0.0f;
        for (int j = from; j <= to; ++j)
            sum += raw[j];
        out[l] = sum / (float) (to - from + 1);
    };
    const float width = (float) (2 * h + 1);
    for (int l = 0; l < std::min (h, bins); ++l)
        edge (l);
    for (int l = h; l < bins - h; ++l)
    {
        float sum = 0.0f;
        for (int j = -h; j <= h; ++j)
            sum += raw[l + j];
        out[l] = sum / width;
    }
    for (int l = std::max (h, bins - h); l < bins; ++l)
        edge (l);
}

// Held gain per bin: the largest of the look-ahead rows, released no faster than the factor allows.
void holdGains (const float* __restrict a, const float* __restrict b, const float* __restrict c,
                float* __restrict hold, int bins, float release) noexcept
{
    for (int l = 0; l < bins; ++l)
        hold[l] = std::max (hold[l] * release, std::max (a[l], std::max (b[l], c[l])));
}

void applyGains (float* __restrict re, float* __restrict im, const float* __restrict gains, int n) noexcept
{
    for (int i = 0; i <= n / 2; ++i)
    {
        re[i] *= gains[i];
        im[i] *= gains[i];
    }
    for (int i = n / 2 + 1; i < n; ++i)
    {
        re[i] *= gains[n - i];
        im[i] *= gains[n - i];
    }
}

bool report (const std::function<bool (double)>& progress, double fraction)
{
    return ! progress || progress (std::clamp (fraction, 0.0, 1.0));
}
} // namespace

bool NoiseCleaner::process (const float* const* input, float* const* output, int channels, juce::int64 length,
                            double sampleRate, const NoiseReductionSettings& settings,
                            const std::function<bool (double)>& progress, NoiseFigures& figures)
{
    figures = {};
    channels = std::clamp (channels, 1, 2);

    // A long take takes a while to clear, so the stop flag is looked at on the way.
    for (juce::int64 s = 0; s < length; s += clearChunk)
    {
        if (s > 0 && ! report (progress, 0.0))
            return false;
        const auto count = (size_t) std::min (clearChunk, length - s);
        for (int c = 0; c < channels; ++c)
            std::fill (output[c] + s, output[c] + s + count, 0.0f);
    }
    if (length < 1)
        return true;

    const double fs = sampleRate > 0.0 ? sampleRate : 48000.0;
    Geometry g {};
    g.n = fs > 60000.0 ? 4096 : 2048;
    g.hop = g.n / 4;
    g.bins = g.n / 2 + 1;
    g.firstFrame = 1 - (g.n / 2) / g.hop;
    g.lastFrame = (length + g.n / 2 - 1) / g.hop;
    const auto frameCount = (double) (g.lastFrame - g.firstFrame + 1);
    const int n = g.n, bins = g.bins;

    std::vector<float> window ((size_t) n);
    for (int i = 0; i < n; ++i)
        window[(size_t) i] = (float) std::sqrt (0.5 - 0.5 * std::cos (2.0 * 3.14159265358979323846 * i / n));

    const ComplexFft fft (n);
    const FrameReader reader (input, channels, length, window);
    std::vector<float> frameRe ((size_t) n), frameIm ((size_t) n);
    std::vector<float> power ((size_t) bins);

    // Pass 1: the distribution of every bin's 8-frame average power over the take.
    std::vector<double> profile ((size_t) bins, 0.0);
    // Zeroed a piece at a time, like the output.
    std::vector<std::uint32_t> histogram;
    histogram.reserve ((size_t) bins * histogramCells);
    while (histogram.size() < histogram.capacity())
    {
        if (! report (progress, 0.0))
            return false;
        histogram.resize (std::min (histogram.capacity(), histogram.size() + (size_t) clearChunk));
    }
    std::vector<float> ring ((size_t) bins * ringSize, 0.0f);
    std::vector<double> ringSum ((size_t) bins, 0.0);
    juce::int64 nonSilent = 0, updates = 0;

    // Cells are gathered for a number of frames and counted bin by bin, so each
    // bin's row of counters stays in the cache while it is updated.
    constexpr int pendingRows = 64;
    std::vector<std::uint16_t> pendingCells ((size_t) pendingRows * (size_t) bins);
    int pending = 0;
    auto flushCells = [&]
    {
        // Locals: a counter's increment could otherwise alias them and force
        // a reload of each per count.
        const int rows = pending;
        const std::uint16_t* cells = pendingCells.data();
        std::uint32_t* counts = histogram.data();
        for (int l = 0; l < bins; ++l)
        {
            auto* row = counts + (size_t) l * histogramCells;
            for (int f = 0; f < rows; ++f)
                ++row[cells[(size_t) f * (size_t) bins + (size_t) l]];
        }
        pending = 0;
    };

    const bool hasSpot = settings.learnAt >= 0.0;
    juce::int64 spotStart = 0, spotEnd = 0;
    std::vector<float> spotPower;
    std::vector<double> spotEnergy;
    if (hasSpot)
    {
        // A spot beyond the take finds nothing there, wherever it lies: held
        // to the take's end, the sum below cannot leave the positions' range.
        spotStart = (juce::int64) std::llrint (std::min (settings.learnAt * fs, (double) length));
        spotEnd = std::min (length, spotStart + (juce::int64) std::llrint (2.0 * fs));
        const auto maxFrames = (size_t) std::max<juce::int64> (0, (spotEnd - spotStart) / g.hop + 2);
        spotPower.reserve (maxFrames * (size_t) bins);
        spotEnergy.reserve (maxFrames);
    }

    const auto& levelCells = NoiseLevelCells::get();
    auto takeFrame = [&] (juce::int64 k, const float* framePowers, double energy)
    {
        const auto centre = k * g.hop;
        if (hasSpot && centre >= spotStart && centre < spotEnd)
        {
            spotPower.insert (spotPower.end(), framePowers, framePowers + bins);
            spotEnergy.push_back (energy);
        }

        if (energy < 1e-20)
            return;

        float* old = ring.data() + (size_t) (nonSilent % ringSize) * (size_t) bins;
        for (int l = 0; l < bins; ++l)
        {
            ringSum[(size_t) l] += (double) framePowers[l] - (double) old[l];
            old[l] = framePowers[l];
        }
        ++nonSilent;

        if (nonSilent >= ringSize)
        {
            std::uint16_t* cells = pendingCells.data() + (size_t) pending * (size_t) bins;
            levelCells.cellsOf (ringSum.data(), ringSize, cells, bins);
            ++updates;
            if (++pending == pendingRows)
                flushCells();
        }
    };

    // framesPerCheck is even, so a pair never straddles a look at the stop flag.
    const int framesPerStep = channels == 1 ? 2 : 1;
    std::vector<float> powerB ((size_t) bins);
    for (auto k = g.firstFrame; k <= g.lastFrame; k += framesPerStep)
    {
        if ((k - g.firstFrame) % framesPerCheck == 0 && ! report (progress, 0.35 * (double) (k - g.firstFrame) / frameCount))
            return false;

        const bool pairComplete = k + 1 <= g.lastFrame;
        if (channels == 1)
        {
            reader.loadLeft (k, g, frameRe.data());
            if (pairComplete)
                reader.loadLeft (k + 1, g, frameIm.data());
            else
                std::fill (frameIm.begin(), frameIm.end(), 0.0f);
        }
        else
        {
            reader.load (k, g, frameRe.data(), frameIm.data());
        }
        fft.performSplit (frameRe.data(), frameIm.data(), false);
        double energy = 0.0, energyB = 0.0;
        widevectors::run ([&]
                          {
            if (channels == 1)
            {
                pairPowers (frameRe.data(), frameIm.data(), n, bins, power.data(), powerB.data());
                energyB = frameEnergy (powerB.data(), bins);
            }
            else
            {
                framePower (frameRe.data(), frameIm.data(), n, bins, channels, power.data());
            }
            energy = frameEnergy (power.data(), bins); });

        takeFrame (k, power.data(), energy);
        if (channels == 1 && pairComplete)
            takeFrame (k + 1, powerB.data(), energyB);
    }
    flushCells();

    bool haveProfile = false;
    if (hasSpot)
    {
        std::vector<double> sorted (spotEnergy);
        std::sort (sorted.begin(), sorted.end());
        const double q = sorted.empty() ? 0.0 : sorted[sorted.size() / 4];
        std::vector<double> sum ((size_t) bins, 0.0);
        int used = 0;
        for (size_t f = 0; f < spotEnergy.size(); ++f)
        {
            if (spotEnergy[f] > 4.0 * q)
                continue;
            const float* row = spotPower.data() + f * (size_t) bins;
            for (int l = 0; l < bins; ++l)
                sum[(size_t) l] += row[l];
            ++used;
        }
        if (used > 0 && q >= 1e-20)
        {
            for (int l = 0; l < bins; ++l)
                profile[(size_t) l] = sum[(size_t) l] / used;
            figures.learned = true;
            haveProfile = true;
        }
        else
        {
            figures.learnedSpotSilent = true;
        }
    }

    if (! haveProfile && updates > 0)
    {
        const auto wanted = (std::uint64_t) std::ceil (0.1 * (double) updates);
        for (int l = 0; l < bins; ++l)
        {
            const auto* row = histogram.data() + (size_t) l * histogramCells;
            std::uint64_t total = 0;
            int c = 0;
            for (; c < histogramCells - 1; ++c)
            {
                total += row[c];
                if (total >= wanted)
                    break;
            }
            profile[(size_t) l] = std::pow (10.0, ((c + 0.5) * 0.5 - 200.0) / 10.0) * 1.73;
        }
    }
    histogram = {};

    double total = 0.0;
    for (int l = 0; l < bins; ++l)
        total += (l == 0 || l == bins - 1 ? 1.0 : 2.0) * profile[(size_t) l];
    const double meanSquare = 2.0 * total / ((double) n * n);
    figures.levelDb = meanSquare > 1e-20 ? 10.0 * std::log10 (meanSquare) : -200.0;

    const double reduction = std::clamp ((double) settings.reduction, 0.0, 40.0);
    const double threshold = std::clamp ((double) settings.threshold, -6.0, 12.0);
    const double smoothing = std::clamp ((double) settings.smoothing, 0.0, 1.0);
    const auto floorGain = (float) std::pow (10.0, -reduction / 20.0);
    const double thresholdFactor = std::pow (10.0, threshold / 10.0);
    const auto alpha = (float) (0.92 + 0.06 * smoothing);
    const int halfWidth = (int) std::lround (3.0 * smoothing);
    const auto release = (float) std::pow (10.0, -((double) g.hop / fs) * reduction / (0.03 + 0.17 * smoothing) / 20.0);

    std::vector<float> noise ((size_t) bins);
    for (int l = 0; l < bins; ++l)
        noise[(size_t) l] = (float) std::max (1e-30, thresholdFactor * profile[(size_t) l]);

    // Pass 2: gains per bin, applied two frames late so they can rise ahead of an onset.
    // The gain rows of four frames are kept: a pair of mono frames is
    // synthesised once the pair after it has its gains.
    std::vector<float> spectraRe ((size_t) n * 3), spectraIm ((size_t) n * 3);
    std::vector<float> gains ((size_t) bins * 4);
    std::vector<float> hold ((size_t) bins, 0.0f), clean ((size_t) bins, 0.0f), raw ((size_t) bins),
        heldA ((size_t) bins);
    std::vector<float> productRe ((size_t) n), productIm ((size_t) n);
    const float outScale = 1.0f / (float) (2 * n);
    std::vector<float> synthesisWindow ((size_t) n);
    for (int i = 0; i < n; ++i)
        synthesisWindow[(size_t) i] = window[(size_t) i] * outScale;

    auto gainRow = [&] (juce::int64 k)
    { return gains.data() + (size_t) ((k - g.firstFrame) % 4) * (size_t) bins; };
    // Stereo: one frame per slot; mono: one pair per slot, named by its first frame.
    auto spectrumSlot = [&] (juce::int64 k)
    { return (size_t) (((k - g.firstFrame) / framesPerStep) % 3) * (size_t) n; };

    auto addFrame = [&] (juce::int64 a, const float* frame, float* out)
    {
        const juce::int64 first = a * g.hop - n / 2;
        const int lo = (int) std::clamp<juce::int64> (-first, 0, n);
        const int hi = (int) std::clamp<juce::int64> (length - first, 0, n);
        float* at = out + first;
        widevectors::run ([&]
                          {
            for (int i = lo; i < hi; ++i)
                at[i] += synthesisWindow[(size_t) i] * frame[i]; });
    };

    // Frame a looks ahead to frame z; rows of frames a..z, a repeated row
    // changes nothing in the maximum.
    auto holdFor = [&] (juce::int64 a, juce::int64 z)
    { holdGains (gainRow (a), gainRow (std::min (a + 1, z)), gainRow (z), hold.data(), bins, release); };

    auto synthesise = [&] (juce::int64 a, juce::int64 z)
    {
        float* re = spectraRe.data() + spectrumSlot (a);
        float* im = spectraIm.data() + spectrumSlot (a);
        widevectors::run ([&]
                          {
            holdFor (a, z);
            applyGains (re, im, hold.data(), n); });
        fft.performSplit (re, im, true);
        addFrame (a, re, output[0]);
        if (channels > 1)
            addFrame (a, im, output[1]);
    };

    // Mono frames a and a + 1 (when there is one) from their shared spectrum.
    auto synthesisePair = [&] (juce::int64 a, juce::int64 z)
    {
        const bool second = a + 1 <= g.lastFrame;
        const float* re = spectraRe.data() + spectrumSlot (a);
        const float* im = spectraIm.data() + spectrumSlot (a);
        widevectors::run ([&]
                          {
            holdFor (a, std::min (a + 2, z));
            std::copy (hold.begin(), hold.end(), heldA.begin());
            if (second)
                holdFor (a + 1, std::min (a + 3, z));
            pairProduct (re, im, heldA.data(), hold.data(), productRe.data(), productIm.data(), n); });
        fft.performSplit (productRe.data(), productIm.data(), true);
        addFrame (a, productRe.data(), output[0]);
        if (second)
            addFrame (a + 1, productIm.data(), output[0]);
    };

    auto analyse = [&] (juce::int64 k, const float* framePowers)
    {
        widevectors::run ([&]
                          {
            binGains (framePowers, noise.data(), clean.data(), raw.data(), bins, alpha, floorGain);
            if (halfWidth >= 1)
                smoothAcross (raw.data(), gainRow (k), bins, halfWidth); });
        if (halfWidth < 1)
            std::copy (raw.begin(), raw.end(), gainRow (k));
    };

    for (auto k = g.firstFrame; k <= g.lastFrame; k += framesPerStep)
    {
        if ((k - g.firstFrame) % framesPerCheck == 0 && ! report (progress, 0.35 + 0.65 * (double) (k - g.firstFrame) / frameCount))
            return false;

        float* re = spectraRe.data() + spectrumSlot (k);
        float* im = spectraIm.data() + spectrumSlot (k);
        if (channels == 1)
        {
            const bool pairComplete = k + 1 <= g.lastFrame;
            reader.loadLeft (k, g, re);
            if (pairComplete)
                reader.loadLeft (k + 1, g, im);
            else
                std::fill (im, im + n, 0.0f);
            fft.performSplit (re, im, false);
            widevectors::run ([&]
                              { pairPowers (re, im, n, bins, power.data(), powerB.data()); });
            analyse (k, power.data());
            if (pairComplete)
                analyse (k + 1, powerB.data());
            if (k - 2 >= g.firstFrame)
                synthesisePair (k - 2, g.lastFrame);
        }
        else
        {
            reader.load (k, g, re, im);
            fft.performSplit (re, im, false);
            widevectors::run ([&]
                              { framePower (re, im, n, bins, channels, power.data()); });
            analyse (k, power.data());
            if (k - 2 >= g.firstFrame)
                synthesise (k - 2, k);
        }
    }

    if (channels == 1)
    {
        // The last pair, looking ahead to the take's last frame.
        const auto lastPair = g.firstFrame + ((g.lastFrame - g.firstFrame) / 2) * 2;
        synthesisePair (lastPair, g.lastFrame);
    }
    else
    {
        for (auto a = std::max (g.firstFrame, g.lastFrame - 1); a <= g.lastFrame; ++a)
            synthesise (a, g.lastFrame);
    }

    if (progress)
        progress (1.0);
    return true;
}
