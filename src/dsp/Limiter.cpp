/*
 * Limits a stereo block in place, working through it in pieces of chunk samples. For each piece,
 * body() finds the gain every sample would need on its own, runs the scaled samples through a
 * delay line, smooths the gains, and then multiplies, clamps and mixes. The delay ring, the gain
 * window and the current mix, gain and ceiling carry over from one block to the next. prepare()
 * has to come first, since it sizes all the buffers; until then the audio passes unchanged. The
 * wide and plain loops share the same arithmetic, and a loudness meter can be fed finished output
 * along the way.
 */
#include "dsp/Limiter.h"

#include "dsp/DspMath.h"
#include "dsp/RingSize.h"
#include "dsp/WideVectors.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
// Five milliseconds in samples, 240 at 48000 Hz. The floor of 8 keeps the window usable at very
// low rates.
int lookaheadFor (double fs) noexcept
{
    return std::max ((int) std::round (0.005 * fs), 8);
}
} // namespace

// Needs no prepared object: it cleans the rate the same way prepare() does, so it gives the same
// number as delay, 239 at 48000 Hz.
int Limiter::latencySamples (double sampleRate) noexcept
{
    return lookaheadFor (dspmath::sanitiseRate (sampleRate)) - 1;
}

// Sizes every buffer for the rate, so it allocates and must not run while process() does.
void Limiter::prepare (double newRate)
{
    sampleRate = dspmath::sanitiseRate (newRate);
    lookaheadSamples = lookaheadFor (sampleRate);
    // One less than the window: a sample leaves the delay just as the mean covers the full set of
    // minima that include it.
    delay = lookaheadSamples - 1;

    const int length = dspring::ringLength (lookaheadSamples + 4.0);
    for (auto& r : rings)
        r.assign ((size_t) length, 0.0f);
    // Indices wrap by masking, which works only while the ring length is a power of two.
    mask = length - 1;
    write = 0;

    suffixMinima.assign ((size_t) lookaheadSamples, 1.0f);
    stretch.assign ((size_t) lookaheadSamples, 1.0f);
    window.assign ((size_t) lookaheadSamples, 1.0f);
    // Scratch for one piece. Its size depends on chunk alone, so longer blocks need no more
    // memory.
    neededGain.assign ((size_t) chunk, 1.0);
    runningSum.assign ((size_t) chunk, 0.0);
    mixes.assign ((size_t) chunk, 0.0f);
    inputGains.assign ((size_t) chunk, 1.0f);
    ceilings.assign ((size_t) chunk, 1.0f);
    for (int ch = 0; ch < 2; ++ch)
    {
        scaled[ch].assign ((size_t) chunk, 0.0f);
        delayed[ch].assign ((size_t) chunk, 0.0f);
    }

    prepared = true;
    reset();
    // The release coefficient depends on the rate, so the stored settings are applied again once
    // sampleRate is new.
    setSettings (settings);
    // Makes the next block jump to its target mix, gain and ceiling instead of gliding there from
    // old values.
    settled = false;
}

// Clears the audio and gain history but leaves the current mix, input gain and ceiling, so a
// running glide is not restarted.
void Limiter::reset()
{
    for (auto& r : rings)
        std::fill (r.begin(), r.end(), 0.0f);
    write = 0;
    resetWindow();
    gainReductionDb.store (0.0f);
}

// Returns the gain path to unity without touching the rings, so body() can use it when the limiter
// is switched on and still read the delayed audio.
void Limiter::resetWindow()
{
    // Nothing from before counts: the last stretch is as if empty.
    std::fill (suffixMinima.begin(), suffixMinima.end(), std::numeric_limits<float>::infinity());
    stretchPosition = 0;
    prefixMinimum = std::numeric_limits<float>::infinity();
    std::fill (window.begin(), window.end(), 1.0f);
    // Has to equal the sum of window, which is now all ones: 240 / 240 gives a mean gain of 1.
    windowSum = (double) lookaheadSamples;
    smoothedGain = 1.0;
}

// Stores the settings. Gain, ceiling and on are read at the start of each block; only the release
// is turned into a coefficient here.
void Limiter::setSettings (const LimiterSettings& newSettings)
{
    settings = newSettings;
    const double r = dspmath::limit (settings.release, 1.0, 10000.0);
    // One-pole coefficient for a time constant in milliseconds. 100 ms at 48000 Hz is 4800
    // samples, which gives about 0.000208 of the remaining distance per sample.
    releaseCoefficient = 1.0 - std::exp (-1.0 / (r * 0.001 * sampleRate));
}

