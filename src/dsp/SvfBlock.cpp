#include "dsp/SvfBlock.h"

#include "dsp/WideVectors.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace
{
// Four samples of one channel side by side. Written once for both paths: in
// the AVX2 copy below one register, in the plain copy two; each lane does the
// same arithmetic either way (no fused multiply-add), so both give the same bits.
typedef double Quad __attribute__ ((vector_size (32)));
typedef float Four __attribute__ ((vector_size (16)));
typedef long long Int4 __attribute__ ((vector_size (32)));
// Four samples of both channels, left in the low half; eight-wide copy only.
typedef double Oct __attribute__ ((vector_size (64)));
typedef float Eight __attribute__ ((vector_size (32)));
typedef long long Int8 __attribute__ ((vector_size (64)));

#define TV_SVF_BODY __attribute__ ((always_inline)) inline
// Helpers that pass such vectors are always inlined, so no call ever does.
#pragma GCC diagnostic ignored "-Wpsabi"

template <int a, int b, int c, int d>
TV_SVF_BODY Quad shuffle4 (Quad v) noexcept
{
#if defined(__clang__)
    return __builtin_shufflevector (v, v, a, b, c, d);
#else
    return __builtin_shuffle (v, Int4 { a, b, c, d });
#endif
}

TV_SVF_BODY Quad load (const double* p) noexcept
{
    Quad q;
    std::memcpy (&q, p, sizeof (q));
    return q;
}

TV_SVF_BODY Quad splat (double v) noexcept { return Quad { v, v, v, v }; }

enum Mode
{
    inPlace,
    magnitude,
    stateOnly
};

TV_SVF_BODY Quad magnitudeOf (Quad v) noexcept
{
    constexpr long long noSign = 0x7fffffffffffffffll;
    return (Quad) ((Int4) v & Int4 { noSign, noSign, noSign, noSign });
}

// One sample at a time from i on, then the states are stored.
template <int channels, Mode mode>
TV_SVF_BODY void runTail (const SvfBlockForm& f, float* const* io, int i, int n, double* a, double* b, double* ic1, double* ic2, double* largest) noexcept
{
    for (; i < n; ++i)
    {
        double size = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            const double x = io[c][i];
            const double y = f.d * x + (f.c1 * a[c] + f.c2 * b[c]);
            if (mode == inPlace)
                io[c][i] = (float) y;
            if (mode == magnitude)
            {
                const double m = std::fabs (y);
                size = c == 0 ? m : (size < m ? m : size);
            }
            const double na = f.b1 * x + (f.a11 * a[c] + f.a12 * b[c]);
            const double nb = f.b2 * x + (f.a21 * a[c] + f.a22 * b[c]);
            a[c] = na;
            b[c] = nb;
        }
        if (mode == magnitude)
            largest[i] = size;
    }
    for (int c = 0; c < channels; ++c)
    {
        ic1[c] = a[c];
        ic2[c] = b[c];
    }
}

// Four samples of each channel at a time, then one at a time.
template <int channels, Mode mode>
TV_SVF_BODY void runBody (const SvfBlockForm& f, float* const* io, int n, double* ic1, double* ic2, double* largest) noexcept
{
    // The taps are read where they are rather than copied: a call often
    // covers only a few samples.
    Quad s1[channels], s2[channels];
    for (int c = 0; c < channels; ++c)
    {
        s1[c] = splat (ic1[c]);
        s2[c] = splat (ic2[c]);
    }

    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        Quad size {};
        for (int c = 0; c < channels; ++c)
        {
            float* x = io[c] + i;
            const Quad x0 = splat (x[0]), x1 = splat (x[1]), x2 = splat (x[2]), x3 = splat (x[3]);
            if (mode != stateOnly)
            {
                const Quad y = ((x0 * load (f.out[0]) + x1 * load (f.out[1])) + (x2 * load (f.out[2]) + x3 * load (f.out[3]))) + (s1[c] * load (f.out[4]) + s2[c] * load (f.out[5]));
                if (mode == inPlace)
                {
                    const Four yf = __builtin_convertvector(y, Four);
                    std::memcpy (x, &yf, sizeof (yf));
                }
                else
                {
                    const Quad m = magnitudeOf (y);
                    size = c == 0 ? m : (size < m ? m : size);
                }
            }
            const Quad st = ((x0 * load (f.next[0]) + x1 * load (f.next[1])) + (x2 * load (f.next[2]) + x3 * load (f.next[3]))) + (s1[c] * load (f.next[4]) + s2[c] * load (f.next[5]));
            s1[c] = shuffle4<0, 0, 2, 2> (st);
            s2[c] = shuffle4<1, 1, 3, 3> (st);
        }
        if (mode == magnitude)
            std::memcpy (largest + i, &size, sizeof (size));
    }

    double a[channels], b[channels];
    for (int c = 0; c < channels; ++c)
        a[c] = s1[c][0], b[c] = s2[c][0];
    runTail<channels, mode> (f, io, i, n, a, b, ic1, ic2, largest);
}

