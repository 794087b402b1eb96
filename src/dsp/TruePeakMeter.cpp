#include "dsp/TruePeakMeter.h"

#include "dsp/DspMath.h"
#include "dsp/WideVectors.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define TV_TRUE_PEAK_AVX 1
#include <immintrin.h>

namespace
{
// Sixteen outputs at a time where the processor has AVX (without FMA, so
// each product is rounded before it is added, as in the plain loop). Returns
// the first output position it did not do; raises highest.
__attribute__ ((target ("avx"))) int peakAvx (const float (&taps)[3][16], const float* h, int k, int end,
                                              float& highest, float headroom)
{
    const __m256 signBit = _mm256_set1_ps (-0.0f);
    const __m256 bound = _mm256_set1_ps (highest);
    const __m256 gain = _mm256_set1_ps (headroom);
    __m256 top = _mm256_set1_ps (highest);
    for (; k + 16 <= end; k += 16)
    {
        const float* x = h + k - 15;
        // Sixteen outputs read these 31 samples; where none of them times the
        // filter's gain is above the peak so far, neither is any output.
        __m256 over = _mm256_setzero_ps();
        for (const int at : { 0, 8, 16, 23 })
            over = _mm256_or_ps (over, _mm256_cmp_ps (bound, _mm256_mul_ps (_mm256_andnot_ps (signBit, _mm256_loadu_ps (x + at)), gain), _CMP_LT_OQ));
        if (_mm256_movemask_ps (over) == 0)
            continue;
        __m256 v[3][2];
        for (auto& phase : v)
            phase[0] = phase[1] = _mm256_setzero_ps();
        for (int j = 0; j < 16; ++j)
        {
            const __m256 x0 = _mm256_loadu_ps (x + j);
            const __m256 x1 = _mm256_loadu_ps (x + j + 8);
            for (int i = 0; i < 3; ++i)
            {
                const __m256 t = _mm256_set1_ps (taps[i][j]);
                v[i][0] = _mm256_add_ps (v[i][0], _mm256_mul_ps (t, x0));
                v[i][1] = _mm256_add_ps (v[i][1], _mm256_mul_ps (t, x1));
            }
        }
        for (const auto& phase : v)
        {
            top = _mm256_max_ps (_mm256_andnot_ps (signBit, phase[0]), top);
            top = _mm256_max_ps (_mm256_andnot_ps (signBit, phase[1]), top);
        }
    }
    float lanes[8];
    _mm256_storeu_ps (lanes, top);
    for (const float lane : lanes)
        highest = std::max (highest, lane);
    return k;
}
} // namespace
#endif

double TruePeakMeter::kaiserI0 (double x)
{
    const double half = x * 0.5;
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 64; ++k)
    {
        const double f = half / k;
        term *= f * f;
        sum += term;
        if (term < 1e-12 * sum)
            break;
    }
    return sum;
}

TruePeakMeter::TruePeakMeter()
{
    const double i0Beta = kaiserI0 (6.0);
    double largest = 0.0;
    for (int i = 0; i < 3; ++i)
    {
        const double c = (i + 1) / 4.0;
        double values[16];
        double sum = 0.0;
        for (int j = 0; j < 16; ++j)
        {
            const double t = c + 7.0 - j;
            const double x = dspmath::pi * t;
            const double sinc = std::abs (x) < 1e-12 ? 1.0 : std::sin (x) / x;
            const double r = t / 8.0;
            values[j] = sinc * kaiserI0 (6.0 * std::sqrt (std::max (1.0 - r * r, 0.0))) / i0Beta;
            sum += values[j];
        }
        double absSum = 0.0;
        for (int j = 0; j < 16; ++j)
        {
            taps[i][j] = (float) (values[j] / sum);
            absSum += std::abs (values[j] / sum);
        }
        largest = std::max (largest, absSum);
    }
    headroom = (float) std::max (largest * 1.001, 1.0);
}

void TruePeakMeter::process (const float* samples, int numSamples)
{
    // Longer material is taken in pieces that fit the history.
    for (int pos = 0; pos < numSamples; pos += maxBlock)
        processPiece (samples + pos, std::min (maxBlock, numSamples - pos));
}

