#pragma once

#include "EffectsAccess.h"

#include "model/ParamIds.h"
#include "ui/ParamKnob.h"

#include <gtest/gtest.h>

#include <functional>

// What is heard is what is shown: a value beyond the knob's range written to
// the tree shows as the knob's end, and read gives exactly that end.
inline void expectShownIsHeard (juce::ValueTree tree, ParamKnob* knob, const juce::Identifier& property, const std::function<float()>& read)
{
    ASSERT_NE (knob, nullptr) << property.toString();
    for (const double value : { 1.0e6, -1.0e6 })
    {
        tree.setProperty (property, value, nullptr);
        EXPECT_EQ ((float) knob->slider.getValue(), read()) << property.toString() << " = " << value;
    }
}

// The same for every knob of a five-band equaliser; bandOf reads a band as
// its effect gets it.
template <typename BandOf>
void expectEqShownIsHeard (juce::ValueTree tree, EqSection& eq, const ParamIds::EqBandIds& (*namesOf) (int), const BandOf& bandOf)
{
    for (int band = 0; band < 5; ++band)
    {
        const auto& names = namesOf (band);
        expectShownIsHeard (tree, EffectsTestAccess::frequency (eq, band), names[ParamIds::eqFreq], [&]
                            { return bandOf (band).freq; });
        expectShownIsHeard (tree, EffectsTestAccess::q (eq, band), names[ParamIds::eqQ], [&]
                            { return bandOf (band).q; });
        if (band == 0)
            continue; // the high-pass has no gain and no threshold
        expectShownIsHeard (tree, EffectsTestAccess::gain (eq, band), names[ParamIds::eqGain], [&]
                            { return bandOf (band).gain; });
        expectShownIsHeard (tree, EffectsTestAccess::threshold (eq, band), names[ParamIds::eqThresh], [&]
                            { return bandOf (band).threshold; });
    }
}
