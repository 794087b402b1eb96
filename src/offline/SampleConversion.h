#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// Sample conversions shared by the WAV and MP3 writers.
namespace exportsamples
{
// NaN and both infinities (all exponent bits set) become 0, whatever the
// compiler's fast-math settings think of std::isfinite.
inline float finiteOrZero (float x) noexcept
{
    uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return (bits & 0x7f800000u) == 0x7f800000u ? 0.0f : x;
}

inline float clampUnit (float x) noexcept
{
    if (x <= -1.0f)
        x = -1.0f;
    return std::min (x, 1.0f);
}

// 16-bit value without dither, rounded under the current rounding mode.
inline int16_t toInt16 (float x) noexcept
{
    return (int16_t) std::lrintf (clampUnit (finiteOrZero (x)) * 32767.0f);
}

// Triangular dither of +-1 LSB: the difference of two uniform values from two
// steps of one linear congruential generator. Restarted for every file so the
// same mix always gives the same bytes.
struct TriangularDither
{
    static constexpr uint32_t seed = 0x1234ABCDu;
    uint32_t state = seed;

    float next() noexcept
    {
        const uint32_t first = state * 1664525u + 1013904223u;
        const uint32_t second = state * 389569705u + 1196435762u; // two steps at once
        const float d = (float) (first >> 8) * 0x1p-24f - (float) (second >> 8) * 0x1p-24f;
        state = second;
        return d;
    }
};
} // namespace exportsamples
