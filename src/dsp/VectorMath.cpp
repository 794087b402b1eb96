/*
 * Replaces each array element by its exp, log or tanh. On x86-64 with glibc the work passes from
 * the widest vectors the processor has to narrower ones and then to the scalar function, each
 * stage starting at the index where the one before stopped. Double exp first tries the versions
 * from WidestExp.h. Elsewhere plain loops do it all.
 */
#include "dsp/VectorMath.h"
#include "dsp/WideVectors.h"
#include "dsp/WidestExp.h"

#include <cmath>
#include <cstring>

namespace
{
#if defined(__x86_64__) && defined(__GLIBC__)
typedef double Pair __attribute__ ((vector_size (16)));
typedef double Quad __attribute__ ((vector_size (32)));
typedef float Four __attribute__ ((vector_size (16)));
typedef float Eight __attribute__ ((vector_size (32)));
typedef double Oct __attribute__ ((vector_size (64)));
typedef float Sixteen __attribute__ ((vector_size (64)));

// C linkage, because these must match the library's symbols exactly. In the x86-64 vector function
// ABI b, d and e mean SSE, AVX2 and AVX-512, N means unmasked, and the number is the lane count.
extern "C"
{
    Pair _ZGVbN2v_exp (Pair);
    Pair _ZGVbN2v_log (Pair);
    Pair _ZGVbN2v_tanh (Pair);
    Quad _ZGVdN4v_exp (Quad);
    Quad _ZGVdN4v_log (Quad);
    Quad _ZGVdN4v_tanh (Quad);
    Four _ZGVbN4v_expf (Four);
    Four _ZGVbN4v_logf (Four);
    Eight _ZGVdN8v_expf (Eight);
    Eight _ZGVdN8v_logf (Eight);
    Oct _ZGVeN8v_exp (Oct);
    Sixteen _ZGVeN16v_expf (Sixteen);
    Sixteen _ZGVeN16v_logf (Sixteen);
}

// Call only where the processor has AVX2. Returns how many leading elements were done, a multiple
// of lanes: for 11 doubles it does 8 and leaves 3 untouched.
template <typename T, typename Wide, Wide (*wide) (Wide)>
__attribute__ ((target ("avx2"))) int runWide (T* x, int count) noexcept
{
    constexpr int lanes = (int) (sizeof (Wide) / sizeof (T));
    int j = 0;
    for (; j + lanes <= count; j += lanes)
    {
        Wide q;
        // Copying through memcpy lets x have only the alignment of T; dereferencing it as a Wide
        // would demand 32 bytes.
        std::memcpy (&q, x + j, sizeof (q));
        q = wide (q);
        std::memcpy (x + j, &q, sizeof (q));
    }
    return j;
}

// As runWide, but the caller must have checked for AVX-512F.
template <typename T, typename Widest, Widest (*widest) (Widest)>
__attribute__ ((target ("avx512f"))) int runWidest (T* x, int count) noexcept
{
    constexpr int lanes = (int) (sizeof (Widest) / sizeof (T));
    int j = 0;
    for (; j + lanes <= count; j += lanes)
    {
        Widest q;
        std::memcpy (&q, x + j, sizeof (q));
        q = widest (q);
        std::memcpy (x + j, &q, sizeof (q));
    }
    return j;
}

// The first done elements are already converted and must not be converted again. With 15 doubles
// and done = 8, the wide loop takes 8 to 11, the narrow one 12 and 13, and the scalar function 14.
template <typename T, typename Wide, Wide (*wide) (Wide), typename Narrow, Narrow (*narrow) (Narrow), T (*scalar) (T)>
void run (T* x, int count, int done = 0) noexcept
{
    constexpr int lanes = (int) (sizeof (Narrow) / sizeof (T));
    // The processor decides, not the test switch: both paths of an effect
    // must see the same bits from these.
    int j = done;
    // runWide counts from the pointer it is given, so its result is added to j.
    if (widevectors::supported())
        j += runWide<T, Wide, wide> (x + j, count - j);
    for (; j + lanes <= count; j += lanes)
    {
        Narrow p;
        std::memcpy (&p, x + j, sizeof (p));
        p = narrow (p);
        std::memcpy (x + j, &p, sizeof (p));
    }
    // At most one double or three floats are left here.
    for (; j < count; ++j)
        x[j] = scalar (x[j]);
}

// Functions whose eight-wide (sixteen for floats) versions give the bits of
// the four-wide (eight) ones: the C library builds both from the same tables
// and polynomials (its double log is not among them). The whole groups of
// twice the wide width go first; the rest takes the functions it would take
// without them.
template <typename T, typename Widest, Widest (*widest) (Widest), typename Wide, Wide (*wide) (Wide), typename Narrow, Narrow (*narrow) (Narrow), T (*scalar) (T)>
void runAny (T* x, int count) noexcept
{
    const int done = widevectors::widestSupported() ? runWidest<T, Widest, widest> (x, count) : 0;
    run<T, Wide, wide, Narrow, narrow, scalar> (x, count, done);
}

// Each wrapper pins down one overload, so that it can serve as a template argument.
double scalarExp (double v) { return std::exp (v); }
double scalarLog (double v) { return std::log (v); }
double scalarTanh (double v) { return std::tanh (v); }
float scalarExpf (float v) { return std::exp (v); }
float scalarLogf (float v) { return std::log (v); }
#endif
} // namespace

