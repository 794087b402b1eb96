#include "dsp/NoiseGate.h"

#include "dsp/DspMath.h"
#include "dsp/VectorMath.h"

#include <algorithm>
#include <cmath>

void NoiseGate::prepare (double newSampleRate) noexcept
{
    sampleRate = dspmath::sanitiseRate (newSampleRate);
    settled = false;
    updateCoefficients();
    open = true;
    peak = 0.0;
    gain = 0.0;
    holdCounter = 0;
}

void NoiseGate::setSettings (const GateSettings& newSettings) noexcept
{
    settings = newSettings;
    updateCoefficients();
    if (! settled)
    {
        mix = settings.on ? 1.0 : 0.0;
        settled = true;
    }
}

void NoiseGate::updateCoefficients() noexcept
{
    const double fs = sampleRate;
    const double a = dspmath::limit (settings.attack, 0.01, 1000.0);
    const double r = dspmath::limit (settings.release, 1.0, 10000.0);
    attackCoefficient = 1.0 - std::exp (-1.0 / (a * 0.001 * fs));
    releaseCoefficient = 1.0 - std::exp (-1.0 / (r * 0.001 * fs));
    peakDecay = std::exp (-1.0 / (0.01 * fs));
    holdSamples = (int) std::round (dspmath::limit (settings.hold, 0.0, 5000.0) * 0.001 * fs);
}

void NoiseGate::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numChannels < 1 || numSamples < 1)
        return;

    const double targetMix = settings.on ? 1.0 : 0.0;
    if (mix <= 0.0 && targetMix <= 0.0)
    {
        open = true;
        peak = 0.0;
        gain = 0.0;
        holdCounter = 0;
        return;
    }

    const double openLevel = std::pow (10.0, settings.threshold / 20.0);
    const double closeLevel = std::pow (10.0, (settings.threshold - 3.0) / 20.0);
    const double floor = dspmath::limit (settings.range, -120.0, 0.0);
    const double mixStep = (targetMix - mix) / numSamples;

    float* left = channels[0];
    float* right = numChannels > 1 ? channels[1] : nullptr;
    double m = mix;

    // The gains of a chunk go through the vector exp together.
    constexpr int chunk = 64;
    double factor[chunk];
    bool touched[chunk];

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);
        float* l = left + start;
        float* r = right != nullptr ? right + start : nullptr;
        bool anyTouched = false;

        for (int i = 0; i < n; ++i)
        {
            // Argument order keeps a NaN sample out of the peak.
            double level = std::max (peak * peakDecay, (double) std::fabs (l[i]));
            if (r != nullptr)
                level = std::max (level, (double) std::fabs (r[i]));
            peak = level;

            double wanted = 0.0;
            if (peak >= openLevel)
            {
                holdCounter = holdSamples;
                open = true;
            }
            else if (open)
            {
                if (peak < closeLevel)
                {
                    if (holdCounter <= 0)
                    {
                        open = false;
                        wanted = floor;
                    }
                    else
                    {
                        --holdCounter;
                    }
                }
            }
            else
            {
                wanted = floor;
            }

            gain += (wanted - gain) * (wanted > gain ? attackCoefficient : releaseCoefficient);
            m += mixStep;

            touched[i] = gain <= -0.001;
            factor[i] = gain * m * dspmath::dbToLn;
            if (! touched[i] && open)
                gain = 0.0;
            anyTouched = anyTouched || touched[i];
        }

        if (! anyTouched)
            continue;
        vectormath::expInPlace (factor, n);
        for (int i = 0; i < n; ++i)
        {
            if (! touched[i])
                continue;
            const auto g = (float) factor[i];
            l[i] *= g;
            if (r != nullptr)
                r[i] *= g;
        }
    }

    // An infinite sample would hold the peak open for ever.
    if (! std::isfinite (peak))
        peak = 0.0;
    mix = targetMix;
}
