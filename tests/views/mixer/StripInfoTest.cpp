/*
 * Checks what a mixer strip shows: the info line with its tone and tooltip, the summary of the
 * effect chain, the output list, the knobs that automation drives and the tone colours. Most tests
 * hand the stripinfo functions plain values or nodes of a Session tree, change a property and ask
 * again, so the answers must follow the tree as it is at that moment. One test goes through a
 * MixerController and has to pump messages until its files have loaded. Texts are compared
 * exactly, so a change of wording has to be made here as well.
 */
#include "views/mixer/StripInfo.h"
#include "SessionNodes.h"

#include "model/Automation.h"
#include "model/Identifiers.h"
#include "model/ParamIds.h"
#include "support/MessagePump.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <limits>

using stripinfo::InfoLine;
using stripinfo::Tone;

namespace
{
// The tests with a made-up load status pass this text in and expect it back as the first line of
// the tooltip.
const juce::String path = "/music/Lead vocal.wav";
// The leading line break belongs to the text: a tooltip is the path followed by these lines, noise
// before pitch, for each cleaning whose state is not 0.
const juce::String nrLine = "\nNR = noise reduction";
const juce::String pcLine = "\nPC = pitch correction";

const EngineView::TrackLoad loaded { EngineView::LoadState::loaded, {} };

} // namespace

// The rows fix the order of precedence: a failed cleaning comes first, then one that is working,
// then the channel count. Where both cleanings are in the same state, noise is named.
TEST (StripInfo, TrackLineFollowsLoadingAndCleaning)
{
    struct Case
    {
        const char* what;
        int channels; // 0: loaded without a clip
        // As the rows use it: 0 is nothing cleaned, 1 working, 2 done and 3 failed. The pitch
        // state has the same codes.
        int nr;
        // A fraction that is rounded to whole percent and kept within 0 to 100: 0.404 gives 40%,
        // 0.996 gives 100% and 1.7 also gives 100%.
        float nrProgress;
        int pc;
        float pcProgress;
        InfoLine expected;
    };
    // Converting a NaN to an integer is undefined in C++, and NaN slips through ordinary range
    // comparisons, so it has a row of its own that expects 0%.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        { "mono, nothing cleaned", 1, 0, 0.0f, 0, 0.0f, { "Mono", Tone::plain, path } },
        { "stereo", 2, 0, 0.0f, 0, 0.0f, { "Stereo", Tone::plain, path } },
        { "no clip", 0, 0, 0.0f, 0, 0.0f, { "", Tone::plain, path } },
        { "noise reduction working", 2, 1, 0.404f, 0, 0.0f, { "NR 40%", Tone::working, path + nrLine } },
        { "noise done, pitch working", 2, 2, 1.0f, 1, 0.5f, { "PC 50%", Tone::working, path + nrLine + pcLine } },
        { "only pitch working", 1, 0, 0.0f, 1, 0.996f, { "PC 100%", Tone::working, path + pcLine } },
        { "both done", 1, 2, 1.0f, 2, 1.0f, { "Mono", Tone::plain, path + nrLine + pcLine } },
        { "noise failed", 2, 3, 0.0f, 1, 0.3f, { "NR failed", Tone::failed, path + nrLine + pcLine } },
        { "pitch failed wins over noise working", 2, 1, 0.2f, 3, 0.0f, { "PC failed", Tone::failed, path + nrLine + pcLine } },
        { "both failed names noise", 2, 3, 0.0f, 3, 0.0f, { "NR failed", Tone::failed, path + nrLine + pcLine } },
        { "progress past the end", 2, 1, 1.7f, 0, 0.0f, { "NR 100%", Tone::working, path + nrLine } },
        { "progress not a number", 2, 1, nan, 0, 0.0f, { "NR 0%", Tone::working, path + nrLine } },
    };

    for (const auto& c : cases)
    {
        MixerController::NoiseStatus noise;
        noise.state = c.nr;
        noise.progress = c.nrProgress;
        MixerController::PitchStatus pitch;
        pitch.state = c.pc;
        pitch.progress = c.pcProgress;

        const auto line = stripinfo::trackInfo (loaded, c.channels, noise, pitch, path);
        // An assertion that ends the test, because the next lines dereference the optional.
        ASSERT_TRUE (line.has_value()) << c.what;
        EXPECT_EQ (line->text, c.expected.text) << c.what;
        EXPECT_EQ (line->tone, c.expected.tone) << c.what;
        EXPECT_EQ (line->tooltip, c.expected.tooltip) << c.what;
    }
}

