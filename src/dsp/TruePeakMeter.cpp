#include "dsp/TruePeakMeter.h"

#include "dsp/DspMath.h"

#include <algorithm>
#include <cmath>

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
    for (int k = 0; k < numSamples; ++k)
        newest = std::max (newest, std::abs (samples[k]));
    p = std::max (p, newest);

    float a = newest;
    for (int k = 0; k < historyLength; ++k)
        a = std::max (a, std::abs (h[k]));

    // Interpolated points cannot exceed the largest sample times the filter's gain.
    if (p < a * headroom)
    {
        for (int k = historyLength; k < historyLength + numSamples; ++k)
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
