#pragma once

#include "dsp/EffectSettings.h"
#include "model/Session.h"

#include <juce_data_structures/juce_data_structures.h>

// Readers that turn the properties of a TRACK or the SESSION into effect
// settings. A missing property, or one that is not a finite number, gives the
// field's default; every number is then kept to the range of the control that
// shows it (ControlRanges.h), so a project plays as its knobs show it. They
// only read, so any thread that may read the tree (or its own copy of it) can
// call them.

EqSettings readEqSettings (const juce::ValueTree& node, const Session::EqTarget& target);
EqSettings readTrackEq (const juce::ValueTree& track);
EqSettings readMasterEq (const juce::ValueTree& session);

// Crossovers are put in order at least a factor 1.5 apart, from 40 Hz to 16 kHz.
MultibandSettings readMultibandSettings (const juce::ValueTree& session);
LimiterSettings readLimiterSettings (const juce::ValueTree& session);
ImagerSettings readImagerSettings (const juce::ValueTree& session);
ReverbSettings readReverbSettings (const juce::ValueTree& session);
DelaySettings readDelaySettings (const juce::ValueTree& session);

GateSettings readGateSettings (const juce::ValueTree& track);
SaturationSettings readSaturationSettings (const juce::ValueTree& track);
// active when duckSource names anything
DuckSettings readDuckSettings (const juce::ValueTree& track);
// A bus gets the defaults of these two without reading.
NoiseReductionSettings readNoiseSettings (const juce::ValueTree& track);
// key limited to -1..24
PitchCorrectionSettings readPitchSettings (const juce::ValueTree& track);

// Read property by property like the others; the views and the mixer
// controller share them so a damaged value reads as the default there too.
CompressorSettings readCompressorSettings (const juce::ValueTree& track);
DeEsserSettings readDeEsserSettings (const juce::ValueTree& track);
