#pragma once

#include "model/Session.h"

#include <juce_data_structures/juce_data_structures.h>

// The per-track effects, numbered in the order the sound passes through them:
// 0 noise reduction, 1 pitch correction, 2 noise gate, 3 equaliser,
// 4 de-esser, 5 compressor, 6 saturation, 7 ducking.
namespace effectkind
{
constexpr int noiseReduction = 0;
constexpr int pitchCorrection = 1;
constexpr int noiseGate = 2;
constexpr int equaliser = 3;
constexpr int deEsser = 4;
constexpr int compressor = 5;
constexpr int saturation = 6;
constexpr int ducking = 7;
constexpr int count = 8;
} // namespace effectkind

// "Noise reduction" ... "Ducking"; empty for any other number. Shown in English
// in both languages.
const char* effectKindName (int kind);

// "NR", "PC", "Gate", "EQ", "De-ess", "Comp", "Sat", "Duck"; empty otherwise.
const char* effectKindLabel (int kind);

// Whether the effect of that kind does something on this TRACK node: switched
// on (noise reduction and pitch correction never on a bus), the equaliser only
// while it changes the sound, ducking only while its source track exists and
// its amount is above 0. False for any other number.
bool isEffectActive (const Session& session, const juce::ValueTree& track, int kind);

// The short labels of the active effects, in signal order.
juce::StringArray activeEffectLabels (const Session& session, const juce::ValueTree& track);
