#include "dsp/Equaliser.h"

#include "dsp/DspMath.h"
#include "dsp/WideVectors.h"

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
// Four samples' values side by side.
typedef double Quad __attribute__ ((vector_size (32)));
// Helpers that pass such vectors are always inlined, so no call ever does.
#pragma GCC diagnostic ignored "-Wpsabi"

__attribute__ ((always_inline)) inline Quad splat (double v) noexcept
{
    return Quad { v, v, v, v };
}

// Gliding values: the linear form is worked out for a run of samples first,
// four at a time, then the state runs through it sample by sample with both
// channels side by side.
constexpr int glideRun = 32;

struct GlideSteps
{
    Quad a11[glideRun / 4], a12[glideRun / 4], a21[glideRun / 4], a22[glideRun / 4], b1[glideRun / 4], b2[glideRun / 4],
        c1[glideRun / 4], c2[glideRun / 4], dd[glideRun / 4];
};

struct Glide
{
    const Equaliser::Values* from;
    const Equaliser::Values* to;
    double* ic1;
    double* ic2;
};

// The steps of samples start .. start + m - 1 of a glide across n.
void makeGlideSteps (GlideSteps& s, int start, int m, int n, const Equaliser::Values& from, const Equaliser::Values& to) noexcept
{
    const Quad dg = splat (to.g - from.g), dk = splat (to.k - from.k), d0 = splat (to.m0 - from.m0);
    const Quad d1 = splat (to.m1 - from.m1), d2 = splat (to.m2 - from.m2), dm = splat (to.mix - from.mix);
    const Quad one = splat (1.0), two = splat (2.0);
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
        s.a11[q] = two * a1 - one;
        s.a12[q] = -two * a2;
        s.a21[q] = two * a2;
        s.a22[q] = one - two * a3;
        s.b1[q] = two * a2;
        s.b2[q] = two * a3;
        s.c1[q] = cb * a1 + cl * a2;
        s.c2[q] = cl * (one - a3) - cb * a2;
        s.dd[q] = one + c0 + cb * a2 + cl * a3;
    }
}

// Up to four detectors' levels for a stretch, and their envelopes side by
// side in two pairs of lanes; the second pair only when there are more than two.
struct Envelopes
{
    double largest[4][subBlock];
    int used[4];
    int lanes = 0, pairs = 0, n = 0, done = 0;
    Pair env[2] {}, attack[2] {}, release[2] {};

    // Step i of pair p on e, an envelope held outside.
    __attribute__ ((always_inline)) void step (int p, int i, Pair& e) const noexcept
    {
        const Pair level = { largest[2 * p][i], largest[2 * p + 1][i] };
        const Pair c = level * level;
        e += (c - e) * (c > e ? attack[p] : release[p]);
    }

    // A run of steps with the envelopes in registers: through memory, each
    // step would wait for the last one's store.
    template <int P>
    void run (int end) noexcept
    {
        Pair e[P];
        for (int p = 0; p < P; ++p)
            e[p] = env[p];
        for (; done < end; ++done)
            for (int p = 0; p < P; ++p)
                step (p, done, e[p]);
        for (int p = 0; p < P; ++p)
            env[p] = e[p];
    }

    void stepUpTo (int end) noexcept
    {
        if (pairs == 2)
            run<2> (end);
        else if (pairs == 1)
            run<1> (end);
        else
            done = std::max (done, end);
    }

