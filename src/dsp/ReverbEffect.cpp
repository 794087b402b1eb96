#include "dsp/ReverbEffect.h"

#include "dsp/DspMath.h"
#include "dsp/RingSize.h"
#include "dsp/WideVectors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TV_REVERB_EIGHT_WIDE 1
#else
#define TV_REVERB_EIGHT_WIDE 0
#endif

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

constexpr int numLines = ReverbEffect::numLines;
constexpr int numStages = ReverbEffect::numStages;
constexpr int renormaliseInterval = ReverbEffect::renormaliseInterval;

// Everything the per-sample loop reads and changes, one entry per line.
struct Network
{
    const float* in[2];
    float* out[2];
    float levelStep, targetPreDelay, preDelaySmoothing, lowCutCoefficient;
    float* preData[2];
    int preMask, preWrite;
    float lowCut[2];
    float level, preDelayNow;
    float* stageData[numStages][numLines];
    int stageLengths[numStages][numLines];
    int stageMask[numStages], stageWrite[numStages];
    float polarity[numStages][numLines];
    float* lineData[numLines];
    int lineMask[numLines];
    int writeMask, write;
    float phaseCos[numLines], phaseSin[numLines], stepCos[numLines], stepSin[numLines];
    float length[numLines], gain[numLines], damping[numLines], dampingState[numLines];
    float depth;
    int countdown;
};

// Low-cut and pre-delay of one sample; gives the two channels delayed.
inline void preDelayStep (Network& net, int n, float (&pre)[2]) noexcept
{
    net.level += net.levelStep;
    net.preDelayNow += (net.targetPreDelay - net.preDelayNow) * net.preDelaySmoothing;
    for (int ch = 0; ch < 2; ++ch)
    {
        const float x = net.in[ch][n];
        net.lowCut[ch] += (x - net.lowCut[ch]) * net.lowCutCoefficient;
        pre[ch] = readInterpolated (net.preData[ch], net.preMask, net.preWrite, net.preDelayNow);
        net.preData[ch][net.preWrite] = x - net.lowCut[ch];
    }
    net.preWrite = (net.preWrite + 1) & net.preMask;
}

// The phasors are put back on the unit circle at fixed sample counts, not at
// block ends, so the output never depends on the block sizes.
inline void renormalise (float* phaseCos, float* phaseSin) noexcept
{
    for (int i = 0; i < numLines; ++i)
    {
        const float pc = phaseCos[i], ps = phaseSin[i];
        const float magnitude = std::sqrt (pc * pc + ps * ps);
        if (magnitude > 0.0f)
        {
            phaseCos[i] = pc / magnitude;
            phaseSin[i] = ps / magnitude;
        }
    }
}

