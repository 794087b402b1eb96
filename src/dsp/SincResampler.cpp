#include "dsp/SincResampler.h"

#include "dsp/DspMath.h"

#include <algorithm>
#include <cmath>

// x86-64 always has SSE2; elsewhere the plain loops serve. Defining
// TV_SINC_SSE=0 forces them, to check one against the other.
#ifndef TV_SINC_SSE
#if defined(__SSE2__) || defined(_M_X64)
#define TV_SINC_SSE 1
#else
#define TV_SINC_SSE 0
#endif
#endif
#if TV_SINC_SSE
#include "dsp/WideVectors.h"

#include <emmintrin.h>
#include <immintrin.h>
#endif

namespace
{
// Where output sample i falls: the input index that meets tap 0, the table
// row below the fractional position and the fraction towards the next row.
struct Position
{
    std::int64_t first;
    int row;
    double fraction;
};

inline Position locate (std::int64_t i, double ratio, int halfLength) noexcept
{
    const double pos = (double) i * ratio;
    // pos is never negative, so truncation is floor (and much cheaper without SSE4.1).
    const double base = pos < 0x1p62 ? (double) (std::int64_t) pos : std::floor (pos);
    const double phase = (pos - base) * SincResampler::phases;
    int r = (int) phase;
    double fraction = phase - r;
    if (r >= SincResampler::phases)
    {
        r = SincResampler::phases - 1;
        fraction = 1.0;
    }
    return { (std::int64_t) base - halfLength + 1, r, fraction };
}

inline float interpolate (double a, double b, double fraction) noexcept
{
    return (float) (a + (b - a) * fraction);
}

#if TV_SINC_SSE
// Four outputs handled together: start, start + stride, start + 2 stride and
// start + 3 stride.
struct FourPositions
{
    int first[4];
    int row[4];
    __m128d fraction01, fraction23;
};

// locate for four outputs in two double lanes at a time: the same operations
// in the same order, so the same results. Truncation through 32-bit integers
// needs positions below 2^31; false when they are not.
inline bool locateFour (std::int64_t start, std::int64_t stride, double ratio, int halfLength, FourPositions& f) noexcept
{
    const std::int64_t last = start + 3 * stride;
    if (last > 0x7fffffff || (double) last * ratio >= 0x1p31)
        return false;

    const __m128i index = _mm_setr_epi32 ((int) start, (int) (start + stride), (int) (start + 2 * stride), (int) last);
    const __m128d r = _mm_set1_pd (ratio);
    const __m128d pos01 = _mm_mul_pd (_mm_cvtepi32_pd (index), r);
    const __m128d pos23 = _mm_mul_pd (_mm_cvtepi32_pd (_mm_unpackhi_epi64 (index, index)), r);
    const __m128i base01 = _mm_cvttpd_epi32 (pos01);
    const __m128i base23 = _mm_cvttpd_epi32 (pos23);
    const __m128d phases = _mm_set1_pd ((double) SincResampler::phases);
    const __m128d phase01 = _mm_mul_pd (_mm_sub_pd (pos01, _mm_cvtepi32_pd (base01)), phases);
    const __m128d phase23 = _mm_mul_pd (_mm_sub_pd (pos23, _mm_cvtepi32_pd (base23)), phases);
    const __m128i row01 = _mm_cvttpd_epi32 (phase01);
    const __m128i row23 = _mm_cvttpd_epi32 (phase23);
    f.fraction01 = _mm_sub_pd (phase01, _mm_cvtepi32_pd (row01));
    f.fraction23 = _mm_sub_pd (phase23, _mm_cvtepi32_pd (row23));

    const __m128i rows = _mm_unpacklo_epi64 (row01, row23);
    const __m128i first = _mm_sub_epi32 (_mm_unpacklo_epi64 (base01, base23), _mm_set1_epi32 (halfLength - 1));
    _mm_storeu_si128 ((__m128i*) f.row, rows);
    _mm_storeu_si128 ((__m128i*) f.first, first);

    // Rounding up to the last row's end, as locate does.
    if (_mm_movemask_epi8 (_mm_cmpgt_epi32 (rows, _mm_set1_epi32 (SincResampler::phases - 1))) != 0)
    {
        alignas (16) double fraction[4];
        _mm_store_pd (fraction, f.fraction01);
        _mm_store_pd (fraction + 2, f.fraction23);
        for (int m = 0; m < 4; ++m)
            if (f.row[m] >= SincResampler::phases)
            {
                f.row[m] = SincResampler::phases - 1;
                fraction[m] = 1.0;
            }
        f.fraction01 = _mm_load_pd (fraction);
        f.fraction23 = _mm_load_pd (fraction + 2);
    }
    return true;
}

// Each vector lane is one of dot's four partial sums, accumulated in the same
// order; after the transpose the lanes are added as (s0 + s1) + (s2 + s3), so
// every result matches the scalar dot bit for bit. No FMA: a fused
// multiply-add rounds once where dot rounds twice.
inline __m128 addPartialSums (__m128 s0, __m128 s1, __m128 s2, __m128 s3) noexcept
{
    _MM_TRANSPOSE4_PS (s0, s1, s2, s3);
    return _mm_add_ps (_mm_add_ps (s0, s1), _mm_add_ps (s2, s3));
}

// interpolate for four outputs, in double as there.
inline __m128 interpolateFour (__m128 a, __m128 b, const FourPositions& f) noexcept
{
    const auto half = [] (__m128d a2, __m128d b2, __m128d fraction)
    { return _mm_cvtpd_ps (_mm_add_pd (a2, _mm_mul_pd (_mm_sub_pd (b2, a2), fraction))); };
    const __m128 out01 = half (_mm_cvtps_pd (a), _mm_cvtps_pd (b), f.fraction01);
    const __m128 out23 = half (_mm_cvtps_pd (_mm_movehl_ps (a, a)), _mm_cvtps_pd (_mm_movehl_ps (b, b)), f.fraction23);
    return _mm_movelh_ps (out01, out23);
}

// Both rows of four outputs that share one pair of rows: each row vector is
// loaded once for the four of them. Eight independent sums keep the adder busy
// where one chain per row would wait on its own latency.
inline void sameRows (const float* rowA, int taps, const float* const (&x)[4], __m128& a, __m128& b) noexcept
{
    const float* rowB = rowA + taps;
    __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    __m128 b0 = a0, b1 = a0, b2 = a0, b3 = a0;
    for (int j = 0; j < taps; j += 4)
    {
        const __m128 ra = _mm_loadu_ps (rowA + j);
        const __m128 rb = _mm_loadu_ps (rowB + j);
        const __m128 v0 = _mm_loadu_ps (x[0] + j);
        a0 = _mm_add_ps (a0, _mm_mul_ps (ra, v0));
        b0 = _mm_add_ps (b0, _mm_mul_ps (rb, v0));
        const __m128 v1 = _mm_loadu_ps (x[1] + j);
        a1 = _mm_add_ps (a1, _mm_mul_ps (ra, v1));
        b1 = _mm_add_ps (b1, _mm_mul_ps (rb, v1));
        const __m128 v2 = _mm_loadu_ps (x[2] + j);
        a2 = _mm_add_ps (a2, _mm_mul_ps (ra, v2));
        b2 = _mm_add_ps (b2, _mm_mul_ps (rb, v2));
        const __m128 v3 = _mm_loadu_ps (x[3] + j);
        a3 = _mm_add_ps (a3, _mm_mul_ps (ra, v3));
        b3 = _mm_add_ps (b3, _mm_mul_ps (rb, v3));
    }
    a = addPartialSums (a0, a1, a2, a3);
    b = addPartialSums (b0, b1, b2, b3);
}

// The same for four outputs on rows of their own.
inline void ownRows (const float* const (&rowA)[4], int taps, const float* const (&x)[4], __m128& a, __m128& b) noexcept
{
    __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    __m128 b0 = a0, b1 = a0, b2 = a0, b3 = a0;
    for (int j = 0; j < taps; j += 4)
    {
        const __m128 v0 = _mm_loadu_ps (x[0] + j);
        a0 = _mm_add_ps (a0, _mm_mul_ps (_mm_loadu_ps (rowA[0] + j), v0));
        b0 = _mm_add_ps (b0, _mm_mul_ps (_mm_loadu_ps (rowA[0] + taps + j), v0));
        const __m128 v1 = _mm_loadu_ps (x[1] + j);
        a1 = _mm_add_ps (a1, _mm_mul_ps (_mm_loadu_ps (rowA[1] + j), v1));
        b1 = _mm_add_ps (b1, _mm_mul_ps (_mm_loadu_ps (rowA[1] + taps + j), v1));
        const __m128 v2 = _mm_loadu_ps (x[2] + j);
        a2 = _mm_add_ps (a2, _mm_mul_ps (_mm_loadu_ps (rowA[2] + j), v2));
        b2 = _mm_add_ps (b2, _mm_mul_ps (_mm_loadu_ps (rowA[2] + taps + j), v2));
        const __m128 v3 = _mm_loadu_ps (x[3] + j);
        a3 = _mm_add_ps (a3, _mm_mul_ps (_mm_loadu_ps (rowA[3] + j), v3));
        b3 = _mm_add_ps (b3, _mm_mul_ps (_mm_loadu_ps (rowA[3] + taps + j), v3));
    }
    a = addPartialSums (a0, a1, a2, a3);
    b = addPartialSums (b0, b1, b2, b3);
}

// Eight outputs one period apart at a time, on the same pair of rows: output
// m's four partial sums lie in half (m & 1) of vector m / 2, so each row
// vector loaded serves all eight. The sums and their order are dot's, as
// above; no FMA.
#define TV_SINC_WIDE __attribute__ ((target ("avx2")))

// Where four outputs start + k x stride fall, as locateFour finds them, in
// four double lanes.
struct FourWide
{
    __m128i first, row;
    __m256d fraction;
};

TV_SINC_WIDE inline FourWide locateFourWide (std::int64_t start, std::int64_t stride, double ratio, int halfLength) noexcept
{
    const __m128i index = _mm_setr_epi32 ((int) start, (int) (start + stride), (int) (start + 2 * stride), (int) (start + 3 * stride));
    const __m256d pos = _mm256_mul_pd (_mm256_cvtepi32_pd (index), _mm256_set1_pd (ratio));
    const __m128i base = _mm256_cvttpd_epi32 (pos);
    const __m256d phase = _mm256_mul_pd (_mm256_sub_pd (pos, _mm256_cvtepi32_pd (base)), _mm256_set1_pd ((double) SincResampler::phases));
    FourWide f;
    f.row = _mm256_cvttpd_epi32 (phase);
    f.fraction = _mm256_sub_pd (phase, _mm256_cvtepi32_pd (f.row));
    f.first = _mm_sub_epi32 (base, _mm_set1_epi32 (halfLength - 1));
    return f;
}

// The four partial sums of the outputs in each half, added as dot adds
// them: after the transpose within each half, lane k of half h holds output
// 2k + h.
TV_SINC_WIDE inline __m256 addPartialSumsWide (__m256 s0, __m256 s1, __m256 s2, __m256 s3) noexcept
{
    const __m256 t0 = _mm256_unpacklo_ps (s0, s1), t1 = _mm256_unpacklo_ps (s2, s3);
    const __m256 t2 = _mm256_unpackhi_ps (s0, s1), t3 = _mm256_unpackhi_ps (s2, s3);
    const __m256 r0 = _mm256_shuffle_ps (t0, t1, _MM_SHUFFLE (1, 0, 1, 0));
    const __m256 r1 = _mm256_shuffle_ps (t0, t1, _MM_SHUFFLE (3, 2, 3, 2));
    const __m256 r2 = _mm256_shuffle_ps (t2, t3, _MM_SHUFFLE (1, 0, 1, 0));
    const __m256 r3 = _mm256_shuffle_ps (t2, t3, _MM_SHUFFLE (3, 2, 3, 2));
    return _mm256_add_ps (_mm256_add_ps (r0, r1), _mm256_add_ps (r2, r3));
}

TV_SINC_WIDE inline void eightOnSameRows (const float* rowA, int taps, const float* const (&x)[8], __m256& a, __m256& b) noexcept
{
    const float* rowB = rowA + taps;
    __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
    __m256 b0 = a0, b1 = a0, b2 = a0, b3 = a0;
    for (int j = 0; j < taps; j += 4)
    {
        const __m256 ra = _mm256_broadcast_ps (reinterpret_cast<const __m128*> (rowA + j));
        const __m256 rb = _mm256_broadcast_ps (reinterpret_cast<const __m128*> (rowB + j));
        const __m256 v0 = _mm256_loadu2_m128 (x[1] + j, x[0] + j);
        a0 = _mm256_add_ps (a0, _mm256_mul_ps (ra, v0));
        b0 = _mm256_add_ps (b0, _mm256_mul_ps (rb, v0));
        const __m256 v1 = _mm256_loadu2_m128 (x[3] + j, x[2] + j);
        a1 = _mm256_add_ps (a1, _mm256_mul_ps (ra, v1));
        b1 = _mm256_add_ps (b1, _mm256_mul_ps (rb, v1));
        const __m256 v2 = _mm256_loadu2_m128 (x[5] + j, x[4] + j);
        a2 = _mm256_add_ps (a2, _mm256_mul_ps (ra, v2));
        b2 = _mm256_add_ps (b2, _mm256_mul_ps (rb, v2));
        const __m256 v3 = _mm256_loadu2_m128 (x[7] + j, x[6] + j);
        a3 = _mm256_add_ps (a3, _mm256_mul_ps (ra, v3));
        b3 = _mm256_add_ps (b3, _mm256_mul_ps (rb, v3));
    }
    a = addPartialSumsWide (a0, a1, a2, a3);
    b = addPartialSumsWide (b0, b1, b2, b3);
}

// interpolate for four, in double as there.
TV_SINC_WIDE inline __m128 interpolateFourWide (__m128 a, __m128 b, __m256d fraction) noexcept
{
    const __m256d a2 = _mm256_cvtps_pd (a);
    return _mm256_cvtpd_ps (_mm256_add_pd (a2, _mm256_mul_pd (_mm256_sub_pd (_mm256_cvtps_pd (b), a2), fraction)));
}

// Outputs [start, start + 8 x period) into out (output i at out[i -
// outBegin]), reading input index k at window[k - windowStart]. Eight outputs that do not
// share their rows go through `one`. False, with nothing written, when the
// positions are too large for 32-bit lanes or the inputs of the block are not
// all inside.
template <typename One>
TV_SINC_WIDE bool eightPeriods (const SincResampler& r, int period, std::int64_t inCount, const float* window,
                                std::int64_t windowStart, float* out, std::int64_t outBegin, std::int64_t start,
                                const One& one) noexcept
{
    const double ratio = r.getRatio();
    const int halfLength = r.getHalfLength(), taps = r.getTaps();
    const std::int64_t last = start + 8 * (std::int64_t) period - 1;
    if (last > 0x7fffffff || (double) last * ratio >= 0x1p31)
        return false;
    if (locate (start, ratio, halfLength).first < 0 || locate (last, ratio, halfLength).first + taps > inCount)
        return false;

    for (std::int64_t i = start; i < start + period; ++i)
    {
        // Outputs i, i + 2 periods, ... in the low halves; i + 1 period, ...
        // in the high ones.
        const FourWide even = locateFourWide (i, 2 * (std::int64_t) period, ratio, halfLength);
        const FourWide odd = locateFourWide (i + period, 2 * (std::int64_t) period, ratio, halfLength);
        alignas (16) int rows[8], firsts[8];
        _mm_store_si128 (reinterpret_cast<__m128i*> (rows), even.row);
        _mm_store_si128 (reinterpret_cast<__m128i*> (rows + 4), odd.row);
        const int row = rows[0];
        const __m128i same = _mm_and_si128 (_mm_cmpeq_epi32 (even.row, _mm_set1_epi32 (row)), _mm_cmpeq_epi32 (odd.row, _mm_set1_epi32 (row)));
        if (_mm_movemask_epi8 (same) != 0xffff || row >= SincResampler::phases)
        {
            for (int m = 0; m < 8; ++m)
                one (i + m * (std::int64_t) period, locate (i + m * (std::int64_t) period, ratio, halfLength));
            continue;
        }
        _mm_store_si128 (reinterpret_cast<__m128i*> (firsts), even.first);
        _mm_store_si128 (reinterpret_cast<__m128i*> (firsts + 4), odd.first);
        // Output m is even.k for m = 2k, odd.k for m = 2k + 1.
        const auto input = [&] (int first)
        { return window + (first - windowStart); };
        const float* const x[8] = { input (firsts[0]), input (firsts[4]), input (firsts[1]), input (firsts[5]),
                                    input (firsts[2]), input (firsts[6]), input (firsts[3]), input (firsts[7]) };
        __m256 a, b;
        eightOnSameRows (r.row (row), taps, x, a, b);
        alignas (16) float values[8];
        _mm_store_ps (values, interpolateFourWide (_mm256_castps256_ps128 (a), _mm256_castps256_ps128 (b), even.fraction));
        _mm_store_ps (values + 4, interpolateFourWide (_mm256_extractf128_ps (a, 1), _mm256_extractf128_ps (b, 1), odd.fraction));
        float* o = out + (i - outBegin);
        for (int k = 0; k < 4; ++k)
        {
            o[(size_t) (2 * k) * (size_t) period] = values[k];
            o[(size_t) (2 * k + 1) * (size_t) period] = values[4 + k];
        }
    }
    return true;
}
#endif
} // namespace

