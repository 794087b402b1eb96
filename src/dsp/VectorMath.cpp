#include "dsp/VectorMath.h"

#include <cmath>
#include <cstring>

namespace
{
#if defined(__x86_64__) && defined(__GLIBC__)
typedef double Pair __attribute__ ((vector_size (16)));
typedef double Quad __attribute__ ((vector_size (32)));

extern "C"
{
Pair _ZGVbN2v_exp (Pair);
Pair _ZGVbN2v_log (Pair);
Pair _ZGVbN2v_tanh (Pair);
Quad _ZGVdN4v_exp (Quad);
Quad _ZGVdN4v_log (Quad);
Quad _ZGVdN4v_tanh (Quad);
}

// Decided while the program loads, so the audio thread never waits on it.
const bool hasAvx2 = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}();

template <Quad (*wide) (Quad)>
__attribute__ ((target ("avx2"))) int runWide (double* x, int count) noexcept
{
    int j = 0;
    for (; j + 4 <= count; j += 4)
    {
        Quad q;
        std::memcpy (&q, x + j, sizeof (q));
        q = wide (q);
        std::memcpy (x + j, &q, sizeof (q));
    }
    return j;
}

template <Quad (*wide) (Quad), Pair (*narrow) (Pair), double (*scalar) (double)>
void run (double* x, int count) noexcept
{
    int j = hasAvx2 ? runWide<wide> (x, count) : 0;
    for (; j + 2 <= count; j += 2)
    {
        Pair p;
        std::memcpy (&p, x + j, sizeof (p));
        p = narrow (p);
        std::memcpy (x + j, &p, sizeof (p));
    }
    if (j < count)
        x[j] = scalar (x[j]);
}

double scalarExp (double v) { return std::exp (v); }
double scalarLog (double v) { return std::log (v); }
double scalarTanh (double v) { return std::tanh (v); }
#endif
} // namespace

namespace vectormath
{
#if defined(__x86_64__) && defined(__GLIBC__)
void expInPlace (double* x, int count) noexcept { run<_ZGVdN4v_exp, _ZGVbN2v_exp, scalarExp> (x, count); }
void logInPlace (double* x, int count) noexcept { run<_ZGVdN4v_log, _ZGVbN2v_log, scalarLog> (x, count); }
void tanhInPlace (double* x, int count) noexcept { run<_ZGVdN4v_tanh, _ZGVbN2v_tanh, scalarTanh> (x, count); }
#else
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
#endif
} // namespace vectormath
