#pragma once

#include "dsp/EffectSettings.h"
#include "dsp/MeterValue.h"

// Lowers a track while another track (the key) is loud. The reduction follows
// how close the key is to its recent held peak and how loud it is, so quiet
// passages of the key do not duck. Single precision throughout.
struct Ducker
{
    double sampleRate = 48000.0;
    bool active = false;
    float amount = 4.0f; // dB, 0..12

    float keyEnvelope = 0.0f;
    float keyPeak = 0.0f;
    float gain = 1.0f; // linear, 1 = no reduction

    float keyAttack = 0.0f;
    float keyRelease = 0.0f;
    float peakFall = 0.0f;
    float gainSmoothing = 0.0f;

    // The largest reduction of the last block, in dB.
    MeterValue<float> gainReductionDb { 0.0f };

    Ducker() noexcept { updateCoefficients(); }

    void prepare (double newSampleRate) noexcept;
    void setSettings (const DuckSettings& settings) noexcept;
    void updateCoefficients() noexcept;

    // key: one linear level per sample, or null when the key is silent.
    void process (float* const* channels, int numChannels, int numSamples, const float* key) noexcept;
};