// Every helper lambda must be inlined into the AVX2 copy of the code.
#define inlined __attribute__ ((always_inline))

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define TV_LIMITER_WIDE 1
#include <immintrin.h>
#endif

namespace
{
#if defined(TV_LIMITER_WIDE)
// Eight samples at a time, each lane as the plain loops in Limiter::body.
// Return the first sample they did not do.
__attribute__ ((target ("avx2"))) int neededWide (const float* left, const float* right, const float* gains,
                                                  const float* ceilings, float* scaledL, float* scaledR, double* needed, int count)
{
    // Only the sign bit is set, so andnot with it gives the absolute value.
    const __m256 signBit = _mm256_set1_ps (-0.0f);
    const __m256d one = _mm256_set1_pd (1.0);
    int n = 0;
    for (; n + 8 <= count; n += 8)
    {
        const __m256 g = _mm256_loadu_ps (gains + n);
        const __m256 gL = _mm256_mul_ps (_mm256_loadu_ps (left + n), g);
        const __m256 gR = _mm256_mul_ps (_mm256_loadu_ps (right + n), g);
        _mm256_storeu_ps (scaledL + n, gL);
        _mm256_storeu_ps (scaledR + n, gR);
        // The maximum instruction returns its second operand when either one is NaN, so gL goes
        // second to match std::max (|gL|, |gR|) in the plain loop.
        const __m256 p = _mm256_max_ps (_mm256_andnot_ps (signBit, gR), _mm256_andnot_ps (signBit, gL));
        const __m256 c = _mm256_loadu_ps (ceilings + n);
        for (int half = 0; half < 2; ++half)
        {
            // Widened to double before dividing, as in the plain loop, so both give the same bits.
            const __m256d pd = _mm256_cvtps_pd (half == 0 ? _mm256_castps256_ps128 (p) : _mm256_extractf128_ps (p, 1));
            const __m256d cd = _mm256_cvtps_pd (half == 0 ? _mm256_castps256_ps128 (c) : _mm256_extractf128_ps (c, 1));
            const __m256d over = _mm256_cmp_pd (pd, cd, _CMP_GT_OQ);
            // The division runs in all lanes, even where p is 0; the blend drops those results. A
            // NaN peak compares false and asks for a gain of 1, which keeps NaN out of the
            // smoothed gain.
            _mm256_storeu_pd (needed + n + 4 * half, _mm256_blendv_pd (one, _mm256_div_pd (cd, pd), over));
        }
    }
    return n;
}

// The last step for eight samples at a time: mean gain, clamp, mix and smallest gain. Returns the
// first sample left for the narrower loops, and lowers smallestGain by reference.
__attribute__ ((target ("avx2"))) int outputWide (const double* sums, int length, const float* ceilings,
                                                  const float* mixes, bool fullMix, const float* delayedL, const float* delayedR, float* left, float* right,
                                                  int count, float& smallestGain)
{
    const __m256d one = _mm256_set1_pd (1.0);
    const __m256d L = _mm256_set1_pd ((double) length);
    const __m256 signBit = _mm256_set1_ps (-0.0f);
    const __m256 onef = _mm256_set1_ps (1.0f);
    __m256 smallest = _mm256_set1_ps (smallestGain);
    int n = 0;
    for (; n + 8 <= count; n += 8)
    {
        // The second operand wins on NaN, as in std::min (sum / L, 1.0). The cap at 1 absorbs
        // rounding in the running sum.
        const __m256d g0 = _mm256_min_pd (one, _mm256_div_pd (_mm256_loadu_pd (sums + n), L));
        const __m256d g1 = _mm256_min_pd (one, _mm256_div_pd (_mm256_loadu_pd (sums + n + 4), L));
        const __m256 gain = _mm256_set_m128 (_mm256_cvtpd_ps (g1), _mm256_cvtpd_ps (g0));
        const __m256 c = _mm256_loadu_ps (ceilings + n);
        const __m256 negC = _mm256_xor_ps (c, signBit);
        const float* const ds[2] = { delayedL + n, delayedR + n };
        float* const outs[2] = { left + n, right + n };
        for (int ch = 0; ch < 2; ++ch)
        {
            // The product is the second operand both times, so a NaN passes through as it does in
            // std::clamp.
            __m256 o = _mm256_min_ps (c, _mm256_max_ps (negC, _mm256_mul_ps (_mm256_loadu_ps (ds[ch]), gain)));
            if (! fullMix)
            {
                // The output buffer still holds the input here, so the dry signal must be read
                // before the store below.
                const __m256 in = _mm256_loadu_ps (outs[ch]);
                const __m256 mix = _mm256_loadu_ps (mixes + n);
                const __m256 blended = _mm256_add_ps (in, _mm256_mul_ps (_mm256_sub_ps (o, in), mix));
                // Lanes at full mix take o itself; in + (o - in) could round to a value just past
                // the ceiling.
                o = _mm256_blendv_ps (o, blended, _mm256_cmp_ps (mix, onef, _CMP_LT_OQ));
            }
            _mm256_storeu_ps (outs[ch], o);
        }
        // With smallest as the second operand, a NaN gain leaves it unchanged.
        smallest = _mm256_min_ps (gain, smallest);
    }
    float lanes[8];
    _mm256_storeu_ps (lanes, smallest);
    for (const float lane : lanes)
        smallestGain = std::min (smallestGain, lane);
    return n;
}
#endif

// suffix[k] = the minimum of values[k..length-1]. No value is NaN, so any
// order of the comparisons gives the same minima.
inline void suffixMinimaOf (const float* values, float* suffix, int length) noexcept
{
    // Works from the end towards the start, with s as the minimum of everything already passed.
    // For example 0.9, 0.5, 0.7, 0.8 becomes 0.5, 0.5, 0.7, 0.8.
    float s = std::numeric_limits<float>::infinity();
    int k = length;
#if defined(__SSE2__)
    // Infinity for the lane that the shift below fills with zero bits; a zero there would win the
    // minimum.
    const __m128 topLane = _mm_castsi128_ps (_mm_set_epi32 (0x7f800000, 0, 0, 0));
    for (; k >= 4; k -= 4)
    {
        // Within four lanes: each with the next one, then with the one two on.
        __m128 v = _mm_loadu_ps (values + k - 4);
        v = _mm_min_ps (v, _mm_or_ps (_mm_castsi128_ps (_mm_srli_si128 (_mm_castps_si128 (v), 4)), topLane));
        v = _mm_min_ps (v, _mm_movehl_ps (_mm_set1_ps (s), v));
        v = _mm_min_ps (v, _mm_set1_ps (s));
        _mm_storeu_ps (suffix + k - 4, v);
        // The lowest lane now covers these four values and all later ones, so it is the s for the
        // next four.
        s = _mm_cvtss_f32 (v);
    }
#endif
    // The one to three values at the front when length is not a multiple of four, or all of them
    // without SSE2.
    for (--k; k >= 0; --k)
    {
        s = std::min (values[k], s);
        suffix[k] = s;
    }
}

// Has the interface of the meter's feeders but does nothing, so body() needs no separate version
// for running without a meter.
struct NoFeeder
{
    explicit NoFeeder (LoudnessMeter*) noexcept {}
    void push (float, float) noexcept {}
    void finish() noexcept {}
};
} // namespace