double SincResampler::besselI0 (double x)
{
    const double q = x * x / 4.0;
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 200; ++k)
    {
        term *= q / ((double) k * (double) k);
        sum += term;
        if (term < 1e-18 * sum)
            break;
    }
    return sum;
}

SincResampler::SincResampler (double inRate, double outRate)
{
    ratio = inRate / outRate;
    const double cutoff = 0.965 * std::min (outRate / inRate, 1.0);
    halfLength = (int) std::ceil (48.0 / cutoff);
    if (halfLength % 2 != 0)
        ++halfLength;
    taps = 2 * halfLength;

    // The smallest number of outputs after which the fractional position
    // comes back to where it was (160 for 44100 to 48000 Hz), if there is one
    // short enough to group outputs by it.
    for (int p = 1; p <= maxPeriod && period == 0; ++p)
    {
        const double x = p * ratio;
        if (std::abs (x - std::round (x)) < 1e-9 * std::max (1.0, x))
            period = p;
    }

    table.resize ((size_t) taps * (phases + 1));
    const double i0Beta = besselI0 (10.0);
    std::vector<double> values ((size_t) taps);

    for (int p = 0; p <= phases; ++p)
    {
        const double m = (double) p / phases;
        double sum = 0.0;
        for (int j = 0; j < taps; ++j)
        {
            const double r = j - halfLength + 1 - m;
            const double rel = r / halfLength;
            const double window = std::abs (rel) < 1.0 ? besselI0 (10.0 * std::sqrt (1.0 - rel * rel)) / i0Beta : 0.0;
            const double x = dspmath::pi * r * cutoff;
            const double sinc = std::abs (r * cutoff) < 1e-9 ? 1.0 : std::sin (x) / x;
            values[(size_t) j] = sinc * cutoff * window;
            sum += values[(size_t) j];
        }
        float* dest = table.data() + (size_t) p * (size_t) taps;
        for (int j = 0; j < taps; ++j)
            dest[j] = (float) (values[(size_t) j] / sum);
    }
}

