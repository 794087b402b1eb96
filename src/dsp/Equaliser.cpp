#include "dsp/Equaliser.h"

#include "dsp/DspMath.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>

namespace
{
constexpr int subBlock = 32;

inline double limitedFrequency (float freq, double fs) noexcept
{
    return dspmath::limit (freq, 10.0, 0.45 * fs);
}

// Both channels side by side in one vector register; a single channel runs
// in the left half with silence in the right.
typedef double Pair __attribute__ ((vector_size (16)));

struct Lanes
{
    float* left;
    float* right; // null for one channel
    double* ic1;  // [2]
    double* ic2;

    Pair load (int i) const noexcept { return Pair { (double) left[i], right != nullptr ? (double) right[i] : 0.0 }; }
    void store (int i, Pair y) const noexcept
    {
        left[i] = (float) y[0];
        if (right != nullptr)
            right[i] = (float) y[1];
    }
};

// Filters n samples with constant values.
void filterConstant (const Lanes& io, int n, const Equaliser::Values& v) noexcept
{
    const double a1 = 1.0 / (1.0 + v.g * (v.g + v.k));
    const double a2 = v.g * a1;
    const double a3 = v.g * a2;
    const double c0 = v.mix * (v.m0 - 1.0);
    const double c1 = v.mix * v.m1;
    const double c2 = v.mix * v.m2;
    Pair s1 = { io.ic1[0], io.ic1[1] }, s2 = { io.ic2[0], io.ic2[1] };
    for (int i = 0; i < n; ++i)
    {
        const Pair in = io.load (i);
        const Pair t = in - s2;
        const Pair band = a1 * s1 + a2 * t;
        const Pair low = s2 + a2 * s1 + a3 * t;
        s1 = 2.0 * band - s1;
        s2 = 2.0 * low - s2;
        io.store (i, in + (c0 * in + c1 * band + c2 * low));
    }
    io.ic1[0] = s1[0], io.ic1[1] = s1[1];
    io.ic2[0] = s2[0], io.ic2[1] = s2[1];
}

// Filters n samples, the values gliding from one set to the next so that the
// last sample uses the target.
void filterGliding (const Lanes& io, int n, const Equaliser::Values& from, const Equaliser::Values& to) noexcept
{
    const double dg = to.g - from.g, dk = to.k - from.k, d0 = to.m0 - from.m0;
    const double d1 = to.m1 - from.m1, d2 = to.m2 - from.m2, dm = to.mix - from.mix;
    Pair s1 = { io.ic1[0], io.ic1[1] }, s2 = { io.ic2[0], io.ic2[1] };
    for (int i = 0; i < n; ++i)
    {
        const double j = (double) (i + 1) / n;
        const double g = from.g + j * dg;
        const double k = from.k + j * dk;
        const double m0 = from.m0 + j * d0;
        const double m1 = from.m1 + j * d1;
        const double m2 = from.m2 + j * d2;
        const double mix = from.mix + j * dm;
        const double a1 = 1.0 / (1.0 + g * (g + k));
        const double a2 = g * a1;
        const double a3 = g * a2;
        const Pair in = io.load (i);
        const Pair t = in - s2;
        const Pair band = a1 * s1 + a2 * t;
        const Pair low = s2 + a2 * s1 + a3 * t;
        s1 = 2.0 * band - s1;
        s2 = 2.0 * low - s2;
        io.store (i, in + mix * ((m0 - 1.0) * in + m1 * band + m2 * low));
    }
    io.ic1[0] = s1[0], io.ic1[1] = s1[1];
    io.ic2[0] = s2[0], io.ic2[1] = s2[1];
}
} // namespace

void Equaliser::prepare (double newSampleRate) noexcept
{
    sampleRate = dspmath::sanitiseRate (newSampleRate);
    snapped = false;
    reset();
}

void Equaliser::reset() noexcept
{
    for (auto& b : bands)
        b.ic1eq[0] = b.ic1eq[1] = b.ic2eq[0] = b.ic2eq[1] = 0.0;
    for (auto& d : detectors)
    {
        d.ic1eq[0] = d.ic1eq[1] = d.ic2eq[0] = d.ic2eq[1] = 0.0;
        d.envelope = 0.0;
    }
    for (auto& g : dynamicGainDb)
        g = 0.0;
}

