#pragma once

#include "dsp/EffectSettings.h"
#include "dsp/MeterValue.h"
#include "dsp/SvfBlock.h"

// Five bands in series: high-pass (0), low shelf (1), two bells (2, 3) and a
// high shelf (4), each a trapezoidal state-variable filter. Bands 1 to 4 can be
// dynamic: their gain follows a detector tuned to the band, from 0 dB under
// the threshold up to the set gain. Changes glide across the next block and
// bands switched on or off fade, so nothing clicks.
struct Equaliser
{
    // One band's filter values; a band's output is the input plus mix times
    // the difference the filter makes.
    struct Values
    {
        double g = 0.1, k = 1.0, m0 = 1.0, m1 = 0.0, m2 = 0.0, mix = 0.0;
        bool operator== (const Values& o) const noexcept
        {
            return g == o.g && k == o.k && m0 == o.m0 && m1 == o.m1 && m2 == o.m2 && mix == o.mix;
        }
    };

    struct Band
    {
        Values current, target;
        double ic1eq[2] {}, ic2eq[2] {};
        // The current values in block form, made when first needed.
        SvfBlockForm block;
        Values blockMadeFrom;
        bool blockValid = false;
        // The coefficients last worked out, and what from.
        Values coefficients;
        EqBand coefficientsFor;
        double coefficientsRate = 0.0;
        bool coefficientsValid = false;
    };

    struct BandDetector
    {
        enum Type
        {
            bandPass = 0,
            lowPass = 1,
            highPass = 2
        };
        double g = 0.1, k = 1.0;
        int type = bandPass;
        double ic1eq[2] {}, ic2eq[2] {};
        double attack = 0.0, release = 0.0;
        double envelope = 0.0; // mean square
        double under = 0.0;    // an envelope below this lies under the threshold
        bool active = false;
        SvfBlockForm form; // the filter with the detector's output
    };

    enum BandType
    {
        highPassBand = 0,
        lowShelfBand = 1,
        bellBand = 2,
        highShelfBand = 4
    };

    Band bands[5];
    double sampleRate = 48000.0;
    bool snapped = false;
    EqSettings settings;
    bool anyDynamic = false;
    BandDetector detectors[5];
    double dynamicGainDb[5] {};

    // The gain in dB each band applies now, for the interface.
    MeterValue<float> bandGainDb[5];

    void prepare (double newSampleRate) noexcept;
    void reset() noexcept;
    void update (const EqSettings& newSettings) noexcept;
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    // The summed response in dB of the bands the settings switch on.
    static double magnitudeDb (const EqSettings& settings, double frequencyHz, double sampleRate) noexcept;

    static int typeOfBand (int index) noexcept { return index == 0 ? highPassBand : index == 1 ? lowShelfBand
                                                                                : index == 4   ? highShelfBand
                                                                                               : bellBand; }
    static Values bandCoefficients (int bandType, const EqBand& band, double sampleRate) noexcept;
    static bool isBandActive (const EqSettings& settings, int index) noexcept;
    void setTargets (const EqSettings& applied) noexcept;
    EqSettings effectiveSettings() const noexcept;
    void filterBlock (float* const* channels, int count, int numSamples) noexcept;

private:
    void runDetectors (float* const* channels, int count, int start, int numSamples) noexcept;
    void updateDynamicGains() noexcept;
    void clearIfNotFinite() noexcept;
};
