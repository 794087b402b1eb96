/*
 * Turns the newest samples of a ring into smoothed decibel levels per frequency bin. Each tick
 * copies a frame, checks that the writer has not overtaken the copy, then windows it, transforms
 * it in place and blends the result into the levels. Ticks without a usable frame only lower the
 * levels. The peak lookup reads those same levels, so it reflects the last tick.
 */
#include "dsp/FrequencyAnalyser.h"
#include "dsp/DspMath.h"

#include <algorithm>
#include <atomic>
#include <cmath>

SpectrumAnalyser::SpectrumAnalyser()
    : levels ((size_t) numBins, floorDb)
    , window ((size_t) fftSize)
    , twiddles ((size_t) fftSize / 2)
    , bitReverse ((size_t) fftSize)
    , frame ((size_t) fftSize)
    , work ((size_t) fftSize)
{
    for (int i = 0; i < fftSize; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * dspmath::pi * i / fftSize));

    for (int j = 0; j < fftSize / 2; ++j)
    {
        const double a = -2.0 * dspmath::pi * j / fftSize;
        twiddles[(size_t) j] = { (float) std::cos (a), (float) std::sin (a) };
    }

    for (int i = 0; i < fftSize; ++i)
    {
        int r = 0;
        // Twelve bits because 4096 is 2 to the 12th, so this must change with fftSize; index 1
        // maps to 2048.
        for (int b = 0; b < 12; ++b)
            if (i & (1 << b))
                r |= 1 << (11 - b);
        bitReverse[(size_t) i] = r;
    }
}

void SpectrumAnalyser::fft (std::complex<float>* data) const
{
    for (int i = 0; i < fftSize; ++i)
    {
        // Swapping only when r is larger exchanges each pair once; a second swap would undo it.
        const int r = bitReverse[(size_t) i];
        if (r > i)
            std::swap (data[i], data[r]);
    }

    for (int size = 2; size <= fftSize; size *= 2)
    {
        const int half = size / 2;
        // One table serves every stage: at size 8 the step is 512, so i = 1 takes entry 512, an
        // angle of -pi/4.
        const int step = fftSize / size;
        for (int start = 0; start < fftSize; start += size)
        {
            for (int i = 0; i < half; ++i)
            {
                const auto t = twiddles[(size_t) (step * i)] * data[start + half + i];
                const auto u = data[start + i];
                data[start + i] = u + t;
                data[start + half + i] = u - t;
            }
        }
    }
}

bool SpectrumAnalyser::fallTowardsFloor (float fall)
{
    if (atFloor)
        return false;
    bool allFloor = true;
    for (auto& level : levels)
    {
        level = std::max (level - fall, floorDb);
        allFloor = allFloor && level <= floorDb;
    }
    atFloor = allFloor;
    // Also true on the tick that reaches the floor, so that last change is still reported.
    return true;
}

bool SpectrumAnalyser::computeSpectrum (const AnalyserRing& ring, double elapsedSeconds)
{
    const float fall = (float) (36.0 * std::max (elapsedSeconds, 0.0));
    const auto writeCount = ring.writeCount.load (std::memory_order_acquire);

    if (writeCount == lastWriteCount)
        return fallTowardsFloor (fall);

    for (int i = 0; i < fftSize; ++i)
        frame[(size_t) i] = ring.read (i + writeCount - fftSize);

    if (onFrameCopied)
        onFrameCopied();

    // The samples are read before the count is looked at again.
    std::atomic_thread_fence (std::memory_order_acquire);
    const auto countAfterCopy = ring.writeCount.load (std::memory_order_relaxed);
    if (countAfterCopy - writeCount > (std::int64_t) (AnalyserRing::size - fftSize))
        return fallTowardsFloor (fall);

    // Set only once a copy is accepted, so a rejected one is tried again next tick.
    lastWriteCount = writeCount;
    atFloor = false;

    for (int i = 0; i < fftSize; ++i)
        work[(size_t) i] = { frame[(size_t) i] * window[(size_t) i], 0.0f };

    fft (work.data());

    for (int k = 0; k < numBins; ++k)
    {
        // A full-scale sine centred on a bin peaks at 4096 / 2 times the window's mean of 0.5,
        // which is 1024, so it reads 0 dB.
        const float magnitude = std::abs (work[(size_t) k]) / 1024.0f;
        const float fresh = std::max (20.0f * std::log10 (magnitude + 1.0e-9f), floorDb);
        float& level = levels[(size_t) k];
        // Rises cover 70% of the gap per call, whatever the elapsed time: -120 towards -20 gives
        // -50. Falls go at 36 dB per second and stop at the fresh level.
        if (fresh > level)
            level += (fresh - level) * 0.7f;
        else
            level = std::max (level - fall, fresh);
    }
    return true;
}

float SpectrumAnalyser::peakInRange (double lowHz, double highHz, double sampleRate) const
{
    if (! (sampleRate > 0.0))
        return floorDb;

    const double r = fftSize / sampleRate;
    const double last = numBins - 1;
    const double lo = std::clamp (lowHz * r, 0.0, last);
    const double hi = std::min (std::max (highHz * r, lo), last);

    // No whole bin lies inside a narrow range such as 85.3 to 85.6, so the level is interpolated
    // at its middle, 85.45.
    if (std::floor (hi) < std::ceil (lo))
    {
        const double mid = (lo + hi) * 0.5;
        const int below = std::clamp ((int) std::floor (mid), 0, numBins - 1);
        const int above = std::min (below + 1, numBins - 1);
        const double t = mid - below;
        return (float) (levels[(size_t) below] + (levels[(size_t) above] - levels[(size_t) below]) * t);
    }

    float best = floorDb;
    for (int k = (int) std::ceil (lo); k <= (int) std::floor (hi); ++k)
        best = std::max (best, levels[(size_t) k]);
    return best;
}
