/*
 * Computes the gain of four stereo compressors and applies it to their samples in place. The entry
 * function copies each compressor's settings into one block of constants and its running values
 * into another, picks a two-lane or four-lane build of the same template, and writes the running
 * values back at the end. Work goes by chunks: detection, logarithm and knee curve run along time
 * for one compressor at a time, the serial smoothing then runs across compressors, and exponential
 * and multiplication go along time again. A compressor with nothing to do is left out of the
 * costly steps, which relies on its reduction being exactly zero.
 */
#include "dsp/CompressorLanes.h"

#include "dsp/DspMath.h"
#include "dsp/VectorMath.h"
#include "dsp/WideVectors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

// The lane code is always inlined into the two functions below, so the ABI
// note for 32-byte vectors outside an AVX function does not apply.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wpsabi"
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TV_LANES_WIDE 1
#else
#define TV_LANES_WIDE 0
#endif

namespace
{
using compressorlanes::lanes;

// The lane code is written once over a vector type: two lanes (SSE2, two
// vectors for the four compressors) or four (one AVX register, in the AVX2
// clone). Either way each lane sees the scalar operations one by one;
// nothing here lets them be fused.
typedef double Pair __attribute__ ((vector_size (16)));
typedef double Quad __attribute__ ((vector_size (32)));

template <typename V>
struct Kinds;

template <>
struct Kinds<Pair>
{
    typedef std::int64_t Bits __attribute__ ((vector_size (16)));
    typedef float Floats __attribute__ ((vector_size (8)));
};

template <>
struct Kinds<Quad>
{
    typedef std::int64_t Bits __attribute__ ((vector_size (32)));
    typedef float Floats __attribute__ ((vector_size (16)));
};

// The longest stretch handled at once, which sizes the stack arrays in runChunk. It is a multiple
// of both vector widths, so only a shorter last chunk needs the scalar tail loops.
constexpr int chunk = 64;

// What stays constant for the whole call. Each array is indexed by compressor, so load can pick up
// neighbouring lanes as one vector.
struct Block
{
    float* const* left;
    float* const* right;
    int numSamples;
    bool active[lanes];
    bool hardKnee[lanes];
    double threshold[lanes], slope[lanes], knee[lanes], halfKnee[lanes], kneeScale[lanes], underKnee[lanes];
    double attack[lanes], release[lanes], mixStep[lanes], makeupStep[lanes];
};

// What runs on from sample to sample. runChunk loads it at its start and must store it again at
// its end, because the next chunk continues from there.
struct State
{
    double m[lanes], makeup[lanes], reduction[lanes], largest[lanes];
};

#define TV_LANES_INLINE __attribute__ ((always_inline)) inline

template <typename V>
TV_LANES_INLINE V splat (double v) noexcept
{
    return V {} + v;
}

// Copying bytes means p needs no vector alignment; the arrays in Block and State promise none.
template <typename V>
TV_LANES_INLINE V load (const double* p) noexcept
{
    V v;
    __builtin_memcpy (&v, p, sizeof (v));
    return v;
}

template <typename V>
TV_LANES_INLINE void store (double* p, V v) noexcept
{
    __builtin_memcpy (p, &v, sizeof (v));
}

// mask ? a : b, lane by lane, for masks of all ones or all zeros.
template <typename V, typename Bits = typename Kinds<V>::Bits>
TV_LANES_INLINE V select (Bits mask, V a, V b) noexcept
{
    return (V) (((Bits) a & mask) | ((Bits) b & ~mask));
}

// Clears the sign bit only, so a NaN stays a NaN and has to be caught by the comparisons that
// follow.
template <typename V, typename Bits = typename Kinds<V>::Bits>
TV_LANES_INLINE V magnitude (V v) noexcept
{
    return (V) ((Bits) v & (Bits {} + INT64_MAX));
}

// Sample i of the compressors first .. first + width - 1, one per lane.
TV_LANES_INLINE Pair across (const double (*w)[chunk], int first, int i, Pair) noexcept
{
    // The unnamed last argument carries no data; its type alone picks the two-lane or four-lane
    // overload.
    return Pair { w[first][i], w[first + 1][i] };
}

TV_LANES_INLINE Quad across (const double (*w)[chunk], int first, int i, Quad) noexcept
{
    return Quad { w[first][i], w[first + 1][i], w[first + 2][i], w[first + 3][i] };
}

TV_LANES_INLINE void spread (double (*w)[chunk], int first, int i, Pair v) noexcept
{
    w[first][i] = v[0];
    w[first + 1][i] = v[1];
}

TV_LANES_INLINE void spread (double (*w)[chunk], int first, int i, Quad v) noexcept
{
    w[first][i] = v[0];
    w[first + 1][i] = v[1];
    w[first + 2][i] = v[2];
    w[first + 3][i] = v[3];
}

// Compressor::process's detector: the louder channel's magnitude, never
// below 1e-6, and never a NaN. Returns whether every peak lies under the knee.
template <typename V>
TV_LANES_INLINE bool peaks (const float* l, const float* r, double* w, int n, double under) noexcept
{
    typedef typename Kinds<V>::Bits Bits;
    typedef typename Kinds<V>::Floats Floats;
    constexpr int width = (int) (sizeof (V) / sizeof (double));
    const V floor = splat<V> (1.0e-6), limit = splat<V> (under);
    Bits notBelow = {};
    int i = 0;
    for (; i + width <= n; i += width)
    {
        Floats lf, rf;
        __builtin_memcpy (&lf, l + i, sizeof (lf));
        __builtin_memcpy (&rf, r + i, sizeof (rf));
        const V a = magnitude (__builtin_convertvector(lf, V));
        const V b = magnitude (__builtin_convertvector(rf, V));
        V peak = select (floor < a, a, floor); // std::max (1e-6, |l|)
        peak = select (peak < b, b, peak);     // std::max (peak, |r|)
        store (w + i, peak);
        // Collected as "not below" rather than "at or above", so a NaN limit also counts as not
        // quiet and the chunk takes the full path.
        notBelow |= ~(peak < limit);
    }
    std::int64_t any = 0;
    for (int j = 0; j < width; ++j)
        any |= notBelow[j];
    bool below = any == 0;
    for (; i < n; ++i)
    {
        double peak = std::max (1.0e-6, (double) std::fabs (l[i]));
        peak = std::max (peak, (double) std::fabs (r[i]));
        w[i] = peak;
        below = below && peak < under;
    }
    return below;
}

// The reduction each level asks for, from the logs of the peaks in w, in place.
template <typename V>
TV_LANES_INLINE void wantedFromLevels (const Block& b, int k, double* w, int n) noexcept
{
    constexpr int width = (int) (sizeof (V) / sizeof (double));
    const double threshold = b.threshold[k], slope = b.slope[k], knee = b.knee[k], halfKnee = b.halfKnee[k],
                 kneeScale = b.kneeScale[k];
    const V zero = splat<V> (0.0), lnToDb = splat<V> (dspmath::lnToDb), t = splat<V> (threshold), s = splat<V> (slope);
    int i = 0;
    if (b.hardKnee[k])
    {
        for (; i + width <= n; i += width)
        {
            const V x = lnToDb * load<V> (w + i) - t;
            store (w + i, select (x > zero, s * x, zero));
        }
    }
    else
    {
        const V two = splat<V> (2.0), kn = splat<V> (knee), minusKnee = splat<V> (-knee), h = splat<V> (halfKnee),
                ks = splat<V> (kneeScale);
        for (; i + width <= n; i += width)
        {
            const V x = lnToDb * load<V> (w + i) - t;
            const V twoX = two * x;
            const V shifted = x + h;
            // The curve meets both straight parts. With a knee of 6 dB and a ratio of 4, slope is
            // 0.75 and kneeScale 0.0625: x = -3 gives 0, x = 0 gives 0.0625 * 9 = 0.5625 dB, and x
            // = 3 gives 0.0625 * 36 = 2.25 dB, which is also 0.75 * 3.
            const V inKnee = ks * shifted * shifted;
            const V soft = select (magnitude (twoX) <= kn, inKnee, s * x); // |2x| is 2 |x| exactly
            // Below the knee s * x would be negative, a boost, so this outer choice has to
            // override it with zero.
            store (w + i, select (twoX < minusKnee, zero, soft));
        }
    }
    // The samples left over when n is no multiple of the width. The formulas must stay the same as
    // in the vector loops, or the result would depend on where a sample falls in the chunk.
    for (; i < n; ++i)
    {
        const double x = dspmath::lnToDb * w[i] - threshold;
        double wanted;
        if (b.hardKnee[k])
            wanted = x > 0.0 ? slope * x : 0.0;
        else if (2.0 * x < -knee)
            wanted = 0.0;
        else if (2.0 * std::fabs (x) <= knee)
            wanted = kneeScale * (x + halfKnee) * (x + halfKnee);
        else
            wanted = slope * x;
        w[i] = wanted;
    }
}

template <typename V>
TV_LANES_INLINE void runChunk (const Block& b, State& s, int start, int n) noexcept
{
    typedef typename Kinds<V>::Bits Bits;
    constexpr int width = (int) (sizeof (V) / sizeof (double));
    constexpr int groups = lanes / width;
    alignas (32) double work[lanes][chunk];
    alignas (32) double gains[lanes][chunk];
    bool skip[lanes];
    bool allSkip = true;

    for (int k = 0; k < lanes; ++k)
    {
        double* w = work[k];
        if (! b.active[k])
        {
            std::fill (w, w + n, 0.0); // its lane runs along unused
            skip[k] = true;
            continue;
        }
        const bool quiet = peaks<V> (b.left[k] + start, b.right[k] + start, w, n, b.underKnee[k]);
        // With reduction, make-up and its step all zero the exponent is 0 whatever the mix, so the
        // gain is 1 and the samples can stay untouched.
        skip[k] = quiet && s.reduction[k] == 0.0 && s.makeup[k] == 0.0 && b.makeupStep[k] == 0.0;
        allSkip = allSkip && skip[k];
        if (quiet)
        {
            // Nothing is wanted. The reduction is never below 0 (nor -0), so
            // the smoothing below gives exactly the release's reduction * coefficient.
            std::fill (w, w + n, 0.0);
        }
        else
        {
            vectormath::logInPlace (w, n);
            wantedFromLevels<V> (b, k, w, n);
        }
    }

    if (allSkip)
    {
        // The mix still has to move on for later chunks. It is added up step by step, since one
        // multiplication by n could round differently from the main loop.
        for (int k = 0; k < lanes; ++k)
            for (int i = 0; i < n; ++i)
                s.m[k] += b.mixStep[k];
        return;
    }

    V m[groups], makeup[groups], reduction[groups], largest[groups];
    V attack[groups], release[groups], mixStep[groups], makeupStep[groups];
    Bits moving[groups];
    double stepping[lanes];
    for (int k = 0; k < lanes; ++k)
        stepping[k] = skip[k] ? 0.0 : 1.0;
    const V dbToLn = splat<V> (dspmath::dbToLn);
    for (int g = 0; g < groups; ++g)
    {
        const int first = g * width;
        m[g] = load<V> (s.m + first);
        makeup[g] = load<V> (s.makeup + first);
        reduction[g] = load<V> (s.reduction + first);
        largest[g] = load<V> (s.largest + first);
        attack[g] = load<V> (b.attack + first);
        release[g] = load<V> (b.release + first);
        mixStep[g] = load<V> (b.mixStep + first);
        // A skipped compressor does not move its make-up (its step is 0 anyway).
        makeupStep[g] = load<V> (b.makeupStep + first);
        // Turns the 1.0 or 0.0 of each lane into the all-ones or all-zeros mask that select needs.
        moving[g] = load<V> (stepping + first) != splat<V> (0.0);
    }

    for (int i = 0; i < n; ++i)
    {
        for (int g = 0; g < groups; ++g)
        {
            m[g] += mixStep[g];
            makeup[g] = select (moving[g], makeup[g] + makeupStep[g], makeup[g]);
            const V wanted = across (work, g * width, i, V {});
            // Attack applies while more reduction is wanted than there is, release otherwise, also
            // when both are equal.
            const V coefficient = wanted > reduction[g] ? attack[g] : release[g];
            // The coefficient is the share of the distance that remains. From 2 dB towards a
            // wanted 6 dB with 0.9, the result is 6 + (2 - 6) * 0.9 = 2.4 dB.
            reduction[g] = wanted + (reduction[g] - wanted) * coefficient;
            const V applied = m[g] * reduction[g];
            largest[g] = largest[g] < applied ? applied : largest[g];
            // The mix scales the gain in dB, not the samples: make-up 3 and reduction 5 give -2 dB
            // at full mix and -1 dB at half. The two products stay separate because factoring out
            // m would change the rounding.
            spread (gains, g * width, i, (m[g] * makeup[g] - m[g] * reduction[g]) * dbToLn);
        }
    }

    for (int g = 0; g < groups; ++g)
    {
        const int first = g * width;
        store (s.m + first, m[g]);
        store (s.makeup + first, makeup[g]);
        store (s.reduction + first, reduction[g]);
        store (s.largest + first, largest[g]);
    }

    for (int k = 0; k < lanes; ++k)
    {
        if (skip[k])
            continue;
        double* w = gains[k];
        vectormath::expInPlace (w, n);
        float* l = b.left[k] + start;
        float* r = b.right[k] + start;
        for (int i = 0; i < n; ++i)
            l[i] *= (float) w[i];
        for (int i = 0; i < n; ++i)
            r[i] *= (float) w[i];
    }
}

template <typename V>
TV_LANES_INLINE void runBlock (const Block& b, State& s) noexcept
{
    // A block of 150 samples runs as 64, 64 and 22.
    for (int start = 0; start < b.numSamples; start += chunk)
        runChunk<V> (b, s, start, std::min (chunk, b.numSamples - start));
}

__attribute__ ((flatten)) void runNarrow (const Block& b, State& s) noexcept
{
    runBlock<Pair> (b, s);
}

#if TV_LANES_WIDE
// Call this only on a processor with AVX2. The target leaves out FMA, so multiplications and
// additions keep their separate roundings, and flatten pulls the helpers in so that they are built
// for AVX2 too.
__attribute__ ((target ("avx2"), flatten)) void runWide (const Block& b, State& s) noexcept
{
    runBlock<Quad> (b, s);
}
#endif
} // namespace

