#pragma once

#include <array>
#include <atomic>
#include <cstdint>

// A mono stream tapped from the audio thread for the spectrum displays. The
// audio thread writes samples and then publishes the new count; a reader on
// the message thread takes the count and reads the newest samples without a
// lock. A sample being overwritten while it is read only blurs one frame of
// a display.
struct AnalyserRing
{
    static constexpr int size = 16384;
    static constexpr int mask = size - 1;

    std::array<std::atomic<float>, size> samples {};
    std::atomic<std::int64_t> writeCount { 0 };

    // Audio thread. count may be any length; only the newest `size` survive.
    void write (const float* mono, int count) noexcept
    {
        auto n = writeCount.load (std::memory_order_relaxed);
        for (int i = 0; i < count; ++i)
            samples[(std::size_t) ((n + i) & mask)].store (mono[i], std::memory_order_relaxed);
        writeCount.store (n + count, std::memory_order_release);
    }

    // Audio thread: (left + right) / 2, or left alone when right is null.
    void writeMono (const float* left, const float* right, int count) noexcept
    {
        auto n = writeCount.load (std::memory_order_relaxed);
        for (int i = 0; i < count; ++i)
        {
            const float v = right != nullptr ? (left[i] + right[i]) * 0.5f : left[i];
            samples[(std::size_t) ((n + i) & mask)].store (v, std::memory_order_relaxed);
        }
        writeCount.store (n + count, std::memory_order_release);
    }

    float read (std::int64_t streamIndex) const noexcept
    {
        // Masking keeps the index inside the ring also for negative stream
        // positions (a ring with fewer samples than a frame).
        return samples[(std::size_t) (streamIndex & mask)].load (std::memory_order_relaxed);
    }
};
