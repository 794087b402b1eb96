#pragma once

#include "dsp/EffectSettings.h"
#include "dsp/LoudnessMeter.h"

#include "dsp/MeterValue.h"

#include <cstdint>
#include <vector>

// Stereo look-ahead brickwall limiter, the last stage of the master chain.
// The signal is delayed by latencySamples() so the gain is already down when a
// peak comes out.
struct Limiter
{
    Limiter() = default;

    static int latencySamples (double sampleRate) noexcept;

    void prepare (double sampleRate);
    void reset();
    void resetWindow();
    void setSettings (const LimiterSettings& newSettings);
    void process (float* left, float* right, int numSamples);
    // The same, and the output measured by the meter as its process() would;
    // the meter's steps run in between the limiter's own, for speed.
    void process (float* left, float* right, int numSamples, LoudnessMeter& meter);

    int lookahead() const noexcept { return lookaheadSamples; }

    LimiterSettings settings;
    double sampleRate = 48000.0;
    bool prepared = false;
    bool settled = false;

    int lookaheadSamples = 8;
    int delay = 7;

    // Samples are worked in pieces of this many, one stage after another.
    static constexpr int chunk = 256;

    std::vector<float> rings[2];
    int mask = 0;
    int write = 0;

    // Running minimum over the look-ahead, taken in aligned stretches of the
    // look-ahead's length: the minima from each position to the end of the
    // last stretch, and the running minimum of the stretch being filled.
    std::vector<float> suffixMinima;
    std::vector<float> stretch;
    int stretchPosition = 0;
    float prefixMinimum = 1.0f;

    // The last minima, for their running sum; in step with the stretch.
    std::vector<float> window;
    double windowSum = 0.0;

    double smoothedGain = 1.0;
    double releaseCoefficient = 0.0;

    // Per-piece scratch, sized in prepare.
    std::vector<double> neededGain, runningSum;
    std::vector<float> mixes, inputGains, ceilings, scaled[2], delayed[2];

    float currentMix = 0.0f;
    float currentInputGain = 1.0f;
    float currentCeiling = 1.0f;

    // Largest reduction of the last block, read by the meters.
    MeterValue<float> gainReductionDb { 0.0f };

private:
    template <typename Feeder>
    void run (float* left, float* right, int numSamples, LoudnessMeter* meter);
    template <typename Feeder>
#if defined(TV_LOUDNESS_WIDE)
    TV_LOUDNESS_AVX2
#endif
        void
        runWide (float* left, float* right, int numSamples, LoudnessMeter* meter);
    template <typename Feeder, bool wide>
    void body (float* left, float* right, int numSamples, LoudnessMeter* meter);
};
