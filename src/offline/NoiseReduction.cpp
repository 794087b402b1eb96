#include "offline/ComplexFft.h"
#include "offline/NoiseCleaner.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

namespace
{
constexpr int histogramCells = 480;
constexpr int ringSize = 8;
// Samples cleared or copied between two looks at the stop flag.
constexpr juce::int64 chunk = 1 << 16;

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

    // Windowed frame k (centred on k * hop) into data, left in the real part and right in the imaginary part.
    void load (juce::int64 k, const Geometry& g, std::complex<float>* data) const noexcept
    {
        const juce::int64 first = k * g.hop - g.n / 2;
        const int lo = (int) std::clamp<juce::int64> (-first, 0, g.n);
        const int hi = (int) std::clamp<juce::int64> (length - first, 0, g.n);
        std::fill (data, data + g.n, std::complex<float>{});
        for (int i = lo; i < hi; ++i)
        {
            const float w = window[(size_t) i];
            const auto s = first + i;
            data[i] = {w * left[s], right != nullptr ? w * right[s] : 0.0f};
        }
    }

private:
    const float* left;
    const float* right;
    juce::int64 length;
    const std::vector<float>& window;
};

// Mean power of the channels per bin, and the frame's energy.
double framePower (const std::complex<float>* z, int n, int bins, int channels, float* power) noexcept
{
    const float scale = 1.0f / (float) (2 * channels);
    double energy = 0.0;
    for (int l = 0; l < bins; ++l)
    {
        const auto a = z[l];
        const auto b = z[(n - l) & (n - 1)];
        const float p = (a.real() * a.real() + a.imag() * a.imag() + b.real() * b.real() + b.imag() * b.imag()) * scale;
        power[l] = p;
        energy += p;
    }
    return energy;
}

bool report (const std::function<bool (double)>& progress, double fraction)
{
    return !progress || progress (std::clamp (fraction, 0.0, 1.0));
}
} // namespace

