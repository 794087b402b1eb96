#pragma once

#include "dsp/EffectSettings.h"
#include "model/ParamIds.h"

#include <juce_data_structures/juce_data_structures.h>

// Which equaliser a view or reader works on: a track's or the master's.
// Named Session::EqTarget; kept apart from Session.h so that the files that
// only need the session do not read the effects' settings.
struct EqTarget
{
    juce::ValueTree tree; // the TRACK, or the SESSION for the master
    bool master = false;

    EqSettings read() const;
    EqSettings defaults() const;
    // band clamped to 0..4
    const ParamIds::EqBandIds& bandIds (int band) const;
};
