/*
 * Works out a strip's texts and choices from the engine, the controller and the session tree,
 * without changing any of them. Several functions come in pairs: one gathers the live values, the
 * other takes plain values and holds the rules. The Output list rests on a fixed mapping between
 * item numbers and bus ids, which itemForOutput and outputForItem apply in opposite directions and
 * outputChoices must follow when it numbers the items.
 */
#include "views/mixer/StripInfo.h"

#include "model/Automation.h"
#include "model/Identifiers.h"
#include "model/PropertyReading.h"
#include "ui/EffectKinds.h"

#include <cmath>

namespace stripinfo
{
namespace
{
// A cleaning job as the controller reports it (0 off, 1 working, 2 ready, 3 failed).
enum class Job
{
    off,
    working,
    ready,
    failed
};

// An unknown state counts as off, so it adds neither text nor a tooltip line.
Job jobOf (int state) noexcept
{
    switch (state)
    {
        case 1:
            return Job::working;
        case 2:
            return Job::ready;
        case 3:
            return Job::failed;
        default:
            return Job::off;
    }
}

juce::String percentText (float progress)
{
    // A progress outside 0..1 (or not a number) must not show as 120 % or garbage.
    const double fraction = std::isfinite (progress) ? juce::jlimit (0.0, 1.0, (double) progress) : 0.0;
    // Rounds to the nearest whole percent, so 0.456 gives "46%" and 0.996 already gives "100%".
    return juce::String (juce::roundToInt (fraction * 100.0)) + "%";
}

// Zero channels, as passed before the audio is loaded, give an empty text; anything above one
// reads "Stereo".
juce::String channelText (int channels)
{
    if (channels <= 0)
        return {};
    return channels == 1 ? "Mono" : "Stereo";
}

// Goes through fromUTF8 because juce::String's plain char constructor expects ASCII.
const juce::String separator = juce::String::fromUTF8 (" \xc2\xb7 ");
} // namespace

// Without a default case a compiler can warn when a new Tone is not handled here; plain leaves the
// switch for the final return.
juce::uint32 toneColour (Tone tone)
{
    switch (tone)
    {
        case Tone::loading:
            return palette::textMuted;
        case Tone::failed:
            return palette::danger;
        case Tone::working:
            return palette::accent;
        case Tone::plain:
            break;
    }
    return palette::textDim;
}

std::optional<InfoLine> trackInfo (const EngineView::TrackLoad& load, int channels,
                                   const MixerController::NoiseStatus& noise,
                                   const MixerController::PitchStatus& pitch,
                                   const juce::String& filePath)
{
    // Loading comes before cleaning: until the track is loaded, the noise and pitch states are not
    // looked at.
    switch (load.state)
    {
        case EngineView::LoadState::loading:
            return InfoLine { "Loading...", Tone::loading, {} };
        case EngineView::LoadState::failed:
            return InfoLine { "Load failed", Tone::failed, load.error };
        case EngineView::LoadState::other:
            return std::nullopt;
        case EngineView::LoadState::loaded:
            break;
    }

    InfoLine line { channelText (channels), Tone::plain, filePath };
    const auto nr = jobOf (noise.state);
    const auto pc = jobOf (pitch.state);
    // A failure of either job outranks progress of the other, and within each level noise
    // reduction comes first. With noise working and pitch failed the line reads "PC failed".
    if (nr == Job::failed || pc == Job::failed)
        line = { nr == Job::failed ? "NR failed" : "PC failed", Tone::failed, filePath };
    else if (nr == Job::working)
        line = { "NR " + percentText (noise.progress), Tone::working, filePath };
    else if (pc == Job::working)
        line = { "PC " + percentText (pitch.progress), Tone::working, filePath };

    // Both notes depend on the job and not on the text shown, so a ready job is explained too and
    // two active jobs add two lines.
    if (nr != Job::off)
        line.tooltip << "\nNR = noise reduction";
    if (pc != Job::off)
        line.tooltip << "\nPC = pitch correction";
    return line;
}

std::optional<InfoLine> trackInfo (const EngineView& engine, const MixerController& controller,
                                   const juce::ValueTree& track)
{
    const auto id = Session::getTrackId (track);
    // The clip can be null while nothing is loaded, which becomes 0 channels below.
    const auto clip = engine.trackClip (id);
    return trackInfo (engine.trackLoad (id), clip != nullptr ? clip->audio.getNumChannels() : 0,
                      controller.getNoiseStatus (id), controller.getPitchStatus (id),
                      Session::getTrackFile (track).getFullPathName());
}

// Counts afresh from the bus's siblings on each call; a bus detached from the session has no
// parent to search and reports 0 tracks.
InfoLine busInfo (const juce::ValueTree& bus)
{
    const auto id = Session::getTrackId (bus);
    int count = 0;
    // An empty id would count every track that plays into the master.
    if (id.isNotEmpty())
        for (const auto& child : bus.getParent())
            if (props::readText (child, ids::output) == id)
                ++count;

    return { "Bus - " + juce::String (count) + (count == 1 ? " track" : " tracks"), Tone::plain,
             "Tracks play into this bus when their Output is set to \"" + busDisplayName (bus) + "\"" };
}

juce::String busDisplayName (const juce::ValueTree& bus)
{
    const auto name = props::readText (bus, ids::name);
    return name.isEmpty() ? juce::String ("Bus") : name;
}

juce::String chainSummary (const juce::StringArray& labels, bool wide)
{
    if (wide || labels.size() < 3)
        return labels.joinIntoString (separator);
    // On a narrow strip five labels become the first two and " +3"; with fewer than three there is
    // nothing to shorten.
    return labels[0] + separator + labels[1] + " +" + juce::String (labels.size() - 2);
}

juce::String chainSummary (const Session& session, const juce::ValueTree& track, bool wide)
{
    return chainSummary (activeEffectLabels (session, track), wide);
}

OutputChoices outputChoices (const Session& session, const juce::ValueTree& track)
{
    return outputChoices (session.getBuses(), track);
}

OutputChoices outputChoices (const juce::Array<juce::ValueTree>& buses, const juce::ValueTree& track)
{
    OutputChoices choices;
    choices.items.add ({ 1, "Master" });
    choices.enabled = ! Session::isBus (track);
    // A bus leaves here with busIds empty and selectedId still 1, so its only item is the selected
    // one.
    if (! choices.enabled)
        return choices;

    for (const auto& bus : buses)
    {
        // The id must be added before the item, whose number is taken from the new size: the first
        // bus makes the size 1 and gets item 2, matching index + 2.
        choices.busIds.add (Session::getTrackId (bus));
        choices.items.add ({ choices.busIds.size() + 1, busDisplayName (bus) });
    }
    // Ids are unique in a song, so the output names at most one bus.
    choices.selectedId = itemForOutput (choices.busIds, track.getProperty (ids::output).toString());
    return choices;
}

int itemForOutput (const juce::StringArray& busIds, const juce::String& output)
{
    // A bus without an id cannot be an output: empty means the master.
    if (output.isEmpty())
        return 1;
    // The second bus has index 1 and so item 3. An id no longer in the list shows as the master.
    const int index = busIds.indexOf (output);
    return index >= 0 ? index + 2 : 1;
}

juce::String outputForItem (const juce::StringArray& busIds, int itemId)
{
    const int index = itemId - 2;
    // Item 1 gives index -1, which the range check turns into the master like an item past the
    // end; item 3 gives index 1.
    return juce::isPositiveAndBelow (index, busIds.size()) ? busIds[index] : juce::String();
}

DrivenKnobs drivenKnobs (const juce::ValueTree& track)
{
    if (Session::isBus (track))
        return {};
    // Filled by position, so the order must stay pan, reverb, delay as in the struct. The last two
    // count as driven as soon as their line property holds text.
    return { AutomationLine::hasPoints (track, AutomationLine::Pan),
             props::readText (track, ids::autoReverb).isNotEmpty(),
             props::readText (track, ids::autoDelay).isNotEmpty() };
}
} // namespace stripinfo
