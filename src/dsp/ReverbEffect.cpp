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

typedef float Eight __attribute__ ((vector_size (32)));
typedef int Int8 __attribute__ ((vector_size (32)));

// Samples are processed in runs of at most this many (see RunBuffers).
constexpr int runLength = 64;

// The helpers that pass eight-lane vectors are always inlined, so the calling
// convention those would need without AVX never applies.
#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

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

template <int... i>
__attribute__ ((always_inline)) inline Eight shuffle8 (const Eight& a, const Eight& b) noexcept
{
#if defined(__clang__)
    return __builtin_shufflevector (a, b, i...);
#else
    return __builtin_shuffle (a, b, Int8 { i... });
#endif
}

__attribute__ ((always_inline)) inline Eight loadEight (const float* p) noexcept
{
    Eight v;
    std::memcpy (&v, p, sizeof v);
    return v;
}

__attribute__ ((always_inline)) inline void storeEight (float* p, const Eight& v) noexcept
{
    std::memcpy (p, &v, sizeof v);
}

// Copies count samples into a ring from position start on, and out of it,
// eight at a time where they fit (short runs make a call to memcpy costly).
__attribute__ ((always_inline)) inline void copySamples (float* to, const float* from, int count) noexcept
{
    int j = 0;
    for (; j + 8 <= count; j += 8)
        storeEight (to + j, loadEight (from + j));
    for (; j < count; ++j)
        to[j] = from[j];
}

__attribute__ ((always_inline)) inline void toRing (float* data, int mask, int start, const float* from, int count) noexcept
{
    const int first = std::min (count, mask + 1 - start);
    copySamples (data + start, from, first);
    if (count > first)
        copySamples (data, from + first, count - first);
}

__attribute__ ((always_inline)) inline void fromRing (const float* data, int mask, int start, float* to, int count) noexcept
{
    const int first = std::min (count, mask + 1 - start);
    copySamples (to, data + start, first);
    if (count > first)
        copySamples (to + first, data, count - first);
}

__attribute__ ((always_inline)) inline Eight broadcast (float x) noexcept
{
    return Eight { x, x, x, x, x, x, x, x };
}

// Eight rows of eight become eight columns.
__attribute__ ((always_inline)) inline void transpose (const float* rows, Eight (&columns)[numLines]) noexcept
{
    Eight r[8], t[8], u[8];
    for (int k = 0; k < 8; ++k)
        r[k] = loadEight (rows + 8 * k);
    for (int k = 0; k < 8; k += 2)
    {
        t[k] = shuffle8<0, 8, 1, 9, 4, 12, 5, 13> (r[k], r[k + 1]);
        t[k + 1] = shuffle8<2, 10, 3, 11, 6, 14, 7, 15> (r[k], r[k + 1]);
    }
    for (int k = 0; k < 8; k += 4)
        for (int j = 0; j < 2; ++j)
        {
            u[k + 2 * j] = shuffle8<0, 1, 8, 9, 4, 5, 12, 13> (t[k + j], t[k + j + 2]);
            u[k + 2 * j + 1] = shuffle8<2, 3, 10, 11, 6, 7, 14, 15> (t[k + j], t[k + j + 2]);
        }
    for (int j = 0; j < 4; ++j)
    {
        columns[j] = shuffle8<0, 1, 2, 3, 8, 9, 10, 11> (u[j], u[j + 4]);
        columns[j + 4] = shuffle8<4, 5, 6, 7, 12, 13, 14, 15> (u[j], u[j + 4]);
    }
}

// Samples are taken in runs: the diffuser has no feedback, so a run can go
// through one stage after the other with the arithmetic laid along time, and
// the network's lines are longer than a run, so a run reads only what earlier
// runs wrote. Every sample still sees the same operations in the same order
// as when one sample is done at a time, so the bits do not change.
struct alignas (32) RunBuffers
{
    float pre[2][runLength];
    float level[runLength];
    float values[numLines][runLength]; // diffuser output, one row per line
    float delayed[numLines][runLength];
    float raw[runLength][numLines]; // network reads, one row per sample
    int positions[runLength][numLines];
    float fed[runLength][numLines];
    float out[2][runLength];
};

// Longest run that keeps both conditions above.
inline int longestRun (const Network& net) noexcept
{
    int run = runLength;
    for (int st = 0; st < numStages; ++st)
        for (int i = 0; i < numLines; ++i)
            run = std::min (run, net.stageMask[st] + 1 - net.stageLengths[st][i]);
    for (int i = 0; i < numLines; ++i)
        run = std::min (run, (int) (net.length[i] - net.depth) - 2);
    return std::max (run, 1);
}

