#pragma once

#include "dsp/EffectSettings.h"
#include "offline/MixerController.h"

#include <juce_core/juce_core.h>

// The texts the effects panel shows about each effect's state, already
// translated: the long status of noise reduction and pitch correction with
// its colour, and the one-line status of every effect in the chain list.
namespace effectstatus
{
struct ColouredText
{
    juce::String text;
    juce::uint32 colour = 0;
};

// A learned spot as minutes, seconds and tenths ("1:15.3"); below 0 is 0.
juce::String spotText (double seconds);

// The noise reduction's status under its buttons; learnAt is the track's
// nrLearnAt property (0 when absent).
ColouredText noiseText (const MixerController::NoiseStatus& status, double learnAt);

// How much of the track the tracker heard as clear notes, 0 ... 1: under a
// half, the correction found nothing to work with. The tracker reports the
// seconds of steady pitch; two seconds of them count as a whole.
double clearNoteShare (const PitchCorrector::Info& info);
// The pitch correction's status; settingsKey is the track's key setting
// (-1 = automatic), clearShare the share above.
ColouredText pitchText (const MixerController::PitchStatus& status, int settingsKey, double clearShare);
// "C, F#, Bb": the notes of a 12-bit set, bit 0 = C, from C upwards.
juce::String noteNames (int mask);

// "-3.3 dB" for a reduction above 0.05 dB, else "0.0 dB".
juce::String reductionLine (float shown);
// One-line statuses of the chain list (empty where the effect says nothing).
juce::String noiseLine (const MixerController::NoiseStatus& status);
juce::String pitchLine (const MixerController::PitchStatus& status);
// "Below -40.5 dB": the threshold as a stream writes a number (six digits).
juce::String gateLine (float threshold);
// For a switched-on equaliser: "No change yet", "2 bands, 1 dynamic",
// "3 bands changed"; empty when it is off.
juce::String equaliserLine (const EqSettings& settings);
juce::String saturationLine (float drive);
// "For Vocal  -2.0 dB".
juce::String duckingLine (const juce::String& sourceName, float shownReduction);
} // namespace effectstatus
