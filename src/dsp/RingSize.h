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
} // namespace dspring