Equaliser::Values Equaliser::bandCoefficients (int bandType, const EqBand& band, double fs) noexcept
{
    const double q = dspmath::limit (band.q, 0.1, 20.0);
    const double gain = dspmath::limit (band.gain, -30.0, 30.0);
    const double a = std::exp (gain * dspmath::dbToLn * 0.5); // 10^(gain/40)
    const double w = std::tan (dspmath::pi * limitedFrequency (band.freq, fs) / fs);

    Values v;
    v.mix = 1.0;
    switch (bandType)
    {
        case highPassBand:
            v.g = w;
            v.k = 1.0 / q;
            v.m0 = 1.0;
            v.m1 = -v.k;
            v.m2 = -1.0;
            break;
        case lowShelfBand:
            v.g = w / std::sqrt (a);
            v.k = 1.0 / q;
            v.m0 = 1.0;
            v.m1 = v.k * (a - 1.0);
            v.m2 = a * a - 1.0;
            break;
        case highShelfBand:
            v.g = w * std::sqrt (a);
            v.k = 1.0 / q;
            v.m0 = a * a;
            v.m1 = v.k * (1.0 - a) * a;
            v.m2 = 1.0 - a * a;
            break;
        default: // bell
            v.g = w;
            v.k = 1.0 / (q * a);
            v.m0 = 1.0;
            v.m1 = v.k * (a * a - 1.0);
            v.m2 = 0.0;
            break;
    }
    return v;
}

bool Equaliser::isBandActive (const EqSettings& s, int i) noexcept
{
    return s.on && s.bands[i].on && (i == 0 || std::fabs (s.bands[i].gain) > 0.005f);
}

void Equaliser::setTargets (const EqSettings& applied) noexcept
{
    for (int i = 0; i < 5; ++i)
    {
        auto& b = bands[i];
        const bool active = isBandActive (applied, i);
        if (active)
        {
            b.target = bandCoefficients (typeOfBand (i), applied.bands[i], sampleRate);
            if (b.current.mix <= 0.0)
            {
                // A silent band fades in with its final shape.
                b.current = b.target;
                b.current.mix = 0.0;
            }
        }
        else
        {
            b.target = b.current;
            b.target.mix = 0.0;
        }

        if (! snapped)
            b.current = b.target;

        bandGainDb[i] = active && i != 0 ? (float) dspmath::limit (applied.bands[i].gain, -30.0, 30.0) : 0.0f;
    }
    snapped = true;
}

EqSettings Equaliser::effectiveSettings() const noexcept
{
    EqSettings s = settings;
    for (int i = 1; i < 5; ++i)
        if (detectors[i].active)
            s.bands[i].gain = (float) dynamicGainDb[i];
    return s;
}

void Equaliser::update (const EqSettings& newSettings) noexcept
{
    settings = newSettings;
    anyDynamic = false;
    for (int i = 0; i < 5; ++i)
    {
        const auto& band = settings.bands[i];
        auto& d = detectors[i];
        if (i != 0 && settings.on && band.on && band.dynamic)
        {
            anyDynamic = true;
            const double fs = sampleRate;
            const double f = limitedFrequency (band.freq, fs);
            d.g = std::tan (dspmath::pi * f / fs);
            const int type = typeOfBand (i);
            d.type = type == lowShelfBand ? BandDetector::lowPass : type == highShelfBand ? BandDetector::highPass : BandDetector::bandPass;
            d.k = d.type == BandDetector::bandPass ? 1.0 / dspmath::limit (band.q, 0.1, 20.0) : dspmath::sqrt2;
            d.attack = 1.0 - std::exp (-1.0 / (std::max (2.0 / f, 0.005) * fs));
            d.release = 1.0 - std::exp (-1.0 / (std::max (10.0 / f, 0.08) * fs));
            if (! d.active)
            {
                d.ic1eq[0] = d.ic1eq[1] = d.ic2eq[0] = d.ic2eq[1] = 0.0;
                d.envelope = 0.0;
                dynamicGainDb[i] = 0.0;
                d.active = true;
            }
        }
        else
        {
            d.active = false;
            dynamicGainDb[i] = 0.0;
        }
    }
    setTargets (effectiveSettings());
}

void Equaliser::filterBlock (float* const* channels, int count, int numSamples) noexcept
{
    for (auto& b : bands)
    {
        if (b.current.mix <= 0.0 && b.target.mix <= 0.0)
            continue;

        const Lanes io { channels[0], count > 1 ? channels[1] : nullptr, b.ic1eq, b.ic2eq };
        if (b.current == b.target)
        {
            filterConstant (io, numSamples, b.current);
            continue;
        }

        filterGliding (io, numSamples, b.current, b.target);
        b.current = b.target;
        if (b.current.mix <= 0.0)
            b.ic1eq[0] = b.ic1eq[1] = b.ic2eq[0] = b.ic2eq[1] = 0.0;
    }
}