bool NoiseCleaner::process (const float* const* input, float* const* output, int channels, juce::int64 length,
    double sampleRate, const NoiseReductionSettings& settings,
    const std::function<bool (double)>& progress, NoiseFigures& figures)
{
    figures = {};
    channels = std::clamp (channels, 1, 2);

    // A long take takes a while to clear, so the stop flag is looked at on the way.
    for (juce::int64 s = 0; s < length; s += chunk)
    {
        if (s > 0 && !report (progress, 0.0))
            return false;
        const auto count = (size_t) std::min (chunk, length - s);
        for (int c = 0; c < channels; ++c)
            std::fill (output[c] + s, output[c] + s + count, 0.0f);
    }
    if (length < 1)
        return true;

    const double fs = sampleRate > 0.0 ? sampleRate : 48000.0;
    Geometry g{};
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
    std::vector<std::complex<float>> frame ((size_t) n);
    std::vector<float> power ((size_t) bins);

    // Pass 1: the distribution of every bin's 8-frame average power over the take.
    std::vector<double> profile ((size_t) bins, 0.0);
    std::vector<std::uint32_t> histogram ((size_t) bins * histogramCells, 0);
    std::vector<float> ring ((size_t) bins * ringSize, 0.0f);
    std::vector<double> ringSum ((size_t) bins, 0.0);
    juce::int64 nonSilent = 0, updates = 0;

    const bool hasSpot = settings.learnAt >= 0.0;
    juce::int64 spotStart = 0, spotEnd = 0;
    std::vector<float> spotPower;
    std::vector<double> spotEnergy;
    if (hasSpot)
    {
        spotStart = (juce::int64) std::llrint (settings.learnAt * fs);
        spotEnd = std::min (length, spotStart + (juce::int64) std::llrint (2.0 * fs));
        const auto maxFrames = (size_t) std::max<juce::int64> (0, (spotEnd - spotStart) / g.hop + 2);
        spotPower.reserve (maxFrames * (size_t) bins);
        spotEnergy.reserve (maxFrames);
    }

    for (auto k = g.firstFrame; k <= g.lastFrame; ++k)
    {
        if ((k - g.firstFrame) % 128 == 0 && !report (progress, 0.35 * (double) (k - g.firstFrame) / frameCount))
            return false;

        reader.load (k, g, frame.data());
        fft.perform (frame.data(), false);
        const double energy = framePower (frame.data(), n, bins, channels, power.data());

        const auto centre = k * g.hop;
        if (hasSpot && centre >= spotStart && centre < spotEnd)
        {
            spotPower.insert (spotPower.end(), power.begin(), power.end());
            spotEnergy.push_back (energy);
        }

        if (energy < 1e-20)
            continue;

        float* old = ring.data() + (size_t) (nonSilent % ringSize) * (size_t) bins;
        for (int l = 0; l < bins; ++l)
        {
            ringSum[(size_t) l] += (double) power[(size_t) l] - (double) old[l];
            old[l] = power[(size_t) l];
        }
        ++nonSilent;

        if (nonSilent >= ringSize)
        {
            for (int l = 0; l < bins; ++l)
            {
                const auto db = (float) (10.0 * std::log10 (std::max (1e-30, ringSum[(size_t) l] / ringSize)));
                const int cell = std::clamp ((int) ((db + 200.0f) * 2.0f), 0, histogramCells - 1);
                ++histogram[(size_t) l * histogramCells + (size_t) cell];
            }
            ++updates;
        }
    }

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

    if (!haveProfile && updates > 0)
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
    std::vector<std::complex<float>> spectra ((size_t) n * 3);
    std::vector<float> gains ((size_t) bins * 3);
    std::vector<float> hold ((size_t) bins, 0.0f), clean ((size_t) bins, 0.0f), raw ((size_t) bins);
    const float outScale = 1.0f / (float) (2 * n);

    auto slot = [&] (juce::int64 k)
    { return (size_t) ((k - g.firstFrame) % 3); };

    auto synthesise = [&] (juce::int64 a, juce::int64 z)
    {
        for (int l = 0; l < bins; ++l)
        {
            float m = 0.0f;
            for (auto f = a; f <= z; ++f)
                m = std::max (m, gains[slot (f) * (size_t) bins + (size_t) l]);
            const float gain = std::max (hold[(size_t) l] * release, m);
            hold[(size_t) l] = gain;
        }
        std::complex<float>* z0 = spectra.data() + slot (a) * (size_t) n;
        for (int i = 0; i <= n / 2; ++i)
            z0[i] *= hold[(size_t) i];
        for (int i = n / 2 + 1; i < n; ++i)
            z0[i] *= hold[(size_t) (n - i)];
        fft.perform (z0, true);

        const juce::int64 first = a * g.hop - n / 2;
        const int lo = (int) std::clamp<juce::int64> (-first, 0, n);
        const int hi = (int) std::clamp<juce::int64> (length - first, 0, n);
        float* out0 = output[0] + first;
        for (int i = lo; i < hi; ++i)
            out0[i] += window[(size_t) i] * outScale * z0[i].real();
        if (channels > 1)
        {
            float* out1 = output[1] + first;
            for (int i = lo; i < hi; ++i)
                out1[i] += window[(size_t) i] * outScale * z0[i].imag();
        }
    };

    for (auto k = g.firstFrame; k <= g.lastFrame; ++k)
    {
        if ((k - g.firstFrame) % 128 == 0 && !report (progress, 0.35 + 0.65 * (double) (k - g.firstFrame) / frameCount))
            return false;

        std::complex<float>* z = spectra.data() + slot (k) * (size_t) n;
        reader.load (k, g, z);
        fft.perform (z, false);
        framePower (z, n, bins, channels, power.data());

        for (int l = 0; l < bins; ++l)
        {
            const float p = power[(size_t) l];
            const float nl = noise[(size_t) l];
            const float gamma = p / nl;
            const float xi = (1.0f - alpha) * std::max (0.0f, gamma - 1.0f) + alpha * clean[(size_t) l] / nl;
            const float gain = xi / (xi + 1.0f);
            clean[(size_t) l] = gain * gain * p;
            raw[(size_t) l] = std::max (floorGain, gain);
        }

        float* row = gains.data() + slot (k) * (size_t) bins;
        if (halfWidth >= 1)
        {
            for (int l = 0; l < bins; ++l)
            {
                const int from = std::max (0, l - halfWidth), to = std::min (bins - 1, l + halfWidth);
                float sum = 0.0f;
                for (int j = from; j <= to; ++j)
                    sum += raw[(size_t) j];
                row[l] = sum / (float) (to - from + 1);
            }
        }
        else
        {
            std::copy (raw.begin(), raw.end(), row);
        }

        if (k - 2 >= g.firstFrame)
            synthesise (k - 2, k);
    }

    for (auto a = std::max (g.firstFrame, g.lastFrame - 1); a <= g.lastFrame; ++a)
        synthesise (a, g.lastFrame);

    if (progress)
        progress (1.0);
    return true;
}
