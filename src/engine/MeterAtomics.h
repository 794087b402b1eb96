#pragma once

#include <atomic>

namespace meter
{
// Max-hold publish: readers take the value with exchange(0), so the audio
// thread raises it with a compare-exchange and never overwrites a reset with
// an older, larger value.
inline void raise (std::atomic<float>& held, float value) noexcept
{
    float current = held.load (std::memory_order_relaxed);
    while (value > current && ! held.compare_exchange_weak (current, value, std::memory_order_relaxed))
    {
    }
}

// The same for values that only fall (limiter gains in dB, 0 or negative).
inline void lower (std::atomic<float>& held, float value) noexcept
{
    float current = held.load (std::memory_order_relaxed);
    while (value < current && ! held.compare_exchange_weak (current, value, std::memory_order_relaxed))
    {
    }
}

inline void set (std::atomic<float>& v, float value) noexcept { v.store (value, std::memory_order_relaxed); }
inline float get (const std::atomic<float>& v) noexcept { return v.load (std::memory_order_relaxed); }
} // namespace meter
