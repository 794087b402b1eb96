#include "dsp/VectorMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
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
