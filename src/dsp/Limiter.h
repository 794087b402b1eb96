#pragma once

#include "dsp/EffectSettings.h"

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

    int lookahead() const noexcept { return lookaheadSamples; }

    LimiterSettings settings;
    double sampleRate = 48000.0;
    bool prepared = false;
    bool settled = false;

    int lookaheadSamples = 8;
    int delay = 7;

    std::vector<float> rings[2];
    int mask = 0;
    int write = 0;

    // Monotonic queue for the running minimum over the look-ahead.
    std::vector<float> queueValues;
    std::vector<std::int64_t> queueSamples;
    int queueHead = 0;
    int queueSize = 0;
    std::int64_t counter = 0;

    std::vector<float> window;
    int windowPosition = 0;
    double windowSum = 0.0;

    double smoothedGain = 1.0;
    double releaseCoefficient = 0.0;

    float currentMix = 0.0f;
    float currentInputGain = 1.0f;
    float currentCeiling = 1.0f;

    // Largest reduction of the last block, read by the meters.
    MeterValue<float> gainReductionDb { 0.0f };
};