float SincResampler::dot (const float* rowTaps, const float* input, int numTaps) noexcept
{
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    int j = 0;
    for (; j + 3 < numTaps; j += 4)
    {
        s0 += rowTaps[j] * input[j];
        s1 += rowTaps[j + 1] * input[j + 1];
        s2 += rowTaps[j + 2] * input[j + 2];
        s3 += rowTaps[j + 3] * input[j + 3];
    }
    for (; j < numTaps; ++j)
        s0 += rowTaps[j] * input[j];
    return (s0 + s1) + (s2 + s3);
}

double SincResampler::dotClamped (const float* rowTaps, const float* input, std::int64_t inCount,
                                  std::int64_t first, int numTaps) noexcept
{
    double sum = 0.0;
    for (int j = 0; j < numTaps; ++j)
    {
        const std::int64_t index = first + j;
        if (index >= 0 && index < inCount)
            sum += (double) rowTaps[j] * (double) input[index];
    }
    return sum;
}

std::int64_t SincResampler::firstInput (std::int64_t outputIndex) const noexcept
{
    return locate (outputIndex, ratio, halfLength).first;
}

bool SincResampler::process (const float* in, std::int64_t inCount, float* out, std::int64_t outCount,
                             const std::function<bool()>& shouldStop) const
{
    return processWindow (in, 0, inCount, out, 0, outCount, shouldStop);
}

