#include "dsp/LoudnessMeter.h"

#include "dsp/DspMath.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace
{
float toLufs (double meanSquare) noexcept
{
    return meanSquare <= 1e-12 ? -100.0f : (float) (10.0 * std::log10 (meanSquare) - 0.691);
}
} // namespace

void LoudnessMeter::prepare (double sampleRate)
{
    const double fs = dspmath::sanitiseRate (sampleRate);

    {
        const double K = std::tan (5284.078578647628 / fs);
        const double Vh = std::pow (10.0, 0.19999219269866736);
        const double Vb = std::pow (Vh, 0.4996667741545416);
        const double Q = 0.7071752369554196;
        const double a0 = 1.0 + K / Q + K * K;
        auto& s = stages[0];
        s.b0 = (Vh + Vb * K / Q + K * K) / a0;
        s.b1 = 2.0 * (K * K - Vh) / a0;
        s.b2 = (Vh - Vb * K / Q + K * K) / a0;
        s.a1 = 2.0 * (K * K - 1.0) / a0;
        s.a2 = (1.0 - K / Q + K * K) / a0;
    }
    {
        const double K = std::tan (119.8061151453059 / fs);
        const double Q = 0.5003270373238773;
        const double a0 = 1.0 + K / Q + K * K;
        auto& s = stages[1];
        s.b0 = 1.0;
        s.b1 = -2.0;
        s.b2 = 1.0;
        s.a1 = 2.0 * (K * K - 1.0) / a0;
        s.a2 = (1.0 - K / Q + K * K) / a0;
    }

    blockLength = (int) std::round (0.1 * fs);
    if (blockLength < 2)
        blockLength = 1;
    reset();
}

void LoudnessMeter::reset()
{
    std::fill (&state[0][0][0], &state[0][0][0] + 8, 0.0);
    samplesInBlock = 0;
    blockSum = 0.0;
    std::fill (std::begin (blockRing), std::end (blockRing), 0.0);
    ringIndex = 0;
    blocksFilled = 0;
    std::fill (std::begin (binSum), std::end (binSum), 0.0);
    std::fill (std::begin (binCount), std::end (binCount), 0);
    momentary.store (-100.0f);
    shortTerm.store (-100.0f);
    integrated.store (-100.0f);
}

double LoudnessMeter::meanOfLastBlocks (int n) const noexcept
{
    n = std::clamp (n, 1, ringBlocks);
    double sum = 0.0;
    for (int k = 1; k <= n; ++k)
        sum += blockRing[(ringIndex - k + ringBlocks) % ringBlocks];
    return sum / n;
}

void LoudnessMeter::process (const float* left, const float* right, int numSamples)
{
#if defined(__SSE2__)
    // Both channels side by side, each lane computing exactly what the plain
    // loop below computes for its channel.
    const __m128d b0[2] = { _mm_set1_pd (stages[0].b0), _mm_set1_pd (stages[1].b0) };
    const __m128d b1[2] = { _mm_set1_pd (stages[0].b1), _mm_set1_pd (stages[1].b1) };
    const __m128d b2[2] = { _mm_set1_pd (stages[0].b2), _mm_set1_pd (stages[1].b2) };
    const __m128d a1[2] = { _mm_set1_pd (stages[0].a1), _mm_set1_pd (stages[1].a1) };
    const __m128d a2[2] = { _mm_set1_pd (stages[0].a2), _mm_set1_pd (stages[1].a2) };
    __m128d s0[2], s1[2];
    for (int st = 0; st < 2; ++st)
    {
        s0[st] = _mm_set_pd (state[1][st][0], state[0][st][0]);
        s1[st] = _mm_set_pd (state[1][st][1], state[0][st][1]);
    }
    double sum = blockSum;
    int inBlock = samplesInBlock;
    for (int n = 0; n < numSamples; ++n)
    {
        __m128d x = _mm_set_pd ((double) right[n], (double) left[n]);
        for (int st = 0; st < 2; ++st)
        {
            const __m128d y = _mm_add_pd (_mm_mul_pd (b0[st], x), s0[st]);
            s0[st] = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (b1[st], x), _mm_mul_pd (a1[st], y)), s1[st]);
            s1[st] = _mm_sub_pd (_mm_mul_pd (b2[st], x), _mm_mul_pd (a2[st], y));
            x = y;
        }
        const __m128d squares = _mm_mul_pd (x, x);
        sum += _mm_cvtsd_f64 (squares);
        sum += _mm_cvtsd_f64 (_mm_unpackhi_pd (squares, squares));

        if (++inBlock >= blockLength)
        {
            blockSum = sum;
            samplesInBlock = inBlock;
            finishBlock();
            sum = blockSum;
            inBlock = samplesInBlock;
        }
    }
    blockSum = sum;
    samplesInBlock = inBlock;
    for (int st = 0; st < 2; ++st)
    {
        double lanes[2];
        _mm_storeu_pd (lanes, s0[st]);
        state[0][st][0] = lanes[0];
        state[1][st][0] = lanes[1];
        _mm_storeu_pd (lanes, s1[st]);
        state[0][st][1] = lanes[0];
        state[1][st][1] = lanes[1];
    }
#else
    const float* in[2] = { left, right };
    for (int n = 0; n < numSamples; ++n)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            double x = in[ch][n];
            for (int st = 0; st < 2; ++st)
            {
                const auto& c = stages[st];
                double* s = state[ch][st];
                const double y = c.b0 * x + s[0];
                s[0] = c.b1 * x - c.a1 * y + s[1];
                s[1] = c.b2 * x - c.a2 * y;
                x = y;
            }
            blockSum += x * x;
        }

        if (++samplesInBlock >= blockLength)
            finishBlock();
    }
#endif
}

void LoudnessMeter::finishBlock() noexcept
{
    blockRing[ringIndex] = blockSum / blockLength;
    blockSum = 0.0;
    samplesInBlock = 0;
    ringIndex = (ringIndex + 1) % ringBlocks;
    blocksFilled = std::min (blocksFilled + 1, ringBlocks);

    shortTerm.store (toLufs (meanOfLastBlocks (blocksFilled)));

    if (blocksFilled <= 3)
    {
        momentary.store (toLufs (meanOfLastBlocks (blocksFilled)));
        return;
    }

    const double z = meanOfLastBlocks (4);
    const float m = toLufs (z);
    momentary.store (m);

    if (m > -70.0f)
    {
        const int bin = std::clamp ((int) std::floor ((m + 70.0) * 10.0), 0, numBins - 1);
        binSum[bin] += z;
        binCount[bin] += 1;
    }

    double P = 0.0;
    long long N = 0;
    for (int b = 0; b < numBins; ++b)
    {
        P += binSum[b];
        N += binCount[b];
    }
    if (N == 0)
    {
        integrated.store (-100.0f);
        return;
    }

    const float ungated = toLufs (P / (double) N);
    const int first = std::max (0, (int) std::ceil ((ungated - 10.0 + 70.0) * 10.0 - 1e-9));
    if (first > numBins - 1)
    {
        integrated.store (-100.0f);
        return;
    }

    double gatedSum = 0.0;
    long long gatedCount = 0;
    for (int b = first; b < numBins; ++b)
    {
        gatedSum += binSum[b];
        gatedCount += binCount[b];
    }
    const double mean = gatedCount > 0 ? gatedSum / (double) gatedCount : 0.0;
    integrated.store (gatedCount > 0 ? toLufs (mean) : -100.0f);
}
