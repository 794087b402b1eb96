#include "dsp/Saturator.h"

#include "dsp/DspMath.h"
#include "dsp/VectorMath.h"
#include "dsp/WideVectors.h"
#include "dsp/WidestExp.h"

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
typedef double Oct __attribute__ ((vector_size (64)));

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
// inputs, so each is one matrix per input sample, or per K of them. Run as
// matrices, the terms are independent instead of twenty sections in a row,
// and the vector units take them side by side; the rounding differs from the
// sections' but the matrices' own poles lie well inside the unit circle (the
// fourth power of the sections').
template <int K>
struct Steps
{
    // Interpolator: rows 0 .. 4K-1 the outputs, rows 4K + t the new states;
    // column t multiplies old state t, columns numStates + j the inputs.
    // Rows padded to a whole number of eight-wide pieces.
    static constexpr int upRows = (4 * K + numStates + 7) / 8 * 8;
    double up[numStates + K][upRows];
    // Decimator: rows t the new states, rows numStates + j the kept outputs;
    // column t multiplies old state t, columns numStates + j the inputs.
    static constexpr int downRows = (numStates + K + 7) / 8 * 8;
    double down[numStates + 4 * K][downRows];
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

template <int K>
constexpr Steps<K> makeSteps()
{
    Steps<K> m {};
    for (int c = 0; c < numStates + K; ++c)
    {
        ExactCascade f;
        if (c < numStates)
            f.at (c) = 1.0L;
        for (int k = 0; k < 4 * K; ++k)
            m.up[c][k] = (double) f.run (c == numStates + k / 4 && k % 4 == 0 ? 4.0L : 0.0L);
        for (int t = 0; t < numStates; ++t)
            m.up[c][4 * K + t] = (double) f.at (t);
    }
    for (int c = 0; c < numStates + 4 * K; ++c)
    {
        ExactCascade f;
        if (c < numStates)
            f.at (c) = 1.0L;
        for (int k = 0; k < 4 * K; ++k)
        {
            const long double y = f.run (c == numStates + k ? 1.0L : 0.0L);
            if (k % 4 == 3)
                m.down[c][numStates + k / 4] = (double) y;
        }
        for (int t = 0; t < numStates; ++t)
            m.down[c][t] = (double) f.at (t);
    }
    return m;
}

template <int K>
alignas (32) constexpr Steps<K> steps = makeSteps<K>();

template <bool isUp, int K>
constexpr const double* columnOf (int c)
{
    return isUp ? steps<K>.up[c] : steps<K>.down[c];
}

// A section never feeds the ones before it, so many W-row pieces of a column
// are zero and are left out.
template <bool isUp, int K>
constexpr bool pieceUsed (int c, int piece, int w)
{
    for (int i = piece * w; i < piece * w + w; ++i)
        if (columnOf<isUp, K> (c)[i] != 0.0)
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

// While only the on/off fade moves, the other values stay as the first chunk
// left them.
void fillValues (const Block& b, Saturator::Targets& v, double& on, int n, ChunkValues& cv, bool fadeOnly) noexcept
{
    if (fadeOnly)
    {
        for (int i = 0; i < n; ++i)
        {
            on += b.onStep;
            cv.share[i] = on;
        }
        return;
    }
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
// On the eight-wide paths the exp is inlined, with the library's bits.
template <typename V>
void shape (double* over, int n, const ChunkValues& cv) noexcept
{
    double shaped[chunk * 4];
    for (int i = 0; i < n; ++i)
        for (int k = 4 * i; k < 4 * i + 4; ++k)
            shaped[k] = 2.0 * (over[k] * cv.drive[i] + cv.bias[i]);
#if TV_WIDEST_EXP
    if constexpr (sizeof (V) == 64)
        vectormath::expWidest (shaped, 4 * n);
    else
#endif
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

// tanh of one value exactly as the shaper takes it in a whole group of four,
// so that a silent input comes out of the shaper as exactly zero (and the
// unused half of a mono track's filters stays at rest).
double shaperTanh (double x) noexcept
{
    double e[4] = { 2.0 * x, 2.0 * x, 2.0 * x, 2.0 * x };
    vectormath::expInPlace (e, 4);
    return 1.0 - 2.0 / (e[0] + 1.0);
}

template <typename V>
constexpr int lanes = (int) (sizeof (V) / sizeof (double));

template <typename V>
TV_INLINE V splat (double x) noexcept
{
    if constexpr (lanes<V> == 2)
        return V { x, x };
    else if constexpr (lanes<V> == 4)
        return V { x, x, x, x };
    else
        return V { x, x, x, x, x, x, x, x };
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

TV_INLINE Oct splatFrom (const double* p, Oct) noexcept
{
    return Oct { *p, *p, *p, *p, *p, *p, *p, *p };
}

TV_INLINE Oct multiplyAdd (Oct m, Oct b, Oct acc) noexcept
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

__attribute__ ((target ("avx512f,avx2,fma"))) inline Oct splatFrom (const double* p, Oct) noexcept
{
    return _mm512_set1_pd (*p);
}

__attribute__ ((target ("avx512f,avx2,fma"))) inline Oct multiplyAdd (Oct m, Oct b, Oct acc) noexcept
{
    return _mm512_fmadd_pd (m, b, acc);
}
#endif

// Makes the compiler store the array and load it again, instead of keeping
// its values in registers: a load broadcasts one value to all lanes for less
// than a shuffle out of a register costs.
template <typename T>
TV_INLINE void keepInMemory (T& values) noexcept
{
    asm volatile(""
                 : "+m"(values));
}

// A row's terms in two chains, added at the end: the inputs and the first
// two sections' states; the last three sections'. The inputs are known
// early, and neither chain waits long after a step's states are known.
// The columns are taken inputs first, then the states from the first
// section's on.
constexpr int numChains = 2;

constexpr int chainOf (int c)
{
    return c >= numStates || sectionOf (c) < 2 ? 0 : 1;
}

template <bool isUp, int K>
constexpr int numColumns = isUp ? numStates + K : numStates + 4 * K;

template <bool isUp, int K>
constexpr int columnAt (int k)
{
    constexpr int inputs = numColumns<isUp, K> - numStates;
    return k < inputs ? numStates + k : numStates - 1 - (k - inputs);
}

// The first column of a chain that a piece uses, or -1.
template <bool isUp, int K>
constexpr int chainStart (int g, int piece, int w)
{
    for (int k = 0; k < numColumns<isUp, K>; ++k)
    {
        const int c = columnAt<isUp, K> (k);
        if (chainOf (c) == g && pieceUsed<isUp, K> (c, piece, w))
            return c;
    }
    return -1;
}

// The two filters in W-row pieces, K input samples a step. Column by
// column, so that each broadcast value is used and done with at once.
template <typename V>
struct Kernel
{
    static constexpr int w = lanes<V>;

    // The states, kept in memory, where a load broadcasts one to all lanes
    // for less than a shuffle out of a register costs. The decimator's kept
    // outputs follow its states; room for the padding of eight-wide pieces.
    alignas (64) double up[16];
    alignas (64) double down[16];

    TV_INLINE void load (const Channel& ch) noexcept
    {
        std::fill (up, up + 16, 0.0);
        std::fill (down, down + 16, 0.0);
        std::copy (ch.up, ch.up + numStates, up);
        std::copy (ch.down, ch.down + numStates, down);
    }

    TV_INLINE void save (Channel& ch) const noexcept
    {
        std::copy (up, up + numStates, ch.up);
        std::copy (down, down + numStates, ch.down);
    }

    template <bool isUp, int K>
    static constexpr int pieces = ((isUp ? 4 * K + numStates : numStates + K) + w - 1) / w;

    template <bool isUp, int K, int c, int piece>
    TV_INLINE static void term (V (&acc)[pieces<isUp, K>][numChains], V b) noexcept
    {
        constexpr int g = chainOf (c);
        if constexpr (pieceUsed<isUp, K> (c, piece, w))
        {
            const V m = loadPiece<V> (columnOf<isUp, K> (c) + piece * w);
            if constexpr (chainStart<isUp, K> (g, piece, w) == c)
                acc[piece][g] = m * b;
            else
                acc[piece][g] = multiplyAdd (m, b, acc[piece][g]);
        }
    }

    template <bool isUp, int K, int c, int... piece>
    TV_INLINE static void column (V (&acc)[pieces<isUp, K>][numChains], V b, std::integer_sequence<int, piece...>) noexcept
    {
        (term<isUp, K, c, piece> (acc, b), ...);
    }

    template <bool isUp, int K, int piece>
    TV_INLINE static V total (const V (&acc)[pieces<isUp, K>][numChains]) noexcept
    {
        static_assert (chainStart<isUp, K> (0, piece, w) >= 0);
        if constexpr (chainStart<isUp, K> (1, piece, w) >= 0)
            return acc[piece][0] + acc[piece][1];
        else
            return acc[piece][0];
    }

    // The value of the k-th column: the interpolator's inputs come from
    // registers, the rest from memory.
    template <bool isUp, int K, int k>
    TV_INLINE static V broadcast (const double* x, const double* st) noexcept
    {
        constexpr int inputs = numColumns<isUp, K> - numStates;
        if constexpr (k >= inputs)
            return splatFrom (st + columnAt<isUp, K> (k), V {});
        else if constexpr (isUp)
            return splat<V> (x[k]);
        else
            return splatFrom (x + k, V {});
    }

    // The states' new values, and the rest of the rows to out.
    template <bool isUp, int K, int... k, int... piece>
    TV_INLINE void step (const double* x, double* out, std::integer_sequence<int, k...>, std::integer_sequence<int, piece...>) noexcept
    {
        using Pieces = std::integer_sequence<int, piece...>;
        const double* const st = isUp ? up : down;
        V acc[pieces<isUp, K>][numChains];
        keepInMemory (up);
        keepInMemory (down);
        (column<isUp, K, columnAt<isUp, K> (k)> (acc, broadcast<isUp, K, k> (x, st), Pieces {}), ...);
        const V next[] = { total<isUp, K, piece> (acc)... };
        if constexpr (isUp)
        {
            std::memcpy (out, next, 4 * K * sizeof (double));
            if constexpr (4 * K % w == 0)
            {
                constexpr int outputPieces = 4 * K / w;
                static_assert (sizeof (next) - outputPieces * sizeof (V) <= sizeof (up));
                std::memcpy (up, next + outputPieces, sizeof (next) - outputPieces * sizeof (V));
            }
            else
            {
                // One input sample eight wide: its outputs end inside a piece.
                std::memcpy (up, reinterpret_cast<const char*> (next) + 4 * K * sizeof (double), numStates * sizeof (double));
            }
        }
        else
        {
            static_assert (sizeof (next) <= sizeof (down));
            std::memcpy (down, next, sizeof (next));
            // Taken from the registers, not back from memory.
            std::memcpy (out, reinterpret_cast<const char*> (next) + numStates * sizeof (double), K * sizeof (double));
        }
    }

    // 4K outputs of the interpolator for K input samples.
    template <int K>
    TV_INLINE void upStep (const double* x, double* out) noexcept
    {
        step<true, K> (x, out, std::make_integer_sequence<int, numColumns<true, K>> {}, std::make_integer_sequence<int, pieces<true, K>> {});
    }

    // The decimator's K kept outputs for 4K inputs.
    template <int K>
    TV_INLINE void downStep (const double* x, double* out) noexcept
    {
        step<false, K> (x, out, std::make_integer_sequence<int, numColumns<false, K>> {}, std::make_integer_sequence<int, pieces<false, K>> {});
    }
};

// The interpolator over count input samples from 'from' on; io is null for
// silence. No lambda holds the kernels: everything that handles four-wide
// vectors is inlined into the one function compiled for AVX2.
template <typename V>
TV_INLINE void upRun (Kernel<V>& k, const float* io, int from, int count, double* to) noexcept
{
    auto input = [io] (int i) noexcept
    { return io != nullptr ? (double) io[i] : 0.0; };
    int i = 0;
    for (; i + 2 <= count; i += 2)
    {
        const double x[2] = { input (from + i), input (from + i + 1) };
        k.template upStep<2> (x, to + 4 * i);
    }
    if (i < count)
    {
        const double x = input (from + i);
        k.template upStep<1> (&x, to + 4 * i);
    }
}

// N channels through a block side by side: io[c] is null for a channel that
// carries silence and is not written. The interpolator runs a chunk ahead of
// the decimator, so the two filters' loops are independent and overlap; the
// channels' steps are independent of each other too. Every channel sees the
// same gliding values, worked out once.
template <typename V, int N>
TV_INLINE void runChannels (Channel* const* ch, float* const* io, int numSamples, const Block& b) noexcept
{
    Kernel<V> k[N];
    double dcIn[N], dcOut[N];
    for (int c = 0; c < N; ++c)
    {
        k[c].load (*ch[c]);
        dcIn[c] = ch[c]->dcInput;
        dcOut[c] = ch[c]->dcOutput;
    }
    Saturator::Targets v = b.start;
    double on = b.on;
    double over[N][2][chunk * 4];
    ChunkValues cv;
    const bool steady = ! b.shapeGlides && b.step.mix == 0.0 && b.step.outputGain == 0.0;
    auto input = [io] (int c, int i) noexcept
    { return io[c] != nullptr ? (double) io[c][i] : 0.0; };

    for (int c = 0; c < N; ++c)
        upRun (k[c], io[c], 0, std::min (chunk, numSamples), over[c][0]);

    for (int start = 0, now = 0; start < numSamples; start += chunk, now ^= 1)
    {
        const int n = std::min (chunk, numSamples - start);
        fillValues (b, v, on, n, cv, start > 0 && steady);
        for (int c = 0; c < N; ++c)
            shape<V> (over[c][now], n, cv);

        auto output = [&] (int c, double decimated, int i) noexcept
        {
            const double z = decimated * cv.output[i];
            const double y = z - dcIn[c] + b.r * dcOut[c];
            dcIn[c] = z;
            dcOut[c] = y;
            if (io[c] != nullptr)
            {
                const double dry = io[c][start + i];
                io[c][start + i] = (float) (dry + (y - dry) * cv.share[i]);
            }
        };

        const int nextStart = start + chunk;
        const int nextN = nextStart < numSamples ? std::min (chunk, numSamples - nextStart) : 0;
        // Two input samples a step, while both filters have two to go.
        // The channel loops are unrolled, so that each channel's outputs and
        // DC blocker stay in registers instead of passing through memory
        // from one sample to the next.
        int i = 0;
        double y[N][2];
        for (; i + 2 <= nextN; i += 2)
#pragma GCC unroll 2
            for (int c = 0; c < N; ++c)
            {
                const double x[2] = { input (c, nextStart + i), input (c, nextStart + i + 1) };
                k[c].template upStep<2> (x, over[c][now ^ 1] + 4 * i);
                k[c].template downStep<2> (over[c][now] + 4 * i, y[c]);
                output (c, y[c][0], i);
                output (c, y[c][1], i + 1);
            }
        for (int c = 0; c < N; ++c)
            upRun (k[c], io[c], nextStart + i, nextN - i, over[c][now ^ 1] + 4 * i);
        for (; i + 2 <= n; i += 2)
#pragma GCC unroll 2
            for (int c = 0; c < N; ++c)
            {
                k[c].template downStep<2> (over[c][now] + 4 * i, y[c]);
                output (c, y[c][0], i);
                output (c, y[c][1], i + 1);
            }
        if (i < n)
#pragma GCC unroll 2
            for (int c = 0; c < N; ++c)
            {
                k[c].template downStep<1> (over[c][now] + 4 * i, y[c]);
                output (c, y[c][0], i);
            }
    }

    for (int c = 0; c < N; ++c)
    {
        k[c].save (*ch[c]);
        ch[c]->dcInput = dcIn[c];
        ch[c]->dcOutput = dcOut[c];
    }
}

template <typename V>
TV_INLINE void runChannelsOf (Channel* const* ch, float* const* io, int numChannels, int numSamples, const Block& b) noexcept
{
    if (numChannels > 1)
        runChannels<V, 2> (ch, io, numSamples, b);
    else
        runChannels<V, 1> (ch, io, numSamples, b);
}

__attribute__ ((flatten)) void runNarrow (Channel* const* ch, float* const* io, int numChannels, int numSamples, const Block& b) noexcept
{
    runChannelsOf<Pair> (ch, io, numChannels, numSamples, b);
}

#if TV_SATURATOR_FOUR_WIDE
// Flattened, so that the fused multiply-adds are inlined too.
__attribute__ ((target ("avx2,fma"), flatten)) void runWide (Channel* const* ch, float* const* io, int numChannels, int numSamples, const Block& b) noexcept
{
    runChannelsOf<Quad> (ch, io, numChannels, numSamples, b);
}

// Eight rows a multiply-add: the same terms in the same order for every row
// as four-wide (a piece that only adds rows of zeros adds exact zeros), so
// the same bits in fewer instructions.
__attribute__ ((target ("avx512f,avx2,fma"), flatten)) void runWidest (Channel* const* ch, float* const* io, int numChannels, int numSamples, const Block& b) noexcept
{
    runChannelsOf<Oct> (ch, io, numChannels, numSamples, b);
}

// A stereo track with both channels in one eight-wide vector: four rows of a
// matrix for each channel, the lanes (row, channel). The pieces are those of
// four-wide, with the same terms in the same order, so the same bits; each
// multiply-add does both channels, and fewer lanes are spent on rows of
// zeros than in eight-row pieces.
template <int K>
struct PairedSteps
{
    double up[numStates + K][2 * Steps<K>::upRows];
    double down[numStates + 4 * K][2 * Steps<K>::downRows];
};

template <int K>
constexpr PairedSteps<K> makePairedSteps()
{
    PairedSteps<K> m {};
    for (int c = 0; c < numStates + K; ++c)
        for (int r = 0; r < Steps<K>::upRows; ++r)
            m.up[c][2 * r] = m.up[c][2 * r + 1] = steps<K>.up[c][r];
    for (int c = 0; c < numStates + 4 * K; ++c)
        for (int r = 0; r < Steps<K>::downRows; ++r)
            m.down[c][2 * r] = m.down[c][2 * r + 1] = steps<K>.down[c][r];
    return m;
}

template <int K>
alignas (64) constexpr PairedSteps<K> pairedSteps = makePairedSteps<K>();

template <bool isUp, int K>
constexpr const double* pairedColumnOf (int c)
{
    return isUp ? pairedSteps<K>.up[c] : pairedSteps<K>.down[c];
}

// The two values at p, left and right, in every pair of lanes: one load
// that broadcasts 128 bits, where the compiler would build the vector from
// four loads and inserts. Unmarked like its caller (the kernel's step): clang
// refuses a call that passes an eight-wide vector between a function with
// AVX-512 and one without.
TV_INLINE Oct splatPair (const double* p) noexcept
{
#if defined(__clang__)
    // clang takes no eight-wide asm operand outside an AVX-512 function (the
    // sanitizer builds use it); the same values, loaded the plain way.
    return Oct { p[0], p[1], p[0], p[1], p[0], p[1], p[0], p[1] };
#else
    Oct v;
    asm("vbroadcastf32x4 %1, %0"
        : "=v"(v)
        : "m"(*reinterpret_cast<const double (*)[2]> (p)));
    return v;
#endif
}

struct PairedKernel
{
    static constexpr int w = 4; // rows a vector

    // The states as (state, channel) pairs; room for the padding of pieces.
    alignas (64) double up[2 * 12];
    alignas (64) double down[2 * 16];

    TV_INLINE void load (const Channel& left, const Channel& right) noexcept
    {
        std::fill (up, up + 24, 0.0);
        std::fill (down, down + 32, 0.0);
        for (int t = 0; t < numStates; ++t)
        {
            up[2 * t] = left.up[t];
            up[2 * t + 1] = right.up[t];
            down[2 * t] = left.down[t];
            down[2 * t + 1] = right.down[t];
        }
    }

    TV_INLINE void save (Channel& left, Channel& right) const noexcept
    {
        for (int t = 0; t < numStates; ++t)
        {
            left.up[t] = up[2 * t];
            right.up[t] = up[2 * t + 1];
            left.down[t] = down[2 * t];
            right.down[t] = down[2 * t + 1];
        }
    }

    template <bool isUp, int K>
    static constexpr int pieces = ((isUp ? 4 * K + numStates : numStates + K) + w - 1) / w;

    template <bool isUp, int K, int c, int piece>
    TV_INLINE static void term (Oct (&acc)[pieces<isUp, K>][numChains], Oct b) noexcept
    {
        constexpr int g = chainOf (c);
        if constexpr (pieceUsed<isUp, K> (c, piece, w))
        {
            const Oct m = loadPiece<Oct> (pairedColumnOf<isUp, K> (c) + piece * 2 * w);
            if constexpr (chainStart<isUp, K> (g, piece, w) == c)
                acc[piece][g] = m * b;
            else
                acc[piece][g] = multiplyAdd (m, b, acc[piece][g]);
        }
    }

    template <bool isUp, int K, int c, int... piece>
    TV_INLINE static void column (Oct (&acc)[pieces<isUp, K>][numChains], Oct b, std::integer_sequence<int, piece...>) noexcept
    {
        (term<isUp, K, c, piece> (acc, b), ...);
    }

    template <bool isUp, int K, int piece>
    TV_INLINE static Oct total (const Oct (&acc)[pieces<isUp, K>][numChains]) noexcept
    {
        static_assert (chainStart<isUp, K> (0, piece, w) >= 0);
        if constexpr (chainStart<isUp, K> (1, piece, w) >= 0)
            return acc[piece][0] + acc[piece][1];
        else
            return acc[piece][0];
    }

    // x holds the inputs as (input, channel) pairs.
    template <bool isUp, int K, int... k, int... piece>
    TV_INLINE void step (const double* x, double* out, std::integer_sequence<int, k...>, std::integer_sequence<int, piece...>) noexcept
    {
        using Pieces = std::integer_sequence<int, piece...>;
        constexpr int inputs = numColumns<isUp, K> - numStates;
        const double* const st = isUp ? up : down;
        Oct acc[pieces<isUp, K>][numChains];
        keepInMemory (up);
        keepInMemory (down);
        (column<isUp, K, columnAt<isUp, K> (k)> (acc, splatPair (k < inputs ? x + 2 * k : st + 2 * columnAt<isUp, K> (k)), Pieces {}), ...);
        const Oct next[] = { total<isUp, K, piece> (acc)... };
        if constexpr (isUp)
        {
            static_assert (sizeof (next) >= (8 * K + 2 * numStates) * sizeof (double));
            std::memcpy (out, next, 8 * K * sizeof (double));
            std::memcpy (up, reinterpret_cast<const char*> (next) + 8 * K * sizeof (double), 2 * numStates * sizeof (double));
        }
        else
        {
            static_assert (sizeof (next) <= sizeof (down));
            std::memcpy (down, next, sizeof (next));
            for (int j = 0; j < 2 * K; ++j)
                out[j] = down[2 * numStates + j];
        }
    }

    template <int K>
    TV_INLINE void upStep (const double* x, double* out) noexcept
    {
        step<true, K> (x, out, std::make_integer_sequence<int, numColumns<true, K>> {}, std::make_integer_sequence<int, pieces<true, K>> {});
    }

    template <int K>
    TV_INLINE void downStep (const double* x, double* out) noexcept
    {
        step<false, K> (x, out, std::make_integer_sequence<int, numColumns<false, K>> {}, std::make_integer_sequence<int, pieces<false, K>> {});
    }
};

#define TV_PAIRED __attribute__ ((target ("avx512f,avx2,fma"), always_inline)) inline

// Samples i and i + 1 of both channels as (input, channel) pairs: two loads
// and one conversion.
TV_PAIRED void pairsAt (float* const* io, int i, double* x) noexcept
{
    const __m128 left = _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (io[0] + i)));
    const __m128 right = _mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (io[1] + i)));
    _mm256_storeu_pd (x, _mm256_cvtps_pd (_mm_unpacklo_ps (left, right)));
}

// The interpolator over count input samples of both channels from 'from' on,
// its outputs as (value, channel) pairs.
TV_PAIRED void upRunPaired (PairedKernel& k, float* const* io, int from, int count, double* to) noexcept
{
    int i = 0;
    for (; i + 2 <= count; i += 2)
    {
        double x[4];
        pairsAt (io, from + i, x);
        k.upStep<2> (x, to + 8 * i);
    }
    if (i < count)
    {
        const double x[2] = { io[0][from + i], io[1][from + i] };
        k.upStep<1> (x, to + 8 * i);
    }
}

// shape() for values stored as (value, channel) pairs: the eight values of
// a sample stay in one register from the drive to the mix.
TV_PAIRED void shapePaired (double* over, int n, const ChunkValues& cv) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        // Loaded here, not through loadPiece: clang refuses an eight-wide
        // value returned from a function without AVX-512.
        Oct u;
        std::memcpy (&u, over + 8 * i, sizeof (u));
        const Oct driven = 2.0 * (u * cv.drive[i] + cv.bias[i]);
        Oct e;
#if TV_WIDEST_EXP
        __m512d inlined;
        if (vectormath::expEight ((__m512d) driven, inlined))
            e = (Oct) inlined;
        else
#endif
        {
            double values[8];
            std::memcpy (values, &driven, sizeof (values));
            vectormath::expInPlace (values, 8);
            std::memcpy (&e, values, sizeof (values));
        }
        const Oct curve = 1.0 - 2.0 / (e + 1.0);
        const Oct sat = (curve - cv.tanhBias[i]) * cv.norm[i];
        const Oct mixed = u + (sat - u) * cv.mix[i];
        std::memcpy (over + 8 * i, &mixed, sizeof (mixed));
    }
}

