#include "dsp/Compressor.h"

#include "dsp/DspMath.h"
#include "dsp/VectorMath.h"

#include <algorithm>
#include <cmath>

namespace
{
double smoothingCoefficient (double ms, double lowest, double highest, double fs) noexcept
{
    const double t = std::isnan (ms) ? lowest : std::clamp (ms, lowest, highest);
    return std::exp (-1.0 / (t * 0.001 * fs));
}
// Two samples side by side.
typedef double Pair __attribute__ ((vector_size (16)));
typedef float Floats __attribute__ ((vector_size (8)));
typedef long long Bits __attribute__ ((vector_size (16)));

// mask ? a : b, lane by lane.
inline Pair select (Bits mask, Pair a, Pair b) noexcept
{
    return (Pair) (((Bits) a & mask) | ((Bits) b & ~mask));
}

inline Pair magnitude (Pair v) noexcept
{
    return (Pair) ((Bits) v & (Bits {} + 0x7fffffffffffffffll));
}

// The detector: the louder channel's magnitude, never below 1e-6 and never
// a NaN (std::max's argument order), two samples at a time. Returns whether
// every peak lies under the given level.
bool peaksUnder (const float* l, const float* r, double* w, int n, double under) noexcept
{
    const Pair floor = Pair {} + 1.0e-6, limit = Pair {} + under;
    Bits notBelow = {};
    int i = 0;
    for (; i + 2 <= n; i += 2)
    {
        Floats lf;
        __builtin_memcpy (&lf, l + i, sizeof (lf));
        const Pair a = magnitude (__builtin_convertvector(lf, Pair));
        Pair peak = select (floor < a, a, floor); // std::max (1e-6, |l|)
        if (r != nullptr)
        {
            Floats rf;
            __builtin_memcpy (&rf, r + i, sizeof (rf));
            const Pair b = magnitude (__builtin_convertvector(rf, Pair));
            peak = select (peak < b, b, peak); // std::max (peak, |r|)
        }
        __builtin_memcpy (w + i, &peak, sizeof (peak));
        notBelow |= ~(peak < limit);
    }
    bool below = (notBelow[0] | notBelow[1]) == 0;
    for (; i < n; ++i)
    {
        double peak = std::max (1.0e-6, (double) std::fabs (l[i]));
        if (r != nullptr)
            peak = std::max (peak, (double) std::fabs (r[i]));
        w[i] = peak;
        below = below && peak < under;
    }
    return below;
}
} // namespace

void Compressor::prepare (double newSampleRate) noexcept
{
    sampleRate = dspmath::sanitiseRate (newSampleRate);
    settled = false;
    updateEnvelope();
    gainReduction = 0.0;
    gainReductionDb = 0.0f;
}

void Compressor::setSettings (const CompressorSettings& newSettings) noexcept
{
    settings = newSettings;
    updateEnvelope();
    if (! settled)
    {
        mix = settings.on ? 1.0 : 0.0;
        currentMakeup = settings.makeup;
        settled = true;
    }
}

void Compressor::updateEnvelope() noexcept
{
    attackCoefficient = smoothingCoefficient (settings.attack, 0.01, 5000.0, sampleRate);
    releaseCoefficient = smoothingCoefficient (settings.release, 1.0, 10000.0, sampleRate);
}

void Compressor::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numChannels < 1 || numSamples < 1)
        return;
    gainReductionDb = 0.0f;

    const double targetMix = settings.on ? 1.0 : 0.0;
    const double targetMakeup = settings.makeup;
    if (mix <= 0.0 && targetMix <= 0.0)
    {
        currentMakeup = targetMakeup;
        gainReduction = 0.0;
        return;
    }

    const double knee = std::clamp ((double) settings.knee, 0.0, 48.0);
    const double ratio = std::clamp ((double) settings.ratio, 1.0, 100.0);
    const double slope = 1.0 - 1.0 / ratio;
    const double threshold = settings.threshold;
    const double mixStep = (targetMix - mix) / numSamples;
    const double makeupStep = (targetMakeup - currentMakeup) / numSamples;
    const bool hardKnee = knee <= 0.01;
    const double halfKnee = knee * 0.5;
    const double kneeScale = hardKnee ? 0.0 : slope / (2.0 * knee);

    float* left = channels[0];
    float* right = numChannels > 1 ? channels[1] : nullptr;
    double m = mix;
    double makeup = currentMakeup;
    double reduction = gainReduction;
    double largest = 0.0;

    // Levels and gains go through the vector log and exp a chunk at a time.
    // A chunk whose peaks all lie under the knee asks for no reduction
    // whatever their exact levels, so it needs no log, and the reduction only
    // falls at the release rate; with no reduction and no makeup its gain is
    // exactly 1 and nothing needs doing at all.
    constexpr int chunk = 64;
    double work[chunk];
    const double underKnee = std::pow (10.0, (hardKnee ? threshold : threshold - halfKnee) / 20.0) * (1.0 - 1.0e-6);

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);
        float* l = left + start;
        float* r = right != nullptr ? right + start : nullptr;

        const bool quiet = peaksUnder (l, r, work, n, underKnee);

        if (quiet)
        {
            if (reduction == 0.0 && makeup == 0.0 && makeupStep == 0.0)
            {
                if (mixStep != 0.0)
                    for (int i = 0; i < n; ++i)
                        m += mixStep;
                continue;
            }
            // Wanted is 0 and the reduction never below it: the release applies.
            for (int i = 0; i < n; ++i)
            {
                m += mixStep;
                makeup += makeupStep;
                reduction *= releaseCoefficient;
                largest = std::max (largest, m * reduction);
                work[i] = (m * makeup - m * reduction) * dspmath::dbToLn;
            }
        }
        else
        {
            vectormath::logInPlace (work, n);
            for (int i = 0; i < n; ++i)
            {
                m += mixStep;
                makeup += makeupStep;

                const double x = dspmath::lnToDb * work[i] - threshold;
                double wanted;
                if (hardKnee)
                    wanted = x > 0.0 ? slope * x : 0.0;
                else if (2.0 * x < -knee)
                    wanted = 0.0;
                else if (2.0 * std::fabs (x) <= knee)
                    wanted = kneeScale * (x + halfKnee) * (x + halfKnee);
                else
                    wanted = slope * x;

                reduction = wanted + (reduction - wanted) * (wanted > reduction ? attackCoefficient : releaseCoefficient);
                largest = std::max (largest, m * reduction);
                work[i] = (m * makeup - m * reduction) * dspmath::dbToLn;
            }
        }
        vectormath::expInPlace (work, n);

        for (int i = 0; i < n; ++i)
            l[i] *= (float) work[i];
        if (r != nullptr)
            for (int i = 0; i < n; ++i)
                r[i] *= (float) work[i];
    }

    // Infinite input leaves an infinite reduction behind; start afresh from it.
    if (! std::isfinite (reduction) || reduction < 1.0e-9)
        reduction = 0.0;

    gainReduction = reduction;
    mix = targetMix;
    currentMakeup = targetMakeup;
    gainReductionDb = std::isfinite (largest) ? (float) largest : 0.0f;
}