// The load state is looked at before the cleaning. The noise status here is working at 50%, so a
// line that consulted it too early would read "NR 50%".
TEST (StripInfo, LoadingAndFailedLoadsIgnoreTheCleaningStatus)
{
    MixerController::NoiseStatus noise;
    noise.state = 1;
    noise.progress = 0.5f;
    const MixerController::PitchStatus pitch;

    const InfoLine loading { "Loading...", Tone::loading, {} };
    // A default TrackLoad has to mean "still loading", with an empty tooltip instead of the path.
    EXPECT_EQ (stripinfo::trackInfo (EngineView::TrackLoad {}, 0, noise, pitch, path), loading);

    const EngineView::TrackLoad failed { EngineView::LoadState::failed, "This file is longer than 60 minutes" };
    // For a failed load the tooltip is the error text alone; the path passed in is not shown.
    EXPECT_EQ (stripinfo::trackInfo (failed, 0, noise, pitch, path),
               (InfoLine { "Load failed", Tone::failed, "This file is longer than 60 minutes" }));

    const EngineView::TrackLoad other { EngineView::LoadState::other, {} };
    EXPECT_FALSE (stripinfo::trackInfo (other, 0, noise, pitch, path).has_value()) << "an unknown state keeps the line";
}

// The same line read from a real controller that loads real files.
TEST (StripInfo, TrackLineFromTheController)
{
    testing_support::TempFolder temp { "tv-strip-info-" };
    // Writes a tenth of a second of silence (4800 frames at 48 kHz). The tests need the channel
    // count of the file, not its sound.
    const auto writeWav = [&] (const juce::String& name, int channels)
    {
        const auto file = temp.dir.getChildFile (name);
        juce::WavAudioFormat wav;
        // The writer takes over the stream and completes the WAV header when it is destroyed. That
        // happens as the lambda returns, so the file is complete before a track points to it.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, (unsigned int) channels, 16, {}, 0));
        juce::AudioBuffer<float> silence (channels, 4800);
        silence.clear();
        writer->writeFromAudioSampleBuffer (silence, 0, silence.getNumSamples());
        return file;
    };

    Session session;
    MixerEngine engine;
    MixerController controller (session, engine);
    // Built from the engine and the controller, so it is declared after them and destroyed before
    // them.
    EngineView engineView (engine, controller);
    controller.setSampleRate (48000.0);

    const auto addTrack = [&] (const juce::String& id, const juce::File& file)
    {
        auto track = addNode (session, id, id, false);
        track.setProperty (ids::file, file.getFullPathName(), nullptr);
        return track;
    };
    const auto mono = addTrack ("mono", writeWav ("mono.wav", 1));
    const auto stereo = addTrack ("stereo", writeWav ("stereo.wav", 2));
    // No file of this name is written, which makes this the load that fails.
    const auto missing = addTrack ("missing", temp.dir.getChildFile ("gone.wav"));

    // No message has been pumped since the tracks were added, so the loader's answer cannot have
    // been taken in yet.
    EXPECT_EQ (stripinfo::trackInfo (engineView, controller, mono)->text, "Loading...") << "before the loader answers";

    // Waits for an answer of either kind. Waiting for three successful loads would never end,
    // since one file is missing.
    testing_support::pumpMessagesUntil ([&]
                                        {
                                            for (const auto& id : { "mono", "stereo", "missing" })
                                            {
                                                const auto* runtime = controller.findRuntime (id);
                                                // A load state of 0 means no answer yet; both
                                                // success and failure move it away from 0.
                                                if (runtime == nullptr || runtime->loadState == 0)
                                                    return false;
                                            }
                                            return true; });

    EXPECT_EQ (stripinfo::trackInfo (engineView, controller, mono),
               (InfoLine { "Mono", Tone::plain, temp.dir.getChildFile ("mono.wav").getFullPathName() }));
    EXPECT_EQ (stripinfo::trackInfo (engineView, controller, stereo)->text, "Stereo");

    const auto failed = stripinfo::trackInfo (engineView, controller, missing);
    ASSERT_TRUE (failed.has_value());
    EXPECT_EQ (failed->text, "Load failed");
    EXPECT_EQ (failed->tone, Tone::failed);
    // Compared with the controller's own message instead of a literal, so the loader's wording may
    // change without touching this test.
    EXPECT_EQ (failed->tooltip, controller.findRuntime ("missing")->loadError);
    EXPECT_TRUE (failed->tooltip.isNotEmpty()) << "the loader's message names the failure";
}

