#pragma once

#include "dsp/ReverbEffect.h"

#include <atomic>
#include <vector>

// Lets the performer hear the live input, optionally with a small reverb and
// always through a safety limiter at about -3 dBFS. Added to the device
// outputs only, never to the mix.
class InputMonitor
{
public:
    std::atomic<float> targetGain { 0.0f }; // linear, 0 = off
    std::atomic<float> targetSend { 0.0f }; // reverb send, 0.25 with reverb
    // Lowest safety-limiter gain in dB since the reader last exchanged it with 0.
    std::atomic<float> limiterReduction { 0.0f };

    // Device start (before the audio thread runs).
    void prepare (double sampleRate);

    void process (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int numSamples) noexcept;

private:
    static constexpr int pieceSize = 512;

    ReverbEffect reverb;
    std::vector<float> inLeft, inRight, wetLeft, wetRight;
    float currentGain = 0.0f, currentSend = 0.0f;
    float limiterGain = 1.0f, releaseCoefficient = 0.0f;
    std::atomic<bool> ready { false };
};