void TruePeakMeter::processPiece (const float* samples, int numSamples)
{
    float* h = history.data();
    std::copy (samples, samples + numSamples, h + historyLength);

    float p = peak.load();
    float newest = 0.0f;
    int k = 0;
#if defined(__SSE2__)
    {
        // Four running maxima, each as std::max (newest, |x|): NaN is passed over.
        const __m128 signBit = _mm_set1_ps (-0.0f);
        __m128 top = _mm_setzero_ps();
        for (; k + 4 <= numSamples; k += 4)
            top = _mm_max_ps (_mm_andnot_ps (signBit, _mm_loadu_ps (samples + k)), top);
        float lanes[4];
        _mm_storeu_ps (lanes, top);
        for (const float lane : lanes)
            newest = std::max (newest, lane);
    }
#endif
    for (; k < numSamples; ++k)
        newest = std::max (newest, std::abs (samples[k]));
    p = std::max (p, newest);

    float a = newest;
    for (k = 0; k < historyLength; ++k)
        a = std::max (a, std::abs (h[k]));

    // Interpolated points cannot exceed the largest sample times the filter's gain.
    if (p < a * headroom)
    {
        k = historyLength;
#if defined(TV_TRUE_PEAK_AVX)
        if (widevectors::available())
            k = peakAvx (taps, h, k, historyLength + numSamples, p, headroom);
#endif
#if defined(__SSE2__)
        // Neighbouring outputs side by side, each summed in the same order as
        // one at a time, so the peak is the same to the last bit.
        const __m128 signBit = _mm_set1_ps (-0.0f);
        __m128 highest = _mm_set1_ps (p);
        // Eight outputs and all three phases at once keep six sums in flight.
        const __m128 bound = _mm_set1_ps (p);
        const __m128 gain = _mm_set1_ps (headroom);
        for (; k + 8 <= historyLength + numSamples; k += 8)
        {
            const float* x = h + k - 15;
            // As above for the whole piece: these eight outputs read 23 samples.
            __m128 over = _mm_setzero_ps();
            for (const int at : { 0, 4, 8, 12, 16, 19 })
                over = _mm_or_ps (over, _mm_cmplt_ps (bound, _mm_mul_ps (_mm_andnot_ps (signBit, _mm_loadu_ps (x + at)), gain)));
            if (_mm_movemask_ps (over) == 0)
                continue;
            __m128 v[3][2];
            for (auto& phase : v)
                phase[0] = phase[1] = _mm_setzero_ps();
            for (int j = 0; j < 16; ++j)
            {
                const __m128 x0 = _mm_loadu_ps (x + j);
                const __m128 x1 = _mm_loadu_ps (x + j + 4);
                for (int i = 0; i < 3; ++i)
                {
                    const __m128 t = _mm_set1_ps (taps[i][j]);
                    v[i][0] = _mm_add_ps (v[i][0], _mm_mul_ps (t, x0));
                    v[i][1] = _mm_add_ps (v[i][1], _mm_mul_ps (t, x1));
                }
            }
            for (const auto& phase : v)
            {
                highest = _mm_max_ps (_mm_andnot_ps (signBit, phase[0]), highest);
                highest = _mm_max_ps (_mm_andnot_ps (signBit, phase[1]), highest);
            }
        }
        for (; k + 4 <= historyLength + numSamples; k += 4)
        {
            const float* x = h + k - 15;
            for (int i = 0; i < 3; ++i)
            {
                __m128 v = _mm_setzero_ps();
                for (int j = 0; j < 16; ++j)
                    v = _mm_add_ps (v, _mm_mul_ps (_mm_set1_ps (taps[i][j]), _mm_loadu_ps (x + j)));
                highest = _mm_max_ps (_mm_andnot_ps (signBit, v), highest);
            }
        }
        float lanes[4];
        _mm_storeu_ps (lanes, highest);
        for (const float lane : lanes)
            p = std::max (p, lane);
#endif
        for (; k < historyLength + numSamples; ++k)
        {
            const float* x = h + k - 15;
            for (int i = 0; i < 3; ++i)
            {
                float v = 0.0f;
                for (int j = 0; j < 16; ++j)
                    v += taps[i][j] * x[j];
                p = std::max (p, std::abs (v));
            }
        }
    }

    std::copy (h + numSamples, h + numSamples + historyLength, h);
    peak.store (p);
}