TEST (StripInfo, BusLineCountsTheTracksPlayingIntoIt)
{
    Session session;
    auto bus = addNode (session, "bus", "Backing vocals", true);
    auto other = addNode (session, "other", "", true);
    // Asks afresh on each call, so the checks below see the tree after each change.
    const auto line = [&]
    { return stripinfo::busInfo (bus); };

    EXPECT_EQ (line(), (InfoLine { "Bus - 0 tracks", Tone::plain,
                                   "Tracks play into this bus when their Output is set to \"Backing vocals\"" }));
    auto first = addNode (session, "a", "A", false, "bus");
    // One track takes the singular; 0 and the other counts take the plural.
    EXPECT_EQ (line().text, "Bus - 1 track");
    addNode (session, "b", "B", false, "bus");
    addNode (session, "c", "C", false, "bus");
    addNode (session, "d", "D", false, "other");
    addNode (session, "e", "E", false);
    // Tracks a, b and c name this bus. Track d names the other bus and e has no output given, so
    // neither is counted.
    EXPECT_EQ (line().text, "Bus - 3 tracks");
    // An empty output stands for the master, so the count drops from 3 to 2.
    first.setProperty (ids::output, "", nullptr);
    EXPECT_EQ (line().text, "Bus - 2 tracks");

    // A bus with an empty name is called "Bus" in the tooltip.
    EXPECT_EQ (stripinfo::busInfo (other).tooltip,
               "Tracks play into this bus when their Output is set to \"Bus\"")
        << "the name the Output list shows";

    // A bus without an id has nothing playing into it, not every master track.
    auto noId = addNode (session, "", "Nameless", true);
    // Track a now has an empty output, which equals this bus's empty id. Comparing the two strings
    // alone would count it.
    EXPECT_EQ (stripinfo::busInfo (noId).text, "Bus - 0 tracks");

    // Between its removal and the mixer's rebuild a strip still asks.
    session.tree.removeChild (bus, nullptr);
    // Tracks b and c still name this bus, but the removed node has no parent any more through
    // which they could be found. The call must cope with that and answer 0.
    EXPECT_EQ (stripinfo::busInfo (bus).text, "Bus - 0 tracks");
}

