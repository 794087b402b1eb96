#include "dsp/Saturator.h"

#include "dsp/DspMath.h"
#include "dsp/VectorMath.h"
#include "dsp/WideVectors.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TV_SATURATOR_FOUR_WIDE 1
#include <immintrin.h>
#else
#define TV_SATURATOR_FOUR_WIDE 0
#endif

// The kernels below are templates over the vector width and only ever run
// inlined into one function of this file, so the ABI note for 32-byte
// vectors outside an AVX function does not apply.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#define TV_INLINE __attribute__ ((always_inline)) inline

namespace
{
typedef double Pair __attribute__ ((vector_size (16)));
typedef double Quad __attribute__ ((vector_size (32)));

// Elliptic low-pass at the fourfold rate, flat to just under the input
// Nyquist frequency and 80 dB down from 0.14 of the fourfold rate. Used both
// to interpolate and to decimate; five sections in transposed direct form II.
struct Section
{
    double b0, b1, b2, a1, a2;
};

constexpr Section lowPass[Saturator::sections] = {
    { 0.0006232504745756924, 0.0008321190012985628, 0.0006232504745756925, -1.4103347221258433, 0.5138911831507789 },
    { 1.0, -0.405573199075618, 1.0, -1.4155730233611907, 0.6271874278791622 },
    { 1.0, -1.0285747438912436, 1.0, -1.4248471390069604, 0.7703533650913067 },
    { 1.0, -1.2415119136977146, 1.0, -1.4394864354518053, 0.8842688658911293 },
    { 1.0, -1.3131382879096734, 1.0, -1.4659685772846942, 0.9651762031385891 },
};

// A filter's ten states in one row, the last section first: state t is the
// value t % 2 of section 4 - t / 2.
constexpr int numStates = 2 * Saturator::sections;

constexpr int sectionOf (int t) { return Saturator::sections - 1 - t / 2; }

// Each input sample moves both filters by four steps of the fourfold rate:
// the interpolator sees 4x and three zeros, and the decimator's only output
// that counts is its fourth. Both are linear in the old states and the
// inputs, so each is one matrix per input sample. Run as matrices, the terms
// are independent instead of twenty sections in a row, and the vector units
// take them side by side; the rounding differs from the sections' but the
// matrices' own poles lie well inside the unit circle (the fourth power of
// the sections').
struct FourSteps
{
    // Interpolator: rows 0-3 the four outputs, rows 4 + t the new states;
    // column t multiplies old state t, column numStates the input sample.
    double up[numStates + 1][16];
    // Decimator: rows t the new states, row numStates the kept output;
    // column t multiplies old state t, columns numStates + k the inputs.
    double down[numStates + 4][12];
};

// One step of the sections exactly as they are written, in long double, to
// find the matrices: column by column, the response to one state or input.
struct ExactCascade
{
    long double s[Saturator::sections][2] {};

    constexpr long double run (long double x)
    {
        for (int i = 0; i < Saturator::sections; ++i)
        {
            const auto& c = lowPass[i];
            const long double out = c.b0 * x + s[i][0];
            s[i][0] = c.b1 * x - c.a1 * out + s[i][1];
            s[i][1] = c.b2 * x - c.a2 * out;
            x = out;
        }
        return x;
    }

    constexpr long double& at (int t) { return s[sectionOf (t)][t % 2]; }
};

constexpr FourSteps makeFourSteps()
{
    FourSteps m {};
    for (int c = 0; c <= numStates; ++c)
    {
        ExactCascade f;
        long double x = 0.0L;
        if (c < numStates)
            f.at (c) = 1.0L;
        else
            x = 4.0L;
        for (int k = 0; k < 4; ++k)
            m.up[c][k] = (double) f.run (k == 0 ? x : 0.0L);
        for (int t = 0; t < numStates; ++t)
            m.up[c][4 + t] = (double) f.at (t);
    }
    for (int c = 0; c < numStates + 4; ++c)
    {
        ExactCascade f;
        if (c < numStates)
            f.at (c) = 1.0L;
        long double y = 0.0L;
        for (int k = 0; k < 4; ++k)
            y = f.run (c == numStates + k ? 1.0L : 0.0L);
        for (int t = 0; t < numStates; ++t)
            m.down[c][t] = (double) f.at (t);
        m.down[c][numStates] = (double) y;
    }
    return m;
}

alignas (32) constexpr FourSteps fourSteps = makeFourSteps();

// A section never feeds the ones before it, so many W-row pieces of a column
// are zero and are left out.
constexpr bool upPieceUsed (int c, int piece, int w)
{
    for (int i = piece * w; i < piece * w + w; ++i)
        if (fourSteps.up[c][i] != 0.0)
            return true;
    return false;
}

constexpr bool downPieceUsed (int c, int piece, int w)
{
    for (int i = piece * w; i < piece * w + w; ++i)
        if (fourSteps.down[c][i] != 0.0)
            return true;
    return false;
}

constexpr int chunk = 64; // input samples per pass through the three stages

// The gliding values of one input sample each, for a chunk.
struct ChunkValues
{
    double drive[chunk], bias[chunk], tanhBias[chunk], norm[chunk], mix[chunk], output[chunk], share[chunk];
};

// What a block does to every channel: each starts from the same values.
struct Block
{
    Saturator::Targets start, step;
    double on, onStep;
    bool shapeGlides;
    double fixedTanhBias, fixedNorm, r;
};

// One channel's filter and DC-blocker states.
struct Channel
{
    double up[numStates], down[numStates];
    double dcInput, dcOutput;