void Equaliser::runDetectors (float* const* channels, int count, int start, int numSamples) noexcept
{
    const Lanes io { channels[0] + start, count > 1 ? channels[1] + start : nullptr, nullptr, nullptr };
    for (int i = 1; i < 5; ++i)
    {
        auto& d = detectors[i];
        if (! d.active)
            continue;
        const double a1 = 1.0 / (1.0 + d.g * (d.g + d.k));
        const double a2 = d.g * a1;
        const double a3 = d.g * a2;
        // Output = x * cx + band * cb + low * cl: k x band for band-pass, low
        // for low-pass, x - k x band - low for high-pass.
        const double cx = d.type == BandDetector::highPass ? 1.0 : 0.0;
        const double cb = d.type == BandDetector::bandPass ? d.k : d.type == BandDetector::highPass ? -d.k : 0.0;
        const double cl = d.type == BandDetector::lowPass ? 1.0 : d.type == BandDetector::highPass ? -1.0 : 0.0;
        Pair s1 = { d.ic1eq[0], d.ic1eq[1] }, s2 = { d.ic2eq[0], d.ic2eq[1] };
        double env = d.envelope;
        for (int n = 0; n < numSamples; ++n)
        {
            const Pair x = io.load (n);
            const Pair t = x - s2;
            const Pair band = a1 * s1 + a2 * t;
            const Pair low = s2 + a2 * s1 + a3 * t;
            s1 = 2.0 * band - s1;
            s2 = 2.0 * low - s2;
            const Pair out = cx * x + cb * band + cl * low;
            const Pair sq = out * out;
            const double c = count > 1 ? std::max (sq[0], sq[1]) : sq[0];
            env += (c - env) * (c > env ? d.attack : d.release);
        }
        d.ic1eq[0] = s1[0], d.ic1eq[1] = s1[1];
        d.ic2eq[0] = s2[0], d.ic2eq[1] = s2[1];
        d.envelope = env;
    }
}

void Equaliser::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numChannels < 1 || numSamples < 1)
        return;
    const int count = std::min (numChannels, 2);

    if (! anyDynamic)
    {
        filterBlock (channels, count, numSamples);
        clearIfNotFinite();
        return;
    }

    for (int start = 0; start < numSamples; start += subBlock)
    {
        const int n = std::min (subBlock, numSamples - start);
        runDetectors (channels, count, start, n);

        for (int i = 1; i < 5; ++i)
        {
            const auto& d = detectors[i];
            if (! d.active)
                continue;
            const double setGain = settings.bands[i].gain;
            const double over = 10.0 * std::log10 (d.envelope + 1e-20) - settings.bands[i].threshold;
            dynamicGainDb[i] = over > 0.0 ? std::min (0.75 * over / std::max (std::fabs (setGain), 0.1), 1.0) * setGain : 0.0;
        }

        setTargets (effectiveSettings());
        float* part[2] = { channels[0] + start, count > 1 ? channels[1] + start : nullptr };
        filterBlock (part, count, n);
    }
    clearIfNotFinite();
}

// Non-finite input would stay in the filter states for ever; such states
// start afresh.
void Equaliser::clearIfNotFinite() noexcept
{
    for (auto& b : bands)
        if (! std::isfinite (b.ic1eq[0] + b.ic1eq[1] + b.ic2eq[0] + b.ic2eq[1]))
            b.ic1eq[0] = b.ic1eq[1] = b.ic2eq[0] = b.ic2eq[1] = 0.0;
    for (int i = 1; i < 5; ++i)
    {
        auto& d = detectors[i];
        if (! std::isfinite (d.envelope + d.ic1eq[0] + d.ic1eq[1] + d.ic2eq[0] + d.ic2eq[1]))
        {
            d.ic1eq[0] = d.ic1eq[1] = d.ic2eq[0] = d.ic2eq[1] = 0.0;
            d.envelope = 0.0;
            dynamicGainDb[i] = 0.0;
        }
    }
}

double Equaliser::magnitudeDb (const EqSettings& settings, double frequencyHz, double fs) noexcept
{
    if (! (fs > 0.0))
        return 0.0;
    const double f = dspmath::limit (frequencyHz, 1.0, 0.499 * fs);
    const double w = std::tan (dspmath::pi * f / fs);

    double sum = 0.0;
    for (int i = 0; i < 5; ++i)
    {
        if (! isBandActive (settings, i))
            continue;
        const auto v = bandCoefficients (typeOfBand (i), settings.bands[i], fs);
        const double bigW = w / v.g;
        const std::complex<double> denominator (1.0 - bigW * bigW, v.k * bigW);
        const double size = std::abs (denominator);
        if (! (size > 0.0) || ! std::isfinite (size))
            return std::numeric_limits<double>::quiet_NaN();
        const auto h = v.m0 + std::complex<double> (v.m2, v.m1 * bigW) / denominator;
        sum += 20.0 * std::log10 (std::max (std::abs (h), 1e-9));
    }
    return sum;
}
