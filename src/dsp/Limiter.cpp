#include "dsp/Limiter.h"

#include "dsp/DspMath.h"
#include "dsp/RingSize.h"

#include <algorithm>
#include <cmath>

namespace
{
int lookaheadFor (double fs) noexcept
{
    return std::max ((int) std::round (0.005 * fs), 8);
}
} // namespace

int Limiter::latencySamples (double sampleRate) noexcept
{
    return lookaheadFor (dspmath::sanitiseRate (sampleRate)) - 1;
}

void Limiter::prepare (double newRate)
{
    sampleRate = dspmath::sanitiseRate (newRate);
    lookaheadSamples = lookaheadFor (sampleRate);
    delay = lookaheadSamples - 1;

    const int length = dspring::ringLength (lookaheadSamples + 4.0);
    for (auto& r : rings)
        r.assign ((size_t) length, 0.0f);
    mask = length - 1;
    write = 0;

    queueValues.assign ((size_t) lookaheadSamples + 1, 1.0f);
    queueSamples.assign ((size_t) lookaheadSamples + 1, 0);
    window.assign ((size_t) lookaheadSamples, 1.0f);

    prepared = true;
    reset();
    setSettings (settings);
    settled = false;
}

void Limiter::reset()
{
    for (auto& r : rings)
        std::fill (r.begin(), r.end(), 0.0f);
    write = 0;
    resetWindow();
    gainReductionDb.store (0.0f);
}

void Limiter::resetWindow()
{
    queueHead = 0;
    queueSize = 0;
    counter = 0;
    std::fill (window.begin(), window.end(), 1.0f);
    windowPosition = 0;
    windowSum = (double) lookaheadSamples;
    smoothedGain = 1.0;
}

void Limiter::setSettings (const LimiterSettings& newSettings)
{
    settings = newSettings;
    const double r = dspring::limit (settings.release, 1.0, 10000.0);
    releaseCoefficient = 1.0 - std::exp (-1.0 / (r * 0.001 * sampleRate));
}

void Limiter::process (float* left, float* right, int numSamples)
{
    gainReductionDb.store (0.0f);
    if (! prepared || numSamples < 1)
        return;

    const float targetMix = settings.on ? 1.0f : 0.0f;
    const float targetInputGain = (float) std::pow (10.0, dspring::limit (settings.gain, -24.0, 48.0) / 20.0);
    const float targetCeiling = (float) std::pow (10.0, dspring::limit (settings.ceiling, -60.0, 0.0) / 20.0);

    if (! settled)
    {
        currentMix = targetMix;
        currentInputGain = targetInputGain;
        currentCeiling = targetCeiling;
        settled = true;
    }

    float* ringL = rings[0].data();
    float* ringR = rings[1].data();

    if (currentMix <= 0.0f && targetMix <= 0.0f)
    {
        // Keep the look-ahead filled so that switching on has history to read.
        for (int n = 0; n < numSamples; ++n)
        {
            ringL[write] = left[n];
            ringR[write] = right[n];
            write = (write + 1) & mask;
        }
        currentInputGain = targetInputGain;
        currentCeiling = targetCeiling;
        return;
    }

    if (currentMix <= 0.0f)
        resetWindow();

    const float w = 1.0f / (float) numSamples;
    const float mixStep = (targetMix - currentMix) * w;
    const float gainStep = (targetInputGain - currentInputGain) * w;
    const float ceilingStep = (targetCeiling - currentCeiling) * w;
    const int L = lookaheadSamples;
    const int capacity = L + 1;
    float smallestGain = 1.0f;

    // Working copies in locals: the output stores may alias the float members.
    float mix = currentMix, inputGain = currentInputGain, ceiling = currentCeiling;
    int writeIndex = write;
    const int ringMask = mask, ringDelay = delay;
    double smoothed = smoothedGain;
    const double release = releaseCoefficient;
    float* const qValues = queueValues.data();
    std::int64_t* const qSamples = queueSamples.data();
    int head = queueHead, size = queueSize;
    std::int64_t sampleCount = counter;
    float* const win = window.data();
    int winPos = windowPosition;
    double winSum = windowSum;
    auto wrap = [capacity] (int i) { return i >= capacity ? i - capacity : i; };

    for (int n = 0; n < numSamples; ++n)
    {
        mix += mixStep;
        inputGain += gainStep;
        ceiling += ceilingStep;

        const float inL = left[n];
        const float inR = right[n];
        const float gL = inL * inputGain;
        const float gR = inR * inputGain;
        ringL[writeIndex] = gL;
        ringR[writeIndex] = gR;
        const int readIndex = (writeIndex - ringDelay) & ringMask;
        const float dL = ringL[readIndex];
        const float dR = ringR[readIndex];
        writeIndex = (writeIndex + 1) & ringMask;

        const float p = std::max (std::abs (gL), std::abs (gR));
        const double needed = p > ceiling ? (double) ceiling / (double) p : 1.0;

        smoothed += (1.0 - smoothed) * release;
        smoothed = std::min (smoothed, needed);

        // Running minimum over the look-ahead: a queue of rising values.
        const float value = (float) smoothed;
        while (size > 0 && qValues[wrap (head + size - 1)] >= value)
            --size;
        const int tail = wrap (head + size);
        qValues[tail] = value;
        qSamples[tail] = sampleCount;
        ++size;
        while (size > 0 && qSamples[head] <= sampleCount - L)
        {
            head = wrap (head + 1);
            --size;
        }
        const float m = qValues[head];
        ++sampleCount;

        winSum += (double) m - (double) win[winPos];
        win[winPos] = m;
        if (++winPos == L)
            winPos = 0;
        const float gain = (float) std::min (winSum / L, 1.0);

        float outL = std::clamp (dL * gain, -ceiling, ceiling);
        float outR = std::clamp (dR * gain, -ceiling, ceiling);
        if (mix < 1.0f)
        {
            outL = inL + (outL - inL) * mix;
            outR = inR + (outR - inR) * mix;
        }
        left[n] = outL;
        right[n] = outR;
        smallestGain = std::min (smallestGain, gain);
    }

    write = writeIndex;
    smoothedGain = smoothed;
    queueHead = head;
    queueSize = size;
    counter = sampleCount;
    windowPosition = winPos;

    double sum = 0.0;
    for (float v : window)
        sum += v;
    windowSum = sum;
    currentMix = targetMix;
    currentInputGain = targetInputGain;
    currentCeiling = targetCeiling;

    if (smallestGain < 1.0f)
        gainReductionDb.store ((float) (-20.0 * std::log10 (std::max ((double) smallestGain, 1e-6))));
}