    void load (const Saturator::State& st, int ch) noexcept
    {
        for (int t = 0; t < numStates; ++t)
        {
            up[t] = st.up[sectionOf (t)][t % 2][ch];
            down[t] = st.down[sectionOf (t)][t % 2][ch];
        }
        dcInput = st.dcInput[ch];
        dcOutput = st.dcOutput[ch];
    }

    void save (Saturator::State& st, int ch) const noexcept
    {
        for (int t = 0; t < numStates; ++t)
        {
            st.up[sectionOf (t)][t % 2][ch] = up[t];
            st.down[sectionOf (t)][t % 2][ch] = down[t];
        }
        st.dcInput[ch] = dcInput;
        st.dcOutput[ch] = dcOutput;
    }

    bool operator== (const Channel& o) const noexcept
    {
        for (int t = 0; t < numStates; ++t)
            if (up[t] != o.up[t] || down[t] != o.down[t])
                return false;
        return dcInput == o.dcInput && dcOutput == o.dcOutput;
    }
};

void fillValues (const Block& b, Saturator::Targets& v, double& on, int n, ChunkValues& cv) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        v.driveGain += b.step.driveGain;
        v.bias += b.step.bias;
        v.mix += b.step.mix;
        v.outputGain += b.step.outputGain;
        on += b.onStep;
        cv.drive[i] = v.driveGain;
        cv.bias[i] = v.bias;
        cv.mix[i] = v.mix;
        cv.output[i] = v.outputGain;
        cv.share[i] = on;
        if (b.shapeGlides)
        {
            cv.tanhBias[i] = std::tanh (v.bias);
            cv.norm[i] = 1.0 / std::sqrt ((1.0 - cv.tanhBias[i] * cv.tanhBias[i]) * v.driveGain);
        }
        else
        {
            cv.tanhBias[i] = b.fixedTanhBias;
            cv.norm[i] = b.fixedNorm;
        }
    }
}

// Shapes the oversampled values of n input samples, and mixes them with the
// unshaped ones.
// tanh (x) is taken as 1 - 2 / (exp (2x) + 1): the vector exp costs half
// what the vector tanh does, and the result is within a unit in the last
// place of 1 (which is as fine as the output resolves it) at any x.
void shape (double* over, int n, const ChunkValues& cv) noexcept
{
    double shaped[chunk * 4];
    for (int i = 0; i < n; ++i)
        for (int k = 4 * i; k < 4 * i + 4; ++k)
            shaped[k] = 2.0 * (over[k] * cv.drive[i] + cv.bias[i]);
    vectormath::expInPlace (shaped, 4 * n);
    for (int i = 0; i < n; ++i)
        for (int k = 4 * i; k < 4 * i + 4; ++k)
        {
            const double u = over[k];
            const double curve = 1.0 - 2.0 / (shaped[k] + 1.0);
            const double sat = (curve - cv.tanhBias[i]) * cv.norm[i];
            over[k] = u + (sat - u) * cv.mix[i];
        }
}

template <typename V>
constexpr int lanes = (int) (sizeof (V) / sizeof (double));

template <typename V>
TV_INLINE V splat (double x) noexcept
{
    if constexpr (lanes<V> == 2)
        return V { x, x };
    else
        return V { x, x, x, x };
}

template <typename V>
TV_INLINE V loadPiece (const double* p) noexcept
{
    V v;
    std::memcpy (&v, p, sizeof (V));
    return v;
}

// acc + m x b: two roundings on the narrow path, one fused multiply-add on
// the wide one (which only runs inlined into a function that has FMA).
TV_INLINE Pair multiplyAdd (Pair m, Pair b, Pair acc) noexcept
{
    return acc + m * b;
}