bool SincResampler::processWindow (const float* window, std::int64_t windowStart, std::int64_t inCount, float* out,
                                   std::int64_t outBegin, std::int64_t outEnd, const std::function<bool()>& shouldStop) const
{
    // Input index k is window[k - windowStart]; output i goes to out[i - outBegin].
    const auto input = [&] (std::int64_t k)
    { return window + (k - windowStart); };
    const auto inside = [&] (const Position& p)
    { return p.first >= 0 && p.first + taps <= inCount; };
    // dotClamped over the window: the same sum in the same order.
    const auto clamped = [&] (const float* rowTaps, std::int64_t first)
    {
        double sum = 0.0;
        for (int j = 0; j < taps; ++j)
        {
            const std::int64_t index = first + j;
            if (index >= 0 && index < inCount)
                sum += (double) rowTaps[j] * (double) *input (index);
        }
        return sum;
    };
    const auto one = [&] (std::int64_t i, const Position& p)
    {
        double a, b;
        if (inside (p))
        {
            a = dot (row (p.row), input (p.first), taps);
            b = dot (row (p.row + 1), input (p.first), taps);
        }
        else
        {
            a = clamped (row (p.row), p.first);
            b = clamped (row (p.row + 1), p.first);
        }
        out[i - outBegin] = interpolate (a, b, p.fraction);
    };

#if TV_SINC_SSE
    const auto prepare = [&] (std::int64_t start, std::int64_t stride, FourPositions& f)
    {
        bool allInside = locateFour (start, stride, ratio, halfLength, f);
        for (int m = 0; m < 4 && allInside; ++m)
            allInside = f.first[m] >= 0 && (std::int64_t) f.first[m] + taps <= inCount;
        return allInside;
    };
    const auto compute = [&] (std::int64_t start, std::int64_t stride, const FourPositions& f)
    {
        const float* const x[4] = { input (f.first[0]), input (f.first[1]), input (f.first[2]), input (f.first[3]) };
        __m128 a, b;
        if (f.row[0] == f.row[1] && f.row[0] == f.row[2] && f.row[0] == f.row[3])
        {
            sameRows (row (f.row[0]), taps, x, a, b);
        }
        else
        {
            const float* const rows[4] = { row (f.row[0]), row (f.row[1]), row (f.row[2]), row (f.row[3]) };
            ownRows (rows, taps, x, a, b);
        }
        const __m128 result = interpolateFour (a, b, f);
        if (stride == 1)
        {
            _mm_storeu_ps (out + (start - outBegin), result);
        }
        else
        {
            alignas (16) float values[4];
            _mm_store_ps (values, result);
            for (int m = 0; m < 4; ++m)
                out[start + m * stride - outBegin] = values[m];
        }
    };
    // A run of groups of four outputs stride apart, each group starting step
    // after the one before. A group's positions are found before the previous
    // group's sums, so that their latency hides behind that work.
    const auto groups = [&] (std::int64_t start, std::int64_t step, std::int64_t count, std::int64_t stride)
    {
        if (count <= 0)
            return;
        FourPositions f[2];
        bool ready[2] = { prepare (start, stride, f[0]), false };
        for (std::int64_t g = 0; g < count; ++g)
        {
            const int now = (int) (g & 1);
            if (g + 1 < count)
                ready[1 - now] = prepare (start + (g + 1) * step, stride, f[1 - now]);
            const std::int64_t first = start + g * step;
            if (ready[now])
                compute (first, stride, f[now]);
            else
                for (int m = 0; m < 4; ++m)
                    one (first + m * stride, locate (first + m * stride, ratio, halfLength));
        }
    };
    const bool wide = widevectors::available();
#endif

    // Stops are asked for at every output that is a multiple of stopInterval,
    // and at the first one of the window.
    for (std::int64_t chunk = outBegin; chunk < outEnd; chunk = (chunk / stopInterval + 1) * stopInterval)
    {
        if (shouldStop && shouldStop())
            return false;

        const std::int64_t chunkEnd = std::min (outEnd, (chunk / stopInterval + 1) * stopInterval);
        std::int64_t i = chunk;
#if TV_SINC_SSE
        // Whole row vectors need taps to be a multiple of 4, which an even
        // halfLength gives.
        if (taps % 4 == 0)
        {
            // Outputs one period apart sit on the same rows, so four of them
            // (eight with the wide code) share each row load.
            if (period > 0 && wide)
                for (; i + 8 * period <= chunkEnd; i += 8 * period)
                    if (! eightPeriods (*this, period, inCount, window, windowStart, out, outBegin, i, one))
                    {
                        groups (i, 1, period, period);
                        groups (i + 4 * period, 1, period, period);
                    }
            if (period > 0)
                for (; i + 4 * period <= chunkEnd; i += 4 * period)
                    groups (i, 1, period, period);
            const std::int64_t count = (chunkEnd - i) / 4;
            groups (i, 4, count, 1);
            i += 4 * count;
        }
#endif
        for (; i < chunkEnd; ++i)
            one (i, locate (i, ratio, halfLength));
    }
    return true;
}
