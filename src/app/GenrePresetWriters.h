#pragma once

#include "dsp/EffectSettings.h"

#include <juce_data_structures/juce_data_structures.h>

// Write the effect settings a genre preset chose into the session, each
// property as a bool or a double, through the undo manager given (null: no
// undo).
namespace genrepreset
{
// band 0..4 of a TRACK's equaliser (held to that range): on, frequency, gain,
// Q and dynamic; the band's remembered dynamic gain goes, its threshold stays.
void writeEqBand (juce::ValueTree track, int band, const EqBand& settings, juce::UndoManager* undo);
void writeDeEsser (juce::ValueTree track, const DeEsserSettings& settings, juce::UndoManager* undo);
void writeCompressor (juce::ValueTree track, const CompressorSettings& settings, juce::UndoManager* undo);
void writeSaturation (juce::ValueTree track, const SaturationSettings& settings, juce::UndoManager* undo);
// The shared effects and the master limiter, on the SESSION node.
void writeReverb (juce::ValueTree session, const ReverbSettings& settings, juce::UndoManager* undo);
void writeDelay (juce::ValueTree session, const DelaySettings& settings, juce::UndoManager* undo);
void writeLimiter (juce::ValueTree session, const LimiterSettings& settings, juce::UndoManager* undo);
} // namespace genrepreset