// One value from memory in every lane.
TV_INLINE Pair splatFrom (const double* p, Pair) noexcept
{
    return Pair { *p, *p };
}

#if TV_SATURATOR_FOUR_WIDE && defined(__clang__)
TV_INLINE Quad splatFrom (const double* p, Quad) noexcept
{
    return Quad { *p, *p, *p, *p };
}

TV_INLINE Quad multiplyAdd (Quad m, Quad b, Quad acc) noexcept
{
#pragma clang fp contract(fast)
    return acc + m * b;
}
#elif TV_SATURATOR_FOUR_WIDE
__attribute__ ((target ("avx2,fma"))) inline Quad splatFrom (const double* p, Quad) noexcept
{
    return _mm256_broadcast_sd (p);
}

__attribute__ ((target ("avx2,fma"))) inline Quad multiplyAdd (Quad m, Quad b, Quad acc) noexcept
{
    return _mm256_fmadd_pd (m, b, acc);
}
#endif

// Makes the compiler store the array and load it again, instead of keeping
// its values in registers: a load broadcasts one value to all lanes for less
// than a shuffle out of a register costs.
template <typename T>
TV_INLINE void keepInMemory (T& values) noexcept
{
    asm volatile ("" : "+m"(values));
}

// A row's terms in two chains, added at the end: the inputs and the first
// two sections' states; the last three sections'. The inputs are known
// early, and neither chain waits long after a step's states are known.
// The columns in the order they are taken, and the chain each joins.
constexpr int upColumns[numStates + 1] = { 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0 };
constexpr int downColumns[numStates + 4] = { 10, 11, 12, 13, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0 };

constexpr int numChains = 2;

constexpr int chainOf (int c)
{
    return c >= numStates || sectionOf (c) < 2 ? 0 : 1;
}

constexpr bool termUsed (bool isUp, int c, int piece, int w)
{
    return isUp ? upPieceUsed (c, piece, w) : downPieceUsed (c, piece, w);
}

// The first column of a chain that a piece uses, or -1.
constexpr int chainStart (bool isUp, int g, int piece, int w)
{
    const int n = isUp ? numStates + 1 : numStates + 4;
    for (int k = 0; k < n; ++k)
    {
        const int c = isUp ? upColumns[k] : downColumns[k];
        if (chainOf (c) == g && termUsed (isUp, c, piece, w))
            return c;
    }
    return -1;
}

// The two filters in W-row pieces. A term that is zero in a whole piece is
// left out. Column by column, so that each broadcast value is used and done
// with at once.
template <typename V>
struct Kernel
{
    static constexpr int w = lanes<V>;
    static constexpr int upPieces = (4 + numStates + w - 1) / w;
    static constexpr int downPieces = (numStates + 1 + w - 1) / w;

    V up[16 / w];
    V down[12 / w];

    TV_INLINE void load (const Channel& ch) noexcept
    {
        double u[16] {}, d[12] {};
        std::copy (ch.up, ch.up + numStates, u + 4);
        std::copy (ch.down, ch.down + numStates, d);
        std::memcpy (up, u, sizeof (up));
        std::memcpy (down, d, sizeof (down));
    }

    TV_INLINE void save (Channel& ch) const noexcept
    {
        double u[16], d[12];
        std::memcpy (u, up, sizeof (u));
        std::memcpy (d, down, sizeof (d));
        std::copy (u + 4, u + 4 + numStates, ch.up);
        std::copy (d, d + numStates, ch.down);
    }

    template <bool isUp, int c, int piece>
    TV_INLINE static void term (V (&acc)[16 / w][numChains], V b) noexcept
    {
        constexpr int g = chainOf (c);
        if constexpr (termUsed (isUp, c, piece, w))
        {
            const V m = loadPiece<V> ((isUp ? fourSteps.up[c] : fourSteps.down[c]) + piece * w);
            if constexpr (chainStart (isUp, g, piece, w) == c)
                acc[piece][g] = m * b;
            else
                acc[piece][g] = multiplyAdd (m, b, acc[piece][g]);
        }
    }

    template <bool isUp, int c, int... piece>
    TV_INLINE static void column (V (&acc)[16 / w][numChains], V b, std::integer_sequence<int, piece...>) noexcept
    {
        (term<isUp, c, piece> (acc, b), ...);
    }

