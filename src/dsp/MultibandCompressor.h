#pragma once

#include "dsp/Compressor.h"
#include "dsp/EffectSettings.h"
#include "dsp/MeterValue.h"

#include <vector>

// Four-band compressor of the master: three Linkwitz-Riley crossovers, one
// Compressor per band, and a sum whose magnitude is flat when nothing compresses.
struct MultibandCompressor
{
    static constexpr int numBands = 4;
    static constexpr int maxBlock = 1024;

    struct Coefficients
    {
        double a1 = 0.0, a2 = 0.0, a3 = 0.0;
    };

    // One state-variable section: two integrator states.
    struct Section
    {
        double s1 = 0.0, s2 = 0.0;
    };

    struct Split
    {
        Section first, low, high;
    };

    struct ChannelState
    {
        Split split[3];
        Section allpassLow;  // at crossover 2, on the part below crossover 1
        Section allpassHigh; // at crossover 0, on the part above crossover 1
    };

    MultibandCompressor() = default;

    void prepare (double sampleRate);
    void reset();
    void clearFilters();
    void setSettings (const MultibandSettings& newSettings);
    void process (float* left, float* right, int numSamples);

    // Pieces of at most blockSize samples, in the order process would cut
    // them: a compressor with splitOnly leaves each piece's four bands in
    // work and the audio as it was; a twin with the same settings, given
    // those bands and that audio, finishes the piece (band compressors and
    // sum), so two threads can share the work with the same bits.
    bool splitOnly = false;
    void compressSplit (float* const (&bandLeft)[numBands], float* const (&bandRight)[numBands], float* left,
                        float* right, int numSamples) noexcept;

    static void orderCrossovers (float crossover[3]);
    static void splitLR4 (const Coefficients& c, Split& state, double x, double& low, double& high) noexcept;

    MultibandSettings settings;
    double sampleRate = 48000.0;
    int blockSize = 0;
    Coefficients crossovers[3];
    ChannelState channels[2];
    Compressor bands[numBands];
    std::vector<float> work[numBands][2];
    double currentMix = 0.0;
    double currentAudible[numBands] = {};
    bool settled = false;

    MeterValue<float> bandGainReductionDb[numBands];

private:
    using Bands = float* const (*)[numBands];

    void processPiece (float* left, float* right, int numSamples);
    // The piece's settings steps; false when the compressor is bypassed.
    bool beginPiece() noexcept;
    // Band compressors and sum, or only the steps without bands.
    void endPiece (Bands bandLeft, Bands bandRight, float* left, float* right, int numSamples) noexcept;
    // The band split of both channels at once (SSE2 builds).
    void splitBoth (const float* left, const float* right, int numSamples) noexcept;
};
