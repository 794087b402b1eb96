#include "dsp/VectorMath.h"
#include "dsp/WideVectors.h"
#include "dsp/WidestExp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

// The vector functions agree with the scalar ones to a few units in the last
// place, for every length (whole vectors and the remainders after them).
TEST (VectorMath, MatchesScalarFunctions)
{
    struct Case
    {
        const char* name;
        std::function<void (double*, int)> vector;
        double (*scalar) (double);
        double from, to;
        bool single;
    };
    const Case cases[] = {
        { "exp", [] (double* x, int n)
          { vectormath::expInPlace (x, n); },
          [] (double v)
          { return std::exp (v); },
          -30.0, 10.0, false },
        { "log", [] (double* x, int n)
          { vectormath::logInPlace (x, n); },
          [] (double v)
          { return std::log (v); },
          1.0e-6, 100.0, false },
        { "tanh", [] (double* x, int n)
          { vectormath::tanhInPlace (x, n); },
          [] (double v)
          { return std::tanh (v); },
          -20.0, 20.0, false },
        { "expf", [] (double* x, int n)
          { std::vector<float> f (x, x + n); vectormath::expInPlace (f.data(), n); std::copy (f.begin(), f.end(), x); },
          [] (double v)
          { return (double) std::exp ((float) v); },
          -30.0, 10.0, true },
        { "logf", [] (double* x, int n)
          { std::vector<float> f (x, x + n); vectormath::logInPlace (f.data(), n); std::copy (f.begin(), f.end(), x); },
          [] (double v)
          { return (double) std::log ((float) v); },
          1.0e-6, 100.0, true },
    };
    for (const auto& c : cases)
        for (int n : { 1, 2, 3, 7, 8, 9, 64 })
        {
            SCOPED_TRACE (testing::Message() << c.name << " over " << n);
            std::vector<double> x ((size_t) n);
            for (int i = 0; i < n; ++i)
                x[(size_t) i] = c.from + (c.to - c.from) * (i + 0.5) / n;
            if (c.single)
                for (auto& v : x)
                    v = (float) v;
            auto y = x;
            c.vector (y.data(), n);
            const double ulps = c.single ? 1.0e-6 : 1.0e-14;
            for (int i = 0; i < n; ++i)
            {
                const double expected = c.scalar (x[(size_t) i]);
                EXPECT_NEAR (y[(size_t) i], expected, ulps * std::max (1.0, std::fabs (expected)));
            }
        }
}

#if TV_WIDEST_EXP
namespace
{
typedef double LibraryPair __attribute__ ((vector_size (16)));
typedef double LibraryQuad __attribute__ ((vector_size (32)));
extern "C"
{
    LibraryPair _ZGVbN2v_exp (LibraryPair);
    // Declared with the target it needs: some compilers refuse a 32-byte
    // vector passed to a function not declared for AVX.
    __attribute__ ((target ("avx2"))) LibraryQuad _ZGVdN4v_exp (LibraryQuad);
}

// Whether the library's four-wide exp runs its own AVX2 and FMA code, told
// by its bits: with that code masked (GLIBC_TUNABLES, the test stage without
// AVX2 and FMA) it runs the two-wide one twice.
__attribute__ ((target ("avx2"))) bool libraryFourWideIsItsOwn (const std::vector<double>& x)
{
    for (size_t i = 0; i + 4 <= x.size(); i += 4)
    {
        LibraryQuad q;
        LibraryPair a, b;
        std::memcpy (&q, &x[i], sizeof (q));
        std::memcpy (&a, &x[i], sizeof (a));
        std::memcpy (&b, &x[i + 2], sizeof (b));
        q = _ZGVdN4v_exp (q);
        a = _ZGVbN2v_exp (a);
        b = _ZGVbN2v_exp (b);
        if (std::memcmp (&q, &a, sizeof (a)) != 0 || std::memcmp (reinterpret_cast<const char*> (&q) + sizeof (a), &b, sizeof (b)) != 0)
            return true;
    }
    return false;
}
} // namespace
#endif

