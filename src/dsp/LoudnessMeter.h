#pragma once

#include "dsp/MeterValue.h"

// Momentary, short-term and integrated loudness of a stereo signal after
// BS.1770, with the integrated value gated through a 0.1 LU histogram so that
// memory and time per block stay constant. -100 means no value.
struct LoudnessMeter
{
    struct Stage
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    };

    static constexpr int ringBlocks = 30;
    static constexpr int numBins = 800;

    LoudnessMeter() = default;

    void prepare (double sampleRate);
    void reset();
    void process (const float* left, const float* right, int numSamples);
    double meanOfLastBlocks (int n) const noexcept;

    Stage stages[2];
    double state[2][2][2] = {}; // [channel][stage][s1, s2]

    int blockLength = 4800;
    int samplesInBlock = 0;
    double blockSum = 0.0;

    double blockRing[ringBlocks] = {};
    int ringIndex = 0;
    int blocksFilled = 0;

    double binSum[numBins] = {};
    int binCount[numBins] = {};

    MeterValue<float> momentary { -100.0f };
    MeterValue<float> shortTerm { -100.0f };
    MeterValue<float> integrated { -100.0f };

private:
    void finishBlock() noexcept;
};