// A narrow strip shows the first two labels and counts the rest; a wide one shows them all.
TEST (StripInfo, ChainSummaryShortensOnANarrowStrip)
{
    // The separator is not ASCII, so it goes through fromUTF8; juce::String's plain char
    // constructor expects ASCII.
    const juce::String dot = juce::String::fromUTF8 (" \xc2\xb7 ");
    struct Case
    {
        juce::StringArray labels;
        juce::String narrow, wide;
    };
    // With four labels the narrow form has 4 - 2 = 2 left over and ends in "+2". Exactly two
    // labels must not end in "+0".
    const Case cases[] = {
        { {}, "", "" },
        { { "EQ" }, "EQ", "EQ" },
        { { "Gate", "EQ" }, "Gate" + dot + "EQ", "Gate" + dot + "EQ" },
        { { "Gate", "EQ", "Comp" }, "Gate" + dot + "EQ +1", "Gate" + dot + "EQ" + dot + "Comp" },
        { { "Gate", "EQ", "Comp", "Sat" }, "Gate" + dot + "EQ +2", "Gate" + dot + "EQ" + dot + "Comp" + dot + "Sat" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (stripinfo::chainSummary (c.labels, false), c.narrow) << c.labels.joinIntoString (",");
        EXPECT_EQ (stripinfo::chainSummary (c.labels, true), c.wide) << c.labels.joinIntoString (",");
    }
}

TEST (StripInfo, ChainSummaryOfATrackCountsDuckingOnlyWhileItsSourceExists)
{
    Session session;
    auto source = addNode (session, "kick", "Kick", false);
    auto track = addNode (session, "bass", "Bass", false);
    track.setProperty (ids::gateOn, true, nullptr);
    // One band switched on is enough for the EQ to count as part of the chain.
    track.setProperty (ParamIds::trackEqBand (0)[ParamIds::eqOn], true, nullptr);
    track.setProperty (ids::compOn, true, nullptr);
    track.setProperty (ids::satOn, true, nullptr);
    const juce::String dot = juce::String::fromUTF8 (" \xc2\xb7 ");

    EXPECT_EQ (stripinfo::chainSummary (session, track, false), "Gate" + dot + "EQ +2");
    EXPECT_EQ (stripinfo::chainSummary (session, track, true), "Gate" + dot + "EQ" + dot + "Comp" + dot + "Sat");

    track.setProperty (ids::duckSource, "kick", nullptr);
    // Ducking is the fifth label, so the narrow form now hides three.
    EXPECT_EQ (stripinfo::chainSummary (session, track, false), "Gate" + dot + "EQ +3");
    EXPECT_TRUE (stripinfo::chainSummary (session, track, true).endsWith (dot + "Duck"));

    // A transaction of its own makes the undo below take back the removal and nothing else. The
    // properties above were set without the undo manager.
    session.undoManager.beginNewTransaction ("Remove track");
    session.tree.removeChild (source, &session.undoManager);
    // The track still holds "kick" as its duck source. What counts is whether a track of that id
    // can be found in the session.
    EXPECT_EQ (stripinfo::chainSummary (session, track, true), "Gate" + dot + "EQ" + dot + "Comp" + dot + "Sat")
        << "no ducking without its source";

    session.undoManager.undo();
    EXPECT_TRUE (stripinfo::chainSummary (session, track, true).endsWith (dot + "Duck")) << "back with the source";
}

// Item 1 is the master and the buses follow from 2 in session order, with tracks left out. An
// item's bus is therefore busIds[item - 2].
TEST (StripInfo, OutputListOfATrackNamesEveryBus)
{
    Session session;
    auto track = addNode (session, "t", "Lead", false);
    addNode (session, "b1", "Vocals", true);
    addNode (session, "b2", "", true);
    addNode (session, "t2", "Other", false);
    addNode (session, "b3", "Drums", true);

    auto choices = stripinfo::outputChoices (session, track);
    EXPECT_TRUE (choices.enabled);
    EXPECT_EQ (choices.busIds, juce::StringArray ({ "b1", "b2", "b3" }));
    // Must hold before the loop below indexes the items.
    ASSERT_EQ (choices.items.size(), 4);
    const std::pair<int, juce::String> items[] = { { 1, "Master" }, { 2, "Vocals" }, { 3, "Bus" }, { 4, "Drums" } };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (choices.items[i].id, items[i].first);
        EXPECT_EQ (choices.items[i].text, items[i].second);
    }

    // An output that names no bus selects the master. That covers the empty text, a bus that is
    // gone and the id of a track.
    const std::pair<juce::String, int> selected[] = {
        { "", 1 }, { "b1", 2 }, { "b2", 3 }, { "b3", 4 }, { "gone", 1 }, { "t2", 1 } // a track is no output
    };
    for (const auto& [output, item] : selected)
    {
        track.setProperty (ids::output, output, nullptr);
        EXPECT_EQ (stripinfo::outputChoices (session, track).selectedId, item) << output;
    }
}

