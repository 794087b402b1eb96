#include "dsp/Equaliser.h"

#include "dsp/DspMath.h"
#include "dsp/WideVectors.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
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
// Four samples of one channel side by side. Written once for both paths: in
// the AVX2 copy below one register, in the plain copy two; each lane does the
// same arithmetic either way (no fused multiply-add), so both give the same bits.
typedef double Quad __attribute__ ((vector_size (32)));
typedef float Four __attribute__ ((vector_size (16)));
typedef long long Int4 __attribute__ ((vector_size (32)));

#define TV_EQ_BODY __attribute__ ((always_inline)) inline
// Helpers that pass such vectors are always inlined, so no call ever does.
#pragma GCC diagnostic ignored "-Wpsabi"

template <int a, int b, int c, int d>
TV_EQ_BODY Quad shuffle4 (Quad v) noexcept
{
#if defined(__clang__)
    return __builtin_shufflevector (v, v, a, b, c, d);
#else
    return __builtin_shuffle (v, Int4 { a, b, c, d });
#endif
}

TV_EQ_BODY Quad splat (double v) noexcept { return Quad { v, v, v, v }; }

// The linear form of one band's values, and its carry over four samples.
void makeBlockForm (Equaliser::BlockForm& f, const Equaliser::Values& v) noexcept
{
    const double a1 = 1.0 / (1.0 + v.g * (v.g + v.k));
    const double a2 = v.g * a1;
    const double a3 = v.g * a2;
    const double c0 = v.mix * (v.m0 - 1.0), cb = v.mix * v.m1, cl = v.mix * v.m2;
    // band = a1 s1 - a2 s2 + a2 x, low = a2 s1 + (1 - a3) s2 + a3 x.
    f.a11 = 2.0 * a1 - 1.0;
    f.a12 = -2.0 * a2;
    f.a21 = 2.0 * a2;
    f.a22 = 1.0 - 2.0 * a3;
    f.b1 = 2.0 * a2;
    f.b2 = 2.0 * a3;
    f.c1 = cb * a1 + cl * a2;
    f.c2 = cl * (1.0 - a3) - cb * a2;
    f.d = 1.0 + c0 + cb * a2 + cl * a3;

    double p[5][4]; // A^0 .. A^4 as {11, 12, 21, 22}
    p[0][0] = 1.0, p[0][1] = 0.0, p[0][2] = 0.0, p[0][3] = 1.0;
    for (int k = 0; k < 4; ++k)
    {
        const double* q = p[k];
        p[k + 1][0] = f.a11 * q[0] + f.a12 * q[2];
        p[k + 1][1] = f.a11 * q[1] + f.a12 * q[3];
        p[k + 1][2] = f.a21 * q[0] + f.a22 * q[2];
        p[k + 1][3] = f.a21 * q[1] + f.a22 * q[3];
    }
    double ab[4][2], h[4];
    h[0] = f.d;
    for (int m = 0; m < 4; ++m)
    {
        ab[m][0] = p[m][0] * f.b1 + p[m][1] * f.b2; // A^m B
        ab[m][1] = p[m][2] * f.b1 + p[m][3] * f.b2;
        if (m < 3)
            h[m + 1] = f.c1 * ab[m][0] + f.c2 * ab[m][1];
    }
    for (int k = 0; k < 4; ++k)
    {
        for (int j = 0; j < 4; ++j)
            f.out[j][k] = k < j ? 0.0 : h[k - j];
        f.out[4][k] = f.c1 * p[k][0] + f.c2 * p[k][2]; // C A^k
        f.out[5][k] = f.c1 * p[k][1] + f.c2 * p[k][3];
    }
    for (int j = 0; j < 4; ++j)
        for (int lane = 0; lane < 4; ++lane)
            f.next[j][lane] = ab[3 - j][lane & 1];
    for (int lane = 0; lane < 4; ++lane)
    {
        f.next[4][lane] = p[4][(lane & 1) * 2];
        f.next[5][lane] = p[4][(lane & 1) * 2 + 1];
    }
    f.madeFrom = v;
    f.valid = true;
}

// Constant values: four samples of each channel at a time, then one at a time.
template <int channels>
TV_EQ_BODY void constantBody (float* const* io, int n, const Equaliser::BlockForm& f, double* ic1, double* ic2) noexcept
{
    Quad out[6], next[6];
    std::memcpy (out, f.out, sizeof (out));
    std::memcpy (next, f.next, sizeof (next));
    Quad s1[channels], s2[channels];
    for (int c = 0; c < channels; ++c)
    {
        s1[c] = splat (ic1[c]);
        s2[c] = splat (ic2[c]);
    }

    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        for (int c = 0; c < channels; ++c)
        {
            float* x = io[c] + i;
            const Quad x0 = splat (x[0]), x1 = splat (x[1]), x2 = splat (x[2]), x3 = splat (x[3]);
            const Quad y = ((x0 * out[0] + x1 * out[1]) + (x2 * out[2] + x3 * out[3])) + (s1[c] * out[4] + s2[c] * out[5]);
            const Quad st = ((x0 * next[0] + x1 * next[1]) + (x2 * next[2] + x3 * next[3])) + (s1[c] * next[4] + s2[c] * next[5]);
            s1[c] = shuffle4<0, 0, 2, 2> (st);
            s2[c] = shuffle4<1, 1, 3, 3> (st);
            const Four yf = __builtin_convertvector (y, Four);
            std::memcpy (x, &yf, sizeof (yf));
        }
    }

    for (int c = 0; c < channels; ++c)
    {
        double a = s1[c][0], b = s2[c][0];
        for (int j = i; j < n; ++j)
        {
            const double x = io[c][j];
            io[c][j] = (float) (f.d * x + (f.c1 * a + f.c2 * b));
            const double na = f.b1 * x + (f.a11 * a + f.a12 * b);
            const double nb = f.b2 * x + (f.a21 * a + f.a22 * b);
            a = na;
            b = nb;
        }
        ic1[c] = a;
        ic2[c] = b;
    }
}

