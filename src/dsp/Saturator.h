#pragma once

#include "dsp/EffectSettings.h"

// Tanh saturation run at four times the sample rate. A bias makes the curve
// asymmetric (colour: even harmonics), a normaliser keeps quiet material near
// its level as the drive rises, and a 5 Hz DC blocker removes what the bias
// leaves behind.
struct Saturator
{
    static constexpr int sections = 5;

    // The values that glide across a block.
    struct Targets
    {
        double driveGain = 1.0; // linear
        double bias = 0.0;
        double mix = 1.0;
        double outputGain = 1.0; // linear
    };

    // Filter and DC-blocker states, index [channel] innermost.
    struct State
    {
        double up[sections][2][2] {};   // anti-imaging filter, transposed direct form II
        double down[sections][2][2] {}; // anti-aliasing filter
        double dcInput[2] {}, dcOutput[2] {};
    };

    SaturationSettings settings;
    double sampleRate = 48000.0;
    double dcCoefficient = 0.999;
    bool settled = false;
    Targets current, target;
    double onAmount = 0.0;
    State state;

    void prepare (double newSampleRate) noexcept;
    void reset() noexcept;
    void setParameters (const SaturationSettings& newSettings) noexcept;
    void process (float* const* channels, int numChannels, int numSamples) noexcept;
};
