#pragma once

#include <algorithm>
#include <cstring>

// Empties delay rings after a reset a slice at a time, for the audio thread:
// zeroing whole rings there costs far more than a block (megabytes at 96 kHz).
// Before each block, only the samples from before the reset that the block
// can read are zeroed; the output is the same as if the rings had been
// zeroed at the reset. Samples are counted back from the write position at
// the reset: 1 is the last one written before it.
namespace dspring
{
template <int numRings>
class RingClear
{
public:
    // Everything from before now counts as gone. write is where the next
    // sample goes.
    void start (int write) noexcept
    {
        pending = true;
        resetWrite = write;
        written = 0;
        for (auto& s : spans)
            s = Span {};
    }

    // The rings are empty already.
    void stop() noexcept { pending = false; }

    bool isPending() const noexcept { return pending; }

    // Before a block of count samples in which ring k is read from minLag to
    // maxLag samples behind each sample's own write position.
    void beforeReads (int k, float* data, int mask, int minLag, int maxLag, int count) noexcept
    {
        if (! pending)
            return;
        const int length = mask + 1;
        const int stale = length - written; // older ones were overwritten since
        const int from = std::max (1, minLag - written - (count - 1));
        const int to = std::min (stale, maxLag - written);
        if (from > to)
            return;
        auto& s = spans[k];
        if (s.empty)
        {
            zero (data, mask, from, to);
            s = Span { from, to, false };
            return;
        }
        // One span per ring: a gap between the span and the new reads is
        // zeroed too (reads move smoothly, so it stays small).
        if (from < s.newest)
            zero (data, mask, from, std::min (s.newest - 1, stale));
        if (to > s.oldest)
            zero (data, mask, s.oldest + 1, to);
        s.newest = std::min (s.newest, from);
        s.oldest = std::max (s.oldest, to);
    }

    // After the block: count samples were written to every ring.
    void afterBlock (int count, int length) noexcept
    {
        if (! pending)
            return;
        written = std::min (length, written + count);
        pending = written < length;
    }

private:
    struct Span
    {
        int newest = 0, oldest = 0; // samples before the reset, both zeroed
        bool empty = true;
    };

    void zero (float* data, int mask, int newest, int oldest) const noexcept
    {
        if (newest > oldest)
            return;
        const int length = mask + 1;
        const int begin = (resetWrite - oldest) & mask;
        const int count = oldest - newest + 1;
        const int first = std::min (count, length - begin);
        std::memset (data + begin, 0, sizeof (float) * (size_t) first);
        if (count > first)
            std::memset (data, 0, sizeof (float) * (size_t) (count - first));
    }

    bool pending = false;
    int resetWrite = 0;
    int written = 0;
    Span spans[numRings];
};

// The furthest a value gliding by value += (target - value) * coefficient
// gets from its start within count steps, with room for rounding.
inline double glideReach (double value, double target, double coefficient, int count) noexcept
{
    const double share = std::min (1.0, coefficient * count * 1.001);
    return value + (target - value) * share;
}
} // namespace dspring
