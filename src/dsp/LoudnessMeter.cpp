/*
 * Measures loudness by filtering both channels, summing their squares over blocks of 0.1 s and
 * deriving three readings from each finished block. process() passes samples to a feeder, which
 * calls finishBlock() whenever a block is full, even in the middle of a call. finishBlock() stores
 * the block's mean in a ring for the short readings and adds to a histogram for the integrated
 * one. prepare() sets the filters and block length for the rate and clears all history.
 */
#include "dsp/LoudnessMeter.h"

#include "dsp/DspMath.h"
#include "dsp/WideVectors.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
// A mean square of 0.1 gives -10.691. The threshold keeps silence away from the logarithm of zero.
float toLufs (double meanSquare) noexcept
{
    return meanSquare <= 1e-12 ? -100.0f : (float) (10.0 * std::log10 (meanSquare) - 0.691);
}

// A whole number from 0 to top. An unstable filter (a rate far below audio
// rates) can make the level infinite or NaN, which must not reach an int.
int limitedIndex (double x, int top) noexcept
{
    // A NaN fails both comparisons and gives 0, so the cast only sees values between 0 and top.
    return x >= (double) top ? top : (x > 0.0 ? (int) x : 0);
}
} // namespace

void LoudnessMeter::prepare (double sampleRate)
{
    const double fs = dspmath::sanitiseRate (sampleRate);

    {
        // The filter is designed for the actual rate. This stage has a gain of 1 at DC and rises
        // to Vh, about 1.585, at the top.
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
        // These three sum to zero, so the second stage blocks DC.
        s.b0 = 1.0;
        s.b1 = -2.0;
        s.b2 = 1.0;
        s.a1 = 2.0 * (K * K - 1.0) / a0;
        s.a2 = (1.0 - K / Q + K * K) / a0;
    }

    blockLength = (int) std::round (0.1 * fs);
    // Also catches 0, which would otherwise divide by zero in finishBlock().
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

// ringIndex is the next slot to write, so k = 1 is the newest block. Adding ringBlocks keeps the
// index positive: slot 1 with k = 3 gives 28.
double LoudnessMeter::meanOfLastBlocks (int n) const noexcept
{
    n = std::clamp (n, 1, ringBlocks);
    double sum = 0.0;
    for (int k = 1; k <= n; ++k)
        sum += blockRing[(ringIndex - k + ringBlocks) % ringBlocks];
    return sum / n;
}

#if defined(TV_LOUDNESS_WIDE)
TV_LOUDNESS_AVX2 void LoudnessMeter::processWide (const float* left, const float* right, int numSamples)
{
    WideFeeder feeder (this);
    for (int n = 0; n < numSamples; ++n)
        feeder.push (left[n], right[n]);
    feeder.finish();
}
#else
void LoudnessMeter::processWide (const float* left, const float* right, int numSamples)
{
    Feeder feeder (this);
    for (int n = 0; n < numSamples; ++n)
        feeder.push (left[n], right[n]);
    feeder.finish();
}
#endif

void LoudnessMeter::process (const float* left, const float* right, int numSamples)
{
    if (widevectors::available())
    {
        processWide (left, right, numSamples);
        return;
    }
    Feeder feeder (this);
    for (int n = 0; n < numSamples; ++n)
        feeder.push (left[n], right[n]);
    feeder.finish();
}

// Expects the feeder to have stored its sum in blockSum; it zeroes the sum and the count for the
// next block.
void LoudnessMeter::finishBlock() noexcept
{
    blockRing[ringIndex] = blockSum / blockLength;
    blockSum = 0.0;
    samplesInBlock = 0;
    ringIndex = (ringIndex + 1) % ringBlocks;
    blocksFilled = std::min (blocksFilled + 1, ringBlocks);

    shortTerm.store (toLufs (meanOfLastBlocks (blocksFilled)));

    // A momentary value takes four blocks. Until then it covers what there is, and nothing enters
    // the histogram.
    if (blocksFilled <= 3)
    {
        momentary.store (toLufs (meanOfLastBlocks (blocksFilled)));
        return;
    }

    const double z = meanOfLastBlocks (4);
    const float m = toLufs (z);
    momentary.store (m);

    // Quieter blocks never count towards the integrated value. A level of -23.04 falls in bin 469.
    if (m > -70.0f)
    {
        const int bin = limitedIndex (std::floor ((m + 70.0) * 10.0), numBins - 1);
        // The mean square itself is kept, so averages stay exact and the bins only decide what is
        // counted.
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
    // The gate lies 10 below the ungated level: -23 gives -33 and bin 370. The tiny subtraction
    // stops rounding from pushing a whole number up to the next bin.
    const int first = limitedIndex (std::ceil ((ungated - 10.0 + 70.0) * 10.0 - 1e-9), numBins);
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
