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
    starts[cells] = std::numeric_limits<double>::infinity();

    bucketCell.resize ((size_t) (top >> bucketShift) + 1);
    for (size_t k = 0; k < bucketCell.size(); ++k)
        bucketCell[k] = (std::uint16_t) cellByLogarithm (ofBits ((std::uint64_t) k << bucketShift));
}

int NoiseLevelCells::cellOf (double meanPower) const noexcept
{
    // Negative, zero and NaN powers lie below the first cell's end, as their
    // logarithm's floor of 1e-30 does.
    if (! (meanPower >= starts[1]))
        return 0;
    const auto key = (size_t) (bitsOf (meanPower) >> bucketShift);
    int c = key < bucketCell.size() ? bucketCell[key] : cells - 1;
    while (c < cells - 1 && meanPower >= starts[(size_t) c + 1])
        ++c;
    return c;
}
