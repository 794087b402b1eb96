#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Both channels as interleaved 16-bit samples, each exactly toInt16 of its
// float: four frames at a time where the processor converts under the same
// rounding mode as lrintf. The MP3 encoder's thread does this for every
// block, and the library call per sample was a visible share of its time.
inline void interleaveInt16 (const float* left, const float* right, int16_t* out, int frames) noexcept
{
    int k = 0;
#if defined(__SSE2__)
    const __m128i exponent = _mm_set1_epi32 (0x7f800000);
    const __m128 lowest = _mm_set1_ps (-1.0f), highest = _mm_set1_ps (1.0f), scale = _mm_set1_ps (32767.0f);
    const auto convert = [&] (const float* from)
    {
        const __m128 x = _mm_loadu_ps (from);
        // NaN and infinities (all exponent bits set) become 0.
        const __m128i bits = _mm_castps_si128 (x);
        const __m128i special = _mm_cmpeq_epi32 (_mm_and_si128 (bits, exponent), exponent);
        const __m128 finite = _mm_castsi128_ps (_mm_andnot_si128 (special, bits));
        const __m128 clamped = _mm_min_ps (_mm_max_ps (finite, lowest), highest);
        return _mm_cvtps_epi32 (_mm_mul_ps (clamped, scale));
    };
    for (; k + 4 <= frames; k += 4)
    {
        // Within +-32767, so the saturating pack changes nothing.
        const __m128i l = _mm_packs_epi32 (convert (left + k), _mm_setzero_si128());
        const __m128i r = _mm_packs_epi32 (convert (right + k), _mm_setzero_si128());
        _mm_storeu_si128 (reinterpret_cast<__m128i*> (out + 2 * k), _mm_unpacklo_epi16 (l, r));
    }
#endif
    for (; k < frames; ++k)
    {
        out[2 * k] = toInt16 (left[k]);
        out[2 * k + 1] = toInt16 (right[k]);
    }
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
