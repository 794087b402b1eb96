#pragma once

#include "dsp/EffectSettings.h"

// Noise gate with hold and 3 dB of hysteresis: it opens at the threshold,
// stays open down to 3 dB below it, then holds before closing to the range.
struct NoiseGate
{
    GateSettings settings;
    double sampleRate = 48000.0;
    bool settled = false;

    double attackCoefficient = 0.0;
    double releaseCoefficient = 0.0;
    double peakDecay = 0.0;
    int holdSamples = 0;

    double peak = 0.0; // linear
    double gain = 0.0; // dB, 0 or negative
    int holdCounter = 0;
    bool open = true;
    double mix = 0.0;

    NoiseGate() noexcept { updateCoefficients(); }

    void prepare (double newSampleRate) noexcept;
    void setSettings (const GateSettings& newSettings) noexcept;
    void updateCoefficients() noexcept;
    void process (float* const* channels, int numChannels, int numSamples) noexcept;
};