// Whether, for every line, all positions a run can read (the modulation
// moves them by at most the depth) lie within one pass over the ring, so that
// the two samples of each interpolation sit side by side in memory.
inline bool readsStayInOnePass (const Network& net, int write, int count) noexcept
{
    for (int k = 0; k < numLines; ++k)
    {
        const int longest = (int) (net.length[k] + net.depth) + 2;
        const int shortest = (int) (net.length[k] - net.depth) - 1;
        const int from = write - longest, to = write + count - shortest;
        if ((from & ~net.writeMask) != (to & ~net.writeMask))
            return false;
    }
    return true;
}

typedef double Pairs __attribute__ ((vector_size (32)));

// The sample at each position and the one before it, as one 8-byte load per
// line; positions must not be at the start of a ring.
__attribute__ ((always_inline)) inline void readPairs (float* const* lineData, const int* newer, Eight& a, Eight& o) noexcept
{
    double pair[numLines];
    for (int k = 0; k < numLines; ++k)
        std::memcpy (&pair[k], lineData[k] + newer[k] - 1, sizeof (double));
    // Lines 0, 1, 4, 5 and 2, 3, 6, 7, so that one in-lane shuffle per
    // vector sorts the pairs into the two samples in line order.
    const Pairs first = { pair[0], pair[1], pair[4], pair[5] }, second = { pair[2], pair[3], pair[6], pair[7] };
    Eight p, q;
    std::memcpy (&p, &first, sizeof p);
    std::memcpy (&q, &second, sizeof q);
    a = shuffle8<1, 3, 9, 11, 5, 7, 13, 15> (p, q);
    o = shuffle8<0, 2, 8, 10, 4, 6, 12, 14> (p, q);
}