namespace compressorlanes
{
// For every compressor that is on or still fading, both channel pointers must be valid: unlike
// Compressor::process, this has no mono case.
void process (Compressor (&compressors)[lanes], float* const (&left)[lanes], float* const (&right)[lanes],
              int numSamples) noexcept
{
    // Also keeps the steps below from dividing by zero.
    if (numSamples < 1)
        return;

    Block b;
    b.left = left;
    b.right = right;
    b.numSamples = numSamples;
    State s;
    double targetMix[lanes], targetMakeup[lanes];
    bool anyActive = false;

    // The same set-up as Compressor::process, one compressor per lane.
    for (int k = 0; k < lanes; ++k)
    {
        Compressor& c = compressors[k];
        c.gainReductionDb = 0.0f;
        const auto& settings = c.settings;
        targetMix[k] = settings.on ? 1.0 : 0.0;
        targetMakeup[k] = settings.makeup;
        // A compressor just switched off stays active for one more block, in which its mix ramps
        // down to 0.
        b.active[k] = ! (c.mix <= 0.0 && targetMix[k] <= 0.0);
        anyActive = anyActive || b.active[k];

        const double knee = std::clamp ((double) settings.knee, 0.0, 48.0);
        const double ratio = std::clamp ((double) settings.ratio, 1.0, 100.0);
        const double slope = 1.0 - 1.0 / ratio;
        const double threshold = settings.threshold;
        const bool hardKnee = knee <= 0.01;
        const double halfKnee = knee * 0.5;
        b.threshold[k] = threshold;
        b.slope[k] = slope;
        b.knee[k] = knee;
        b.halfKnee[k] = halfKnee;
        b.kneeScale[k] = hardKnee ? 0.0 : slope / (2.0 * knee);
        b.hardKnee[k] = hardKnee;
        b.attack[k] = c.attackCoefficient;
        b.release[k] = c.releaseCoefficient;
        b.mixStep[k] = (targetMix[k] - c.mix) / numSamples;
        b.makeupStep[k] = (targetMakeup[k] - c.currentMakeup) / numSamples;
        // The level where the knee begins, as an amplitude: threshold -20 dB and knee 6 dB give
        // -23 dB, about 0.071. The tiny margin sends peaks right at the edge through the exact
        // curve.
        b.underKnee[k] = b.active[k] ? std::pow (10.0, (hardKnee ? threshold : threshold - halfKnee) / 20.0) * (1.0 - 1.0e-6) : 0.0;

        s.m[k] = c.mix;
        s.makeup[k] = c.currentMakeup;
        s.reduction[k] = c.gainReduction;
        s.largest[k] = 0.0;
    }

    if (anyActive)
    {
#if TV_LANES_WIDE
        if (widevectors::available())
            runWide (b, s);
        else
#endif
            runNarrow (b, s);
    }

    for (int k = 0; k < lanes; ++k)
    {
        Compressor& c = compressors[k];
        if (! b.active[k])
        {
            // Make-up cannot be heard while off, so it jumps to its target and a later switch-on
            // fades in with the right value.
            c.currentMakeup = targetMakeup[k];
            c.gainReduction = 0.0;
            continue;
        }
        // Infinite input leaves an infinite reduction behind; start afresh from it.
        double reduction = s.reduction[k];
        // The release only approaches zero, so a tiny rest is cut to exactly 0, which the skip
        // test in runChunk compares against.
        if (! std::isfinite (reduction) || reduction < 1.0e-9)
            reduction = 0.0;
        c.gainReduction = reduction;
        // Takes the target itself, not the summed ramp, whose rounding could leave the mix just
        // above 0 and the compressor active after it is switched off.
        c.mix = targetMix[k];
        c.currentMakeup = targetMakeup[k];
        const double largest = s.largest[k];
        c.gainReductionDb = std::isfinite (largest) ? (float) largest : 0.0f;
    }
}
} // namespace compressorlanes
