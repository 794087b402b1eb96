/*
 * Answers which vector widths may be used, from two processor facts fixed at load and two switches
 * that can change later. The widest level also needs the narrower one, so allow (false) turns both
 * off.
 */
#include "dsp/WideVectors.h"

#include <atomic>

namespace
{
const bool cpuHasWideVectors = []
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0 && __builtin_cpu_supports ("fma") != 0;
#else
    return false;
#endif
}();

// Must stay below cpuHasWideVectors: initialisers run in order of definition, and this one reads
// it.
const bool cpuHasWidestVectors = []
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    __builtin_cpu_init();
    return cpuHasWideVectors && __builtin_cpu_supports ("avx512f") != 0;
#else
    return false;
#endif
}();

// Relaxed access is enough, as neither switch publishes other data.
std::atomic<bool> allowedByUser { true };
std::atomic<bool> widestAllowed { true };
} // namespace

namespace widevectors
{
bool supported() noexcept
{
    return cpuHasWideVectors;
}

bool available() noexcept
{
    return cpuHasWideVectors && allowedByUser.load (std::memory_order_relaxed);
}

void allow (bool allowed) noexcept
{
    allowedByUser.store (allowed, std::memory_order_relaxed);
}

bool widestAvailable() noexcept
{
    return cpuHasWidestVectors && available() && widestAllowed.load (std::memory_order_relaxed);
}

bool widestSupported() noexcept
{
    return cpuHasWidestVectors;
}

void allowWidest (bool allowed) noexcept
{
    widestAllowed.store (allowed, std::memory_order_relaxed);
}
} // namespace widevectors
