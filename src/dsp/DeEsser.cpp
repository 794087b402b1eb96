#include "dsp/DeEsser.h"

#include "dsp/DspMath.h"

#include <algorithm>
#include <cmath>

using dspmath::sqrt2;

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

    const int nc = std::min (numChannels, 2);
    const double thresholdLevel = std::pow (10.0, settings.threshold / 20.0);
    const double range = dspmath::limit (settings.range, 0.0, 60.0);
    const double mixStep = (targetMix - mix) / numSamples;
    double m = mix;
    double largest = 0.0;

    for (int i = 0; i < numSamples; ++i)
    {
        double s = 0.0;
        for (int c = 0; c < nc; ++c)
        {
            const double x = channels[c][i];
            const double t = x - detectorIc2eq[c];
            const double band = a1 * detectorIc1eq[c] + a2 * t;
            const double low = detectorIc2eq[c] + a2 * detectorIc1eq[c] + a3 * t;
            detectorIc1eq[c] = 2.0 * band - detectorIc1eq[c];
            detectorIc2eq[c] = 2.0 * low - detectorIc2eq[c];
            s = std::max (s, std::fabs (x - sqrt2 * band - low));
        }

        peak = std::max (peak * peakDecay, s);
        peakMax = std::max (peakMax, peak);
        m += mixStep;

        double wanted = 0.0;
        if (peak > thresholdLevel)
            wanted = std::min ((dspmath::lnToDb * std::log (peak) - settings.threshold) * 0.8, range);

        gainReduction += (wanted - gainReduction) * (wanted > gainReduction ? attackCoefficient : releaseCoefficient);
        if (gainReduction < 0.001 && wanted <= 0.0)
            gainReduction = 0.0;

        const double applied = gainReduction * m;
        largest = std::max (largest, applied);

        if (applied > 0.0)
        {
            // High shelf at the detector frequency, -applied dB, Q 0.707.
            const double b = std::exp (-applied * dspmath::dbToLn * 0.25);
            const double gs = b * g;
            const double s1 = 1.0 / ((gs + sqrt2) * gs + 1.0);
            const double s2 = s1 * gs;
            const double s3 = s2 * gs;
            const double aa = b * b;
            const double m0 = aa * aa;
            const double m1 = sqrt2 * (1.0 - aa) * aa;
            const double m2 = 1.0 - aa * aa;
            for (int c = 0; c < nc; ++c)
            {
                const double x = channels[c][i];
                const double t = x - shelfIc2eq[c];
                const double band = s1 * shelfIc1eq[c] + s2 * t;
                const double low = shelfIc2eq[c] + s2 * shelfIc1eq[c] + s3 * t;
                shelfIc1eq[c] = 2.0 * band - shelfIc1eq[c];
                shelfIc2eq[c] = 2.0 * low - shelfIc2eq[c];
                channels[c][i] = (float) (m0 * x + m1 * band + m2 * low);
            }
        }
        else
        {
            for (int c = 0; c < nc; ++c)
            {
                const double t = channels[c][i] - shelfIc2eq[c];
                const double band = a1 * shelfIc1eq[c] + a2 * t;
                const double low = shelfIc2eq[c] + a2 * shelfIc1eq[c] + a3 * t;
                shelfIc1eq[c] = 2.0 * band - shelfIc1eq[c];
                shelfIc2eq[c] = 2.0 * low - shelfIc2eq[c];
            }
        }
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