    // The used chains from..to-1 of a piece, added pairwise.
    template <bool isUp, int piece, int from, int to>
    TV_INLINE static V total (const V (&acc)[16 / w][numChains]) noexcept
    {
        if constexpr (to - from == 1)
            return acc[piece][from];
        else
        {
            constexpr int mid = (from + to) / 2;
            if constexpr (! anyChain (isUp, piece, from, mid))
                return total<isUp, piece, mid, to> (acc);
            else if constexpr (! anyChain (isUp, piece, mid, to))
                return total<isUp, piece, from, mid> (acc);
            else
                return total<isUp, piece, from, mid> (acc) + total<isUp, piece, mid, to> (acc);
        }
    }

    static constexpr bool anyChain (bool isUp, int piece, int from, int to)
    {
        for (int g = from; g < to; ++g)
            if (chainStart (isUp, g, piece, w) >= 0)
                return true;
        return false;
    }

    template <int... k>
    TV_INLINE void upStep (double x, double* out, std::integer_sequence<int, k...>) noexcept
    {
        using Pieces = std::make_integer_sequence<int, upPieces>;
        V acc[16 / w][numChains];
        alignas (32) double st[16];
        std::memcpy (st, up, sizeof (st));
        keepInMemory (st);
        (column<true, upColumns[k]> (acc, upColumns[k] == numStates ? splat<V> (x) : splatFrom (st + 4 + upColumns[k], V {}), Pieces {}), ...);
        finishUp (acc, Pieces {});
        std::memcpy (out, up, 4 * sizeof (double));
    }

    template <int... piece>
    TV_INLINE void finishUp (const V (&acc)[16 / w][numChains], std::integer_sequence<int, piece...>) noexcept
    {
        ((up[piece] = total<true, piece, 0, numChains> (acc)), ...);
    }

    template <int... k>
    TV_INLINE double downStep (const double* x, std::integer_sequence<int, k...>) noexcept
    {
        using Pieces = std::make_integer_sequence<int, downPieces>;
        V acc[16 / w][numChains];
        alignas (32) double st[12];
        std::memcpy (st, down, sizeof (st));
        keepInMemory (st);
        (column<false, downColumns[k]> (acc, splatFrom (downColumns[k] >= numStates ? x + downColumns[k] - numStates : st + downColumns[k], V {}), Pieces {}), ...);
        finishDown (acc, Pieces {});
        return down[numStates / w][numStates % w];
    }

    template <int... piece>
    TV_INLINE void finishDown (const V (&acc)[16 / w][numChains], std::integer_sequence<int, piece...>) noexcept
    {
        ((down[piece] = total<false, piece, 0, numChains> (acc)), ...);
    }

    // Four outputs of the interpolator for one input sample.
    TV_INLINE void upStep (double x, double* out) noexcept { upStep (x, out, std::make_integer_sequence<int, numStates + 1> {}); }

    // The decimator's kept output for four inputs.
    TV_INLINE double downStep (const double* x) noexcept { return downStep (x, std::make_integer_sequence<int, numStates + 4> {}); }
};

// One channel through a block: io is null for a channel that carries
// silence and is not written. The interpolator runs a chunk ahead of the
// decimator, so the two filters' loops are independent and overlap.
template <typename V>
TV_INLINE void runChannel (Channel& ch, float* io, int numSamples, const Block& b) noexcept
{
    Kernel<V> k;
    k.load (ch);
    double dcIn = ch.dcInput, dcOut = ch.dcOutput;
    Saturator::Targets v = b.start;
    double on = b.on;
    double over[2][chunk * 4];
    ChunkValues cv;
    auto input = [io] (int i) noexcept { return io != nullptr ? (double) io[i] : 0.0; };

    for (int i = 0, first = std::min (chunk, numSamples); i < first; ++i)
        k.upStep (input (i), over[0] + 4 * i);

    for (int start = 0, now = 0; start < numSamples; start += chunk, now ^= 1)
    {
        const int n = std::min (chunk, numSamples - start);
        fillValues (b, v, on, n, cv);
        double* const block = over[now];
        shape (block, n, cv);

        auto output = [&] (double decimated, int i) noexcept
        {
            const double z = decimated * cv.output[i];
            const double y = z - dcIn + b.r * dcOut;
            dcIn = z;
            dcOut = y;
            if (io != nullptr)
            {
                const double dry = io[start + i];
                io[start + i] = (float) (dry + (y - dry) * cv.share[i]);
            }
        };

        const int nextStart = start + chunk;
        const int nextN = nextStart < numSamples ? std::min (chunk, numSamples - nextStart) : 0;
        double* const next = over[now ^ 1];
        int i = 0;
        for (; i < nextN; ++i)
        {
            k.upStep (input (nextStart + i), next + 4 * i);
            output (k.downStep (block + 4 * i), i);
        }
        for (; i < n; ++i)
            output (k.downStep (block + 4 * i), i);
    }

    k.save (ch);
    ch.dcInput = dcIn;
    ch.dcOutput = dcOut;
}