// The inlined exps (eight-wide with AVX-512F, four-wide with AVX2 and FMA)
// give the library's bits for every value: every entry of their table at
// several scales, the edges of their range and past them, tiny values,
// infinities and NaN, and lengths that leave remainders. Where the C library
// is told to mask its own four-wide code, the inlined one still gives those
// bits, so it stays within the few units in the last place by which the
// library's two-wide code differs.
TEST (VectorMath, InlinedExpGivesTheLibraryBits)
{
#if TV_WIDEST_EXP
    const double ln2 = 0.6931471805599453;
    std::vector<double> x;
    for (int j = 0; j < 1024; ++j)
        for (int scale : { -1000, -60, -1, 0, 1, 30, 1000 })
            for (double within : { 0.0, 0.49, -0.5, 0.75 })
                x.push_back ((scale * 1024 + j + within) * ln2 / 1024.0);
    for (double edge : { 708.3956308822137, 708.39563088221, 708.4, 709.78, 709.79, 1.0e6 })
        for (double v : { edge, -edge, std::nextafter (edge, 0.0), -std::nextafter (edge, 0.0) })
            x.push_back (v);
    for (double v : { 0.0, -0.0, 1.0e-300, -4.9e-324, 1.0e-17, -1.0e-9, std::numeric_limits<double>::infinity(),
                      -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN() })
        x.push_back (v);
    std::mt19937_64 random (5);
    std::uniform_real_distribution<double> wide (-750.0, 750.0), narrow (-40.0, 40.0);
    for (int i = 0; i < 100000; ++i)
        x.push_back (i % 2 == 0 ? wide (random) : narrow (random));
    // A value past the range among ordinary ones sends its group to the
    // library, and the rest carry on.
    x[40003] = 800.0;

    struct Path
    {
        const char* name;
        bool runsHere;
        void (*exp) (double*, int);
        bool exact;
    };
    const bool masked = widevectors::supported() && ! libraryFourWideIsItsOwn (x);
    const Path paths[] = {
        { "eight-wide", widevectors::widestSupported(), vectormath::expInPlaceWidest, true },
        { "four-wide", widevectors::supported(), vectormath::expInPlaceFour, ! masked },
    };
    // expInPlace takes the widest path the processor has, whatever the
    // library is told to mask.
    const auto takenPath = widevectors::widestSupported() ? vectormath::expInPlaceWidest : vectormath::expInPlaceFour;
    int ran = 0;
    for (const auto& path : paths)
    {
        if (! path.runsHere)
            continue;
        ++ran;
        for (int count : { (int) x.size(), 3, 4, 5, 7, 8, 9, 13 })
        {
            SCOPED_TRACE (testing::Message() << path.name << ", " << count << " values");
            auto inlined = x;
            auto library = x;
            auto taken = x;
            path.exp (inlined.data(), count);
            vectormath::expInPlace (taken.data(), count);
            vectormath::expInPlaceLibrary (library.data(), count);
            auto near = [&] (double a, double b)
            {
                if (std::memcmp (&a, &b, sizeof (double)) == 0)
                    return true;
                return ! path.exact && std::isfinite (b) && std::fabs (a - b) <= 1.0e-15 * std::fabs (b);
            };
            int differing = 0;
            for (int i = 0; i < count; ++i)
                if (! near (inlined[(size_t) i], library[(size_t) i]) && ++differing <= 5)
                    ADD_FAILURE() << "exp (" << x[(size_t) i] << "): " << inlined[(size_t) i] << " against " << library[(size_t) i];
            EXPECT_EQ (differing, 0);
            if (path.exp == takenPath)
            {
                EXPECT_EQ (std::memcmp (taken.data(), inlined.data(), (size_t) count * sizeof (double)), 0) << "what expInPlace gives";
            }
        }
    }
    if (ran == 0)
        GTEST_SKIP() << "this processor has neither AVX2 with FMA nor AVX-512: no inlined exp runs here";
#else
    GTEST_SKIP() << "no C library vector maths here";
#endif
}
