#pragma once

#include "dsp/EffectSettings.h"
#include "dsp/RingClear.h"

#include <array>
#include <cstdint>
#include <vector>

// Algorithmic stereo reverb: pre-delay, a four-stage diffuser and an eight-line
// feedback delay network with modulated, damped lines. Writes the wet signal only.
struct ReverbEffect
{
    static constexpr int numLines = 8;
    static constexpr int numStages = 4;

    ReverbEffect() = default;

    void prepare (double sampleRate);
    // Empties the network now (a few megabytes at high rates: not for the
    // audio thread).
    void reset();
    // The same for everything process gives from now on, but each block
    // empties only what it reads: costs about as much as a block.
    void resetInSlices() noexcept;
    void setSettings (const ReverbSettings& newSettings);
    void process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples);

    void computeLengths();
    void updateCoefficients();

    struct Ring
    {
        std::vector<float> data;
        int mask = 0;
    };

    ReverbSettings settings;
    double sampleRate = 48000.0;
    bool prepared = false;
    bool firstBlock = true;
    bool active = false;

    Ring preDelay[2];
    int preDelayWrite = 0;
    float currentPreDelay = 1.0f;

    float lowCutCoefficient = 0.0f;
    float lowCutState[2] = {};

    struct Stage
    {
        Ring rings[numLines];
        int write = 0;
        int lengths[numLines] = {};
        float polarity[numLines] = {};
    };
    Stage stages[numStages];

    struct Line
    {
        Ring ring;
        float length = 0.0f;
        float gain = 0.0f;
        float dampingCoefficient = 0.0f;
        float dampingState = 0.0f;
        float phaseCos = 1.0f, phaseSin = 0.0f, stepCos = 1.0f, stepSin = 0.0f;
    };
    Line lines[numLines];
    int lineWrite = 0;

    static constexpr int renormaliseInterval = 1024;
    int renormaliseCountdown = renormaliseInterval;

    float modulationDepth = 0.0f;
    float lengthsSize = -1.0f;
    float currentLevel = 0.0f;

    dspring::RingClear<2> preDelayClear;
    dspring::RingClear<numLines> stageClear[numStages];
    dspring::RingClear<numLines> lineClear;

private:
    bool sizeChanged() const noexcept;
    void clearBeforeReads (float targetPreDelay, float preDelaySmoothing, int numSamples) noexcept;
    void clearedAfterBlock (int numSamples) noexcept;
};
