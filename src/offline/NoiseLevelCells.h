#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

// The noise histogram's cell of a mean power: 0.5 dB steps from -200 dB,
// 480 of them. Found by comparing with the power where each cell starts, so
// a take's millions of look-ups need no logarithm each.
class NoiseLevelCells
{
public:
    static constexpr int cells = 480;

    // The table is the same for every take; made once, on first use.
    static const NoiseLevelCells& get();

    // The defining form, with a logarithm.
    static int cellByLogarithm (double meanPower) noexcept;

    // The same cell, by table; cellByLogarithm is monotonic, so the two agree
    // (an infinite power, which that form cannot convert, is in the top cell).
    int cellOf (double meanPower) const noexcept
    {
        // Negative, zero and NaN powers lie below the first cell's end, as
        // their logarithm's floor of 1e-30 does: bucket 0, cell 0.
        std::uint64_t bits;
        std::memcpy (&bits, &meanPower, sizeof bits);
        const auto key = meanPower >= starts[1] ? (size_t) (bits >> bucketShift) : 0;
        const int c = bucketCell[key];
        // A bucket holds at most one cell start; the last start never compares true.
        return c + (meanPower >= starts[(size_t) c + 1] ? 1 : 0);
    }

    // Cells of the mean powers sums[l] / divisor, l = 0..count-1.
    void cellsOf (const double* sums, double divisor, std::uint16_t* out, int count) const noexcept
    {
        for (int l = 0; l < count; ++l)
            out[l] = (std::uint16_t) cellOf (sums[l] / divisor);
    }

private:
    NoiseLevelCells();

    // Exponent and four mantissa bits: a bucket spans at most a factor of
    // 1.0625, less than a cell's 1.122.
    static constexpr int bucketShift = 48;
    std::array<double, cells + 1> starts {}; // smallest power of each cell; the last is NaN
    std::vector<std::uint16_t> bucketCell;   // the cell of each bucket's smallest power
};