TEST (StripInfo, OutputListOfABusHasOnlyTheMaster)
{
    Session session;
    // The bus has another bus stored as its output, yet the list neither offers nor selects it.
    auto bus = addNode (session, "b1", "Vocals", true, "b2");
    addNode (session, "b2", "Drums", true);

    const auto choices = stripinfo::outputChoices (session, bus);
    EXPECT_FALSE (choices.enabled);
    EXPECT_TRUE (choices.busIds.isEmpty());
    ASSERT_EQ (choices.items.size(), 1);
    EXPECT_EQ (choices.items[0].text, "Master");
    EXPECT_EQ (choices.selectedId, 1);
}

TEST (StripInfo, OutputItemsMapToBusIdsAndBack)
{
    const juce::StringArray busIds { "b1", "b2" };
    // Item 4 is one past the end: 4 - 2 = 2, while the last index is 1. A JUCE combo box reports 0
    // when nothing is selected. These and negative items map to the master.
    const std::pair<int, juce::String> items[] = { { 1, "" }, { 2, "b1" }, { 3, "b2" }, { 4, "" }, { 0, "" }, { -1, "" } };
    for (const auto& [item, output] : items)
        EXPECT_EQ (stripinfo::outputForItem (busIds, item), output) << item;

    EXPECT_EQ (stripinfo::itemForOutput (busIds, "b2"), 3);
    EXPECT_EQ (stripinfo::itemForOutput (busIds, "B2"), 1) << "ids match exactly";
    EXPECT_EQ (stripinfo::itemForOutput (busIds, ""), 1);
    // The list itself holds an empty id here. A plain lookup would find it at index 0 and answer
    // item 2, so the empty output has to be tested first.
    EXPECT_EQ (stripinfo::itemForOutput ({ "" }, ""), 1) << "empty always means the master";
}

TEST (StripInfo, DrawnLinesDriveTheKnobsOfATrackOnly)
{
    Session session;
    auto track = addNode (session, "t", "Lead", false);
    auto bus = addNode (session, "b", "Bus", true);
    const auto line = AutomationLine::formatPoints ({ { 0.0, 0.5 }, { 2.0, -0.5 } });

    const auto driven = [] (const juce::ValueTree& node)
    {
        const auto d = stripinfo::drivenKnobs (node);
        // Starting from a juce::String makes the plus signs join text; between two plain literals
        // they would not compile.
        return juce::String (d.pan ? "P" : "-") + (d.reverb ? "R" : "-") + (d.delay ? "D" : "-");
    };
    EXPECT_EQ (driven (track), "---");
    track.setProperty (ids::autoPan, line, nullptr);
    EXPECT_EQ (driven (track), "P--");
    track.setProperty (ids::autoReverb, line, nullptr);
    track.setProperty (ids::autoDelay, line, nullptr);
    EXPECT_EQ (driven (track), "PRD");
    // An empty text counts as no line, the same as a property that was never set.
    track.setProperty (ids::autoPan, "", nullptr);
    EXPECT_EQ (driven (track), "-RD");

    for (const auto& property : { ids::autoPan, ids::autoReverb, ids::autoDelay })
        bus.setProperty (property, line, nullptr);
    // The bus carries the same three lines as the track did, and none of them takes over a knob.
    EXPECT_EQ (driven (bus), "---");
}

// The loop checks just the tones listed, so a tone added to the enum needs its own row here.
TEST (StripInfo, EachToneHasItsColour)
{
    const struct
    {
        Tone tone;
        juce::uint32 colour;
    } cases[] = {
        { Tone::loading, 0xffbcc1c7 },
        { Tone::plain, 0xff9ba1a9 },
        { Tone::failed, 0xffff6b5e },
        { Tone::working, 0xff5fd4b0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (stripinfo::toneColour (c.tone), c.colour) << (int) c.tone;
}
