#include "offline/NoiseLevelCells.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
std::uint64_t bitsOf (double v) noexcept
{
    std::uint64_t b;
    std::memcpy (&b, &v, sizeof b);
    return b;
}

double ofBits (std::uint64_t b) noexcept
{
    double v;
    std::memcpy (&v, &b, sizeof v);
    return v;
}
} // namespace

int NoiseLevelCells::cellByLogarithm (double meanPower) noexcept
{
    const auto db = (float) (10.0 * std::log10 (std::max (1e-30, meanPower)));
    return std::clamp ((int) ((db + 200.0f) * 2.0f), 0, cells - 1);
}

const NoiseLevelCells& NoiseLevelCells::get()
{
    static const NoiseLevelCells table;
    return table;
}

NoiseLevelCells::NoiseLevelCells()
{
    // Positive doubles order as their bit patterns: bisect the patterns for
    // the first power of each cell.
    starts[0] = 0.0;
    const std::uint64_t top = bitsOf (std::numeric_limits<double>::infinity());
    for (int c = 1; c < cells; ++c)
    {
        std::uint64_t lo = bitsOf (starts[(size_t) c - 1]), hi = top;
        while (hi - lo > 1)
        {
            const auto mid = lo + (hi - lo) / 2;
            if (cellByLogarithm (ofBits (mid)) >= c)
                hi = mid;
            else
                lo = mid;
        }
        starts[(size_t) c] = ofBits (hi);
    }
    starts[cells] = std::numeric_limits<double>::quiet_NaN();

    // Each bucket's cell is the number of cell starts at or below its
    // smallest power, so the one comparison in cellOf finishes the count.
    bucketCell.resize ((size_t) (top >> bucketShift) + 1);
    for (size_t k = 0; k < bucketCell.size(); ++k)
    {
        const double v = ofBits ((std::uint64_t) k << bucketShift);
        bucketCell[k] = (std::uint16_t) (std::upper_bound (starts.begin() + 1, starts.begin() + cells, v) - (starts.begin() + 1));
    }
}
