#pragma once

#include <juce_core/juce_core.h>

#include <array>

// Property names built from a prefix, a band number and a suffix. Each table
// is made once, on first use, and lives until the process ends.
namespace ParamIds
{
// Seven names per band: On, Freq, Gain, Q, Dyn, Thresh, DynSetGain.
using EqBandIds = std::array<juce::Identifier, 7>;
// Seven names per band: On, Solo, Threshold, Ratio, Attack, Release, Gain.
using MultibandBandIds = std::array<juce::Identifier, 7>;

enum EqBandIndex
{
    eqOn = 0,
    eqFreq,
    eqGain,
    eqQ,
    eqDyn,
    eqThresh,
    eqDynSetGain
};

enum MultibandBandIndex
{
    mbBandOn = 0,
    mbBandSolo,
    mbBandThreshold,
    mbBandRatio,
    mbBandAttack,
    mbBandRelease,
    mbBandGain
};

std::array<EqBandIds, 5> makeEqBands (const juce::String& prefix);
std::array<MultibandBandIds, 4> makeMultibandBands();
std::array<juce::Identifier, 3> makeCrossovers();

// band clamped to 0..4 ("eq" table, on a track)
const EqBandIds& trackEqBand (int band);
// band clamped to 0..4 ("masterEq" table, on the session)
const EqBandIds& masterEqBand (int band);
// band clamped to 0..3
const MultibandBandIds& multibandBand (int band);
// i clamped to 0..2: "mbCross1" .. "mbCross3"
const juce::Identifier& multibandCrossover (int i);
} // namespace ParamIds