// Chooses at run time, because the AVX2 copy must not run on a processor that lacks those
// instructions.
void Limiter::process (float* left, float* right, int numSamples)
{
    if (widevectors::available())
        runWide<NoFeeder> (left, right, numSamples, nullptr);
    else
        run<NoFeeder> (left, right, numSamples, nullptr);
}

void Limiter::process (float* left, float* right, int numSamples, LoudnessMeter& meter)
{
#if defined(TV_LOUDNESS_WIDE)
    // WideFeeder needs AVX2 code around it, so it is paired only with runWide.
    if (widevectors::available())
    {
        runWide<LoudnessMeter::WideFeeder> (left, right, numSamples, &meter);
        return;
    }
#endif
    if (widevectors::available())
        runWide<LoudnessMeter::Feeder> (left, right, numSamples, &meter);
    else
        run<LoudnessMeter::Feeder> (left, right, numSamples, &meter);
}

template <typename Feeder>
void Limiter::run (float* left, float* right, int numSamples, LoudnessMeter* meter)
{
    body<Feeder, false> (left, right, numSamples, meter);
}

// The same code with eight-wide steps where the samples do not depend on each
// other (and no FMA, so every product is still rounded before it is added).
template <typename Feeder>
#if defined(TV_LIMITER_WIDE)
__attribute__ ((target ("avx2")))
#endif
void
Limiter::runWide (float* left, float* right, int numSamples, LoudnessMeter* meter)
{
#if defined(TV_LIMITER_WIDE)
    body<Feeder, true> (left, right, numSamples, meter);
#else
    body<Feeder, false> (left, right, numSamples, meter);
#endif
}

