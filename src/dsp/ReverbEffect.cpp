#include "dsp/ReverbEffect.h"

#include "dsp/DspMath.h"
#include "dsp/RingSize.h"

#include <algorithm>
#include <cmath>

namespace
{
void sizeRing (ReverbEffect::Ring& ring, double minimum)
{
    const int length = dspring::ringLength (minimum);
    ring.data.assign ((size_t) length, 0.0f);
    ring.mask = length - 1;
}

// Only the part the current rate uses is cleared: a ring keeps its capacity
// after a prepare at a lower rate, but its size follows the rate.
void clearRing (ReverbEffect::Ring& ring) noexcept
{
    std::fill (ring.data.begin(), ring.data.end(), 0.0f);
}

struct Lcg
{
    std::uint32_t x = 1592651789u;
    double next() noexcept
    {
        x = 1664525u * x + 1013904223u;
        return (double) (x >> 8) / 16777216.0;
    }
};

float readInterpolated (const ReverbEffect::Ring& ring, int write, float delay) noexcept
{
    const int n = (int) delay;
    const float frac = delay - (float) n;
    const float a = ring.data[(size_t) ((write - n) & ring.mask)];
    const float b = ring.data[(size_t) ((write - n - 1) & ring.mask)];
    return a + (b - a) * frac;
}
} // namespace

void ReverbEffect::prepare (double newRate)
{
    sampleRate = dspmath::sanitiseRate (newRate);
    const double fs = sampleRate;

    for (auto& r : preDelay)
        sizeRing (r, std::ceil (0.2 * fs) + 12.0);
    preDelayWrite = 0;

    for (int st = 0; st < numStages; ++st)
    {
        const double spanMs = 90.0 / (double) (1 << st);
        for (auto& r : stages[st].rings)
            sizeRing (r, std::ceil (spanMs * fs / 1000.0) + 12.0);
        stages[st].write = 0;
    }

    for (int i = 0; i < numLines; ++i)
    {
        auto& line = lines[i];
        sizeRing (line.ring, std::ceil (0.36024 * fs) + 16.0);
        const double phase = 2.0 * dspmath::pi * i / numLines;
        const double rate = 0.2 + 0.1 * ((5 * i) % 8);
        const double step = 2.0 * dspmath::pi * rate / fs;
        line.phaseCos = (float) std::cos (phase);
        line.phaseSin = (float) std::sin (phase);
        line.stepCos = (float) std::cos (step);
        line.stepSin = (float) std::sin (step);
    }
    lineWrite = 0;
    renormaliseCountdown = renormaliseInterval;

    modulationDepth = (float) (0.12 * fs / 1000.0);
    prepared = true;
    firstBlock = true;
    lengthsSize = -1.0f;
    computeLengths();
    updateCoefficients();
    reset();
}

void ReverbEffect::renormalisePhasors() noexcept
{
    for (auto& line : lines)
    {
        const float magnitude = std::sqrt (line.phaseCos * line.phaseCos + line.phaseSin * line.phaseSin);
        if (magnitude > 0.0f)
        {
            line.phaseCos /= magnitude;
            line.phaseSin /= magnitude;
        }
    }
}

void ReverbEffect::reset()
{
    for (auto& r : preDelay)
        clearRing (r);
    for (auto& st : stages)
        for (auto& r : st.rings)
            clearRing (r);
    for (auto& line : lines)
    {
        clearRing (line.ring);
        line.dampingState = 0.0f;
    }
    lowCutState[0] = lowCutState[1] = 0.0f;
}

void ReverbEffect::setSettings (const ReverbSettings& newSettings)
{
    settings = newSettings;
    if (prepared)
        updateCoefficients();
}

bool ReverbEffect::sizeChanged() const noexcept
{
    if (std::isnan (settings.size))
        return ! std::isnan (lengthsSize);
    return settings.size != lengthsSize;
}

void ReverbEffect::computeLengths()
{
    if (! prepared)
        return;

    const double fs = sampleRate;
    const double c = 40.0 + 140.0 * dspring::limit (settings.size, 0.0, 1.0);
    Lcg rng;

    for (int st = 0; st < numStages; ++st)
    {
        auto& stage = stages[st];
        const double s = c / (double) (2 << st) * fs / 1000.0;
        for (int j = 0; j < numLines; ++j)
        {
            int length = (int) (s * (j + rng.next()) / 8.0);
            length = std::min (length, stage.rings[j].mask - 4);
            if (length < 2)
                length = 1;
            stage.lengths[j] = length;
            stage.polarity[j] = rng.next() < 0.5 ? -1.0f : 1.0f;
        }
    }

    for (int i = 0; i < numLines; ++i)
    {
        auto& line = lines[i];
        double length = std::pow (2.0, (i + 0.37 * rng.next()) / 8.0) * c * fs / 1000.0;
        length = std::max (length, (double) modulationDepth + 4.0);
        length = std::min (length, (double) line.ring.mask - modulationDepth - 6.0);
        line.length = (float) length;
    }

    lengthsSize = settings.size;
}

