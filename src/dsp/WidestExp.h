#pragma once

// exp of doubles eight at a time on a processor with AVX-512F, giving the
// bits of the C library's vector exp there: its eight-wide exp step
// for step (the same constants, the same multiply-adds in the same order),
// except that its table of 2^(j / 1024) is read by eight plain loads instead
// of one gather, which costs more than all the arithmetic on some processors.
// Values past its range (|x| > 708.39, infinities, NaN) go to the library.
#include "dsp/VectorMath.h"

#include <cstdint> // __GLIBC__

#if defined(__x86_64__) && defined(__GLIBC__) && (defined(__GNUC__) || defined(__clang__))
#define TV_WIDEST_EXP 1
#include <immintrin.h>

namespace vectormath
{
extern const double exp2Fractions[1024];

// The C library's vector exp alone, for what this one leaves to it.
void expInPlaceLibrary (double* x, int count) noexcept;

typedef unsigned long long WideBits __attribute__ ((vector_size (64)));

// exp of the eight values of v into result, or false, with result
// untouched, where one is past the range. Only for where the processor has
// AVX-512F (widevectors::widestSupported()); inlined into callers compiled
// for it.
__attribute__ ((target ("avx512f"), always_inline)) inline bool expEight (__m512d v, __m512d& result) noexcept
{
    const WideBits high = ((WideBits) v >> 32) & 0x7fffffff;
    if (_mm512_cmpgt_epu64_mask ((__m512i) high, _mm512_set1_epi64 (0x4086232a)) != 0) // the high word of 708.39
        return false;
    const __m512d shifter = _mm512_set1_pd (0x1.8p52);
    const __m512d k = _mm512_fmadd_pd (v, _mm512_set1_pd (0x1.71547652b82fep+10), shifter); // 1024 / ln 2
    const __m512d steps = _mm512_sub_pd (k, shifter);
    // ln 2 / 1024 in two parts
    __m512d r = _mm512_fnmadd_pd (steps, _mm512_set1_pd (0x1.62e42fecp-11), v);
    r = _mm512_fnmadd_pd (steps, _mm512_set1_pd (0x1.d1cf79abc9e3bp-42), r);
    const __m512d one = _mm512_set1_pd (1.0);
    __m512d p = _mm512_fmadd_pd (r, _mm512_set1_pd (0x1.5555555555556p-3), _mm512_set1_pd (0x1.0000001ebfbe0p-1));
    p = _mm512_fmadd_pd (r, p, one);
    p = _mm512_fmadd_pd (r, p, one);

    const WideBits bits = (WideBits) k;
    const WideBits index = bits & 0x3ff;
    const double* const t = exp2Fractions;
    const __m512d table = { t[index[0]], t[index[1]], t[index[2]], t[index[3]], t[index[4]], t[index[5]], t[index[6]], t[index[7]] };

    // The whole steps of 1024 go into the exponent as integers.
    const WideBits exponent = (bits & ~0x3ffull) << 42;
    result = (__m512d) ((WideBits) _mm512_mul_pd (table, p) + exponent);
    return true;
}

// expEight over count values in place.
__attribute__ ((target ("avx512f"))) inline void expWidest (double* x, int count) noexcept
{
    int j = 0;
    for (; j + 8 <= count; j += 8)
    {
        __m512d e;
        if (expEight (_mm512_loadu_pd (x + j), e))
            _mm512_storeu_pd (x + j, e);
        else
            expInPlaceLibrary (x + j, 8);
    }
    if (j < count)
        expInPlaceLibrary (x + j, count - j);
}

// expWidest over an array (expInPlace takes it where it can).
void expInPlaceWidest (double* x, int count) noexcept;

typedef unsigned long long FourBits __attribute__ ((vector_size (32)));

// The same four wide, for where the processor has AVX2 and FMA
// (widevectors::supported()): the steps of the library's four-wide exp, which
// are those above, with four loads in place of its gather.
__attribute__ ((target ("avx2,fma"), always_inline)) inline bool expFour (__m256d v, __m256d& result) noexcept
{
    const FourBits high = ((FourBits) v >> 32) & 0x7fffffff;
    if (_mm256_movemask_pd ((__m256d) _mm256_cmpgt_epi64 ((__m256i) high, _mm256_set1_epi64x (0x4086232a))) != 0)
        return false;
    const __m256d shifter = _mm256_set1_pd (0x1.8p52);
    const __m256d k = _mm256_fmadd_pd (v, _mm256_set1_pd (0x1.71547652b82fep+10), shifter);
    const __m256d steps = _mm256_sub_pd (k, shifter);
    __m256d r = _mm256_fnmadd_pd (steps, _mm256_set1_pd (0x1.62e42fecp-11), v);
    r = _mm256_fnmadd_pd (steps, _mm256_set1_pd (0x1.d1cf79abc9e3bp-42), r);
    const __m256d one = _mm256_set1_pd (1.0);
    __m256d p = _mm256_fmadd_pd (r, _mm256_set1_pd (0x1.5555555555556p-3), _mm256_set1_pd (0x1.0000001ebfbe0p-1));
    p = _mm256_fmadd_pd (r, p, one);
    p = _mm256_fmadd_pd (r, p, one);

    const FourBits bits = (FourBits) k;
    const FourBits index = bits & 0x3ff;
    const double* const t = exp2Fractions;
    const __m256d table = { t[index[0]], t[index[1]], t[index[2]], t[index[3]] };
    const FourBits exponent = (bits & ~0x3ffull) << 42;
    result = (__m256d) ((FourBits) _mm256_mul_pd (table, p) + exponent);
    return true;
}

// expFour over an array (expInPlace takes it where the processor has AVX2
// and FMA but not AVX-512F).
void expInPlaceFour (double* x, int count) noexcept;
} // namespace vectormath
#else
#define TV_WIDEST_EXP 0
#endif