// The eight lines as two vectors of four. Every lane does the same
// operations in the same order as one line at a time would.
void runFourWide (Network& state, int numSamples) noexcept
{
    // A local copy: the ring writes cannot alias it.
    Network net = state;
    Four polarity[numStages][2];
    for (int st = 0; st < numStages; ++st)
        for (int h = 0; h < 2; ++h)
            polarity[st][h] = load4 ([&] (int i) { return net.polarity[st][4 * h + i]; });
    Four phaseCos[2], phaseSin[2], stepCos[2], stepSin[2], length[2], gain[2], damping[2], dampingState[2];
    for (int h = 0; h < 2; ++h)
    {
        const int o = 4 * h;
        phaseCos[h] = load4 ([&] (int i) { return net.phaseCos[o + i]; });
        phaseSin[h] = load4 ([&] (int i) { return net.phaseSin[o + i]; });
        stepCos[h] = load4 ([&] (int i) { return net.stepCos[o + i]; });
        stepSin[h] = load4 ([&] (int i) { return net.stepSin[o + i]; });
        length[h] = load4 ([&] (int i) { return net.length[o + i]; });
        gain[h] = load4 ([&] (int i) { return net.gain[o + i]; });
        damping[h] = load4 ([&] (int i) { return net.damping[o + i]; });
        dampingState[h] = load4 ([&] (int i) { return net.dampingState[o + i]; });
    }
    const Four depth = { net.depth, net.depth, net.depth, net.depth };
    float* const* lineData = net.lineData;
    const int* lineMask = net.lineMask;
    int write = net.write;

    for (int n = 0; n < numSamples; ++n)
    {
        float pre[2];
        preDelayStep (net, n, pre);

        Four v[2] = { { pre[0], pre[1], pre[0], pre[1] }, { pre[0], pre[1], pre[0], pre[1] } };
        for (int st = 0; st < numStages; ++st)
        {
            float* const* data = net.stageData[st];
            const int* lengths = net.stageLengths[st];
            const int w = net.stageWrite[st], mask = net.stageMask[st];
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
            net.stageWrite[st] = (w + 1) & mask;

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
        write = (write + 1) & net.writeMask;

        if (--net.countdown <= 0)
        {
            float pc[numLines], ps[numLines];
            for (int i = 0; i < numLines; ++i)
            {
                pc[i] = phaseCos[i >> 2][i & 3];
                ps[i] = phaseSin[i >> 2][i & 3];
            }
            renormalise (pc, ps);
            for (int h = 0; h < 2; ++h)
            {
                phaseCos[h] = load4 ([&] (int i) { return pc[4 * h + i]; });
                phaseSin[h] = load4 ([&] (int i) { return ps[4 * h + i]; });
            }
            net.countdown = renormaliseInterval;
        }

        net.out[0][n] = 0.25f * net.level * wet[0];
        net.out[1][n] = 0.25f * net.level * wet[1];
    }

    net.write = write;
    for (int i = 0; i < numLines; ++i)
    {
        net.phaseCos[i] = phaseCos[i >> 2][i & 3];
        net.phaseSin[i] = phaseSin[i >> 2][i & 3];
        net.dampingState[i] = dampingState[i >> 2][i & 3];
    }
    state = net;
}

#if TV_REVERB_EIGHT_WIDE
// The same with the eight lines in one AVX register: each lane still does
// exactly what it does above (no fused multiply-add: the target leaves FMA out).
typedef float Eight __attribute__ ((vector_size (32)));
typedef int Int8 __attribute__ ((vector_size (32)));

template <int... i>
__attribute__ ((target ("avx2"), always_inline)) inline Eight shuffle8 (Eight a, Eight b) noexcept
{
#if defined(__clang__)
    return __builtin_shufflevector (a, b, i...);
#else
    return __builtin_shuffle (a, b, Int8 { i... });
#endif
}

__attribute__ ((target ("avx2"))) void runEightWide (Network& state, int numSamples) noexcept
{
    // A local copy: the ring writes cannot alias it.
    Network net = state;
    Eight polarity[numStages];
    for (int st = 0; st < numStages; ++st)
        std::memcpy (&polarity[st], net.polarity[st], sizeof (Eight));
    Eight phaseCos, phaseSin, stepCos, stepSin, length, gain, damping, dampingState;
    std::memcpy (&phaseCos, net.phaseCos, sizeof (Eight));
    std::memcpy (&phaseSin, net.phaseSin, sizeof (Eight));
    std::memcpy (&stepCos, net.stepCos, sizeof (Eight));
    std::memcpy (&stepSin, net.stepSin, sizeof (Eight));
    std::memcpy (&length, net.length, sizeof (Eight));
    std::memcpy (&gain, net.gain, sizeof (Eight));
    std::memcpy (&damping, net.damping, sizeof (Eight));
    std::memcpy (&dampingState, net.dampingState, sizeof (Eight));
    const float dp = net.depth;
    const Eight depth = { dp, dp, dp, dp, dp, dp, dp, dp };
    float* const* lineData = net.lineData;
    const int* lineMask = net.lineMask;
    int write = net.write;

    for (int n = 0; n < numSamples; ++n)
    {
        float pre[2];
        preDelayStep (net, n, pre);

        Eight v = { pre[0], pre[1], pre[0], pre[1], pre[0], pre[1], pre[0], pre[1] };
        for (int st = 0; st < numStages; ++st)
        {
            float* const* d = net.stageData[st];
            const int* len = net.stageLengths[st];
            const int w = net.stageWrite[st], mask = net.stageMask[st];
            Eight x;
            for (int i = 0; i < numLines; ++i)
                x[i] = d[i][(w - len[i]) & mask];
            for (int i = 0; i < numLines; ++i)
                d[i][w] = v[i];
            net.stageWrite[st] = (w + 1) & mask;

            const Eight even = shuffle8<0, 0, 2, 2, 4, 4, 6, 6> (x, x), odd = shuffle8<1, 1, 3, 3, 5, 5, 7, 7> (x, x);
            const Eight pairs = shuffle8<0, 9, 2, 11, 4, 13, 6, 15> (even + odd, even - odd);
            const Eight low = shuffle8<0, 1, 0, 1, 4, 5, 4, 5> (pairs, pairs), high = shuffle8<2, 3, 2, 3, 6, 7, 6, 7> (pairs, pairs);
            const Eight quads = shuffle8<0, 1, 10, 11, 4, 5, 14, 15> (low + high, low - high);
            const Eight first = shuffle8<0, 1, 2, 3, 0, 1, 2, 3> (quads, quads), second = shuffle8<4, 5, 6, 7, 4, 5, 6, 7> (quads, quads);
            v = shuffle8<0, 1, 2, 3, 12, 13, 14, 15> (first + second, first - second) * polarity[st];
        }

        const Eight c = stepCos * phaseCos - stepSin * phaseSin;
        const Eight s = phaseCos * stepSin + stepCos * phaseSin;
        phaseCos = c;
        phaseSin = s;
        const Eight delay = length + depth * s;
        const Int8 whole = __builtin_convertvector (delay, Int8);
        const Eight frac = delay - __builtin_convertvector (whole, Eight);
        Eight a, b;
        for (int k = 0; k < numLines; ++k)
        {
            a[k] = lineData[k][(write - whole[k]) & lineMask[k]];
            b[k] = lineData[k][(write - whole[k] - 1) & lineMask[k]];
        }
        const Eight raw = a + (b - a) * frac;
        dampingState = raw + (dampingState - raw) * damping;
        const Eight y = dampingState * gain;
        float sum = 0.0f;
        for (int i = 0; i < numLines; ++i)
            sum += y[i];
        const float m = 0.25f * sum;
        const Eight mm = { m, m, m, m, m, m, m, m };
        const Eight fed = y + v - mm;
        const Eight heard = raw + v;
        float wet[2] = { 0.0f, 0.0f };
        for (int i = 0; i < numLines; ++i)
        {
            lineData[i][write] = fed[i];
            wet[i & 1] += heard[i];
        }
        write = (write + 1) & net.writeMask;

        if (--net.countdown <= 0)
        {
            float pc[numLines], ps[numLines];
            std::memcpy (pc, &phaseCos, sizeof (pc));
            std::memcpy (ps, &phaseSin, sizeof (ps));
            renormalise (pc, ps);
            std::memcpy (&phaseCos, pc, sizeof (pc));
            std::memcpy (&phaseSin, ps, sizeof (ps));
            net.countdown = renormaliseInterval;
        }

        net.out[0][n] = 0.25f * net.level * wet[0];
        net.out[1][n] = 0.25f * net.level * wet[1];
    }

    net.write = write;
    std::memcpy (net.phaseCos, &phaseCos, sizeof (Eight));
    std::memcpy (net.phaseSin, &phaseSin, sizeof (Eight));
    std::memcpy (net.dampingState, &dampingState, sizeof (Eight));
    state = net;
}
#endif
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

    // The per-sample loop works on local copies and writes the state back at
    // the end.
    Network net;
    net.in[0] = inLeft;
    net.in[1] = inRight;
    net.out[0] = outLeft;
    net.out[1] = outRight;
    net.levelStep = levelStep;
    net.targetPreDelay = targetPreDelay;
    net.preDelaySmoothing = preDelaySmoothing;
    net.lowCutCoefficient = lowCutCoefficient;
    net.preData[0] = preDelay[0].data.data();
    net.preData[1] = preDelay[1].data.data();
    net.preMask = preDelay[0].mask;
    net.preWrite = preDelayWrite;
    net.lowCut[0] = lowCutState[0];
    net.lowCut[1] = lowCutState[1];
    net.level = currentLevel;
    net.preDelayNow = currentPreDelay;
    for (int st = 0; st < numStages; ++st)
    {
        auto& stage = stages[st];
        for (int i = 0; i < numLines; ++i)
        {
            net.stageData[st][i] = stage.rings[i].data.data();
            net.stageLengths[st][i] = stage.lengths[i];
            net.polarity[st][i] = 0.35355338f * stage.polarity[i];
        }
        net.stageMask[st] = stage.rings[0].mask;
        net.stageWrite[st] = stage.write;
    }
    for (int i = 0; i < numLines; ++i)
    {
        auto& l = lines[i];
        net.lineData[i] = l.ring.data.data();
        net.lineMask[i] = l.ring.mask;
        net.phaseCos[i] = l.phaseCos;
        net.phaseSin[i] = l.phaseSin;
        net.stepCos[i] = l.stepCos;
        net.stepSin[i] = l.stepSin;
        net.length[i] = l.length;
        net.gain[i] = l.gain;
        net.damping[i] = l.dampingCoefficient;
        net.dampingState[i] = l.dampingState;
    }
    net.writeMask = lines[0].ring.mask;
    net.write = lineWrite;
    net.depth = modulationDepth;
    net.countdown = renormaliseCountdown;

#if TV_REVERB_EIGHT_WIDE
    if (widevectors::available())
        runEightWide (net, numSamples);
    else
#endif
        runFourWide (net, numSamples);

    preDelayWrite = net.preWrite;
    lowCutState[0] = net.lowCut[0];
    lowCutState[1] = net.lowCut[1];
    currentPreDelay = net.preDelayNow;
    for (int st = 0; st < numStages; ++st)
        stages[st].write = net.stageWrite[st];
    lineWrite = net.write;
    for (int i = 0; i < numLines; ++i)
    {
        auto& line = lines[i];
        line.phaseCos = net.phaseCos[i];
        line.phaseSin = net.phaseSin[i];
        line.dampingState = net.dampingState[i];
    }
    renormaliseCountdown = net.countdown;

    currentLevel = targetLevel;

    if (resize)
    {
        reset();
        computeLengths();
        updateCoefficients();
    }
}
