#pragma once

#include "dsp/MeterValue.h"

#include <array>

// Inter-sample peak by fourfold oversampling with a Kaiser-windowed sinc.
// Any length may be fed (it is taken in pieces of 256 samples); end a
// measurement with 8 zeros so that the last samples are interpolated too.
struct TruePeakMeter
{
    static constexpr int maxBlock = 256;
    static constexpr int historyLength = 15;

    TruePeakMeter();

    void process (const float* samples, int numSamples);
    static double kaiserI0 (double x);

    float taps[3][16] = {};
    float headroom = 1.0f;
    std::array<float, historyLength + maxBlock> history {};

    MeterValue<float> peak { 0.0f };

private:
    void processPiece (const float* samples, int numSamples);
};
