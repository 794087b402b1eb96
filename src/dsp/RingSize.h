#pragma once

#include <cmath>
#include <cstddef>

namespace dspring
{
// Smallest power of two that is at least 16 and not below minimum.
inline int ringLength (double minimum) noexcept
{
    int n = 16;
    while ((double) n < minimum)
        n <<= 1;
    return n;
}

// A NaN becomes the lower bound so that a broken setting can never reach a filter.
inline double limit (double v, double lo, double hi) noexcept
{
    if (std::isnan (v))
        return lo;
    return v < lo ? lo : (v > hi ? hi : v);
}
} // namespace dspring
