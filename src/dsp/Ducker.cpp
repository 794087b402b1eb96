#include "dsp/Ducker.h"

#include "dsp/DspMath.h"

#include <algorithm>
#include <cmath>

void Ducker::prepare (double newSampleRate) noexcept
{
    sampleRate = dspmath::sanitiseRate (newSampleRate);
    updateCoefficients();
    keyEnvelope = keyPeak = 0.0f;
    gain = 1.0f;
    gainReductionDb = 0.0f;
}

void Ducker::setSettings (const DuckSettings& settings) noexcept
{
    active = settings.active;
    amount = (float) dspmath::limit (settings.amount, 0.0, 12.0);
    updateCoefficients();
}

void Ducker::updateCoefficients() noexcept
{
    const auto fs = sampleRate;
    keyAttack = (float) (1.0 - std::exp (-1.0 / (0.0003 * fs)));
    keyRelease = (float) (1.0 - std::exp (-1.0 / ((amount * 0.008 + 0.03) * fs)));
    gainSmoothing = (float) (1.0 - std::exp (-1.0 / (0.003 * fs)));
    peakFall = (float) std::pow (10.0, -0.15 / fs);
}

void Ducker::process (float* const* channels, int numChannels, int numSamples, const float* key) noexcept
{
    if (numChannels < 1 || numSamples < 1)
        return;
    gainReductionDb = 0.0f;

    const float depth = active && amount > 0.0f ? amount : 0.0f;
    if (depth <= 0.0f && gain == 1.0f)
    {
        keyEnvelope = keyPeak = 0.0f;
        return;
    }

    constexpr float lnToDb = (float) dspmath::lnToDb;
    constexpr float dbToLn = (float) dspmath::dbToLn;
    float* left = channels[0];
    float* right = numChannels > 1 ? channels[1] : nullptr;
    float smallest = 1.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        const float k = key != nullptr ? key[i] : 0.0f;
        keyEnvelope += (k - keyEnvelope) * (k > keyEnvelope ? keyAttack : keyRelease);
        keyPeak = std::max (keyPeak * peakFall, keyEnvelope);

        float wanted = 1.0f;
        if (keyEnvelope > 0.001f && keyPeak > 0.0f)
        {
            const float closeness = std::clamp (1.0f - lnToDb * std::log (keyPeak / keyEnvelope) / 24.0f, 0.0f, 1.0f);
            const float loudness = std::clamp ((lnToDb * std::log (keyEnvelope) + 60.0f) / 10.0f, 0.0f, 1.0f);
            const float share = closeness * loudness;
            if (share > 0.0f)
                wanted = std::exp (-depth * share * dbToLn);
        }

        gain += (wanted - gain) * gainSmoothing;
        // Without a depth the gain would creep towards 1 for ever in floats.
        if (depth <= 0.0f && std::fabs (1.0f - gain) < 1.0e-5f)
            gain = 1.0f;

        left[i] *= gain;
        if (right != nullptr)
            right[i] *= gain;
        smallest = std::min (smallest, gain);
    }

    // A non-finite key would hold the envelope there; start it afresh.
    if (! std::isfinite (keyEnvelope) || ! std::isfinite (keyPeak) || ! std::isfinite (gain))
    {
        keyEnvelope = keyPeak = 0.0f;
        gain = 1.0f;
        smallest = 1.0f;
    }

    gainReductionDb = smallest < 1.0f ? -lnToDb * std::log (smallest) : 0.0f;
}