template <int channels, Mode mode>
void runNarrow (const SvfBlockForm& f, float* const* io, int n, double* ic1, double* ic2, double* largest) noexcept
{
    runBody<channels, mode> (f, io, n, ic1, ic2, largest);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TV_SVF_WIDE 1
template <int channels, Mode mode>
__attribute__ ((target ("avx2"))) void runWide (const SvfBlockForm& f, float* const* io, int n, double* ic1, double* ic2, double* largest) noexcept
{
    runBody<channels, mode> (f, io, n, ic1, ic2, largest);
}

// Marked like its caller: clang refuses a call that passes an eight-wide
// vector between a function with AVX-512 and one without, inlined or not.
template <int a, int b, int c, int d, int e, int f, int g, int h>
__attribute__ ((target ("avx512f,avx2"), always_inline)) inline Oct shuffle8 (Oct v) noexcept
{
#if defined(__clang__)
    return __builtin_shufflevector (v, v, a, b, c, d, e, f, g, h);
#else
    return __builtin_shuffle (v, Int8 { a, b, c, d, e, f, g, h });
#endif
}

// A tap for both halves.
__attribute__ ((target ("avx512f,avx2"), always_inline)) inline Oct twice (const double* p) noexcept
{
    return (Oct) _mm512_maskz_broadcast_f64x4 (0xff, _mm256_loadu_pd (p));
}

// Four samples of each channel, left first.
__attribute__ ((target ("avx512f,avx2"), always_inline)) inline Eight bothFrom (const float* l, const float* r) noexcept
{
    return (Eight) _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm_loadu_ps (l)), _mm_loadu_ps (r), 1);
}

// Both channels in one register: each lane does what the four-wide copy
// does for its channel, term by term (nothing fused), so the same bits.
template <Mode mode>
__attribute__ ((target ("avx512f,avx2"))) void runWidest (const SvfBlockForm& f, float* const* io, int n, double* ic1, double* ic2, double* largest) noexcept
{
    Oct o[6], t[6];
    for (int j = 0; j < 6; ++j)
    {
        o[j] = twice (f.out[j]);
        t[j] = twice (f.next[j]);
    }
    Oct s1 = { ic1[0], ic1[0], ic1[0], ic1[0], ic1[1], ic1[1], ic1[1], ic1[1] };
    Oct s2 = { ic2[0], ic2[0], ic2[0], ic2[0], ic2[1], ic2[1], ic2[1], ic2[1] };
    float* left = io[0];
    float* right = io[1];

    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const Eight xf = bothFrom (left + i, right + i);
        const Oct xs = __builtin_convertvector(xf, Oct);
        const Oct x0 = shuffle8<0, 0, 0, 0, 4, 4, 4, 4> (xs), x1 = shuffle8<1, 1, 1, 1, 5, 5, 5, 5> (xs);
        const Oct x2 = shuffle8<2, 2, 2, 2, 6, 6, 6, 6> (xs), x3 = shuffle8<3, 3, 3, 3, 7, 7, 7, 7> (xs);
        if (mode != stateOnly)
        {
            const Oct y = ((x0 * o[0] + x1 * o[1]) + (x2 * o[2] + x3 * o[3])) + (s1 * o[4] + s2 * o[5]);
            if (mode == inPlace)
            {
                const Eight yf = __builtin_convertvector(y, Eight);
                std::memcpy (left + i, &yf, 4 * sizeof (float));
                std::memcpy (right + i, reinterpret_cast<const float*> (&yf) + 4, 4 * sizeof (float));
            }
            else
            {
                const Oct m = (Oct) ((Int8) y & (Int8 {} + 0x7fffffffffffffffll));
                const Quad l = { m[0], m[1], m[2], m[3] }, r = { m[4], m[5], m[6], m[7] };
                const Quad size = l < r ? r : l;
                std::memcpy (largest + i, &size, sizeof (size));
            }
        }
        const Oct st = ((x0 * t[0] + x1 * t[1]) + (x2 * t[2] + x3 * t[3])) + (s1 * t[4] + s2 * t[5]);
        s1 = shuffle8<0, 0, 2, 2, 4, 4, 6, 6> (st);
        s2 = shuffle8<1, 1, 3, 3, 5, 5, 7, 7> (st);
    }

    double a[2] = { s1[0], s1[4] }, b[2] = { s2[0], s2[4] };
    runTail<2, mode> (f, io, i, n, a, b, ic1, ic2, largest);
}
#else
#define TV_SVF_WIDE 0
#endif