    void finish() noexcept { stepUpTo (n); }
};
// Compiled for AVX2 too where the processor has it (see filterBands): the
// same operations in the same order, as no multiply-add in this file is
// fused, in fewer instructions.
// One or more bands in a row, all gliding, sample by sample: each band takes
// the previous one's output as stored (a float), as if it ran after it over
// the whole block, but their states' chains of dependent steps overlap.
template <int together>
void filterGliding (float* const* io, int count, int n, const Glide (&glides)[together], Envelopes* alongside) noexcept
{
    float* left = io[0];
    float* right = count > 1 ? io[1] : nullptr;
    Pair s1[together], s2[together];
    for (int b = 0; b < together; ++b)
    {
        s1[b] = Pair { glides[b].ic1[0], glides[b].ic1[1] };
        s2[b] = Pair { glides[b].ic2[0], glides[b].ic2[1] };
    }
    GlideSteps steps[together];

    for (int start = 0; start < n; start += glideRun)
    {
        const int m = std::min (glideRun, n - start);
        for (int b = 0; b < together; ++b)
            makeGlideSteps (steps[b], start, m, n, *glides[b].from, *glides[b].to);

        float* l = left + start;
        float* r = right != nullptr ? right + start : nullptr;
        // The envelopes' chain of steps overlaps the bands' too.
        const int follow = alongside != nullptr ? std::min (alongside->n - alongside->done, m) : 0;
        // The envelopes in registers meanwhile (a second pair that is not
        // in use is left alone).
        const int pairs = follow > 0 ? alongside->pairs : 0;
        Pair env[2] = { pairs > 0 ? alongside->env[0] : Pair {}, pairs > 1 ? alongside->env[1] : Pair {} };
        for (int i = 0; i < m; ++i)
        {
            if (i < follow)
            {
                if (pairs > 0)
                    alongside->step (0, alongside->done + i, env[0]);
                if (pairs > 1)
                    alongside->step (1, alongside->done + i, env[1]);
            }
            const int q = i >> 2, lane = i & 3;
            Pair x = { (double) l[i], r != nullptr ? (double) r[i] : 0.0 };
            float yl = 0.0f, yr = 0.0f;
            for (int b = 0; b < together; ++b)
            {
                const GlideSteps& st = steps[b];
                const Pair y = st.dd[q][lane] * x + (st.c1[q][lane] * s1[b] + st.c2[q][lane] * s2[b]);
                const Pair n1 = st.b1[q][lane] * x + (st.a11[q][lane] * s1[b] + st.a12[q][lane] * s2[b]);
                const Pair n2 = st.b2[q][lane] * x + (st.a21[q][lane] * s1[b] + st.a22[q][lane] * s2[b]);
                s1[b] = n1;
                s2[b] = n2;
                yl = (float) y[0];
                yr = (float) y[1];
                x = Pair { (double) yl, r != nullptr ? (double) yr : 0.0 };
            }
            l[i] = yl;
            if (r != nullptr)
                r[i] = yr;
        }
        if (follow > 0)
        {
            for (int p = 0; p < pairs; ++p)
                alongside->env[p] = env[p];
            alongside->done += follow;
        }
    }
    for (int b = 0; b < together; ++b)
    {
        glides[b].ic1[0] = s1[b][0], glides[b].ic1[1] = s1[b][1];
        glides[b].ic2[0] = s2[b][0], glides[b].ic2[1] = s2[b][1];
    }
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
            // A dynamic band asks again every 32 samples, mostly with what it asked before.
            const auto& wanted = applied.bands[i];
            if (! b.coefficientsValid || b.coefficientsRate != sampleRate || b.coefficientsFor.freq != wanted.freq || b.coefficientsFor.gain != wanted.gain || b.coefficientsFor.q != wanted.q)
            {
                b.coefficients = bandCoefficients (typeOfBand (i), wanted, sampleRate);
                b.coefficientsFor = wanted;
                b.coefficientsRate = sampleRate;
                b.coefficientsValid = true;
            }
            b.target = b.coefficients;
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
            d.type = type == lowShelfBand ? BandDetector::lowPass : type == highShelfBand ? BandDetector::highPass
                                                                                          : BandDetector::bandPass;
            d.k = d.type == BandDetector::bandPass ? 1.0 / dspmath::limit (band.q, 0.1, 20.0) : dspmath::sqrt2;
            d.attack = 1.0 - std::exp (-1.0 / (std::max (2.0 / f, 0.005) * fs));
            d.release = 1.0 - std::exp (-1.0 / (std::max (10.0 / f, 0.08) * fs));
            // A millionth below the threshold's mean square, far more than
            // the log's rounding: under it no gain is asked for, so the log
            // need not be taken.
            d.under = std::pow (10.0, band.threshold / 10.0) * (1.0 - 1.0e-6);
            // Output k x band for band-pass, low for low-pass, x - k x band - low for high-pass.
            if (d.type == BandDetector::bandPass)
                d.form.make (d.g, d.k, -1.0, d.k, 0.0);
            else if (d.type == BandDetector::lowPass)
                d.form.make (d.g, d.k, -1.0, 0.0, 1.0);
            else
                d.form.make (d.g, d.k, 0.0, -d.k, -1.0);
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

namespace
{
// The bands in series over a block; the envelopes given follow beside the
// first gliding band, or after the bands when none glides.
void filterBands (Equaliser::Band (&bands)[5], float* const* channels, int count, int numSamples, Envelopes* alongside) noexcept
{
    using Band = Equaliser::Band;
    auto silent = [] (const Band& b) noexcept
    { return b.current.mix <= 0.0 && b.target.mix <= 0.0; };
    auto glides = [&] (const Band& b) noexcept
    { return ! silent (b) && ! (b.current == b.target); };
    auto settle = [] (Band& b) noexcept
    {
        b.current = b.target;
        if (b.current.mix <= 0.0)
            b.ic1eq[0] = b.ic1eq[1] = b.ic2eq[0] = b.ic2eq[1] = 0.0;
    };

    // With no band gliding, the envelopes' chain of dependent steps goes
    // first, a share before each band, so that the processor runs the block
    // filters' independent work beside it instead of waiting on it after.
    bool anyGlides = false;
    for (const auto& b : bands)
        anyGlides = anyGlides || glides (b);
    Envelopes* first = anyGlides ? nullptr : alongside;
    if (first != nullptr)
        alongside = nullptr;

    for (int i = 0; i < 5; ++i)
    {
        auto& b = bands[i];
        if (first != nullptr)
            first->stepUpTo (first->n * (i + 1) / 5);
        if (silent (b))
            continue;

        if (b.current == b.target)
        {
            const auto& v = b.current;
            if (! b.blockValid || ! (b.blockMadeFrom == v))
            {
                b.block.make (v.g, v.k, v.mix * (v.m0 - 1.0), v.mix * v.m1, v.mix * v.m2);
                b.blockMadeFrom = v;
                b.blockValid = true;
            }
            b.block.filter (channels, count, numSamples, b.ic1eq, b.ic2eq);
            continue;
        }

        // Two gliding neighbours, as the dynamic bells often are, run together.
        if (i + 1 < 5 && glides (bands[i + 1]))
        {
            auto& c = bands[i + 1];
            const Glide pair[2] = { { &b.current, &b.target, b.ic1eq, b.ic2eq }, { &c.current, &c.target, c.ic1eq, c.ic2eq } };
            widevectors::run ([&]() noexcept
                              { filterGliding<2> (channels, count, numSamples, pair, alongside); });
            alongside = nullptr;
            settle (b);
            settle (c);
            ++i;
            continue;
        }
        const Glide one[1] = { { &b.current, &b.target, b.ic1eq, b.ic2eq } };
        widevectors::run ([&]() noexcept
                          { filterGliding<1> (channels, count, numSamples, one, alongside); });
        alongside = nullptr;
        settle (b);
    }
    if (alongside != nullptr)
        alongside->finish();
}

// Each detector's filter runs four samples at a time; then the envelopes of
// up to four detectors follow their levels side by side, one lane each.
void measureDetectors (Equaliser::BandDetector (&detectors)[5], Envelopes& e, float* const* channels, int count, int start, int numSamples) noexcept
{
    float* part[2] = { channels[0] + start, count > 1 ? channels[1] + start : nullptr };
    e.lanes = 0;
    e.n = numSamples;
    e.done = 0;
    for (int i = 1; i < 5; ++i)
    {
        auto& d = detectors[i];
        if (! d.active)
            continue;
        d.form.largestMagnitude (part, count, numSamples, d.ic1eq, d.ic2eq, e.largest[e.lanes]);
        e.used[e.lanes++] = i;
    }
    e.pairs = e.lanes == 0 ? 0 : e.lanes > 2 ? 2
                                             : 1;
    if (e.lanes == 0)
    {
        e.n = 0;
        return;
    }
    for (int p = 0; p < 2; ++p)
        e.env[p] = e.attack[p] = e.release[p] = Pair {};
    for (int k = 0; k < e.lanes; ++k)
    {
        const auto& d = detectors[e.used[k]];
        e.env[k >> 1][k & 1] = d.envelope;
        e.attack[k >> 1][k & 1] = d.attack;
        e.release[k >> 1][k & 1] = d.release;
    }
    for (int k = e.lanes; k < 4; ++k)
        for (int n = 0; n < numSamples; ++n)
            e.largest[k][n] = 0.0;
}

void keepEnvelopes (Equaliser::BandDetector (&detectors)[5], const Envelopes& e) noexcept
{
    for (int k = 0; k < e.lanes; ++k)
        detectors[e.used[k]].envelope = e.env[k >> 1][k & 1];
}

} // namespace

void Equaliser::filterBlock (float* const* channels, int count, int numSamples) noexcept
{
    filterBands (bands, channels, count, numSamples, nullptr);
}

void Equaliser::runDetectors (float* const* channels, int count, int start, int numSamples) noexcept
{
    Envelopes e;
    measureDetectors (detectors, e, channels, count, start, numSamples);
    e.finish();
    keepEnvelopes (detectors, e);
}

void Equaliser::updateDynamicGains() noexcept
{
    for (int i = 1; i < 5; ++i)
    {
        const auto& d = detectors[i];
        if (! d.active)
            continue;
        if (d.envelope + 1e-20 < d.under)
        {
            dynamicGainDb[i] = 0.0;
            continue;
        }
        const double setGain = settings.bands[i].gain;
        const double over = 10.0 * std::log10 (d.envelope + 1e-20) - settings.bands[i].threshold;
        dynamicGainDb[i] = over > 0.0 ? std::min (0.75 * over / std::max (std::fabs (setGain), 0.1), 1.0) * setGain : 0.0;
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

    // Dynamic bands whose set gain is 0 dB can never sound, whatever their
    // detectors say; while nothing glides either, the sub-blocks would all
    // filter with the same values, so the block is filtered at once.
    bool steady = snapped;
    for (int i = 1; i < 5; ++i)
        steady = steady && ! (detectors[i].active && std::fabs (settings.bands[i].gain) > 0.005f);
    for (const auto& b : bands)
        steady = steady && ((b.current.mix <= 0.0 && b.target.mix <= 0.0) || b.current == b.target);
    if (steady)
    {
        for (int start = 0; start < numSamples; start += subBlock)
            runDetectors (channels, count, start, std::min (subBlock, numSamples - start));
        updateDynamicGains();
        filterBlock (channels, count, numSamples);
        clearIfNotFinite();
        return;
    }

    // The detectors run a sub-block ahead: they hear only the input, which
    // the filtering of this sub-block leaves alone beyond it, so the next
    // envelopes follow beside this sub-block's gliding bands.
    Envelopes ahead;
    runDetectors (channels, count, 0, std::min (subBlock, numSamples));
    // Every sub-block leaves each band settled on its target, so the same
    // gains as last time would set the same targets again: that is skipped.
    double appliedDb[5];
    for (int start = 0; start < numSamples; start += subBlock)
    {
        const int n = std::min (subBlock, numSamples - start);
        updateDynamicGains();
        bool same = start > 0;
        for (int i = 1; i < 5; ++i)
            same = same && appliedDb[i] == dynamicGainDb[i];
        if (! same)
        {
            setTargets (effectiveSettings());
            std::copy (dynamicGainDb, dynamicGainDb + 5, appliedDb);
        }
        const int next = start + subBlock;
        Envelopes* alongside = nullptr;
        if (next < numSamples)
        {
            measureDetectors (detectors, ahead, channels, count, next, std::min (subBlock, numSamples - next));
            alongside = &ahead;
        }
        float* part[2] = { channels[0] + start, count > 1 ? channels[1] + start : nullptr };
        filterBands (bands, part, count, n, alongside);
        if (alongside != nullptr)
            keepEnvelopes (detectors, ahead);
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