__attribute__ ((flatten)) void runChannelNarrow (Channel& ch, float* io, int numSamples, const Block& b) noexcept
{
    runChannel<Pair> (ch, io, numSamples, b);
}

#if TV_SATURATOR_FOUR_WIDE
// Flattened, so that the fused multiply-adds are inlined too.
__attribute__ ((target ("avx2,fma"), flatten)) void runChannelWide (Channel& ch, float* io, int numSamples, const Block& b) noexcept
{
    runChannel<Quad> (ch, io, numSamples, b);
}

const bool cpuHasFma = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("fma") != 0;
}();
#endif

void runChannelBest (Channel& ch, float* io, int numSamples, const Block& b) noexcept
{
#if TV_SATURATOR_FOUR_WIDE
    if (cpuHasFma && widevectors::available())
        runChannelWide (ch, io, numSamples, b);
    else
#endif
        runChannelNarrow (ch, io, numSamples, b);
}

bool isFinite (const Saturator::State& st) noexcept
{
    double sum = st.dcInput[0] + st.dcInput[1] + st.dcOutput[0] + st.dcOutput[1];
    for (int i = 0; i < Saturator::sections; ++i)
        for (int j = 0; j < 2; ++j)
            sum += st.up[i][j][0] + st.up[i][j][1] + st.down[i][j][0] + st.down[i][j][1];
    return std::isfinite (sum);
}
} // namespace

void Saturator::prepare (double newSampleRate) noexcept
{
    sampleRate = dspmath::sanitiseRate (newSampleRate);
    dcCoefficient = 1.0 - 31.41592653589793 / sampleRate;
    settled = false;
    reset();
}

void Saturator::reset() noexcept
{
    state = State();
}

void Saturator::setParameters (const SaturationSettings& newSettings) noexcept
{
    settings = newSettings;
    target.driveGain = std::exp (dspmath::limit (settings.drive, 0.0, 24.0) * dspmath::dbToLn);
    target.bias = dspmath::limit (settings.colour, 0.0, 1.0) * 0.6;
    target.mix = dspmath::limit (settings.mix, 0.0, 1.0);
    target.outputGain = std::exp (dspmath::limit (settings.output, -60.0, 24.0) * dspmath::dbToLn);
    if (! settled)
    {
        current = target;
        onAmount = settings.on ? 1.0 : 0.0;
        settled = true;
    }
}

void Saturator::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    if (numChannels < 1 || numSamples < 1)
        return;

    const double targetOn = settings.on ? 1.0 : 0.0;
    if (onAmount <= 0.0 && targetOn <= 0.0)
    {
        reset();
        current = target;
        return;
    }

    Block b;
    const double inv = 1.0 / numSamples;
    b.start = current;
    b.step.driveGain = (target.driveGain - current.driveGain) * inv;
    b.step.bias = (target.bias - current.bias) * inv;
    b.step.mix = (target.mix - current.mix) * inv;
    b.step.outputGain = (target.outputGain - current.outputGain) * inv;
    b.on = onAmount;
    b.onStep = (targetOn - onAmount) * inv;
    b.shapeGlides = b.step.driveGain != 0.0 || b.step.bias != 0.0;
    b.fixedTanhBias = std::tanh (target.bias);
    b.fixedNorm = 1.0 / std::sqrt ((1.0 - b.fixedTanhBias * b.fixedTanhBias) * target.driveGain);
    b.r = dcCoefficient;

    Channel left, right;
    left.load (state, 0);
    right.load (state, 1);
    runChannelBest (left, channels[0], numSamples, b);
    left.save (state, 0);

    if (numChannels > 1)
    {
        runChannelBest (right, channels[1], numSamples, b);
        right.save (state, 1);
    }
    else
    {
        // A single channel: the second one's filters carry on with silence.
        // That usually settles into a state that one more sample leaves as it
        // is; while it does, and nothing glides but the on/off fade, it need
        // not run at all.
        const bool steady = ! b.shapeGlides && b.step.mix == 0.0 && b.step.outputGain == 0.0;
        Channel probe = right;
        if (steady)
            runChannelBest (probe, nullptr, 1, b);
        if (! steady || ! (probe == right))
        {
            runChannelBest (right, nullptr, numSamples, b);
            right.save (state, 1);
        }
    }

    if (! isFinite (state))
        reset();

    current = target;
    onAmount = targetOn;
}
