#pragma once

#include <atomic>

// What an analyser publishes, one cache line each. They sit side by side in
// blocks that never move, apart from the analysers' own state, so a reader
// going over thousands of tracks' readings touches a few hundred pages
// rather than one per track.
struct alignas (64) StageReadings
{
    std::atomic<float> leftEnergy { 0.0f }, rightEnergy { 0.0f }, crossEnergy { 0.0f };
    std::atomic<float> bandEnergy[5] {};
    std::atomic<int> updateCount { 0 };
};

// Where a track's sound sits: energy of its mid signal in five bands and its
// left, right and left-times-right energies, smoothed over about 300 ms. Fed
// by one thread; the published values are read from any thread.
//
// Each analyser holds a slot of readings from a shared pool, zeroed when
// taken, for as long as it lives; it is given back when the analyser is
// destroyed, which must be where no thread still feeds it (an engine track's
// last owner is never the audio thread). Made and destroyed off the audio
// thread: taking and giving back a slot locks.
class StageAnalyser
{
public:
    StageAnalyser();
    ~StageAnalyser();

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

    // Where the published values are, for a reader that keeps it.
    const StageReadings& getReadings() const noexcept { return published; }

    float getLeftEnergy() const noexcept { return leftEnergy.load (std::memory_order_relaxed); }
    float getRightEnergy() const noexcept { return rightEnergy.load (std::memory_order_relaxed); }
    float getCrossEnergy() const noexcept { return crossEnergy.load (std::memory_order_relaxed); }
    float getBandEnergy (int band) const noexcept { return bandEnergy[band].load (std::memory_order_relaxed); }
    // Read this first (acquire): a changed count means new values.
    int getUpdateCount() const noexcept { return updateCount.load (std::memory_order_acquire); }

private:
    StageReadings& published;

public:
    // The published values, in the pool's slot.
    std::atomic<float>& leftEnergy = published.leftEnergy;
    std::atomic<float>& rightEnergy = published.rightEnergy;
    std::atomic<float>& crossEnergy = published.crossEnergy;
    std::atomic<float> (&bandEnergy)[5] = published.bandEnergy;
    std::atomic<int>& updateCount = published.updateCount;

private:
    // The end of a block: states kept, values smoothed and published.
    void finishBlock (const double* state, double sumL, double sumR, double sumX, const double* sumB, int numSamples) noexcept;

    double sampleRate = 44100.0;
    double c[4] {};
    double s[4] {};
    double smoothLeft = 0, smoothRight = 0, smoothCross = 0;
    double smoothBand[5] {};

    StageAnalyser (const StageAnalyser&) = delete;
    StageAnalyser& operator= (const StageAnalyser&) = delete;
};
