#pragma once

#include "model/Session.h"
#include "offline/MixerController.h"
#include "ui/EngineView.h"
#include "ui/Palette.h"

#include <juce_data_structures/juce_data_structures.h>

#include <optional>

// What a channel strip writes, worked out without the strip: its info line,
// its chain summary, its Output list and which knobs a drawn line drives.
// These texts are shown as they stand (names and short labels); only the
// tooltips are translated, by the tooltip window when shown.
namespace stripinfo
{
// The colour an info line is drawn in; the palette names the colours.
enum class Tone
{
    loading, // still loading, or no runtime yet
    plain,   // mono/stereo, a bus's count
    failed,  // load, noise reduction or pitch correction failed
    working  // noise reduction or pitch correction in progress
};

// The palette's muted text while loading, dim text when plain, danger when
// failed, the accent while working.
juce::uint32 toneColour (Tone tone);

struct InfoLine
{
    juce::String text;
    Tone tone = Tone::plain;
    juce::String tooltip;

    bool operator== (const InfoLine& other) const
    {
        return text == other.text && tone == other.tone && tooltip == other.tooltip;
    }
};

// A track's line from how far its loading is, its loaded audio's channels (0
// before), its cleaning status and the full path of its file. Nothing for a
// load state the line does not know: the strip then keeps what it shows.
std::optional<InfoLine> trackInfo (const EngineView::TrackLoad& load, int channels,
                                   const MixerController::NoiseStatus& noise,
                                   const MixerController::PitchStatus& pitch,
                                   const juce::String& filePath);

// The same, read through the engine view, the controller's cleaning status
// and the track node.
std::optional<InfoLine> trackInfo (const EngineView& engine, const MixerController& controller,
                                   const juce::ValueTree& track);

// "Bus - 3 tracks": how many children of the session root play into the bus.
InfoLine busInfo (const juce::ValueTree& bus);

// The name a bus is listed under: its name, or "Bus" when it has none (the
// Output list cannot hold an empty item).
juce::String busDisplayName (const juce::ValueTree& bus);

// The short labels joined by " · "; on a narrow strip with three or more,
// the first two and " +" with the number of the others.
juce::String chainSummary (const juce::StringArray& labels, bool wide);
// The labels of the track's active effects (ducking only while its source
// track is in the session), summed up.
juce::String chainSummary (const Session& session, const juce::ValueTree& track, bool wide);

// The Output list of a strip: item 1 "Master", item n + 2 the bus at index n
// of busIds. A bus lists only "Master" and cannot be changed.
struct OutputChoices
{
    struct Item
    {
        int id = 0;
        juce::String text;
    };

    juce::Array<Item> items;
    juce::StringArray busIds;
    int selectedId = 1;
    bool enabled = true;
};

OutputChoices outputChoices (const Session& session, const juce::ValueTree& track);
// The same from the session's buses in song order (Session::getBuses), read
// once for many strips.
OutputChoices outputChoices (const juce::Array<juce::ValueTree>& buses, const juce::ValueTree& track);

// The item that shows an output (a bus id, or empty for the master): 1 unless
// the id is listed.
int itemForOutput (const juce::StringArray& busIds, const juce::String& output);
// The output an item stands for: the bus id, or empty (the master) for item 1
// and any item that does not map to a listed bus.
juce::String outputForItem (const juce::StringArray& busIds, int itemId);

// Which knobs of a track a drawn line drives (they are dimmed and disabled);
// never those of a bus.
struct DrivenKnobs
{
    bool pan = false;
    bool reverb = false;
    bool delay = false;
};

DrivenKnobs drivenKnobs (const juce::ValueTree& track);
} // namespace stripinfo
