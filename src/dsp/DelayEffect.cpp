#include "dsp/DelayEffect.h"

#include "dsp/DspMath.h"
#include "dsp/RingSize.h"

#include <algorithm>
#include <cmath>

void DelayEffect::prepare (double newRate)
{
    sampleRate = dspmath::sanitiseRate (newRate);
    const int length = dspring::ringLength (std::ceil (2.0 * sampleRate) + 8.0);
    for (auto& r : rings)
        r.assign ((size_t) length, 0.0f);
    mask = length - 1;
    write = 0;
    inputCoefficient = (float) (1.0 - std::exp (-2.0 * dspmath::pi * 100.0 / sampleRate));
    prepared = true;
    setSettings (settings);
    inputState[0] = inputState[1] = toneState[0] = toneState[1] = 0.0f;
    firstBlock = true;
    active = false;
}

void DelayEffect::reset()
{
    // The rings are sized for the current rate, so this clears only what it uses.
    for (auto& r : rings)
        std::fill (r.begin(), r.end(), 0.0f);
    inputState[0] = inputState[1] = toneState[0] = toneState[1] = 0.0f;
}

void DelayEffect::setSettings (const DelaySettings& newSettings)
{
    settings = newSettings;
    const double f = dspring::limit (settings.highCut, 100.0, 0.45 * sampleRate);
    toneCoefficient = (float) (1.0 - std::exp (-2.0 * dspmath::pi * f / sampleRate));
}

void DelayEffect::process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples)
{
    if (numSamples < 1)
        return;
    std::fill (outLeft, outLeft + numSamples, 0.0f);
    std::fill (outRight, outRight + numSamples, 0.0f);
    if (! prepared)
        return;

    const float targetLevel = settings.on ? (float) std::pow (10.0, dspring::limit (settings.level, -100.0, 24.0) / 20.0) : 0.0f;
    const float targetFeedback = (float) dspring::limit (settings.feedback, 0.0, 0.95);
    const float targetPingPong = settings.pingPong ? 1.0f : 0.0f;
    const float targetDelay = (float) dspring::limit (settings.time * 0.001 * sampleRate, 1.0, (double) ringLength() - 5.0);

    if (firstBlock)
    {
        currentLevel = targetLevel;
        currentFeedback = targetFeedback;
        currentPingPong = targetPingPong;
        currentDelay = targetDelay;
        firstBlock = false;
    }

    if (currentLevel <= 0.0f && targetLevel <= 0.0f)
    {
        if (active)
        {
            reset();
            active = false;
        }
        currentDelay = targetDelay;
        return;
    }

    active = true;
    const float w = 1.0f / (float) numSamples;
    const float levelStep = (targetLevel - currentLevel) * w;
    const float feedbackStep = (targetFeedback - currentFeedback) * w;
    const float pingPongStep = (targetPingPong - currentPingPong) * w;
    const float glide = (float) (1.0 - std::exp (-1.0 / (0.08 * sampleRate)));
    float* left = rings[0].data();
    float* right = rings[1].data();

    for (int n = 0; n < numSamples; ++n)
    {
        currentLevel += levelStep;
        currentFeedback += feedbackStep;
        currentPingPong += pingPongStep;
        currentDelay += (targetDelay - currentDelay) * glide;

        inputState[0] += (inLeft[n] - inputState[0]) * inputCoefficient;
        inputState[1] += (inRight[n] - inputState[1]) * inputCoefficient;
        const float hL = inLeft[n] - inputState[0];
        const float hR = inRight[n] - inputState[1];

        const int whole = (int) currentDelay;
        const float frac = currentDelay - (float) whole;
        const int i0 = (write - whole) & mask;
        const int i1 = (write - whole - 1) & mask;
        const float readL = left[i0] + (left[i1] - left[i0]) * frac;
        const float readR = right[i0] + (right[i1] - right[i0]) * frac;
        toneState[0] += (readL - toneState[0]) * toneCoefficient;
        toneState[1] += (readR - toneState[1]) * toneCoefficient;
        const float dL = toneState[0];
        const float dR = toneState[1];

        const float b = currentFeedback;
        const float p = currentPingPong;
        const float a = hL + dL * b;
        left[write] = ((hL + hR) * 0.5f + dR * b - a) * p + a;
        const float e = hR + dR * b;
        right[write] = (dL - e) * p + e;
        write = (write + 1) & mask;

        outLeft[n] = dL * currentLevel;
        outRight[n] = dR * currentLevel;
    }

    currentLevel = targetLevel;
    currentFeedback = targetFeedback;
    currentPingPong = targetPingPong;
}
