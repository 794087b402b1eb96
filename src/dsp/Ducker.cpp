#include "dsp/Ducker.h"

#include "dsp/DspMath.h"
#include "dsp/VectorMath.h"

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

    // A chunk at a time: the key envelope first (it depends on the key only),
    // then the logs and exps as vectors, then the gain.
    constexpr int chunk = 64;
    float ratio[chunk], level[chunk], wanted[chunk];
    bool heard[chunk];

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);

        for (int i = 0; i < n; ++i)
        {
            const float k = key != nullptr ? key[start + i] : 0.0f;
            keyEnvelope += (k - keyEnvelope) * (k > keyEnvelope ? keyAttack : keyRelease);
            keyPeak = std::max (keyPeak * peakFall, keyEnvelope);
            heard[i] = keyEnvelope > 0.001f && keyPeak > 0.0f;
            ratio[i] = heard[i] ? keyPeak / keyEnvelope : 1.0f;
            level[i] = heard[i] ? keyEnvelope : 1.0f;
        }
        vectormath::logInPlace (ratio, n);
        vectormath::logInPlace (level, n);

        for (int i = 0; i < n; ++i)
        {
            // 1 while the key is at its held peak, 0 once it is 24 dB under it;
            // 0 at -60 dB, 1 from -50 dB.
            const float closeness = std::clamp (1.0f - lnToDb * ratio[i] / 24.0f, 0.0f, 1.0f);
            const float loudness = std::clamp ((lnToDb * level[i] + 60.0f) / 10.0f, 0.0f, 1.0f);
            const float share = closeness * loudness;
            heard[i] = heard[i] && share > 0.0f;
            wanted[i] = heard[i] ? -depth * share * dbToLn : 0.0f;
        }
        vectormath::expInPlace (wanted, n);

        for (int i = 0; i < n; ++i)
        {
            const float target = heard[i] ? wanted[i] : 1.0f;
            gain += (target - gain) * gainSmoothing;
            // Without a depth the gain would creep towards 1 for ever in floats.
            if (depth <= 0.0f && std::fabs (1.0f - gain) < 1.0e-5f)
                gain = 1.0f;
            left[start + i] *= gain;
            if (right != nullptr)
                right[start + i] *= gain;
            smallest = std::min (smallest, gain);
        }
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
