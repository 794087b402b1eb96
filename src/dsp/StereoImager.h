#pragma once

#include "dsp/EffectSettings.h"

// Mid/side width control for the master, from mono (0) to four times as wide,
// with the option of taking the lows out of the side signal (bass mono).
struct StereoImager
{
    ImagerSettings settings;
    double sampleRate = 48000.0;
    bool prepared = false;
    bool settled = false;

    // Side-signal high-pass: state-variable filter with k = sqrt 2.
    double a1 = 0.0, a2 = 0.0, a3 = 0.0;
    double s1 = 0.0, s2 = 0.0;
    bool filterReady = false;

    double currentWidth = 1.0;
    double currentBassMono = 0.0; // 0..1

    void prepare (double newSampleRate) noexcept;
    void reset() noexcept;
    void setSettings (const ImagerSettings& newSettings) noexcept;
    void updateFilter() noexcept;
    void process (float* left, float* right, int numSamples) noexcept;
};