__attribute__ ((always_inline)) inline void runInRuns (Network& state, RunBuffers& b, int numSamples) noexcept
{
    // A local copy: the ring writes cannot alias it.
    Network net = state;
    // Each line's polarity (with the 1/sqrt 8) spread over eight samples.
    Eight signs[numStages][numLines];
    for (int st = 0; st < numStages; ++st)
        for (int i = 0; i < numLines; ++i)
            signs[st][i] = broadcast (net.polarity[st][i]);
    Eight phaseCos = loadEight (net.phaseCos), phaseSin = loadEight (net.phaseSin);
    const Eight stepCos = loadEight (net.stepCos), stepSin = loadEight (net.stepSin);
    const Eight length = loadEight (net.length), gain = loadEight (net.gain), damping = loadEight (net.damping);
    Eight dampingState = loadEight (net.dampingState);
    const Eight depth = broadcast (net.depth);
    const Eight quarter = broadcast (0.25f);
    const int lineMask = net.writeMask;
    const Int8 maskLanes = { lineMask, lineMask, lineMask, lineMask, lineMask, lineMask, lineMask, lineMask };
    float* const* lineData = net.lineData;
    const int longest = longestRun (net);

    for (int done = 0; done < numSamples;)
    {
        const int count = std::min (longest, numSamples - done);

        for (int n = 0; n < count; ++n)
        {
            float pre[2];
            preDelayStep (net, done + n, pre);
            b.pre[0][n] = pre[0];
            b.pre[1][n] = pre[1];
            b.level[n] = net.level;
        }

        // The diffuser: lines take L, R, L, R... then each stage delays,
        // mixes with the Hadamard butterflies and flips polarities.
        for (int st = 0; st < numStages; ++st)
        {
            const int w = net.stageWrite[st], mask = net.stageMask[st];
            const int groups = (count + 7) & ~7;
            const float* d[numLines];
            for (int i = 0; i < numLines; ++i)
            {
                float* data = net.stageData[st][i];
                toRing (data, mask, w, st == 0 ? b.pre[i & 1] : b.values[i], count);
                // Read in place where the run (rounded up to whole groups of
                // eight) does not cross the end of the ring.
                const int from = (w - net.stageLengths[st][i]) & mask;
                if (from + groups <= mask + 1)
                    d[i] = data + from;
                else
                {
                    fromRing (data, mask, from, b.delayed[i], count);
                    d[i] = b.delayed[i];
                }
            }
            net.stageWrite[st] = (w + count) & mask;

            const Eight* sign = signs[st];
            for (int n = 0; n < count; n += 8)
            {
                // The Hadamard butterflies: neighbours, pairs two apart, halves.
                const Eight x0 = loadEight (d[0] + n), x1 = loadEight (d[1] + n), x2 = loadEight (d[2] + n), x3 = loadEight (d[3] + n);
                const Eight x4 = loadEight (d[4] + n), x5 = loadEight (d[5] + n), x6 = loadEight (d[6] + n), x7 = loadEight (d[7] + n);
                const Eight p0 = x0 + x1, p1 = x0 - x1, p2 = x2 + x3, p3 = x2 - x3;
                const Eight p4 = x4 + x5, p5 = x4 - x5, p6 = x6 + x7, p7 = x6 - x7;
                const Eight q0 = p0 + p2, q2 = p0 - p2, q1 = p1 + p3, q3 = p1 - p3;
                const Eight q4 = p4 + p6, q6 = p4 - p6, q5 = p5 + p7, q7 = p5 - p7;
                storeEight (b.values[0] + n, (q0 + q4) * sign[0]);
                storeEight (b.values[1] + n, (q1 + q5) * sign[1]);
                storeEight (b.values[2] + n, (q2 + q6) * sign[2]);
                storeEight (b.values[3] + n, (q3 + q7) * sign[3]);
                storeEight (b.values[4] + n, (q0 - q4) * sign[4]);
                storeEight (b.values[5] + n, (q1 - q5) * sign[5]);
                storeEight (b.values[6] + n, (q2 - q6) * sign[6]);
                storeEight (b.values[7] + n, (q3 - q7) * sign[7]);
            }
        }

        // The network's reads, one sample at a time (the phasors and the
        // damping filters carry from sample to sample): first the phasors and
        // the read positions, then the reads and the damping filters, as two
        // short loops overlap better than one long one.
        const int write = net.write;
        const bool pairsAdjacent = readsStayInOnePass (net, write, count);
        for (int n = 0; n < count; ++n)
        {
            const Eight c = stepCos * phaseCos - stepSin * phaseSin;
            const Eight s = phaseCos * stepSin + stepCos * phaseSin;
            phaseCos = c;
            phaseSin = s;
            const Eight delay = length + depth * s;
            const Int8 whole = __builtin_convertvector(delay, Int8);
            storeEight (b.raw[n], delay - __builtin_convertvector(whole, Eight));
            const int at = write + n;
            const Int8 newer = (Int8 { at, at, at, at, at, at, at, at } - whole) & maskLanes;
            std::memcpy (b.positions[n], &newer, sizeof newer);

            if (--net.countdown <= 0)
            {
                float pc[numLines], ps[numLines];
                for (int k = 0; k < numLines; ++k)
                {
                    pc[k] = phaseCos[k];
                    ps[k] = phaseSin[k];
                }
                renormalise (pc, ps);
                phaseCos = loadEight (pc);
                phaseSin = loadEight (ps);
                net.countdown = renormaliseInterval;
            }
        }

        for (int n = 0; n < count; ++n)
        {
            const int* const newer = b.positions[n];
            Eight a, o;
            if (pairsAdjacent)
                readPairs (lineData, newer, a, o);
            else
                for (int k = 0; k < numLines; ++k)
                {
                    a[k] = lineData[k][newer[k]];
                    o[k] = lineData[k][(newer[k] - 1) & lineMask];
                }
            const Eight raw = a + (o - a) * loadEight (b.raw[n]);
            dampingState = raw + (dampingState - raw) * damping;
            storeEight (b.raw[n], raw);
            storeEight (b.fed[n], dampingState * gain);
        }

        // The feedback matrix and the outputs, eight samples at a time with
        // the lines turned into columns.
        for (int n = 0; n < count; n += 8)
        {
            Eight raw[numLines], y[numLines];
            transpose (b.raw[n], raw);
            transpose (b.fed[n], y);
            Eight sum = broadcast (0.0f);
            for (int i = 0; i < numLines; ++i)
                sum += y[i];
            const Eight m = quarter * sum;
            Eight wet[2] = { broadcast (0.0f), broadcast (0.0f) };
            for (int i = 0; i < numLines; ++i)
            {
                const Eight v = loadEight (b.values[i] + n);
                storeEight (b.delayed[i] + n, y[i] + v - m);
                wet[i & 1] += raw[i] + v;
            }
            const Eight level = quarter * loadEight (b.level + n);
            storeEight (b.out[0] + n, level * wet[0]);
            storeEight (b.out[1] + n, level * wet[1]);
        }
        for (int i = 0; i < numLines; ++i)
            toRing (lineData[i], lineMask, write, b.delayed[i], count);
        net.write = (write + count) & lineMask;
        copySamples (net.out[0] + done, b.out[0], count);
        copySamples (net.out[1] + done, b.out[1], count);
        done += count;
    }

    for (int k = 0; k < numLines; ++k)
    {
        net.phaseCos[k] = phaseCos[k];
        net.phaseSin[k] = phaseSin[k];
        net.dampingState[k] = dampingState[k];
    }
    state = net;
}

