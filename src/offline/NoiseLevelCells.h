#pragma once

#include <array>
#include <cstdint>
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
    int cellOf (double meanPower) const noexcept;

private:
    NoiseLevelCells();

    static constexpr int bucketShift = 49;   // exponent and three mantissa bits: buckets narrower than a cell
    std::array<double, cells + 1> starts {}; // smallest power of each cell; the last never reached
    std::vector<std::uint16_t> bucketCell;   // the cell of each bucket's smallest power
};