template <typename Feeder, bool wide>
__attribute__ ((always_inline)) inline void Limiter::body (float* left, float* right, int numSamples, LoudnessMeter* meter)
{
    // The meter gets each piece while the next one is smoothed.
    Feeder feeder (meter);
    // Pushes the samples from 'from' up to but not including 'to'; an empty or reversed range
    // pushes nothing.
    auto feedAll = [&feeder] (const float* l, const float* r, int from, int to) inlined
    {
        for (int n = from; n < to; ++n)
            feeder.push (l[n], r[n]);
    };

    // Cleared first, so that the early returns below report no reduction.
    gainReductionDb.store (0.0f);
    if (! prepared || numSamples < 1)
    {
        // The audio stays as it is, but the meter still has to hear it.
        feedAll (left, right, 0, numSamples);
        feeder.finish();
        return;
    }

    const float targetMix = settings.on ? 1.0f : 0.0f;
    // Decibels to a factor: 6 dB gives about 1.995. The limited range also bounds the factor.
    const float targetInputGain = (float) std::pow (10.0, dspmath::limit (settings.gain, -24.0, 48.0) / 20.0);
    const float targetCeiling = (float) std::pow (10.0, dspmath::limit (settings.ceiling, -60.0, 0.0) / 20.0);

    // The first block after prepare() has no earlier values to glide from.
    if (! settled)
    {
        currentMix = targetMix;
        currentInputGain = targetInputGain;
        currentCeiling = targetCeiling;
        settled = true;
    }

    float* ringL = rings[0].data();
    float* ringR = rings[1].data();

    // Off and staying off: the output is the untouched, undelayed input.
    if (currentMix <= 0.0f && targetMix <= 0.0f)
    {
        // Keep the look-ahead filled so that switching on has history to read.
        for (int n = 0; n < numSamples; ++n)
        {
            ringL[write] = left[n];
            ringR[write] = right[n];
            write = (write + 1) & mask;
        }
        // Kept up to date while off, so switching on glides the mix but not gain or ceiling from
        // stale values.
        currentInputGain = targetInputGain;
        currentCeiling = targetCeiling;
        feedAll (left, right, 0, numSamples);
        feeder.finish();
        return;
    }

    // Being switched on: the window and the smoothed gain date from the last time it was on and
    // would reduce the new audio by old peaks.
    if (currentMix <= 0.0f)
        resetWindow();

    // Changes are spread evenly over the block: a mix going from 0 to 1 in 480 samples moves by
    // about 0.0021 each.
    const float w = 1.0f / (float) numSamples;
    const float mixStep = (targetMix - currentMix) * w;
    const float gainStep = (targetInputGain - currentInputGain) * w;
    const float ceilingStep = (targetCeiling - currentCeiling) * w;
    const bool gliding = mixStep != 0.0f || gainStep != 0.0f || ceilingStep != 0.0f;
    const int L = lookaheadSamples;
    float smallestGain = 1.0f;

    // Working copies in locals: the output stores may alias the float members.
    float mix = currentMix, inputGain = currentInputGain, ceiling = currentCeiling;
    const int ringMask = mask, ringLength = mask + 1;
    double smoothed = smoothedGain;
    const double release = releaseCoefficient;
    float* const suffix = suffixMinima.data();
    float* const values = stretch.data();
    int position = stretchPosition;
    float prefix = prefixMinimum;
    float* const win = window.data();
    double winSum = windowSum;
    double* const needed = neededGain.data();
    double* const sums = runningSum.data();
    float* const mixAt = mixes.data();
    float* const gainAt = inputGains.data();
    float* const ceilingAt = ceilings.data();
    float* const scaledL = scaled[0].data();
    float* const scaledR = scaled[1].data();
    float* const delayedL = delayed[0].data();
    float* const delayedR = delayed[1].data();
    const float infinity = std::numeric_limits<float>::infinity();

    // The delayed samples of a piece: the oldest from the ring, the rest
    // from the piece itself; then the ring takes the newest samples.
    const int ringDelay = delay;
    // Copies between a ring, from index from on with wrapping, and a line.
    auto fromRing = [ringMask, ringLength] (const float* ring, int from, float* to, int count) inlined
    {
        // A negative start wraps too: with a mask of 255, write at 10 and a delay of 239, -229
        // becomes 27.
        from &= ringMask;
        // Up to the end of the ring first, then the rest from its start. The second copy is empty
        // when nothing wraps.
        const int first = std::min (count, ringLength - from);
        std::copy (ring + from, ring + from + first, to);
        std::copy (ring, ring + (count - first), to + first);
    };
    auto toRing = [ringMask, ringLength] (float* ring, int from, const float* source, int count) inlined
    {
        from &= ringMask;
        const int first = std::min (count, ringLength - from);
        std::copy (source, source + first, ring + from);
        std::copy (source + first, source + count, ring);
    };
    auto delayPiece = [&] (float* ring, const float* piece, float* out, int count) inlined
    {
        // With a delay of 239 and a piece of 256, the ring gives 239 samples and the piece its own
        // first 17.
        const int old = std::min (ringDelay, count);
        // Must come before toRing, which may overwrite the very samples read here.
        fromRing (ring, write - ringDelay, out, old);
        std::copy (piece, piece + (count - old), out + old);
        // At low rates the ring can be shorter than a piece; then only the newest samples are
        // stored, at the places they would have reached anyway.
        const int kept = std::min (count, ringLength);
        toRing (ring, write + count - kept, piece + count - kept, kept);
    };

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int count = std::min (chunk, numSamples - start);
        float* const outLeft = left + start;
        float* const outRight = right + start;

        // Each sample gets its own mix, gain and ceiling during a glide, so the loops below need
        // not know whether one is running.
        if (gliding)
        {
            for (int n = 0; n < count; ++n)
            {
                mix += mixStep;
                inputGain += gainStep;
                ceiling += ceilingStep;
                mixAt[n] = mix;
                gainAt[n] = inputGain;
                ceilingAt[n] = ceiling;
            }
        }
        else
        {
            std::fill (mixAt, mixAt + count, mix);
            std::fill (gainAt, gainAt + count, inputGain);
            std::fill (ceilingAt, ceilingAt + count, ceiling);
        }

        // The gain each sample alone would need; these do not depend on each other.
        int n = 0;
#if defined(TV_LIMITER_WIDE)
        // Each loop takes over at the n the last one left. Of 93 samples, 88 go eight at a time, 4
        // in the next loop and 1 in the plain one.
        if constexpr (wide)
            n = neededWide (outLeft, outRight, gainAt, ceilingAt, scaledL, scaledR, needed, count);
#endif
#if defined(__SSE2__)
        {
            const __m128 signBit = _mm_set1_ps (-0.0f);
            const __m128d one = _mm_set1_pd (1.0);
            for (; n + 4 <= count; n += 4)
            {
                const __m128 g = _mm_loadu_ps (gainAt + n);
                const __m128 gL = _mm_mul_ps (_mm_loadu_ps (outLeft + n), g);
                const __m128 gR = _mm_mul_ps (_mm_loadu_ps (outRight + n), g);
                _mm_storeu_ps (scaledL + n, gL);
                _mm_storeu_ps (scaledR + n, gR);
                // As std::max (|gL|, |gR|), NaN included.
                const __m128 p = _mm_max_ps (_mm_andnot_ps (signBit, gR), _mm_andnot_ps (signBit, gL));
                const __m128 c = _mm_loadu_ps (ceilingAt + n);
                for (int half = 0; half < 2; ++half)
                {
                    const __m128d pd = _mm_cvtps_pd (half == 0 ? p : _mm_movehl_ps (p, p));
                    const __m128d cd = _mm_cvtps_pd (half == 0 ? c : _mm_movehl_ps (c, c));
                    const __m128d over = _mm_cmpgt_pd (pd, cd);
                    const __m128d q = _mm_div_pd (cd, pd);
                    // SSE2 has no blend instruction, so the choice is made with masks: the
                    // quotient where the peak is over, otherwise 1.
                    _mm_storeu_pd (needed + n + 2 * half, _mm_or_pd (_mm_and_pd (over, q), _mm_andnot_pd (over, one)));
                }
            }
        }
#endif
        for (; n < count; ++n)
        {
            const float gL = outLeft[n] * gainAt[n];
            const float gR = outRight[n] * gainAt[n];
            scaledL[n] = gL;
            scaledR[n] = gR;
            const float p = std::max (std::abs (gL), std::abs (gR));
            // A peak of 0.8 under a ceiling of 0.5 needs 0.625. Peaks at or below the ceiling need
            // 1.
            needed[n] = p > ceilingAt[n] ? (double) ceilingAt[n] / (double) p : 1.0;
        }
        delayPiece (ringL, scaledL, delayedL, count);
        delayPiece (ringR, scaledR, delayedR, count);
        // Advanced only after both channels, since both calls above read the same write position.
        write = (write + count) & ringMask;

        // The smoothed gain, its minimum over the look-ahead and the running
        // sum of those minima: the only steps that go sample by sample. The
        // minimum of a window is that of the rest of the last stretch and of
        // the stretch so far.
        auto smooth = [&] (auto& f, const float* feedL, const float* feedR) inlined
        {
            int n = 0;
            while (n < count)
            {
                // Stops one short of the end of the stretch, because the loop reads
                // suffix[position + 1], which would lie outside the array for the last position.
                const int run = std::min (count - n, L - 1 - position);
                for (int i = 0; i < run; ++i, ++n, ++position)
                {
                    // Rises towards 1 at the release rate, and the next line drops it at once to
                    // what this sample needs. The drop is abrupt here; the mean over the window
                    // makes it gradual.
                    smoothed += (1.0 - smoothed) * release;
                    smoothed = std::min (smoothed, needed[n]);
                    const float value = (float) smoothed;
                    values[position] = value;
                    prefix = std::min (prefix, value);
                    // The old stretch from position + 1 on and the new one up to position together
                    // make exactly L values.
                    const float m = std::min (suffix[position + 1], prefix);
                    // Slot position holds the minimum from L samples ago, so swapping it keeps
                    // winSum at the last L minima. A sample's need bounds the L minima from its
                    // own onwards, so their mean is no higher when it leaves the delay. With L = 8
                    // and a need of 0.5, the mean seven samples later is at most 0.5.
                    winSum += (double) m - (double) win[position];
                    win[position] = m;
                    sums[n] = winSum;
                    f.push (feedL[n], feedR[n]);
                }
                // The piece ended inside a stretch; position and prefix carry on into the next
                // piece.
                if (n == count)
                    break;

                // The last sample of a stretch: its window is the stretch itself.
                smoothed += (1.0 - smoothed) * release;
                smoothed = std::min (smoothed, needed[n]);
                const float value = (float) smoothed;
                values[L - 1] = value;
                const float m = std::min (prefix, value);
                winSum += (double) m - (double) win[L - 1];
                win[L - 1] = m;
                sums[n] = winSum;
                f.push (feedL[n], feedR[n]);
                ++n;

                // Done once per L samples, so the sliding minimum costs a small constant amount
                // per sample on average.
                suffixMinimaOf (values, suffix, L);
                // The new stretch is empty, so its first value becomes the prefix whatever it is.
                prefix = infinity;
                position = 0;
            }
        };
        // No piece of this block is finished yet, so there is nothing to measure.
        if (start == 0)
        {
            NoFeeder none (nullptr);
            smooth (none, outLeft, outRight);
        }
        else
        {
            // The last piece, already done; only the last of all can be shorter.
            smooth (feeder, outLeft - chunk, outRight - chunk);
            // What smooth() did not push of the last piece. With 600 samples the third piece has
            // 88, so 168 are left for here.
            feedAll (outLeft - chunk, outRight - chunk, count, chunk);
        }

        n = 0;
        // Lets the output loops skip the dry signal. During a glide the mix is checked sample by
        // sample instead.
        const bool fullMix = ! gliding && mix >= 1.0f;
#if defined(TV_LIMITER_WIDE)
        if constexpr (wide)
            n = outputWide (sums, L, ceilingAt, mixAt, fullMix, delayedL, delayedR, outLeft, outRight, count, smallestGain);
#endif
#if defined(__SSE2__)
        {
            const __m128d one = _mm_set1_pd (1.0);
            const __m128d length = _mm_set1_pd ((double) L);
            const __m128 signBit = _mm_set1_ps (-0.0f);
            const __m128 onef = _mm_set1_ps (1.0f);
            __m128 smallest = _mm_set1_ps (smallestGain);
            // Each lane as the plain loop below, NaN included.
            auto select = [] (__m128 mask, __m128 a, __m128 b) inlined
            { return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b)); };
            for (; n + 4 <= count; n += 4)
            {
                const __m128d g0 = _mm_min_pd (one, _mm_div_pd (_mm_loadu_pd (sums + n), length));
                const __m128d g1 = _mm_min_pd (one, _mm_div_pd (_mm_loadu_pd (sums + n + 2), length));
                const __m128 gain = _mm_movelh_ps (_mm_cvtpd_ps (g0), _mm_cvtpd_ps (g1));
                const __m128 c = _mm_loadu_ps (ceilingAt + n);
                const __m128 negC = _mm_xor_ps (c, signBit);
                const __m128 mixes4 = _mm_loadu_ps (mixAt + n);
                const __m128 partly = _mm_cmplt_ps (mixes4, onef);
                // Both inputs are loaded before any store, since the outputs replace them in the
                // same buffer.
                const __m128 ins[2] = { _mm_loadu_ps (outLeft + n), _mm_loadu_ps (outRight + n) };
                const __m128 ds[2] = { _mm_loadu_ps (delayedL + n), _mm_loadu_ps (delayedR + n) };
                float* const outs[2] = { outLeft + n, outRight + n };
                for (int ch = 0; ch < 2; ++ch)
                {
                    // std::clamp (v, -c, c), a NaN passing through as there.
                    __m128 o = _mm_min_ps (c, _mm_max_ps (negC, _mm_mul_ps (ds[ch], gain)));
                    if (! fullMix)
                    {
                        const __m128 blended = _mm_add_ps (ins[ch], _mm_mul_ps (_mm_sub_ps (o, ins[ch]), mixes4));
                        o = select (partly, blended, o);
                    }
                    _mm_storeu_ps (outs[ch], o);
                }
                smallest = _mm_min_ps (gain, smallest);
            }
            float lanes[4];
            _mm_storeu_ps (lanes, smallest);
            for (const float lane : lanes)
                smallestGain = std::min (smallestGain, lane);
        }
