#pragma once

#include "model/PropertyReading.h"

// The ranges of the controls that set the mixer's levels. Whatever a project
// file holds, the engine only ever gets values inside them, so no project can
// make the output absurdly loud or not a number.
namespace controlrange
{
constexpr float faderMinDb = -60.0f; // track, bus and master faders; -60 is silence
constexpr float faderMaxDb = 6.0f;
constexpr float sendMinDb = -60.0f; // reverb and delay sends; -60 is off
constexpr float sendMaxDb = 6.0f;
constexpr float panMin = -1.0f;
constexpr float panMax = 1.0f;
constexpr float makeupMinDb = 0.0f; // a track compressor's make-up
constexpr float makeupMaxDb = 24.0f;
constexpr float bandGainMinDb = -12.0f; // a multiband band's gain
constexpr float bandGainMaxDb = 12.0f;

// A fader level (`gainDb`, `masterGainDb`) as the engine takes it.
inline double readFaderDb (const juce::ValueTree& node, const juce::Identifier& property)
{
    return juce::jlimit ((double) faderMinDb, (double) faderMaxDb, props::readDouble (node, property, 0.0));
}

// A send level (`reverbSend`, `delaySend`) as the engine takes it.
inline double readSendDb (const juce::ValueTree& node, const juce::Identifier& property)
{
    return juce::jlimit ((double) sendMinDb, (double) sendMaxDb, props::readDouble (node, property, -60.0));
}

// `pan` as the engine takes it.
inline double readPan (const juce::ValueTree& node, const juce::Identifier& property)
{
    return juce::jlimit ((double) panMin, (double) panMax, props::readDouble (node, property, 0.0));
}
} // namespace controlrange
