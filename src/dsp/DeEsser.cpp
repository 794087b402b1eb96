#include "dsp/DeEsser.h"

#include "dsp/DspMath.h"
#include "dsp/VectorMath.h"

#include <algorithm>
#include <cmath>

using dspmath::sqrt2;

namespace
{
// Both channels side by side; a single channel runs with silence beside it.
typedef double Pair __attribute__ ((vector_size (16)));
} // namespace

void DeEsser::prepare (double newSampleRate) noexcept
{
    sampleRate = dspmath::sanitiseRate (newSampleRate);
    settled = false;
    updateCoefficients();
    clearState();
    gainReductionDb = 0.0;
    peakMax = 0.0;
}

void DeEsser::clearState() noexcept
{
    for (int c = 0; c < 2; ++c)
        detectorIc1eq[c] = detectorIc2eq[c] = shelfIc1eq[c] = shelfIc2eq[c] = 0.0;
    peak = 0.0;
    gainReduction = 0.0;
}

void DeEsser::setSettings (const DeEsserSettings& newSettings) noexcept
{
    settings = newSettings;
    updateCoefficients();
    if (! settled)
    {
        mix = settings.on ? 1.0 : 0.0;
        settled = true;
    }
}

void DeEsser::updateCoefficients() noexcept
{
    const double fs = sampleRate;
    const double f = dspmath::limit (settings.freq, 200.0, 0.45 * fs);
    g = std::tan (dspmath::pi * f / fs);
    a1 = 1.0 / ((g + sqrt2) * g + 1.0);
    a2 = a1 * g;
    a3 = a1 * g * g;
    detectorForm.make (g, sqrt2, 0.0, -sqrt2, -1.0);
    attackCoefficient = 1.0 - std::exp (-1.0 / (0.0005 * fs));
    releaseCoefficient = 1.0 - std::exp (-1.0 / (0.04 * fs));
    peakDecay = std::exp (-1.0 / (0.003 * fs));
}

void DeEsser::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numChannels < 1 || numSamples < 1)
        return;
    gainReductionDb = 0.0;
    peakMax = 0.0;

    const double targetMix = settings.on ? 1.0 : 0.0;
    if (mix <= 0.0 && targetMix <= 0.0)
    {
        clearState();
        return;
    }

    float* left = channels[0];
    float* right = numChannels > 1 ? channels[1] : nullptr;
    const double thresholdLevel = std::pow (10.0, settings.threshold / 20.0);
    const double range = dspmath::limit (settings.range, 0.0, 60.0);
    const double mixStep = (targetMix - mix) / numSamples;
    double m = mix;
    double largest = 0.0;

    // A chunk at a time: the detector first (it hears only the input), then
    // the reduction, then the shelf, so the log and exp run as vectors.
    constexpr int chunk = 64;
    double size[chunk], level[chunk], shelf[chunk];
    bool over[chunk], cut[chunk];
    const int count = right != nullptr ? 2 : 1;

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);
        float* l = left + start;
        float* r = right != nullptr ? right + start : nullptr;
        float* part[2] = { l, r };

        bool shelfFollows = true; // the shelf has run at g along with the detector
        for (int c = 0; c < count; ++c)
            shelfFollows = shelfFollows && shelfIc1eq[c] == detectorIc1eq[c] && shelfIc2eq[c] == detectorIc2eq[c];

        detectorForm.largestMagnitude (part, count, n, detectorIc1eq, detectorIc2eq, size);
        bool anyOver = false;
        for (int i = 0; i < n; ++i)
        {
            peak = std::max (peak * peakDecay, size[i]);
            peakMax = std::max (peakMax, peak);
            over[i] = peak > thresholdLevel;
            anyOver = anyOver || over[i];
            level[i] = over[i] ? peak : 1.0;
        }

        if (! anyOver && gainReduction == 0.0)
        {
            // Nothing to take down: the reduction stays 0, the audio is not
            // changed, and the shelf only moves on at g, as the detector did.
            if (mixStep != 0.0)
                for (int i = 0; i < n; ++i)
                    m += mixStep;
            if (shelfFollows)
            {
                for (int c = 0; c < count; ++c)
                    shelfIc1eq[c] = detectorIc1eq[c], shelfIc2eq[c] = detectorIc2eq[c];
            }
            else
            {
                detectorForm.advance (part, count, n, shelfIc1eq, shelfIc2eq);
            }
            continue;
        }

        vectormath::logInPlace (level, n);

        for (int i = 0; i < n; ++i)
        {
            m += mixStep;
            const double wanted = over[i] ? std::min ((dspmath::lnToDb * level[i] - settings.threshold) * 0.8, range) : 0.0;
            gainReduction += (wanted - gainReduction) * (wanted > gainReduction ? attackCoefficient : releaseCoefficient);
            if (gainReduction < 0.001 && wanted <= 0.0)
                gainReduction = 0.0;
            const double applied = gainReduction * m;
            largest = std::max (largest, applied);
            cut[i] = applied > 0.0;
            shelf[i] = -applied * dspmath::dbToLn * 0.25;
        }
        vectormath::expInPlace (shelf, n); // B = 10^(-applied / 80)

        const SvfBlockForm& f = detectorForm;
        Pair z1 = { shelfIc1eq[0], shelfIc1eq[1] }, z2 = { shelfIc2eq[0], shelfIc2eq[1] };
        for (int i = 0; i < n; ++i)
        {
            const Pair x = { (double) l[i], r != nullptr ? (double) r[i] : 0.0 };
            if (! cut[i])
            {
                // Nothing applied: the shelf state still runs at g, the sample stays.
                const Pair n1 = f.b1 * x + (f.a11 * z1 + f.a12 * z2);
                const Pair n2 = f.b2 * x + (f.a21 * z1 + f.a22 * z2);
                z1 = n1;
                z2 = n2;
                continue;
            }

            // High shelf at the detector frequency, -applied dB, Q 0.707.
            const double b = shelf[i];
            const double gs = b * g;
            const double s1 = 1.0 / ((gs + sqrt2) * gs + 1.0);
            const double s2 = s1 * gs;
            const double s3 = s2 * gs;
            const double aa = b * b;
            const double m0 = aa * aa;
            const double m1 = sqrt2 * (1.0 - aa) * aa;
            const double m2 = 1.0 - aa * aa;
            const Pair t = x - z2;
            const Pair band = s1 * z1 + s2 * t;
            const Pair low = z2 + s2 * z1 + s3 * t;
            z1 = 2.0 * band - z1;
            z2 = 2.0 * low - z2;
            const Pair y = m0 * x + m1 * band + m2 * low;
            l[i] = (float) y[0];
            if (r != nullptr)
                r[i] = (float) y[1];
        }
        shelfIc1eq[0] = z1[0], shelfIc1eq[1] = z1[1];
        shelfIc2eq[0] = z2[0], shelfIc2eq[1] = z2[1];
    }

    mix = targetMix;
    gainReductionDb = largest;

    // Non-finite input leaves the filters unusable; start them afresh.
    bool finite = std::isfinite (peak) && std::isfinite (gainReduction);
    for (int c = 0; c < 2; ++c)
        finite = finite && std::isfinite (detectorIc1eq[c] + detectorIc2eq[c] + shelfIc1eq[c] + shelfIc2eq[c]);
    if (! finite)
    {
        clearState();
        gainReductionDb = 0.0;
    }
}
