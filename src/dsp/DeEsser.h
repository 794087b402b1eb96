#pragma once

#include "dsp/EffectSettings.h"
#include "dsp/MeterValue.h"
#include "dsp/SvfBlock.h"

// Split-band de-esser: a high-pass detector at the set frequency measures the
// sibilance, and a high shelf at the same frequency takes it down, 0.8 dB per
// dB over the threshold and at most the range.
struct DeEsser
{
    DeEsserSettings settings;
    double sampleRate = 48000.0;
    bool settled = false;

    // Detector: state-variable filter with k = sqrt 2.
    double a1 = 0.0, a2 = 0.0, a3 = 0.0, g = 0.0;
    double detectorIc1eq[2] {}, detectorIc2eq[2] {};
    SvfBlockForm detectorForm; // the same filter, giving its high-pass output
    // The shelf runs on the detector's g.
    double shelfIc1eq[2] {}, shelfIc2eq[2] {};

    double attackCoefficient = 0.0;
    double releaseCoefficient = 0.0;
    double peakDecay = 0.0;

    double peak = 0.0;          // linear
    double gainReduction = 0.0; // dB, 0 or positive
    double peakMax = 0.0;       // largest detector peak of the last block
    double mix = 0.0;

    // The largest reduction (mix included) of the last block, in dB.
    MeterValue<double> gainReductionDb { 0.0 };

    DeEsser() noexcept { updateCoefficients(); }

    void prepare (double newSampleRate) noexcept;
    void setSettings (const DeEsserSettings& newSettings) noexcept;
    void updateCoefficients() noexcept;
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

private:
    void clearState() noexcept;
};