template <int channels>
void constantNarrow (float* const* io, int n, const Equaliser::BlockForm& f, double* ic1, double* ic2) noexcept
{
    constantBody<channels> (io, n, f, ic1, ic2);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TV_EQ_WIDE 1
template <int channels>
__attribute__ ((target ("avx2"))) void constantWide (float* const* io, int n, const Equaliser::BlockForm& f, double* ic1, double* ic2) noexcept
{
    constantBody<channels> (io, n, f, ic1, ic2);
}
#else
#define TV_EQ_WIDE 0
#endif

void filterConstant (float* const* io, int count, int n, const Equaliser::BlockForm& f, double* ic1, double* ic2) noexcept
{
#if TV_EQ_WIDE
    if (widevectors::available())
    {
        if (count > 1)
            constantWide<2> (io, n, f, ic1, ic2);
        else
            constantWide<1> (io, n, f, ic1, ic2);
        return;
    }
#endif
    if (count > 1)
        constantNarrow<2> (io, n, f, ic1, ic2);
    else
        constantNarrow<1> (io, n, f, ic1, ic2);
}

// Gliding values: the linear form is worked out for a run of samples first,
// four at a time, then the state runs through it sample by sample with both
// channels side by side.
void filterGliding (float* const* io, int count, int n, const Equaliser::Values& from, const Equaliser::Values& to,
                    double* ic1, double* ic2) noexcept
{
    constexpr int run = 32;
    const Quad dg = splat (to.g - from.g), dk = splat (to.k - from.k), d0 = splat (to.m0 - from.m0);
    const Quad d1 = splat (to.m1 - from.m1), d2 = splat (to.m2 - from.m2), dm = splat (to.mix - from.mix);
    const Quad one = splat (1.0), two = splat (2.0);
    float* left = io[0];
    float* right = count > 1 ? io[1] : nullptr;
    Pair s1 = { ic1[0], ic1[1] }, s2 = { ic2[0], ic2[1] };
    Quad a11[run / 4], a12[run / 4], a21[run / 4], a22[run / 4], b1[run / 4], b2[run / 4], c1[run / 4], c2[run / 4], dd[run / 4];

    for (int start = 0; start < n; start += run)
    {
        const int m = std::min (run, n - start);
        for (int q = 0; q * 4 < m; ++q)
        {
            const double i0 = start + q * 4 + 1;
            const Quad j = Quad { i0, i0 + 1.0, i0 + 2.0, i0 + 3.0 } / (double) n;
            const Quad g = from.g + j * dg;
            const Quad k = from.k + j * dk;
            const Quad m0 = from.m0 + j * d0;
            const Quad m1 = from.m1 + j * d1;
            const Quad m2 = from.m2 + j * d2;
            const Quad mix = from.mix + j * dm;
            const Quad a1 = one / (one + g * (g + k));
            const Quad a2 = g * a1;
            const Quad a3 = g * a2;
            const Quad c0 = mix * (m0 - one), cb = mix * m1, cl = mix * m2;
            a11[q] = two * a1 - one;
            a12[q] = -two * a2;
            a21[q] = two * a2;
            a22[q] = one - two * a3;
            b1[q] = two * a2;
            b2[q] = two * a3;
            c1[q] = cb * a1 + cl * a2;
            c2[q] = cl * (one - a3) - cb * a2;
            dd[q] = one + c0 + cb * a2 + cl * a3;
        }

        float* l = left + start;
        float* r = right != nullptr ? right + start : nullptr;
        for (int i = 0; i < m; ++i)
        {
            const int q = i >> 2, lane = i & 3;
            const Pair x = { (double) l[i], r != nullptr ? (double) r[i] : 0.0 };
            const Pair y = dd[q][lane] * x + (c1[q][lane] * s1 + c2[q][lane] * s2);
            const Pair n1 = b1[q][lane] * x + (a11[q][lane] * s1 + a12[q][lane] * s2);
            const Pair n2 = b2[q][lane] * x + (a21[q][lane] * s1 + a22[q][lane] * s2);
            s1 = n1;
            s2 = n2;
            l[i] = (float) y[0];
            if (r != nullptr)
                r[i] = (float) y[1];
        }
    }
    ic1[0] = s1[0], ic1[1] = s1[1];
    ic2[0] = s2[0], ic2[1] = s2[1];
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

        if (b.current == b.target)
        {
            if (! b.block.valid || ! (b.block.madeFrom == b.current))
                makeBlockForm (b.block, b.current);
            filterConstant (channels, count, numSamples, b.block, b.ic1eq, b.ic2eq);
            continue;
        }

        filterGliding (channels, count, numSamples, b.current, b.target, b.ic1eq, b.ic2eq);
        b.current = b.target;
        if (b.current.mix <= 0.0)
            b.ic1eq[0] = b.ic1eq[1] = b.ic2eq[0] = b.ic2eq[1] = 0.0;
    }
}

void Equaliser::runDetectors (float* const* channels, int count, int start, int numSamples) noexcept
{
    const float* left = channels[0] + start;
    const float* right = count > 1 ? channels[1] + start : nullptr;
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
            const Pair x = { (double) left[n], right != nullptr ? (double) right[n] : 0.0 };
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
