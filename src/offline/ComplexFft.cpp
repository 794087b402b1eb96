#include "offline/ComplexFft.h"

#include <cmath>
#include <utility>

ComplexFft::ComplexFft (int size)
    : n (size)
{
    twiddles.resize ((size_t) (n / 2));
    for (int k = 0; k < n / 2; ++k)
    {
        const auto a = (float) (-2.0 * 3.14159265358979323846 * k / n);
        twiddles[(size_t) k] = {(float) std::cos ((double) a), (float) std::sin ((double) a)};
    }

    bitReversed.resize ((size_t) n);
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    for (int i = 0; i < n; ++i)
    {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b))
                r |= 1 << (bits - 1 - b);
        bitReversed[(size_t) i] = r;
    }

    for (int span = 2; span <= n; span *= 2)
    {
        const int step = n / span;
        for (int j = 0; j < span / 2; ++j)
        {
            stageRe.push_back (twiddles[(size_t) (j * step)].real());
            stageIm.push_back (twiddles[(size_t) (j * step)].imag());
        }
    }
}

void ComplexFft::perform (std::complex<float>* data, bool inverse) const noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const int r = bitReversed[(size_t) i];
        if (r > i)
            std::swap (data[i], data[r]);
    }

    auto* d = reinterpret_cast<float*> (data);
    const float sign = inverse ? -1.0f : 1.0f;
    const float* twRe = stageRe.data();
    const float* twIm = stageIm.data();

    for (int span = 2; span <= n; span *= 2)
    {
        const int half = span / 2;
        for (int start = 0; start < n; start += span)
        {
            float* a = d + 2 * start;
            float* b = d + 2 * (start + half);
            for (int j = 0; j < half; ++j)
            {
                const float wr = twRe[j], wi = sign * twIm[j];
                const float br = b[2 * j], bi = b[2 * j + 1];
                const float vr = br * wr - bi * wi;
                const float vi = br * wi + bi * wr;
                const float ar = a[2 * j], ai = a[2 * j + 1];
                a[2 * j] = ar + vr;
                a[2 * j + 1] = ai + vi;
                b[2 * j] = ar - vr;
                b[2 * j + 1] = ai - vi;
            }
        }
        twRe += half;
        twIm += half;
    }
}
