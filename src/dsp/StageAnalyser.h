#pragma once

#include <atomic>

// Where a track's sound sits: energy of its mid signal in five bands and its
// left, right and left-times-right energies, smoothed over about 300 ms. Fed
// by one thread; the published values are read from any thread.
class StageAnalyser
{
public:
    StageAnalyser() { prepare (44100.0); }

    void prepare (double sampleRate) noexcept;

    // right may be null: the left samples then stand for both.
    void process (const float* left, const float* right, int numSamples) noexcept;

    // Up to `maxStretches` analysers each fed one block, side by side, one
    // vector lane each: every one ends with the bits its own process() would
    // have given it. An analyser without left samples is left alone.
    static void processTogether (StageAnalyser* const* analysers, const float* const* lefts, const float* const* rights,
                                 int count, int numSamples) noexcept;

    // The band energies of up to `maxStretches` stretches of equal length,
    // each as a freshly prepared analyser reads it after being fed the whole
    // stretch in blocks of `measureBlock`: the same bits, worked out side by
    // side, one vector lane each (a whole track measured in one tick).
    static constexpr int maxStretches = 4;
    static constexpr int measureBlock = 1024;
    static void measureStretches (const float* const* lefts, const float* const* rights, int count,
                                  long long length, double sampleRate, float (*energies)[5]) noexcept;

    float getLeftEnergy() const noexcept { return leftEnergy.load (std::memory_order_relaxed); }
    float getRightEnergy() const noexcept { return rightEnergy.load (std::memory_order_relaxed); }
    float getCrossEnergy() const noexcept { return crossEnergy.load (std::memory_order_relaxed); }
    float getBandEnergy (int band) const noexcept { return bandEnergy[band].load (std::memory_order_relaxed); }
    // Read this first (acquire): a changed count means new values.
    int getUpdateCount() const noexcept { return updateCount.load (std::memory_order_acquire); }

    std::atomic<float> leftEnergy { 0.0f }, rightEnergy { 0.0f }, crossEnergy { 0.0f };
    std::atomic<float> bandEnergy[5] {};
    std::atomic<int> updateCount { 0 };

private:
    // The end of a block: states kept, values smoothed and published.
    void finishBlock (const double* state, double sumL, double sumR, double sumX, const double* sumB, int numSamples) noexcept;

    double sampleRate = 44100.0;
    double c[4] {};
    double s[4] {};
    double smoothLeft = 0, smoothRight = 0, smoothCross = 0;
    double smoothBand[5] {};
};
