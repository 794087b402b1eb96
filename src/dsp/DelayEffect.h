#pragma once

#include "dsp/EffectSettings.h"
#include "dsp/RingClear.h"

#include <vector>

// Stereo echo with a 100 Hz high-pass on its input, a high cut on the echoes
// and an optional ping-pong. Writes the wet signal only.
struct DelayEffect
{
    DelayEffect() = default;

    void prepare (double sampleRate);
    // Empties the rings now (megabytes at high rates: not for the audio thread).
    void reset();
    // The same for everything process gives from now on, but each block
    // empties only what it reads: costs about as much as a block.
    void resetInSlices() noexcept;
    void setSettings (const DelaySettings& newSettings);
    void process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples);

    int ringLength() const noexcept { return mask + 1; }

    // The echo time process glides to, in samples: the set time held between
    // one sample and what the ring can hold.
    double delaySamples() const noexcept;

    DelaySettings settings;
    double sampleRate = 48000.0;
    bool prepared = false;
    bool firstBlock = true;
    bool active = false;

    std::vector<float> rings[2];
    int mask = 0;
    int write = 0;

    float inputCoefficient = 0.0f;
    float inputState[2] = {};
    float toneCoefficient = 1.0f;
    float toneState[2] = {};

    float currentDelay = 1.0f;
    float currentLevel = 0.0f;
    float currentFeedback = 0.0f;
    float currentPingPong = 0.0f;

    dspring::RingClear<2> ringClear;
};
