#pragma once

#include "dsp/EffectSettings.h"
#include "dsp/MeterValue.h"

// Feed-forward, peak-sensing compressor with a soft knee. Stereo-linked: the
// louder channel drives one gain for both. Attack and release smooth the gain
// reduction in dB, so there is no separate level detector.
struct Compressor
{
    CompressorSettings settings;
    double sampleRate = 48000.0;
    double attackCoefficient = 0.0;
    double releaseCoefficient = 0.0;
    double gainReduction = 0.0; // dB, 0 or positive
    double mix = 0.0;
    double currentMakeup = 0.0; // dB
    bool settled = false;

    // The largest reduction (mix included) applied in the last block, in dB.
    MeterValue<float> gainReductionDb { 0.0f };

    Compressor() noexcept { updateEnvelope(); }

    void prepare (double newSampleRate) noexcept;
    void setSettings (const CompressorSettings& newSettings) noexcept;
    void updateEnvelope() noexcept;

    // In place on one or two channels; further channels are left alone.
    void process (float* const* channels, int numChannels, int numSamples) noexcept;
};
