#include "dsp/StageAnalyser.h"
#include "dsp/DspMath.h"

#include <algorithm>
#include <cmath>

void StageAnalyser::prepare (double rate) noexcept
{
    sampleRate = rate > 0.0 ? rate : 44100.0;
    const double splits[4] = { 150.0, 600.0, 2500.0, 8000.0 };
    for (int i = 0; i < 4; ++i)
    {
        const double f = std::min (splits[i], 0.45 * sampleRate);
        c[i] = dspmath::onePoleCoefficient (f, sampleRate);
        s[i] = 0.0;
    }
    smoothLeft = smoothRight = smoothCross = 0.0;
    for (auto& b : smoothBand)
        b = 0.0;

    leftEnergy.store (0.0f, std::memory_order_relaxed);
    rightEnergy.store (0.0f, std::memory_order_relaxed);
    crossEnergy.store (0.0f, std::memory_order_relaxed);
    for (auto& b : bandEnergy)
        b.store (0.0f, std::memory_order_relaxed);
}

void StageAnalyser::process (const float* left, const float* right, int numSamples) noexcept
{
    if (left == nullptr || numSamples < 1)
        return;
    if (right == nullptr)
        right = left;

    double sumL = 0, sumR = 0, sumX = 0;
    double sumB[5] {};
    double s1 = s[0], s2 = s[1], s3 = s[2], s4 = s[3];

    for (int i = 0; i < numSamples; ++i)
    {
        const double l = left[i], r = right[i];
        const double m = (l + r) * 0.5;
        s1 += (m - s1) * c[0];
        s2 += (m - s2) * c[1];
        s3 += (m - s3) * c[2];
        s4 += (m - s4) * c[3];
        sumL += l * l;
        sumR += r * r;
        sumX += l * r;
        sumB[0] += s1 * s1;
        sumB[1] += (s2 - s1) * (s2 - s1);
        sumB[2] += (s3 - s2) * (s3 - s2);
        sumB[3] += (s4 - s3) * (s4 - s3);
        sumB[4] += (m - s4) * (m - s4);
    }

    s[0] = s1;
    s[1] = s2;
    s[2] = s3;
    s[3] = s4;
    for (auto& state : s)
        if (std::abs (state) < 1.0e-20)
            state = 0.0;

    const double a = 1.0 - std::exp (-numSamples / (0.3 * sampleRate));
    const double n = numSamples;
    smoothLeft += (sumL / n - smoothLeft) * a;
    smoothRight += (sumR / n - smoothRight) * a;
    smoothCross += (sumX / n - smoothCross) * a;
    for (int b = 0; b < 5; ++b)
        smoothBand[b] += (sumB[b] / n - smoothBand[b]) * a;

    leftEnergy.store ((float) smoothLeft, std::memory_order_relaxed);
    rightEnergy.store ((float) smoothRight, std::memory_order_relaxed);
    crossEnergy.store ((float) smoothCross, std::memory_order_relaxed);
    for (int b = 0; b < 5; ++b)
        bandEnergy[b].store ((float) smoothBand[b], std::memory_order_relaxed);
    updateCount.fetch_add (1, std::memory_order_release);
}
