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

    // A missing key with the envelope and the gain at rest (a track never
    // ducked yet): only the held peak moves.
    if (key == nullptr && keyEnvelope == 0.0f && gain == 1.0f)
    {
        for (int i = 0; i < numSamples; ++i)
            keyPeak = std::max (keyPeak * peakFall, keyEnvelope);
        return;
    }

    constexpr float lnToDb = (float) dspmath::lnToDb;
    constexpr float dbToLn = (float) dspmath::dbToLn;
    float* left = channels[0];
    float* right = numChannels > 1 ? channels[1] : nullptr;
    float smallest = 1.0f;

    // A chunk at a time: the key envelope first (it depends on the key only),
    // then the logs and exps as vectors, then the gain. The envelope of the
    // next chunk runs in the same loop as the gain of this one: two chains of
    // dependent steps side by side instead of one after the other.
    constexpr int chunk = 64;
    float ratio[2][chunk], level[2][chunk], wanted[chunk];
    bool heard[2][chunk];

    auto envelopeStep = [&] (int at, int slot, int i) noexcept
    {
        const float k = key != nullptr ? key[at] : 0.0f;
        keyEnvelope += (k - keyEnvelope) * (k > keyEnvelope ? keyAttack : keyRelease);
        keyPeak = std::max (keyPeak * peakFall, keyEnvelope);
        const bool h = keyEnvelope > 0.001f && keyPeak > 0.0f;
        heard[slot][i] = h;
        ratio[slot][i] = h ? keyPeak / keyEnvelope : 1.0f;
        level[slot][i] = h ? keyEnvelope : 1.0f;
    };
    auto gainStep = [&] (int at, int slot, int i) noexcept
    {
        const float target = heard[slot][i] ? wanted[i] : 1.0f;
        gain += (target - gain) * gainSmoothing;
        // Without a depth the gain would creep towards 1 for ever in floats.
        if (depth <= 0.0f && std::fabs (1.0f - gain) < 1.0e-5f)
            gain = 1.0f;
        left[at] *= gain;
        if (right != nullptr)
            right[at] *= gain;
        smallest = std::min (smallest, gain);
    };

    for (int i = 0, n = std::min (chunk, numSamples); i < n; ++i)
        envelopeStep (i, 0, i);

    for (int start = 0, slot = 0; start < numSamples; start += chunk, slot ^= 1)
    {
        const int n = std::min (chunk, numSamples - start);
        vectormath::logInPlace (ratio[slot], n);
        vectormath::logInPlace (level[slot], n);

        for (int i = 0; i < n; ++i)
        {
            // 1 while the key is at its held peak, 0 once it is 24 dB under it;
            // 0 at -60 dB, 1 from -50 dB.
            const float closeness = std::clamp (1.0f - lnToDb * ratio[slot][i] / 24.0f, 0.0f, 1.0f);
            const float loudness = std::clamp ((lnToDb * level[slot][i] + 60.0f) / 10.0f, 0.0f, 1.0f);
            const float share = closeness * loudness;
            heard[slot][i] = heard[slot][i] && share > 0.0f;
            wanted[i] = heard[slot][i] ? -depth * share * dbToLn : 0.0f;
        }
        vectormath::expInPlace (wanted, n);

        const int next = start + chunk;
        const int nextN = next < numSamples ? std::min (chunk, numSamples - next) : 0;
        int i = 0;
        for (; i < nextN && i < n; ++i)
        {
            envelopeStep (next + i, slot ^ 1, i);
            gainStep (start + i, slot, i);
        }
        for (int j = i; j < nextN; ++j)
            envelopeStep (next + j, slot ^ 1, j);
        for (; i < n; ++i)
            gainStep (start + i, slot, i);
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
