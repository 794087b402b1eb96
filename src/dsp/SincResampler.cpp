#include "dsp/SincResampler.h"

#include "dsp/DspMath.h"

#include <algorithm>
#include <cmath>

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

bool SincResampler::process (const float* in, std::int64_t inCount, float* out, std::int64_t outCount,
                             const std::function<bool()>& shouldStop) const
{
    for (std::int64_t i = 0; i < outCount; ++i)
    {
        if (i % stopInterval == 0 && shouldStop && shouldStop())
            return false;

        const double pos = (double) i * ratio;
        const double base = std::floor (pos);
        const double phase = (pos - base) * phases;
        int r = (int) phase;
        double fraction = phase - r;
        if (r >= phases)
        {
            r = phases - 1;
            fraction = 1.0;
        }

        const std::int64_t first = (std::int64_t) base - halfLength + 1;
        double a, b;
        if (first >= 0 && first + taps <= inCount)
        {
            a = dot (row (r), in + first, taps);
            b = dot (row (r + 1), in + first, taps);
        }
        else
        {
            a = dotClamped (row (r), in, inCount, first, taps);
            b = dotClamped (row (r + 1), in, inCount, first, taps);
        }
        out[i] = (float) (a + (b - a) * fraction);
    }
    return true;
}
