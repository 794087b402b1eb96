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

float readInterpolated (const float* data, int mask, int write, float delay) noexcept
{
    const int n = (int) delay;
    const float frac = delay - (float) n;
    const float a = data[(write - n) & mask];
    const float b = data[(write - n - 1) & mask];
    return a + (b - a) * frac;
}

// Four lanes, computed one lane at a time where there is no vector unit.
typedef float Four __attribute__ ((vector_size (16)));
typedef int Int4 __attribute__ ((vector_size (16)));

template <typename Get>
Four load4 (Get get) noexcept
{
    return Four { get (0), get (1), get (2), get (3) };
}

// Lanes 0-3 pick from a, 4-7 from b.
template <int i0, int i1, int i2, int i3>
Four shuffle4 (Four a, Four b) noexcept
{
#if defined(__clang__)
    return __builtin_shufflevector (a, b, i0, i1, i2, i3);
#else
    return __builtin_shuffle (a, b, Int4 { i0, i1, i2, i3 });
#endif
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

    // The per-sample loop works on local copies, the eight lines as two
    // vectors of four, and writes the state back at the end. Every lane does
    // the same operations in the same order as one line at a time would.
    float* preData[2] = { preDelay[0].data.data(), preDelay[1].data.data() };
    const int preMask = preDelay[0].mask;
    int preWrite = preDelayWrite;
    float lowCut[2] = { lowCutState[0], lowCutState[1] };
    float level = currentLevel, preDelayNow = currentPreDelay;

    float* stageData[numStages][numLines];
    int stageLengths[numStages][numLines];
    int stageMask[numStages], stageWrite[numStages];
    Four polarity[numStages][2];
    for (int st = 0; st < numStages; ++st)
    {
        auto& stage = stages[st];
        for (int i = 0; i < numLines; ++i)
        {
            stageData[st][i] = stage.rings[i].data.data();
            stageLengths[st][i] = stage.lengths[i];
        }
        stageMask[st] = stage.rings[0].mask;
        stageWrite[st] = stage.write;
        for (int h = 0; h < 2; ++h)
            polarity[st][h] = load4 ([&] (int i) { return 0.35355338f * stage.polarity[4 * h + i]; });
    }

    float* lineData[numLines];
    int lineMask[numLines];
    for (int i = 0; i < numLines; ++i)
    {
        lineData[i] = lines[i].ring.data.data();
        lineMask[i] = lines[i].ring.mask;
    }
    const int writeMask = lines[0].ring.mask;
    int write = lineWrite;
    Four phaseCos[2], phaseSin[2], stepCos[2], stepSin[2], length[2], gain[2], damping[2], dampingState[2];
    for (int h = 0; h < 2; ++h)
    {
        const Line* l = lines + 4 * h;
        phaseCos[h] = load4 ([l] (int i) { return l[i].phaseCos; });
        phaseSin[h] = load4 ([l] (int i) { return l[i].phaseSin; });
        stepCos[h] = load4 ([l] (int i) { return l[i].stepCos; });
        stepSin[h] = load4 ([l] (int i) { return l[i].stepSin; });
        length[h] = load4 ([l] (int i) { return l[i].length; });
        gain[h] = load4 ([l] (int i) { return l[i].gain; });
        damping[h] = load4 ([l] (int i) { return l[i].dampingCoefficient; });
        dampingState[h] = load4 ([l] (int i) { return l[i].dampingState; });
    }
    const Four depth = { modulationDepth, modulationDepth, modulationDepth, modulationDepth };
    int countdown = renormaliseCountdown;

    for (int n = 0; n < numSamples; ++n)
    {
        level += levelStep;
        preDelayNow += (targetPreDelay - preDelayNow) * preDelaySmoothing;

        float pre[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            const float x = (ch == 0 ? inLeft : inRight)[n];
            lowCut[ch] += (x - lowCut[ch]) * lowCutCoefficient;
            pre[ch] = readInterpolated (preData[ch], preMask, preWrite, preDelayNow);
            preData[ch][preWrite] = x - lowCut[ch];
        }
        preWrite = (preWrite + 1) & preMask;

        Four v[2] = { { pre[0], pre[1], pre[0], pre[1] }, { pre[0], pre[1], pre[0], pre[1] } };
        for (int st = 0; st < numStages; ++st)
        {
            float* const* data = stageData[st];
            const int* lengths = stageLengths[st];
            const int w = stageWrite[st], mask = stageMask[st];
            Four delayed[2];
            for (int h = 0; h < 2; ++h)
            {
                float* const* d = data + 4 * h;
                const int* len = lengths + 4 * h;
                delayed[h] = Four { d[0][(w - len[0]) & mask], d[1][(w - len[1]) & mask], d[2][(w - len[2]) & mask],
                                    d[3][(w - len[3]) & mask] };
                for (int i = 0; i < 4; ++i)
                    d[i][w] = v[h][i];
            }
            stageWrite[st] = (w + 1) & mask;

            // The Hadamard butterflies: neighbours, then pairs two apart,
            // then the two halves.
            for (int h = 0; h < 2; ++h)
            {
                const Four x = delayed[h];
                const Four even = shuffle4<0, 0, 2, 2> (x, x), odd = shuffle4<1, 1, 3, 3> (x, x);
                const Four pairs = shuffle4<0, 5, 2, 7> (even + odd, even - odd);
                const Four low = shuffle4<0, 1, 0, 1> (pairs, pairs), high = shuffle4<2, 3, 2, 3> (pairs, pairs);
                delayed[h] = shuffle4<0, 1, 6, 7> (low + high, low - high);
            }
            v[0] = (delayed[0] + delayed[1]) * polarity[st][0];
            v[1] = (delayed[0] - delayed[1]) * polarity[st][1];
        }

        Four raw[2], y[2];
        for (int h = 0; h < 2; ++h)
        {
            const Four c = stepCos[h] * phaseCos[h] - stepSin[h] * phaseSin[h];
            const Four s = phaseCos[h] * stepSin[h] + stepCos[h] * phaseSin[h];
            phaseCos[h] = c;
            phaseSin[h] = s;
            const Four delay = length[h] + depth * s;
            const Int4 whole = __builtin_convertvector (delay, Int4);
            const Four frac = delay - __builtin_convertvector (whole, Four);
            Four a, b;
            for (int i = 0; i < 4; ++i)
            {
                const int k = 4 * h + i;
                a[i] = lineData[k][(write - whole[i]) & lineMask[k]];
                b[i] = lineData[k][(write - whole[i] - 1) & lineMask[k]];
            }
            raw[h] = a + (b - a) * frac;
            dampingState[h] = raw[h] + (dampingState[h] - raw[h]) * damping[h];
            y[h] = dampingState[h] * gain[h];
        }
        float sum = 0.0f;
        for (int h = 0; h < 2; ++h)
            for (int i = 0; i < 4; ++i)
                sum += y[h][i];
        const float m = 0.25f * sum;
        const Four mm = { m, m, m, m };
        float wet[2] = { 0.0f, 0.0f };
        for (int h = 0; h < 2; ++h)
        {
            const Four fed = y[h] + v[h] - mm;
            const Four heard = raw[h] + v[h];
            for (int i = 0; i < 4; ++i)
            {
                lineData[4 * h + i][write] = fed[i];
                wet[i & 1] += heard[i];
            }
        }
        write = (write + 1) & writeMask;

        // The phasors are put back on the unit circle at fixed sample counts,
        // not at block ends, so the output never depends on the block sizes.
        if (--countdown <= 0)
        {
            for (int h = 0; h < 2; ++h)
                for (int i = 0; i < 4; ++i)
                {
                    const float pc = phaseCos[h][i], ps = phaseSin[h][i];
                    const float magnitude = std::sqrt (pc * pc + ps * ps);
                    if (magnitude > 0.0f)
                    {
                        phaseCos[h][i] = pc / magnitude;
                        phaseSin[h][i] = ps / magnitude;
                    }
                }
            countdown = renormaliseInterval;
        }

        outLeft[n] = 0.25f * level * wet[0];
        outRight[n] = 0.25f * level * wet[1];
    }

    preDelayWrite = preWrite;
    lowCutState[0] = lowCut[0];
    lowCutState[1] = lowCut[1];
    currentPreDelay = preDelayNow;
    for (int st = 0; st < numStages; ++st)
        stages[st].write = stageWrite[st];
    lineWrite = write;
    for (int h = 0; h < 2; ++h)
        for (int i = 0; i < 4; ++i)
        {
            auto& line = lines[4 * h + i];
            line.phaseCos = phaseCos[h][i];
            line.phaseSin = phaseSin[h][i];
            line.dampingState = dampingState[h][i];
        }
    renormaliseCountdown = countdown;

    currentLevel = targetLevel;

    if (resize)
    {
        reset();
        computeLengths();
        updateCoefficients();
    }
}
