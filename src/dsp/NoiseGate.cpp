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

    // A chunk at a time: first the held peak and the mix, the only chains
    // every sample needs; then, unless the gate stays open at 0 dB through
    // the whole chunk (the usual case while a track plays), the open/close
    // decisions and the gains, whose exps go through the vector exp together.
    constexpr int chunk = 64;
    double peaks[chunk], mixes[chunk], factor[chunk];
    bool touched[chunk];

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);
        float* l = left + start;
        float* r = right != nullptr ? right + start : nullptr;

        // The louder magnitude of the two channels, as std::max (std::max
        // (p, |l|), |r|) takes it: a NaN on one side leaves the other.
        float louder[chunk];
        if (r != nullptr)
            for (int i = 0; i < n; ++i)
            {
                const float a = std::fabs (l[i]), b = std::fabs (r[i]);
                louder[i] = b > a ? b : (a == a ? a : b);
            }
        else
            for (int i = 0; i < n; ++i)
                louder[i] = std::fabs (l[i]);

        // The argument order keeps a NaN sample out of the peak.
        // The peak is never a NaN, so its least and largest are exact.
        double p = peak, lowest = HUGE_VAL, highest = 0.0;
        for (int i = 0; i < n; ++i)
        {
            p = std::max (p * peakDecay, (double) louder[i]);
            m += mixStep;
            peaks[i] = p;
            mixes[i] = m;
            lowest = std::min (lowest, p);
            highest = std::max (highest, p);
        }
        const bool staysOpen = lowest >= closeLevel, reopens = highest >= openLevel;
        peak = p;

        // Open at 0 dB with no peak under the closing level: the gain stays
        // at 0 dB, and only the hold restarts where a peak reaches the
        // threshold.
        if (open && gain == 0.0 && staysOpen)
        {
            gain = 0.0;
            if (reopens)
                holdCounter = holdSamples;
            continue;
        }

        bool anyTouched = false;
        for (int i = 0; i < n; ++i)
        {
            double wanted = 0.0;
            if (peaks[i] >= openLevel)
            {
                holdCounter = holdSamples;
                open = true;
            }
            else if (open)
            {
                if (peaks[i] < closeLevel)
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

            touched[i] = gain <= -0.001;
            factor[i] = gain * mixes[i] * dspmath::dbToLn;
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
