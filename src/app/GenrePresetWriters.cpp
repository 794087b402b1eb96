/*
 * Copies plain settings structs into the properties of a ValueTree node, one function for each
 * effect. Equaliser band, de-esser, compressor and saturation go on the track node handed in;
 * reverb, delay and limiter go on the session node. Each value passes through one of the two put
 * overloads, which fix the stored type. No function here starts an undo transaction, so grouping a
 * whole preset into one undo step is up to the caller.
 */
#include "app/GenrePresetWriters.h"

#include "model/Identifiers.h"
#include "model/ParamIds.h"

namespace genrepreset
{
namespace
{
void put (juce::ValueTree& node, const juce::Identifier& id, bool value, juce::UndoManager* undo)
{
    node.setProperty (id, value, undo);
}

// The field's type picks the overload, and a float is widened to double. An int or double argument
// would fit both overloads equally and not compile.
void put (juce::ValueTree& node, const juce::Identifier& id, float value, juce::UndoManager* undo)
{
    node.setProperty (id, (double) value, undo);
}
} // namespace

// A ValueTree is a handle to shared data, so a node taken by value still writes to the caller's
// tree.
void writeEqBand (juce::ValueTree track, int band, const EqBand& s, juce::UndoManager* undo)
{
    const auto& names = ParamIds::trackEqBand (band);
    put (track, names[ParamIds::eqOn], s.on, undo);
    put (track, names[ParamIds::eqFreq], s.freq, undo);
    put (track, names[ParamIds::eqGain], s.gain, undo);
    put (track, names[ParamIds::eqQ], s.q, undo);
    put (track, names[ParamIds::eqDyn], s.dynamic, undo);
    // The removal is undoable like the writes above, and does nothing when the property is absent.
    track.removeProperty (names[ParamIds::eqDynSetGain], undo);
}

void writeDeEsser (juce::ValueTree track, const DeEsserSettings& s, juce::UndoManager* undo)
{
    put (track, ids::deEssOn, s.on, undo);
    put (track, ids::deEssFreq, s.freq, undo);
    put (track, ids::deEssThreshold, s.threshold, undo);
    put (track, ids::deEssRange, s.range, undo);
}

void writeCompressor (juce::ValueTree track, const CompressorSettings& s, juce::UndoManager* undo)
{
    put (track, ids::compOn, s.on, undo);
    put (track, ids::compThreshold, s.threshold, undo);
    put (track, ids::compRatio, s.ratio, undo);
    put (track, ids::compAttack, s.attack, undo);
    put (track, ids::compRelease, s.release, undo);
    put (track, ids::compKnee, s.knee, undo);
    put (track, ids::compMakeup, s.makeup, undo);
}

void writeSaturation (juce::ValueTree track, const SaturationSettings& s, juce::UndoManager* undo)
{
    put (track, ids::satOn, s.on, undo);
    put (track, ids::satDrive, s.drive, undo);
    put (track, ids::satColour, s.colour, undo);
    put (track, ids::satMix, s.mix, undo);
    put (track, ids::satOutput, s.output, undo);
}

// The node's type is not checked: whichever node is passed gets the reverb properties.
void writeReverb (juce::ValueTree session, const ReverbSettings& s, juce::UndoManager* undo)
{
    put (session, ids::reverbOn, s.on, undo);
    put (session, ids::reverbDecay, s.decay, undo);
    put (session, ids::reverbSize, s.size, undo);
    put (session, ids::reverbPreDelay, s.preDelay, undo);
    put (session, ids::reverbDamping, s.damping, undo);
    put (session, ids::reverbLowCut, s.lowCut, undo);
    put (session, ids::reverbLevel, s.level, undo);
}

void writeDelay (juce::ValueTree session, const DelaySettings& s, juce::UndoManager* undo)
{
    put (session, ids::delayOn, s.on, undo);
    put (session, ids::delayTime, s.time, undo);
    put (session, ids::delayFeedback, s.feedback, undo);
    put (session, ids::delayHighCut, s.highCut, undo);
    put (session, ids::delayPingPong, s.pingPong, undo);
    put (session, ids::delayLevel, s.level, undo);
}

void writeLimiter (juce::ValueTree session, const LimiterSettings& s, juce::UndoManager* undo)
{
    put (session, ids::limiterOn, s.on, undo);
    put (session, ids::limiterGain, s.gain, undo);
    put (session, ids::limiterCeiling, s.ceiling, undo);
    put (session, ids::limiterRelease, s.release, undo);
}
} // namespace genrepreset