// runChannels for two channels that both carry sound, in one kernel: the
// same steps at the same places, so the same bits.
__attribute__ ((target ("avx512f,avx2,fma"), flatten)) void runWidestStereo (Channel* const* ch, float* const* io, int numSamples, const Block& b) noexcept
{
    PairedKernel k;
    k.load (*ch[0], *ch[1]);
    // The DC blockers of both channels side by side.
    Pair dcIn = { ch[0]->dcInput, ch[1]->dcInput };
    Pair dcOut = { ch[0]->dcOutput, ch[1]->dcOutput };
    Saturator::Targets v = b.start;
    double on = b.on;
    double over[2][chunk * 8];
    ChunkValues cv;
    const bool steady = ! b.shapeGlides && b.step.mix == 0.0 && b.step.outputGain == 0.0;

    upRunPaired (k, io, 0, std::min (chunk, numSamples), over[0]);

    for (int start = 0, now = 0; start < numSamples; start += chunk, now ^= 1)
    {
        const int n = std::min (chunk, numSamples - start);
        fillValues (b, v, on, n, cv, start > 0 && steady);
        shapePaired (over[now], n, cv);

        // Sample i of both channels from their decimated values; lane by
        // lane the operations of the other paths.
        auto output = [&] (const double* decimated, int i) noexcept
        {
            Pair z = Pair { decimated[0], decimated[1] } * cv.output[i];
            // z as a rounded value, as the other paths take it: not folded
            // into the subtraction below.
            asm(""
                : "+v"(z));
            const Pair y = z - dcIn + b.r * dcOut;
            dcIn = z;
            dcOut = y;
            const Pair dry = { io[0][start + i], io[1][start + i] };
            const Pair wet = dry + (y - dry) * cv.share[i];
            io[0][start + i] = (float) wet[0];
            io[1][start + i] = (float) wet[1];
        };

        const int nextStart = start + chunk;
        const int nextN = nextStart < numSamples ? std::min (chunk, numSamples - nextStart) : 0;
        int i = 0;
        double y[4];
        for (; i + 2 <= nextN; i += 2)
        {
            double x[4];
            pairsAt (io, nextStart + i, x);
            k.upStep<2> (x, over[now ^ 1] + 8 * i);
            k.downStep<2> (over[now] + 8 * i, y);
            output (y, i);
            output (y + 2, i + 1);
        }
        upRunPaired (k, io, nextStart + i, nextN - i, over[now ^ 1] + 8 * i);
        for (; i + 2 <= n; i += 2)
        {
            k.downStep<2> (over[now] + 8 * i, y);
            output (y, i);
            output (y + 2, i + 1);
        }
        if (i < n)
        {
            k.downStep<1> (over[now] + 8 * i, y);
            output (y, i);
        }
    }

    k.save (*ch[0], *ch[1]);
    for (int c = 0; c < 2; ++c)
    {
        ch[c]->dcInput = dcIn[c];
        ch[c]->dcOutput = dcOut[c];
    }
}
#endif

