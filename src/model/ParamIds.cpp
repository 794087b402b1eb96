/*
 * Builds the tables of property names and hands out references into them. The accessors clamp
 * their index, so one out of range gives the nearest entry instead of reading outside the table.
 */
#include "model/ParamIds.h"

namespace ParamIds
{
std::array<EqBandIds, 5> makeEqBands (const juce::String& prefix)
{
    // The order must match EqBandIndex, since readers pick names by those numbers.
    static const char* const suffixes[7] = { "On", "Freq", "Gain", "Q", "Dyn", "Thresh", "DynSetGain" };
    std::array<EqBandIds, 5> table;
    for (int band = 0; band < 5; ++band)
        for (int k = 0; k < 7; ++k)
            table[(size_t) band][(size_t) k] = juce::Identifier (prefix + juce::String (band + 1) + suffixes[k]);
    return table;
}

std::array<MultibandBandIds, 4> makeMultibandBands()
{
    // Same order as MultibandBandIndex; swapping two entries would make readers fetch the wrong
    // property.
    static const char* const suffixes[7] = { "On", "Solo", "Threshold", "Ratio", "Attack", "Release", "Gain" };
    std::array<MultibandBandIds, 4> table;
    for (int band = 0; band < 4; ++band)
        for (int k = 0; k < 7; ++k)
            table[(size_t) band][(size_t) k] = juce::Identifier ("mb" + juce::String (band + 1) + suffixes[k]);
    return table;
}

std::array<juce::Identifier, 3> makeCrossovers()
{
    return { juce::Identifier ("mbCross1"), juce::Identifier ("mbCross2"), juce::Identifier ("mbCross3") };
}

// Function-local statics: their initialisation is safe when two threads ask at once.
const EqBandIds& trackEqBand (int band)
{
    static const auto table = makeEqBands ("eq");
    return table[(size_t) juce::jlimit (0, 4, band)];
}

const EqBandIds& masterEqBand (int band)
{
    static const auto table = makeEqBands ("masterEq");
    return table[(size_t) juce::jlimit (0, 4, band)];
}

const MultibandBandIds& multibandBand (int band)
{
    static const auto table = makeMultibandBands();
    return table[(size_t) juce::jlimit (0, 3, band)];
}

const juce::Identifier& multibandCrossover (int i)
{
    static const auto table = makeCrossovers();
    return table[(size_t) juce::jlimit (0, 2, i)];
}
} // namespace ParamIds
