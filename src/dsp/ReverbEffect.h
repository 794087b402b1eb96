#pragma once

#include "dsp/EffectSettings.h"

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
    void reset();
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

private:
    bool sizeChanged() const noexcept;
};
