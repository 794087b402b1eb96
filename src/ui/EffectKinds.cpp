/*
 * Holds the display texts of the effects and decides from a track's stored properties which of
 * them do something. Each query reads the properties afresh and nothing is cached, so an answer
 * holds only until the next change of the track or the song. The kind number ties it together: it
 * indexes the text table, selects the test in isEffectActive, and is the loop counter with which
 * activeEffectLabels joins the two.
 */
#include "ui/EffectKinds.h"

#include "model/EffectReaders.h"
#include "model/Identifiers.h"
#include "model/PropertyReading.h"

#include <cmath>

namespace
{
struct KindText
{
    const char* name;
    const char* label;
};

// Indexed by kind, so the rows must stay in the order of the effectkind constants. A missing last
// row would still compile and leave null pointers.
const KindText kindTexts[effectkind::count] = {
    { "Noise reduction", "NR" },
    { "Pitch correction", "PC" },
    { "Noise gate", "Gate" },
    { "Equaliser", "EQ" },
    { "De-esser", "De-ess" },
    { "Compressor", "Comp" },
    { "Saturation", "Sat" },
    { "Ducking", "Duck" },
};

bool isValidKind (int kind)
{
    return kind >= 0 && kind < effectkind::count;
}

// The equaliser counts only while it changes something: the low cut on, or a
// band on with more than 0.05 dB of gain either way.
bool equaliserChangesSound (const juce::ValueTree& track)
{
    const auto eq = readTrackEq (track);
    if (! eq.on)
        return false;
    // The low cut counts by its switch alone, since its gain is not looked at.
    if (eq.bands[0].on)
        return true;
    // A band at -0.3 dB counts through the absolute value, while one at 0.04 dB does not.
    for (int band = 1; band < 5; ++band)
        if (eq.bands[band].on && std::abs (eq.bands[band].gain) > 0.05f)
            return true;
    return false;
}
} // namespace

const char* effectKindName (int kind)
{
    return isValidKind (kind) ? kindTexts[kind].name : "";
}

const char* effectKindLabel (int kind)
{
    return isValidKind (kind) ? kindTexts[kind].label : "";
}

bool isEffectActive (const Session& session, const juce::ValueTree& track, int kind)
{
    switch (kind)
    {
        // The bus test comes first, so a switch stored on a bus has no effect here.
        case effectkind::noiseReduction:
            return ! Session::isBus (track) && props::readBool (track, ids::nrOn, false);
        case effectkind::pitchCorrection:
            return ! Session::isBus (track) && props::readBool (track, ids::pcOn, false);
        case effectkind::noiseGate:
            return props::readBool (track, ids::gateOn, false);
        case effectkind::equaliser:
            return equaliserChangesSound (track);
        case effectkind::deEsser:
            return props::readBool (track, ids::deEssOn, false);
        case effectkind::compressor:
            return props::readBool (track, ids::compOn, false);
        case effectkind::saturation:
            return props::readBool (track, ids::satOn, false);
        case effectkind::ducking:
        {
            // The song is searched last, only once a source is named and the amount is above 0. A
            // stored id whose track is gone makes the ducking inactive.
            const auto source = props::readText (track, ids::duckSource);
            return source.isNotEmpty() && readDuckSettings (track).amount > 0.0f && session.findTrack (source).isValid();
        }
        default:
            return false;
    }
}

juce::StringArray activeEffectLabels (const Session& session, const juce::ValueTree& track)
{
    juce::StringArray labels;
    for (int kind = 0; kind < effectkind::count; ++kind)
        if (isEffectActive (session, track, kind))
            labels.add (effectKindLabel (kind));
    return labels;
}