namespace vectormath
{
#if defined(__x86_64__) && defined(__GLIBC__)
// Must not call expInPlace: expWidest sends its out-of-range groups and its tail here, and the two
// would recurse.
void expInPlaceLibrary (double* x, int count) noexcept
{
    runAny<double, Oct, _ZGVeN8v_exp, Quad, _ZGVdN4v_exp, Pair, _ZGVbN2v_exp, scalarExp> (x, count);
}
void expInPlace (double* x, int count) noexcept
{
#if TV_WIDEST_EXP
    // The same bits without the library's gather.
    if (widevectors::widestSupported())
    {
        // Asked before supported(), which is also true on these processors and would otherwise
        // always win.
        expInPlaceWidest (x, count);
        return;
    }
    if (widevectors::supported())
    {
        expInPlaceFour (x, count);
        return;
    }
#endif
    expInPlaceLibrary (x, count);
}
// Uses run, not runAny, so AVX-512 processors take the same four-wide path as AVX2 ones.
void logInPlace (double* x, int count) noexcept { run<double, Quad, _ZGVdN4v_log, Pair, _ZGVbN2v_log, scalarLog> (x, count); }
void tanhInPlace (double* x, int count) noexcept { run<double, Quad, _ZGVdN4v_tanh, Pair, _ZGVbN2v_tanh, scalarTanh> (x, count); }
void expInPlace (float* x, int count) noexcept { runAny<float, Sixteen, _ZGVeN16v_expf, Eight, _ZGVdN8v_expf, Four, _ZGVbN4v_expf, scalarExpf> (x, count); }
void logInPlace (float* x, int count) noexcept { runAny<float, Sixteen, _ZGVeN16v_logf, Eight, _ZGVdN8v_logf, Four, _ZGVbN4v_logf, scalarLogf> (x, count); }
#else
// A count of zero or less does nothing, as in the vector loops.
void expInPlace (double* x, int count) noexcept
{
    for (int j = 0; j < count; ++j)
        x[j] = std::exp (x[j]);
}
void logInPlace (double* x, int count) noexcept
{
    for (int j = 0; j < count; ++j)
        x[j] = std::log (x[j]);
}
void tanhInPlace (double* x, int count) noexcept
{
    for (int j = 0; j < count; ++j)
        x[j] = std::tanh (x[j]);
}
void expInPlace (float* x, int count) noexcept
{
    for (int j = 0; j < count; ++j)
        x[j] = std::exp (x[j]);
}
void logInPlace (float* x, int count) noexcept
{
    for (int j = 0; j < count; ++j)
        x[j] = std::log (x[j]);
}
#endif
} // namespace vectormath