// Where the processor has no AVX2 each eight-lane operation is done as two
// of four lanes, with the same results.
void runNarrow (Network& state, RunBuffers& b, int numSamples) noexcept
{
    runInRuns (state, b, numSamples);
}

#if TV_REVERB_EIGHT_WIDE
// No fused multiply-add: the target leaves FMA out, so every lane rounds as
// the narrow path does.
__attribute__ ((target ("avx2"))) void runEightWide (Network& state, RunBuffers& b, int numSamples) noexcept
{
    runInRuns (state, b, numSamples);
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
    preDelayClear.stop();
    for (auto& c : stageClear)
        c.stop();
    lineClear.stop();
}

void ReverbEffect::resetInSlices() noexcept
{
    preDelayClear.start (preDelayWrite);
    for (int st = 0; st < numStages; ++st)
        stageClear[st].start (stages[st].write);
    lineClear.start (lineWrite);
    for (auto& line : lines)
        line.dampingState = 0.0f;
    lowCutState[0] = lowCutState[1] = 0.0f;
}

void ReverbEffect::clearBeforeReads (float targetPreDelay, float preDelaySmoothing, int numSamples) noexcept
{
    // The pre-delay reads two samples around a delay gliding to its target;
    // each diffuser ring reads at its fixed length; each line reads two
    // samples around its length, moved by up to the modulation depth.
    if (preDelayClear.isPending())
    {
        const double reach = dspring::glideReach (currentPreDelay, targetPreDelay, preDelaySmoothing, numSamples);
        const int minLag = (int) std::min<double> (currentPreDelay, reach) - 1;
        const int maxLag = (int) std::max<double> (currentPreDelay, reach) + 2;
        for (int ch = 0; ch < 2; ++ch)
            preDelayClear.beforeReads (ch, preDelay[ch].data.data(), preDelay[ch].mask, minLag, maxLag, numSamples);
    }
    for (int st = 0; st < numStages; ++st)
    {
        auto& stage = stages[st];
        if (stageClear[st].isPending())
            for (int i = 0; i < numLines; ++i)
                stageClear[st].beforeReads (i, stage.rings[i].data.data(), stage.rings[i].mask, stage.lengths[i],
                                            stage.lengths[i], numSamples);
    }
    if (lineClear.isPending())
    {
        for (int i = 0; i < numLines; ++i)
        {
            auto& line = lines[i];
            const int minLag = (int) (line.length - modulationDepth) - 2;
            const int maxLag = (int) (line.length + modulationDepth) + 3;
            lineClear.beforeReads (i, line.ring.data.data(), line.ring.mask, minLag, maxLag, numSamples);
        }
    }
}

void ReverbEffect::clearedAfterBlock (int numSamples) noexcept
{
    preDelayClear.afterBlock (numSamples, preDelay[0].mask + 1);
    for (int st = 0; st < numStages; ++st)
        stageClear[st].afterBlock (numSamples, stages[st].rings[0].mask + 1);
    lineClear.afterBlock (numSamples, lines[0].ring.mask + 1);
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
    const double c = 40.0 + 140.0 * dspmath::limit (settings.size, 0.0, 1.0);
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
    const double t60 = dspmath::limit (settings.decay, 0.05, 60.0) * fs;
    const double h = dspmath::limit (settings.damping, 0.0, 1.0);
    const double p = 1.0 / (1.0 - 0.9 * h) - 1.0;

    for (auto& line : lines)
    {
        const double gain = std::pow (10.0, -3.0 * line.length / t60);
        const double q = std::pow (gain, p);
        line.gain = (float) gain;
        line.dampingCoefficient = (float) ((1.0 - q) / (1.0 + q));
    }

    const double f = dspmath::limit (settings.lowCut, 5.0, 0.4 * fs);
    lowCutCoefficient = (float) dspmath::onePoleCoefficient (f, fs);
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
    float targetLevel = dspmath::returnLevel (settings.on, settings.level);
    const float targetPreDelay = (float) dspmath::limit (settings.preDelay * fs / 1000.0, 1.0, (double) preDelay[0].mask - 4.0);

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
            resetInSlices();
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
    clearBeforeReads (targetPreDelay, preDelaySmoothing, numSamples);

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

    RunBuffers buffers {};
#if TV_REVERB_EIGHT_WIDE
    if (widevectors::available())
        runEightWide (net, buffers, numSamples);
    else
#endif
        runNarrow (net, buffers, numSamples);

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
    clearedAfterBlock (numSamples);

    if (resize)
    {
        resetInSlices();
        computeLengths();
        updateCoefficients();
    }
}