template <Mode mode>
void run (const SvfBlockForm& f, float* const* io, int channels, int n, double* ic1, double* ic2, double* largest) noexcept
{
#if TV_SVF_WIDE
    if (channels > 1 && widevectors::widestAvailable())
    {
        runWidest<mode> (f, io, n, ic1, ic2, largest);
        return;
    }
    if (widevectors::available())
    {
        if (channels > 1)
            runWide<2, mode> (f, io, n, ic1, ic2, largest);
        else
            runWide<1, mode> (f, io, n, ic1, ic2, largest);
        return;
    }
#endif
    if (channels > 1)
        runNarrow<2, mode> (f, io, n, ic1, ic2, largest);
    else
        runNarrow<1, mode> (f, io, n, ic1, ic2, largest);
}
} // namespace

void SvfBlockForm::make (double g, double k, double c0, double cb, double cl) noexcept
{
    const double a1 = 1.0 / (1.0 + g * (g + k));
    const double a2 = g * a1;
    const double a3 = g * a2;
    // band = a1 s1 - a2 s2 + a2 x, low = a2 s1 + (1 - a3) s2 + a3 x.
    a11 = 2.0 * a1 - 1.0;
    a12 = -2.0 * a2;
    a21 = 2.0 * a2;
    a22 = 1.0 - 2.0 * a3;
    b1 = 2.0 * a2;
    b2 = 2.0 * a3;
    c1 = cb * a1 + cl * a2;
    c2 = cl * (1.0 - a3) - cb * a2;
    d = 1.0 + c0 + cb * a2 + cl * a3;

    double p[5][4]; // A^0 .. A^4 as {11, 12, 21, 22}
    p[0][0] = 1.0, p[0][1] = 0.0, p[0][2] = 0.0, p[0][3] = 1.0;
    for (int m = 0; m < 4; ++m)
    {
        const double* q = p[m];
        p[m + 1][0] = a11 * q[0] + a12 * q[2];
        p[m + 1][1] = a11 * q[1] + a12 * q[3];
        p[m + 1][2] = a21 * q[0] + a22 * q[2];
        p[m + 1][3] = a21 * q[1] + a22 * q[3];
    }
    double ab[4][2], h[4]; // A^m B, and the impulse response
    h[0] = d;
    for (int m = 0; m < 4; ++m)
    {
        ab[m][0] = p[m][0] * b1 + p[m][1] * b2;
        ab[m][1] = p[m][2] * b1 + p[m][3] * b2;
        if (m < 3)
            h[m + 1] = c1 * ab[m][0] + c2 * ab[m][1];
    }
    for (int lane = 0; lane < 4; ++lane)
    {
        for (int j = 0; j < 4; ++j)
            out[j][lane] = lane < j ? 0.0 : h[lane - j];
        out[4][lane] = c1 * p[lane][0] + c2 * p[lane][2]; // C A^lane
        out[5][lane] = c1 * p[lane][1] + c2 * p[lane][3];
        for (int j = 0; j < 4; ++j)
            next[j][lane] = ab[3 - j][lane & 1];
        next[4][lane] = p[4][(lane & 1) * 2];
        next[5][lane] = p[4][(lane & 1) * 2 + 1];
    }
}

void SvfBlockForm::filter (float* const* io, int channels, int n, double* ic1, double* ic2) const noexcept
{
    run<inPlace> (*this, io, channels, n, ic1, ic2, nullptr);
}

void SvfBlockForm::largestMagnitude (float* const* in, int channels, int n, double* ic1, double* ic2, double* largest) const noexcept
{
    run<magnitude> (*this, in, channels, n, ic1, ic2, largest);
}

void SvfBlockForm::advance (float* const* in, int channels, int n, double* ic1, double* ic2) const noexcept
{
    run<stateOnly> (*this, in, channels, n, ic1, ic2, nullptr);
}