#endif
        for (; n < count; ++n)
        {
            // The gain is already low enough for the peak now leaving the delay; the clamp after
            // it catches what rounding leaves over.
            const float gain = (float) std::min (sums[n] / L, 1.0);
            const float c = ceilingAt[n];
            float outL = std::clamp (delayedL[n] * gain, -c, c);
            float outR = std::clamp (delayedR[n] * gain, -c, c);
            const float inL = outLeft[n];
            const float inR = outRight[n];
            if (mixAt[n] < 1.0f)
            {
                outL = inL + (outL - inL) * mixAt[n];
                outR = inR + (outR - inR) * mixAt[n];
            }
            outLeft[n] = outL;
            outRight[n] = outR;
            smallestGain = std::min (smallestGain, gain);
        }
    }

    // Start of the final piece, which no later piece has fed: 512 for 600 samples, and 256 for
    // 512. Subtracting 1 is what keeps a full final piece from being skipped.
    const int last = (numSamples - 1) / chunk * chunk;
    feedAll (left + last, right + last, 0, numSamples - last);
    feeder.finish();

    smoothedGain = smoothed;
    stretchPosition = position;
    prefixMinimum = prefix;

    // Summed afresh each block, so rounding from all the additions and subtractions cannot build
    // up over time.
    double sum = 0.0;
    for (float v : window)
        sum += v;
    windowSum = sum;
    // Set exactly rather than from the accumulated steps, so that the next block sees steps of
    // zero when nothing changes.
    currentMix = targetMix;
    currentInputGain = targetInputGain;
    currentCeiling = targetCeiling;

    // As a positive number of decibels: a gain of 0.5 gives about 6.02. The floor of 1e-6 keeps
    // the logarithm finite and the value at 120 or less.
    if (smallestGain < 1.0f)
        gainReductionDb.store ((float) (-20.0 * std::log10 (std::max ((double) smallestGain, 1e-6))));
}

#undef inlined