// One or two channels through a block on the widest path there is.
void runBest (Channel* const* ch, float* const* io, int numChannels, int numSamples, const Block& b) noexcept
{
#if TV_SATURATOR_FOUR_WIDE
    if (widevectors::widestAvailable() && numChannels > 1 && io[0] != nullptr && io[1] != nullptr)
        runWidestStereo (ch, io, numSamples, b);
    else if (widevectors::widestAvailable())
        runWidest (ch, io, numChannels, numSamples, b);
    else if (widevectors::available())
        runWide (ch, io, numChannels, numSamples, b);
    else
#endif
        runNarrow (ch, io, numChannels, numSamples, b);
}

void runOne (Channel& ch, float* io, int numSamples, const Block& b) noexcept
{
    Channel* chs[1] = { &ch };
    float* ios[1] = { io };
    runBest (chs, ios, 1, numSamples, b);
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
    b.fixedTanhBias = shaperTanh (target.bias);
    b.fixedNorm = 1.0 / std::sqrt ((1.0 - b.fixedTanhBias * b.fixedTanhBias) * target.driveGain);
    b.r = dcCoefficient;

    Channel left, right;
    left.load (state, 0);
    right.load (state, 1);
    if (numChannels > 1)
    {
        Channel* both[2] = { &left, &right };
        float* ios[2] = { channels[0], channels[1] };
        runBest (both, ios, 2, numSamples, b);
        left.save (state, 0);
        right.save (state, 1);
    }
    else
    {
        runOne (left, channels[0], numSamples, b);
        left.save (state, 0);

        // A single channel: the second one's filters carry on with silence.
        // That usually settles into a state that one more sample leaves as it
        // is; while it does, and nothing glides but the on/off fade, it need
        // not run at all.
        const bool steady = ! b.shapeGlides && b.step.mix == 0.0 && b.step.outputGain == 0.0;
        Channel probe = right;
        if (steady)
            runOne (probe, nullptr, 1, b);
        if (! steady || ! (probe == right))
        {
            runOne (right, nullptr, numSamples, b);
            right.save (state, 1);
        }
    }

    if (! isFinite (state))
        reset();

    current = target;
    onAmount = targetOn;
}
