#pragma once

#include "app/GenrePresetDialog.h"
#include "offline/GenrePreset.h"
#include "offline/MixerController.h"

#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <map>
#include <vector>

// The pure pieces of a genre preset from the main window: the dialog's rows,
// the render copies the run measures, writing its outcome and the report.
namespace genreflow
{
using RuntimeLookup = std::function<const MixerController::TrackRuntime*(const juce::String& trackId)>;

// Its name, else its file's name without extension.
juce::String displayName (const juce::ValueTree& track);

// What the clip's maker found (the loader looks on its own thread, so the
// dialog opens without a pass over the audio); else soundsMono on the spot.
bool isMono (const AudioClip& clip);

// The row whose name is stored, Ballad when none is.
genrepreset::Genre genreFromSetting (const juce::String& storedName);

struct DialogRows
{
    std::vector<GenrePresetDialog::TrackChoice> choices;
    bool trackLoading = false;
};

// One row per track (buses left out), with the role remembered for it or
// guessed from its names; only loaded tracks are usable. Of two or more
// tracks none of which sounds like a vocal, the first mono one is taken for
// the lead vocal.
DialogRows dialogRows (const juce::ValueTree& session, const RuntimeLookup& runtimeFor,
                       const std::map<juce::String, genrepreset::Role>& remembered);

// The session copy the music is measured on: only the music tracks play, dry
// and unsoloed, each with the row's dip in band 4. maxBoost and maxCut get the
// room the music faders have (dB).
juce::ValueTree musicRenderCopy (const juce::ValueTree& session, const juce::StringArray& musicIds,
                                 const genrepreset::Preset& row, double& maxBoost, double& maxCut);

// A session holding only a copy of the vocal, at 0 dB in the middle with
// its tone effects off and nothing sent; its gate, cleaning and pieces stay.
juce::ValueTree vocalRenderCopy (const juce::ValueTree& track);

// The render of tracks straight into the master with every master effect off.
ExportRequest dryRenderRequest (double sampleRate, const MixerController::RenderTracks& tracks);

// The fader of the bus a vocal plays into, as the vocal's target sees it:
// at most 6 dB, 0 for the master or a bus at -60 dB or below.
double busGain (const juce::ValueTree& bus);

// A music fader after the common move, in 0.1 dB steps within -59..6 dB.
double movedMusicFader (double fader, double musicGain);

struct Report
{
    juce::StringArray vocalLines, notes;
    int musicTracks = 0;
};

// Writes a finished outcome into the session through the undo manager given;
// the caller opens and closes the transaction. Tracks gone meanwhile are
// skipped.
Report writeOutcome (juce::ValueTree session, juce::UndoManager* undo, genrepreset::Genre genre,
                     const juce::StringArray& musicIds, const genrepreset::Outcome& outcome);

// The text of the box after a genre preset.
juce::String reportText (genrepreset::Genre genre, const Report& report, const genrepreset::Outcome& outcome, double tempo);
} // namespace genreflow
