#pragma once

#include <atomic>

// A value the audio thread publishes for the interface to read. Relaxed order
// is enough: each reader wants the latest value and nothing else depends on it.
// Copyable so that the effects holding one stay plain value types.
template <typename T>
struct MeterValue
{
    MeterValue (T initial = T()) noexcept
        : value (initial)
    {
    }
    MeterValue (const MeterValue& other) noexcept
        : value (other.load())
    {
    }
    MeterValue& operator= (const MeterValue& other) noexcept
    {
        store (other.load());
        return *this;
    }
    MeterValue& operator= (T v) noexcept
    {
        store (v);
        return *this;
    }

    T load() const noexcept { return value.load (std::memory_order_relaxed); }
    void store (T v) noexcept { value.store (v, std::memory_order_relaxed); }
    operator T() const noexcept { return load(); }

    std::atomic<T> value;
};
