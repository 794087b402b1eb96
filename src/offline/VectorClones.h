#pragma once

// Hot loops are compiled twice, for AVX2 with FMA and for the baseline, and the
// loader picks the one this processor runs.
#if defined(__GNUC__) && defined(__x86_64__) && ! defined(__clang__) && defined(__linux__)
#define TV_VECTOR_CLONES __attribute__ ((target_clones ("arch=x86-64-v3", "default")))
#else
#define TV_VECTOR_CLONES
#endif