void ReverbEffect::updateCoefficients()
{
    const double fs = sampleRate;
    const double t60 = dspring::limit (settings.decay, 0.05, 60.0) * fs;
    const double h = dspring::limit (settings.damping, 0.0, 1.0);
    const double p = 1.0 / (1.0 - 0.9 * h) - 1.0;

    for (auto& line : lines)
    {
        const double gain = std::pow (10.0, -3.0 * line.length / t60);
        const double q = std::pow (gain, p);
        line.gain = (float) gain;
        line.dampingCoefficient = (float) ((1.0 - q) / (1.0 + q));
    }

    const double f = dspring::limit (settings.lowCut, 5.0, 0.4 * fs);
    lowCutCoefficient = (float) (1.0 - std::exp (-2.0 * dspmath::pi * f / fs));
}

void ReverbEffect::process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples)
{
    if (numSamples < 1)
        return;
    std::fill (outLeft, outLeft + numSamples, 0.0f);
    std::fill (outRight, outRight + numSamples, 0.0f);
    if (! prepared)
        return;

    const double fs = sampleRate;
    float targetLevel = settings.on ? (float) std::pow (10.0, dspring::limit (settings.level, -100.0, 24.0) / 20.0) : 0.0f;
    const float targetPreDelay = (float) dspring::limit (settings.preDelay * fs / 1000.0, 1.0, (double) preDelay[0].mask - 4.0);

    if (firstBlock)
    {
        if (sizeChanged())
        {
            computeLengths();
            updateCoefficients();
        }
        currentLevel = targetLevel;
        currentPreDelay = targetPreDelay;
        firstBlock = false;
    }

    if (currentLevel <= 0.0f && targetLevel <= 0.0f)
    {
        if (active)
        {
            reset();
            active = false;
        }
        return;
    }

    active = true;
    const bool resize = sizeChanged();
    if (resize)
        targetLevel = 0.0f;

    const float levelStep = (targetLevel - currentLevel) / (float) numSamples;
    const float preDelaySmoothing = (float) (1.0 - std::exp (-1.0 / (0.05 * fs)));
    const float* in[2] = { inLeft, inRight };

    for (int n = 0; n < numSamples; ++n)
    {
        currentLevel += levelStep;
        currentPreDelay += (targetPreDelay - currentPreDelay) * preDelaySmoothing;

        float pre[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            const float x = in[ch][n];
            lowCutState[ch] += (x - lowCutState[ch]) * lowCutCoefficient;
            auto& ring = preDelay[ch];
            pre[ch] = readInterpolated (ring, preDelayWrite, currentPreDelay);
            ring.data[(size_t) preDelayWrite] = x - lowCutState[ch];
        }
        preDelayWrite = (preDelayWrite + 1) & preDelay[0].mask;

        float v[numLines];
        for (int i = 0; i < numLines; ++i)
            v[i] = pre[i & 1];

        for (auto& stage : stages)
        {
            const int mask = stage.rings[0].mask;
            for (int i = 0; i < numLines; ++i)
            {
                auto& data = stage.rings[i].data;
                const float delayed = data[(size_t) ((stage.write - stage.lengths[i]) & mask)];
                data[(size_t) stage.write] = v[i];
                v[i] = delayed;
            }
            stage.write = (stage.write + 1) & mask;

            for (int half = 1; half < numLines; half <<= 1)
                for (int i = 0; i < numLines; i += 2 * half)
                    for (int j = i; j < i + half; ++j)
                    {
                        const float a = v[j], b = v[j + half];
                        v[j] = a + b;
                        v[j + half] = a - b;
                    }
            for (int i = 0; i < numLines; ++i)
                v[i] *= 0.35355338f * stage.polarity[i];
        }

        float raw[numLines], y[numLines];
        float sum = 0.0f;
        for (int i = 0; i < numLines; ++i)
        {
            auto& line = lines[i];
            const float c = line.stepCos * line.phaseCos - line.stepSin * line.phaseSin;
            const float s = line.phaseCos * line.stepSin + line.stepCos * line.phaseSin;
            line.phaseCos = c;
            line.phaseSin = s;
            raw[i] = readInterpolated (line.ring, lineWrite, line.length + modulationDepth * s);
            line.dampingState = raw[i] + (line.dampingState - raw[i]) * line.dampingCoefficient;
            y[i] = line.dampingState * line.gain;
            sum += y[i];
        }
        const float m = 0.25f * sum;
        float wet[2] = { 0.0f, 0.0f };
        for (int i = 0; i < numLines; ++i)
        {
            lines[i].ring.data[(size_t) lineWrite] = y[i] + v[i] - m;
            wet[i & 1] += raw[i] + v[i];
        }
        lineWrite = (lineWrite + 1) & lines[0].ring.mask;

        // The phasors are put back on the unit circle at fixed sample counts,
        // not at block ends, so the output never depends on the block sizes.
        if (--renormaliseCountdown <= 0)
        {
            renormalisePhasors();
            renormaliseCountdown = renormaliseInterval;
        }

        outLeft[n] = 0.25f * currentLevel * wet[0];
        outRight[n] = 0.25f * currentLevel * wet[1];
    }

    currentLevel = targetLevel;

    if (resize)
    {
        reset();
        computeLengths();
        updateCoefficients();
    }
}
