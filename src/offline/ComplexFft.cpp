/*
 * Runs a power-of-two Fourier transform over separate rows of real and imaginary floats. The
 * constructor builds the bit-reversal table, the twiddles of each span and the scratch rows.
 * perform splits complex data into two rows and hands them to performSplit, which gathers them in
 * bit-reversed order while doing spans 2 and 4, lets butterflies finish the larger spans, and
 * copies the result back over the input. Both calls are const yet may write the scratch rows.
 */
#include "offline/ComplexFft.h"
#include "dsp/WideVectors.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
// All butterflies of spans 8 and up on split rows; twiddles of each span
// follow each other. Called through widevectors::run.
void butterflies (float* __restrict re, float* __restrict im, const float* __restrict twRe,
                  const float* __restrict twIm, int n, float sign)
{
    for (int span = 8; span <= n; span *= 2)
    {
        const int half = span / 2;
        // The spans before this one hold 1 + 2 + ... + half / 2 = half - 1 twiddles; span 8 thus
        // starts at 3, after one for span 2 and two for span 4.
        const float* wr = twRe + (half - 1);
        const float* wi = twIm + (half - 1);
        for (int start = 0; start < n; start += span)
        {
            float* ar = re + start;
            float* ai = im + start;
            float* br = ar + half;
            float* bi = ai + half;
            for (int j = 0; j < half; ++j)
            {
                const float cr = wr[j], ci = sign * wi[j];
                const float vr = br[j] * cr - bi[j] * ci;
                const float vi = br[j] * ci + bi[j] * cr;
                // Both outputs need the old values at a, so they are copied before ar and ai are
                // overwritten.
                const float xr = ar[j], xi = ai[j];
                ar[j] = xr + vr;
                ai[j] = xi + vi;
                br[j] = xr - vr;
                bi[j] = xi - vi;
            }
        }
    }
}
} // namespace

ComplexFft::ComplexFft (int size)
    : n (size)
{
    twiddles.resize ((size_t) (n / 2));
    for (int k = 0; k < n / 2; ++k)
    {
        const auto a = (float) (-2.0 * 3.14159265358979323846 * k / n);
        twiddles[(size_t) k] = { (float) std::cos ((double) a), (float) std::sin ((double) a) };
    }

    bitReversed.resize ((size_t) n);
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    for (int i = 0; i < n; ++i)
    {
        // Bit b moves to bits - 1 - b: with n = 8, i = 3 (011) gives 6 (110).
        int r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b))
                r |= 1 << (bits - 1 - b);
        bitReversed[(size_t) i] = r;
    }

    // Span s starts at offset s / 2 - 1.
    for (int span = 2; span <= n; span *= 2)
    {
        // The table covers half a turn in n / 2 steps, so a shorter span takes every step-th
        // entry: for n = 8 and span 4, entries 0 and 2.
        const int step = n / span;
        for (int j = 0; j < span / 2; ++j)
        {
            stageRe.push_back (twiddles[(size_t) (j * step)].real());
            stageIm.push_back (twiddles[(size_t) (j * step)].imag());
        }
    }
    workRe.resize ((size_t) n);
    workIm.resize ((size_t) n);
    splitRe.resize ((size_t) n);
    splitIm.resize ((size_t) n);
}

void ComplexFft::perform (std::complex<float>* data, bool inverse) const noexcept
{
    // These rows are separate from the working rows, which performSplit fills while it still reads
    // its input.
    float* re = splitRe.data();
    float* im = splitIm.data();
    for (int i = 0; i < n; ++i)
    {
        re[i] = data[i].real();
        im[i] = data[i].imag();
    }
    performSplit (re, im, inverse);
    for (int i = 0; i < n; ++i)
        data[i] = { re[i], im[i] };
}

void ComplexFft::performSplit (float* re, float* im, bool inverse) const noexcept
{
    const float sign = inverse ? -1.0f : 1.0f;
    // A size of 1 meets neither branch and leaves the data as it is, which is its own transform.
    if (n >= 4)
    {
        // The bit reversal and spans 2 and 4 in one pass: each group of four
        // is gathered from its bit-reversed places into the working rows, so
        // the rows are read and written once instead of swapped first.
        const int* rev = bitReversed.data();
        float* wr = workRe.data();
        float* wi = workIm.data();
        for (int s = 0; s < n; s += 4)
        {
            const int p0 = rev[s], p1 = rev[s + 1], p2 = rev[s + 2], p3 = rev[s + 3];
            const float r0 = re[p0] + re[p1], i0 = im[p0] + im[p1];
            const float r1 = re[p0] - re[p1], i1 = im[p0] - im[p1];
            const float r2 = re[p2] + re[p3], i2 = im[p2] + im[p3];
            const float r3 = re[p2] - re[p3], i3 = im[p2] - im[p3];
            // (r3 + i i3) times -i (forward) is i3 - i r3.
            const float tr = sign * i3, ti = -sign * r3;
            wr[s] = r0 + r2;
            wi[s] = i0 + i2;
            wr[s + 2] = r0 - r2;
            wi[s + 2] = i0 - i2;
            wr[s + 1] = r1 + tr;
            wi[s + 1] = i1 + ti;
            wr[s + 3] = r1 - tr;
            wi[s + 3] = i1 - ti;
        }
        widevectors::run ([&]
                          {
            butterflies (wr, wi, stageRe.data(), stageIm.data(), n, sign);
            std::copy (wr, wr + n, re);
            std::copy (wi, wi + n, im); });
    }
    else if (n == 2)
    {
        const float r0 = re[0], i0 = im[0];
        re[0] = r0 + re[1];
        im[0] = i0 + im[1];
        re[1] = r0 - re[1];
        im[1] = i0 - im[1];
    }
}
