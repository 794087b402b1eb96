#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// Offline sample-rate conversion of a whole block with a Kaiser-windowed sinc
// held as 513 fractional phases. Immutable after construction, so one instance
// may convert any number of channels. Output sample i stands for input time
// i x ratio: the conversion adds no delay.
class SincResampler
{
public:
    static constexpr int phases = 512;
    static constexpr std::int64_t stopInterval = 32768;

    SincResampler (double inRate, double outRate);

    // Returns false when shouldStop asked to stop (out is then only partly written).
    bool process (const float* in, std::int64_t inCount, float* out, std::int64_t outCount,
                  const std::function<bool()>& shouldStop) const;

    // The same conversion a stretch at a time, for input that arrives in
    // blocks: writes outputs [outBegin, outEnd) to out[0 ..], reading input
    // index k (of inCount in all) from window[k - windowStart]. The window
    // must hold every index in [0, inCount) that those outputs read, which is
    // [firstInput (outBegin), firstInput (outEnd - 1) + taps). The results
    // are exactly those of process.
    bool processWindow (const float* window, std::int64_t windowStart, std::int64_t inCount, float* out,
                        std::int64_t outBegin, std::int64_t outEnd, const std::function<bool()>& shouldStop) const;

    // The input index that output i's first tap meets.
    std::int64_t firstInput (std::int64_t outputIndex) const noexcept;

    static double besselI0 (double x);

    double getRatio() const noexcept { return ratio; }
    int getHalfLength() const noexcept { return halfLength; }
    int getTaps() const noexcept { return taps; }
    const float* row (int p) const noexcept { return table.data() + (size_t) p * (size_t) taps; }

    static float dot (const float* row, const float* input, int taps) noexcept;
    static double dotClamped (const float* row, const float* input, std::int64_t inCount,
                              std::int64_t first, int taps) noexcept;

private:
    double ratio = 1.0;
    int halfLength = 0;
    int taps = 0;
    int period = 0; // 0: none within maxPeriod
    std::vector<float> table;

    static constexpr int maxPeriod = 4096;
};
