/*
 * Checks the parts of the export, loudness and genre preset flows that work on plain values, with
 * no window open: menu ids and texts, ranges in frames, names and folders, refusals, reports, and
 * the session trees made for rendering. Small builders supply popup entries, results, clips, track
 * nodes and load states, and the tests compare what comes back with exact texts, numbers or
 * properties. Inputs often sit on a rounding tie or just beside a limit, so a changed format or
 * threshold shows. The genre tests go from the dialog's rows through the render copies and the
 * property writers to a whole outcome written as one undo step and taken back.
 */
#include "app/ExportFlow.h"
#include "app/GenreFlow.h"
#include "app/GenrePresetWriters.h"
#include "app/LoudnessFlow.h"
#include "model/Identifiers.h"
#include "model/ParamIds.h"
#include "ui/Translation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The parts of a popup item that the tests compare, copied out so that entries can be counted and
// reached by index after the menu is gone.
struct MenuEntry
{
    int id;
    juce::String text;
    bool separator, header;
};

// Flattens a menu in its shown order. Separators and section headers become entries of their own,
// so they count towards the sizes the tests expect.
std::vector<MenuEntry> entriesOf (const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> entries;
    // next() both moves to an item and tells whether there is one, so it must run before getItem()
    // and the loop needs no step of its own.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        entries.push_back ({ item.itemID, item.text, item.isSeparator, item.isSectionHeader });
    }
    return entries;
}

ExportResult plainResult()
{
    ExportResult r;
    r.status = ExportResult::done;
    r.seconds = 185.2;
    r.sampleRate = 48000;
    r.peak = -1.04;
    r.integratedLoudness = -14.03;
    r.truePeak = -0.96;
    return r;
}
} // namespace

// An id is a base plus the format's number: 100 for the whole song, 200 for the selected range. So
// 104 is format 4 of the whole song, and 204 the same format for the range.
TEST (ExportFlowPieces, MenuIdsMapToFormatAndRange)
{
    struct Case
    {
        int id;
        bool valid;
        int format;
        bool range;
    };
    // The refused ids lie right beside the two blocks (99, 105, 199, 205), which pins both ends of
    // each. 0 is what a popup menu gives when it is dismissed.
    const Case cases[] = { { 100, true, 0, false }, { 101, true, 1, false }, { 104, true, 4, false }, { 200, true, 0, true }, { 203, true, 3, true }, { 204, true, 4, true }, { 0, false, 0, false }, { 99, false, 0, false }, { 105, false, 0, false }, { 199, false, 0, false }, { 205, false, 0, false }, { 300, false, 0, false } };
    for (const auto& c : cases)
    {
        const auto choice = exportflow::menuChoice (c.id);
        ASSERT_EQ (choice.has_value(), c.valid) << c.id;
        if (choice)
        {
            EXPECT_EQ (choice->format, c.format) << c.id;
            EXPECT_EQ (choice->range, c.range) << c.id;
        }
    }

    // The base id is handed in, so the items made here must be ones that menuChoice() reads as
    // range exports. Five formats and one separator make six entries.
    const auto items = entriesOf (addExportFormatItems (200));
    ASSERT_EQ (items.size(), 6u);
    const MenuEntry expected[] = { { 200, "WAV 16-bit   (CD quality)", false, false },
                                   { 201, "WAV 24-bit   (studio quality)", false, false },
                                   { 202, "WAV 32-bit float   (for further processing)", false, false },
                                   { 0, "", true, false },
                                   { 203, "MP3 320 kbps   (best MP3 quality)", false, false },
                                   { 204, "MP3 192 kbps   (smaller file)", false, false } };
    for (size_t i = 0; i < items.size(); ++i)
    {
        // The separator takes a place in the list but no format number: the ids run on from 202 to
        // 203 across it. Its own id and text are not compared.
        EXPECT_EQ (items[i].separator, expected[i].separator) << i;
        if (! expected[i].separator)
        {
            EXPECT_EQ (items[i].id, expected[i].id);
            EXPECT_EQ (items[i].text, expected[i].text);
        }
    }
    EXPECT_EQ (exportflow::summaryName (ExportFormat::wavFloat), "WAV, 32-bit float");
    EXPECT_EQ (exportflow::summaryName (ExportFormat::mp3_192), "MP3, 192 kbit/s");
}

TEST (ExportFlowPieces, RangesAndTheirFrames)
{
    // The smallest gap that counts lies between the two cases: half a microsecond is no range, ten
    // microseconds are one.
    EXPECT_FALSE (exportflow::hasRange (10.0, 10.0000005));
    EXPECT_TRUE (exportflow::hasRange (10.0, 10.00001));
    // An end before the start is no range either; the two are not swapped.
    EXPECT_FALSE (exportflow::hasRange (5.0, 2.0));

    // 65.4 * 44100 is 2884140 on paper, but 65.4 has no exact double, so the product may fall a
    // hair short. Rounding to the nearest frame, rather than cutting off, keeps that frame.
    const auto frames = exportflow::rangeFrames (44100.0, 65.4, 130.9);
    EXPECT_EQ (frames.start, std::llround (65.4 * 44100.0));
    EXPECT_EQ (frames.end, std::llround (130.9 * 44100.0));
    EXPECT_EQ (frames.start, 2884140);
    EXPECT_EQ (frames.end, 5772690);
    // The text cuts to whole seconds: 130.9 s reads 2:10, not 2:11.
    EXPECT_EQ (exportflow::rangeText (65.4, 130.9), "1:05 - 2:10");

    // A range the menu accepts never rounds to none: that would export the whole song.
    const auto tiny = exportflow::rangeFrames (44100.0, 10.0, 10.00001);
    // The end comes to 10.00001 * 44100 = 441000.441, which rounds to the start's own frame, so it
    // has to be moved at least one frame on.
    EXPECT_EQ (tiny.start, 441000);
    EXPECT_GT (tiny.end, tiny.start);

    EXPECT_EQ (exportflow::rangeMenuText (true, 65.4, 130.9), "Export the selected range   (1:05 - 2:10)");
    EXPECT_EQ (exportflow::rangeMenuText (false, 0, 0), "Export the selected range   (first drag along the ruler of the Edit view)");
}

TEST (ExportFlowPieces, ProposedNamesAndFolders)
{
    // The added "(part)" keeps an excerpt from being offered the whole song's name. The extension
    // follows the format, and both MP3 rates share one.
    EXPECT_EQ (exportflow::proposedFileName ("Song", true, ExportFormat::mp3_320), "Song (part).mp3");
    EXPECT_EQ (exportflow::proposedFileName ("Untitled", false, ExportFormat::wav16), "Untitled.wav");
    EXPECT_EQ (exportflow::proposedFileName ("Song", false, ExportFormat::mp3_192), "Song.mp3");

    const juce::File project ("/home/u/songs/Song.tarvellin"), documents ("/home/u/Documents");
    // The order of choice is the folder passed first, then the project file's folder, then the
    // documents folder. With none of them the result is an empty File, which the caller has to
    // expect.
    EXPECT_EQ (exportflow::startFolder ({}, project, documents), juce::File ("/home/u/songs"));
    EXPECT_EQ (exportflow::startFolder ({}, {}, documents), documents);
    EXPECT_EQ (exportflow::startFolder ("/mnt/out", project, documents), juce::File ("/mnt/out"));
    EXPECT_EQ (exportflow::startFolder ({}, {}, {}), juce::File());

    // A different extension is replaced and a missing one added. One that differs only in case
    // already fits, so the name the user typed stays as it is.
    EXPECT_EQ (exportflow::withExtension (juce::File ("/t/mix.txt"), ".wav"), juce::File ("/t/mix.wav"));
    EXPECT_EQ (exportflow::withExtension (juce::File ("/t/mix"), ".mp3"), juce::File ("/t/mix.mp3"));
    EXPECT_EQ (exportflow::withExtension (juce::File ("/t/mix.WAV"), ".wav"), juce::File ("/t/mix.WAV"));
}

// The checks run from loading to cleaning to an empty song, and the first that applies wins. With
// loading = 1, notCleaned = 1 and used = 0 the three would apply at once, yet only the loading
// message is given.
TEST (ExportFlowPieces, RefusalsComeInOrder)
{
    struct Case
    {
        int loading, notCleaned, used;
        const char* title;
        const char* start;
    };
    // A null title stands for no refusal. Only the start of each text is compared, so the rest of
    // the message may change without breaking the test.
    const Case cases[] = {
        { 1, 1, 0, "Not ready yet", "Some tracks are still loading." },
        { 0, 1, 0, "Not ready yet", "The noise reduction or pitch correction" },
        { 0, 0, 0, "Nothing to export", "Add at least one track first." },
        { 0, 0, 1, nullptr, nullptr },
    };
    for (const auto& c : cases)
    {
        MixerController::RenderTracks t;
        t.loading = c.loading;
        t.notCleaned = c.notCleaned;
        t.used = c.used;
        // The title passed in is used only when there is nothing to export; the two waiting cases
        // bring their own.
        const auto refusal = exportflow::tracksRefusal (t, "Nothing to export");
        ASSERT_EQ (refusal.has_value(), c.title != nullptr);
        if (refusal)
        {
            EXPECT_EQ (refusal->title, c.title);
            EXPECT_TRUE (refusal->text.startsWith (c.start)) << refusal->text;
        }
    }
}

TEST (ExportFlowPieces, SummaryLines)
{
    const juce::File file ("/tmp/out/Song.wav");
    // The arguments after the format are the number of tracks that failed to load and the range's
    // text. With 0 and an empty text, neither the note nor the "Part of the song" line appears.
    EXPECT_EQ (exportflow::summary (file, ExportFormat::wav24, 0, {}, plainResult()),
               "/tmp/out/Song.wav\n\nFormat:  WAV, 24-bit, 48000 Hz\nLength:  3:05\nHighest level:  -1.0 dB  (true peak "
               "-1.0 dB)\nLoudness:  -14.0 LUFS");

    // The level is rounded to the nearest tenth but the advice upwards: 0.23 shows as 0.2 dB,
    // while the user is told to lower by 0.3. Lowering by 0.2 would leave the mix 0.03 dB over.
    auto clipped = plainResult();
    clipped.peak = 0.23;
    clipped.clipped = true;
    const auto clippedText = exportflow::summary (file, ExportFormat::wav16, 0, {}, clipped);
    EXPECT_TRUE (clippedText.contains ("Highest level:  0.2 dB"));
    EXPECT_TRUE (clippedText.contains ("\n\nWarning: the mix is 0.3 dB louder than the maximum"));
    EXPECT_TRUE (clippedText.contains ("lower the master fader by at least 0.3 dB, and export again."));

    // -100 marks a value that was not measured, so its part of the text is left out instead of
    // being printed as a level.
    auto unmeasured = plainResult();
    unmeasured.truePeak = -100.0;
    unmeasured.integratedLoudness = -100.0;
    const auto range = exportflow::summary (file, ExportFormat::mp3_320, 1, "1:05 - 2:10", unmeasured);
    EXPECT_FALSE (range.contains ("true peak"));
    EXPECT_FALSE (range.contains ("Loudness"));
    EXPECT_FALSE (range.contains ("Warning"));
    EXPECT_TRUE (range.contains ("Format:  MP3, 320 kbit/s, 48000 Hz\nPart of the song:  1:05 - 2:10\nLength:  3:05\n"));
    EXPECT_TRUE (range.endsWith ("\n\nNote: 1 track(s) could not be loaded and are missing from the file."));

    // The minus sign has to survive when the whole part is zero. 1.25 is exact in binary and so a
    // true tie, which goes to the even digit and gives 1.2.
    EXPECT_EQ (exportflow::oneDecimal (-0.3), "-0.3");
    EXPECT_EQ (exportflow::oneDecimal (1.25), "1.2");
    EXPECT_EQ (exportflow::oneDecimal (-100.0), "-100.0");
}

TEST (LoudnessFlowPieces, NumberFormatsAndTargets)
{
    // Anything that rounds to zero loses its sign, so neither "-0.0" nor "+0.0" is shown. Other
    // positive values carry a plus, since these are changes as well as levels.
    EXPECT_EQ (loudnessflow::formatDb (-0.04), "0.0 dB");
    EXPECT_EQ (loudnessflow::formatDb (0.04), "0.0 dB");
    EXPECT_EQ (loudnessflow::formatDb (24.0), "+24.0 dB");
    EXPECT_EQ (loudnessflow::formatDb (6.3), "+6.3 dB");
    EXPECT_EQ (loudnessflow::formatDb (-1.0), "-1.0 dB");
    EXPECT_EQ (loudnessflow::formatDb (-0.05), "-0.1 dB");

    const auto targets = loudnessmatch::streamingTargets();
    EXPECT_EQ (loudnessflow::describeTarget (targets[0]), "YouTube, Spotify, Tidal, Amazon Music:  -14 LUFS, true peak at most -1.0 dB");
    // Whole LUFS are rounded with ties to the even number: -14.5 becomes -14 and -15.5 becomes
    // -16.
    EXPECT_EQ (loudnessflow::describeTarget ({ "Even", -14.5, -2.0 }), "Even:  -14 LUFS, true peak at most -2.0 dB");
    EXPECT_EQ (loudnessflow::describeTarget ({ "Odd", -15.5, -1.0 }), "Odd:  -16 LUFS, true peak at most -1.0 dB");

    const auto items = entriesOf (loudnessflow::targetMenu (targets));
    // One header, three targets, a separator and the help item.
    ASSERT_EQ (items.size(), 6u);
    EXPECT_TRUE (items[0].header);
    EXPECT_EQ (items[0].text, "Make the whole song as loud as");
    // Target ids begin at 1 because 0 already means that the menu was dismissed.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (items[(size_t) i + 1].id, i + 1);
    EXPECT_EQ (items[1].text, "YouTube, Spotify, Tidal, Amazon Music   (-14 LUFS)");
    EXPECT_TRUE (items[4].separator);
    EXPECT_EQ (items[5].id, 100);
    EXPECT_EQ (items[5].text, "What does this do?");

    // The index is the id less one, for ids from 1 to the number of targets. Whatever else comes
    // back gives -1, so the help item's 100 can't be taken for a target and must be handled apart
    // from this call.
    EXPECT_EQ (loudnessflow::targetIndexForMenuId (0, 3), -1); // dismissed
    EXPECT_EQ (loudnessflow::targetIndexForMenuId (1, 3), 0);
    EXPECT_EQ (loudnessflow::targetIndexForMenuId (3, 3), 2);
    EXPECT_EQ (loudnessflow::targetIndexForMenuId (4, 3), -1);
    EXPECT_EQ (loudnessflow::targetIndexForMenuId (100, 3), -1);
}

TEST (LoudnessFlowPieces, ReportTexts)
{
    // An outcome in which the master fader and the limiter both changed; the cases below alter it
    // step by step, and each step keeps the changes before it.
    const loudnessmatch::Target target { "Apple Music", -16.0, -1.0 };
    loudnessmatch::Outcome o;
    o.status = loudnessmatch::Outcome::matched;
    o.masterGainDb = -7.0;
    o.limiterGainDb = 3.2;
    o.limiterCeilingDb = -1.0;
    o.lufs = -16.02;
    o.truePeakDb = -1.13;

    // The third argument is the master fader before the match, the fourth the number of tracks
    // that failed to load. The old fader isn't in the outcome, so the caller has to read it before
    // writing the new one.
    EXPECT_EQ (loudnessflow::matchedText (target, o, -2.0, 0),
               "Apple Music:  -16 LUFS, true peak at most -1.0 dB\n\n"
               "The whole song now measures -16.0 LUFS, true peak -1.1 dB.\n\n"
               "Set in the master channel:\n    Limiter:  on\n    Gain:  +3.2 dB\n    Ceiling:  -1.0 dB\n"
               "    Master fader:  lowered from -2.0 dB to -7.0 dB\n\n"
               "Ctrl+Z puts the settings back as they were.");

    // Now equal to the old fader, so the text says "unchanged" instead of naming two equal values.
    o.masterGainDb = -2.0;
    EXPECT_TRUE (loudnessflow::matchedText (target, o, -2.0, 0).contains ("    Master fader:  unchanged\n\nCtrl+Z"));

    const juce::String hard = "The limiter has to work hard for this.";
    // Exactly 10 dB of limiter gain brings no warning yet; 10.1 does.
    o.limiterGainDb = 10.0;
    EXPECT_FALSE (loudnessflow::matchedText (target, o, -2.0, 0).contains (hard));
    o.limiterGainDb = 10.1;
    EXPECT_TRUE (loudnessflow::matchedText (target, o, -2.0, 0).contains ("\n\n" + hard));

    // The gain is still 10.1 here, so the extra paragraphs meet and their order is fixed: how
    // close it got, the limiter, the missing tracks, and the undo hint last.
    o.status = loudnessmatch::Outcome::nearlyMatched;
    const auto nearly = loudnessflow::matchedText (target, o, -2.0, 1);
    EXPECT_TRUE (nearly.contains ("unchanged\n\nThis is as close as it could get.\n\nThe limiter"));
    EXPECT_TRUE (nearly.endsWith ("\n\nNote: 1 track(s) could not be loaded and were left out.\n\nCtrl+Z puts the settings back as they were."));

    loudnessmatch::Outcome quiet;
    quiet.status = loudnessmatch::Outcome::notLoudEnough;
    quiet.lufs = -31.46;
    // Nothing was written in this case, so the text has no undo hint. It names the highest limiter
    // gain that was tried and the loudness reached with it, -31.46 rounded to -31.5.
    EXPECT_EQ (loudnessflow::notLoudEnoughText (target, quiet, 1),
               "Apple Music:  -16 LUFS, true peak at most -1.0 dB\n\n"
               "Even with the most limiter gain (+24.0 dB), the song only gets to -31.5 LUFS, so nothing was changed.\n\n"
               "Turn up the faders of the tracks (or the master fader), then try again.\n\n"
               "Note: 1 track(s) could not be loaded and were left out.");
}

//==============================================================================
namespace
{
// A tenth of a second of sine (4410 frames at 44100 Hz). With sameChannels false the second
// channel gets another pitch, 0.11 instead of 0.05 radians a frame, which makes the clip truly
// stereo. The mono mark keeps its default.
std::shared_ptr<const AudioClip> clipOf (int channels, bool sameChannels)
{
    auto clip = std::make_shared<AudioClip>();
    clip->sampleRate = 44100.0;
    clip->audio.setSize (channels, 4410);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < 4410; ++i)
            clip->audio.setSample (ch, i, 0.3f * (float) std::sin (i * (sameChannels || ch == 0 ? 0.05 : 0.11)));
    return clip;
}

// Built without an undo manager, so that setting up a session adds no steps to an undo history.
// The bus property is written only for a bus; ordinary tracks lack it altogether.
juce::ValueTree trackNode (const juce::String& id, const juce::String& name, bool bus = false)
{
    juce::ValueTree t (ids::TRACK);
    t.setProperty (ids::id, id, nullptr);
    t.setProperty (ids::name, name, nullptr);
    if (bus)
        t.setProperty (ids::isBus, true, nullptr);
    return t;
}

// Runtimes as the mixer controller would hold them.
struct Runtimes
{
    std::map<juce::String, MixerController::TrackRuntime> byId;

    void loaded (const juce::String& id, std::shared_ptr<const AudioClip> clip)
    {
        auto& r = byId[id];
        // In these tests load state 0 stands for still loading, 1 for loaded and 2 for failed.
        r.loadState = 1;
        r.engineTrack = std::make_shared<EngineTrack> (std::move (clip));
    }
    // Sets the state alone: a known id keeps its engine track, and a new id gets a runtime without
    // a clip.
    void state (const juce::String& id, int loadState) { byId[id].loadState = loadState; }

    // The returned function points back into this object, so the object must outlive it. It reads
    // the map at call time and therefore sees later changes of state. An id not in the map gives
    // null, as for a track the controller doesn't know yet.
    genreflow::RuntimeLookup lookup() const
    {
        return [this] (const juce::String& id) -> const MixerController::TrackRuntime*
        {
            const auto found = byId.find (id);
            return found != byId.end() ? &found->second : nullptr;
        };
    }
};

// Every node and property of a equals b's, compared one by one.
void expectSameTree (const juce::ValueTree& a, const juce::ValueTree& b, const juce::String& where = "SESSION")
{
    // A failed ASSERT leaves only this call, so after a mismatch in one child the caller still
    // goes on to that child's siblings.
    ASSERT_EQ (a.getType(), b.getType()) << where;
    ASSERT_EQ (a.getNumProperties(), b.getNumProperties()) << where;
    // Properties are looked up by name, so their order doesn't matter. Equal counts, with each
    // name of a found in b, mean that b has no extra ones.
    for (int i = 0; i < a.getNumProperties(); ++i)
    {
        const auto name = a.getPropertyName (i);
        ASSERT_TRUE (b.hasProperty (name)) << where << "." << name.toString();
        // The values are compared as text, so a bool and a number that print alike pass as equal;
        // types need checks of their own.
        EXPECT_EQ (a.getProperty (name).toString(), b.getProperty (name).toString()) << where << "." << name.toString();
    }
    ASSERT_EQ (a.getNumChildren(), b.getNumChildren()) << where;
    // Children are matched by position, so their order does matter. The path grows by the child's
    // index and tells where in the tree a difference lies.
    for (int i = 0; i < a.getNumChildren(); ++i)
        expectSameTree (a.getChild (i), b.getChild (i), where + "/" + juce::String (i));
}
} // namespace

TEST (GenreFlowPieces, DialogRowsGuessAndGuard)
{
    using namespace genrepreset;
    const auto roles = [] (const genreflow::DialogRows& rows)
    {
        std::vector<Role> r;
        for (const auto& c : rows.choices)
            r.push_back (c.role);
        return r;
    };

    juce::ValueTree session (ids::SESSION);
    session.appendChild (trackNode ("g", "Guitar"), nullptr);
    session.appendChild (trackNode ("d", "Drums"), nullptr);
    Runtimes rt;
    rt.loaded ("g", clipOf (1, true));
    rt.loaded ("d", clipOf (2, false));
    auto rows = genreflow::dialogRows (session, rt.lookup(), {});
    EXPECT_FALSE (rows.trackLoading);
    // The guess goes by the channels and not by the name: the mono guitar becomes the lead vocal,
    // the stereo drums the music.
    EXPECT_EQ (roles (rows), (std::vector<Role> { leadVocal, music }));
    EXPECT_EQ (rows.choices[0].id, "g");
    EXPECT_EQ (rows.choices[0].name, "Guitar");

    // A stereo file holding the same signal twice counts as mono.
    Runtimes twin;
    twin.loaded ("g", clipOf (2, true));
    twin.loaded ("d", clipOf (2, false));
    EXPECT_EQ (roles (genreflow::dialogRows (session, twin.lookup(), {})), (std::vector<Role> { leadVocal, music }));

    // What the loader found on its own thread decides, with no pass over the
    // audio here: marked mono, a clip counts as mono whatever it holds.
    auto marked = std::make_shared<AudioClip> (*clipOf (2, false));
    // The samples of the two sides differ, so only this mark can lead to the mono guess. The clip
    // had to be copied first because clipOf() hands out a const one.
    marked->mono = true;
    Runtimes found;
    found.loaded ("g", std::move (marked));
    found.loaded ("d", clipOf (2, false));
    EXPECT_EQ (roles (genreflow::dialogRows (session, found.lookup(), {})), (std::vector<Role> { leadVocal, music }));

    // The roles last applied win over the guess.
    EXPECT_EQ (roles (genreflow::dialogRows (session, rt.lookup(), { { "d", backingVocal } })),
               (std::vector<Role> { music, backingVocal }));

    // The same mono clip that was guessed as the lead vocal beside the drums is music when it is
    // the only track.
    juce::ValueTree alone (ids::SESSION);
    alone.appendChild (trackNode ("g", "Guitar"), nullptr);
    EXPECT_EQ (roles (genreflow::dialogRows (alone, rt.lookup(), {})), (std::vector<Role> { music }));

    // A failed track cannot be chosen; a loading one (or one not yet known) blocks.
    session.appendChild (trackNode ("f", "Lead vocal"), nullptr);
    rt.state ("f", 2);
    rows = genreflow::dialogRows (session, rt.lookup(), {});
    ASSERT_EQ (rows.choices.size(), 3u);
    // The row stays in the list so that the user sees the track, but it is held to "leave as is",
    // even though the track is called "Lead vocal".
    EXPECT_FALSE (rows.choices[2].usable);
    EXPECT_EQ (rows.choices[2].role, leaveAsIs);
    EXPECT_FALSE (rows.trackLoading);
    rt.state ("f", 0);
    EXPECT_TRUE (genreflow::dialogRows (session, rt.lookup(), {}).trackLoading);
    session.appendChild (trackNode ("n", "New"), nullptr);
    // Back to failed, which doesn't block, so that the new track without a runtime is the only
    // reason left for waiting.
    rt.state ("f", 2);
    EXPECT_TRUE (genreflow::dialogRows (session, rt.lookup(), {}).trackLoading);

    // A bus gets no row. It has no runtime here either, so it is passed over before the lookup
    // could report it as loading.
    juce::ValueTree onlyBus (ids::SESSION);
    onlyBus.appendChild (trackNode ("b", "Bus 1", true), nullptr);
    EXPECT_TRUE (genreflow::dialogRows (onlyBus, rt.lookup(), {}).choices.empty());

    // The stored name must match in case as well; an unknown or empty setting falls back to the
    // ballad.
    EXPECT_EQ (genreflow::genreFromSetting ("Rock"), rock);
    EXPECT_EQ (genreflow::genreFromSetting ("rock"), ballad);
    EXPECT_EQ (genreflow::genreFromSetting ("Polka"), ballad);
    EXPECT_EQ (genreflow::genreFromSetting ({}), ballad);
}

TEST (GenreFlowPieces, RenderCopies)
{
    juce::ValueTree session (ids::SESSION);
    auto vocal = trackNode ("v", "Vocal");
    // These all start on, so the switches a copy has to clear can be told from those it has to
    // keep.
    for (const auto* id : { &ids::eqOn, &ids::deEssOn, &ids::compOn, &ids::satOn, &ids::mute, &ids::solo, &ids::gateOn,
                            &ids::nrOn, &ids::pcOn })
        vocal.setProperty (*id, true, nullptr);
    // Each value differs from the neutral one the copy should end up with, so a forgotten reset
    // shows.
    vocal.setProperty (ids::gainDb, -4.0, nullptr);
    vocal.setProperty (ids::pan, 0.5, nullptr);
    vocal.setProperty (ids::reverbSend, -10.0, nullptr);
    vocal.setProperty (ids::delaySend, -12.0, nullptr);
    vocal.setProperty (ids::output, "bus", nullptr);
    vocal.setProperty (ids::duckSource, "m", nullptr);
    for (const auto* id : { &ids::autoReverb, &ids::autoDelay, &ids::autoVolume, &ids::autoPan })
        vocal.setProperty (*id, "0.000000:0.5000", nullptr);
    vocal.appendChild (juce::ValueTree (ids::REGION), nullptr);
    session.appendChild (vocal, nullptr);
    auto loud = trackNode ("m", "MR");
    loud.setProperty (ids::gainDb, -2.0, nullptr);
    // Soloed, since a solo carried into the music copy would silence the rest of the selected
    // music.
    loud.setProperty (ids::solo, true, nullptr);
    session.appendChild (loud, nullptr);
    auto low = trackNode ("q", "Pad");
    low.setProperty (ids::gainDb, -70.0, nullptr);
    session.appendChild (low, nullptr);
    auto bus = trackNode ("bus", "Bus 1", true);
    bus.setProperty (ids::gainDb, 9.0, nullptr);
    session.appendChild (bus, nullptr);

    // The result is a session of its own with this one track in it, ready for the renderer.
    const auto alone = genreflow::vocalRenderCopy (vocal);
    ASSERT_EQ (alone.getNumChildren(), 1);
    const auto copy = alone.getChild (0);
    EXPECT_EQ (copy.getProperty (ids::id).toString(), "v");
    for (const auto* id : { &ids::eqOn, &ids::deEssOn, &ids::compOn, &ids::satOn, &ids::mute, &ids::solo })
        EXPECT_FALSE ((bool) copy.getProperty (*id)) << id->toString();
    // These three shape the signal before the preset's own effects, so they are kept as the track
    // has them.
    for (const auto* id : { &ids::gateOn, &ids::nrOn, &ids::pcOn })
        EXPECT_TRUE ((bool) copy.getProperty (*id)) << id->toString();
    EXPECT_EQ ((double) copy.getProperty (ids::gainDb), 0.0);
    EXPECT_EQ ((double) copy.getProperty (ids::pan), 0.0);
    EXPECT_EQ ((double) copy.getProperty (ids::reverbSend), -60.0);
    EXPECT_EQ ((double) copy.getProperty (ids::delaySend), -60.0);
    // The copy holds neither the bus nor the track named as duck source, so both links are cleared
    // rather than left pointing to ids that aren't there.
    EXPECT_EQ (copy.getProperty (ids::output).toString(), "");
    EXPECT_EQ (copy.getProperty (ids::duckSource).toString(), "");
    // Automation has to be removed, not just reset: left in place it could move the level, pan and
    // sends that were made neutral above.
    for (const auto* id : { &ids::autoReverb, &ids::autoDelay, &ids::autoVolume, &ids::autoPan })
        EXPECT_FALSE (copy.hasProperty (*id)) << id->toString();
    EXPECT_EQ (copy.getNumChildren(), 1);                       // its pieces
    EXPECT_EQ ((double) vocal.getProperty (ids::gainDb), -4.0); // the session is untouched

    double boost = 0, cut = 0;
    const auto& row = genrepreset::presetFor (genrepreset::ballad);
    // Besides the copy, the call fills in how far the music faders can move together: up until the
    // highest reaches +6 dB, and down to -59 dB.
    const auto music = genreflow::musicRenderCopy (session, { "m", "q" }, row, boost, cut);
    EXPECT_DOUBLE_EQ (boost, 8.0); // 6 - (-2); the pad at -70 dB has no say
    EXPECT_DOUBLE_EQ (cut, -57.0); // -59 - (-2)
    // The copy keeps the session's order, vocal, MR, pad and bus, so the indexes below are those
    // of the session.
    const auto m = music.getChild (1);
    EXPECT_FALSE ((bool) m.getProperty (ids::solo));
    EXPECT_FALSE ((bool) m.getProperty (ids::mute, false));
    // The dip for the voice is already in the render, so the music is measured as it will sound
    // once the preset is written.
    EXPECT_TRUE ((bool) m.getProperty (ids::eqOn));
    EXPECT_FLOAT_EQ ((float) m.getProperty (ParamIds::trackEqBand (3)[ParamIds::eqFreq]), row.musicDipFreq);
    EXPECT_FLOAT_EQ ((float) m.getProperty (ParamIds::trackEqBand (3)[ParamIds::eqGain]), row.musicDipGain);
    EXPECT_TRUE ((bool) music.getChild (0).getProperty (ids::mute));
    EXPECT_FALSE (music.getChild (0).hasProperty (ids::autoReverb));
    EXPECT_FALSE (music.getChild (3).hasProperty (ids::mute)); // the bus plays on
    // The dip went into the copy only; the session's own track still has no EQ switched on.
    EXPECT_FALSE ((bool) session.getChild (1).getProperty (ids::eqOn, false));

    // A bus gain is held to at most +6 dB. With no bus at all, or one at -60 dB, the answer is 0
    // dB; values between pass through.
    EXPECT_DOUBLE_EQ (genreflow::busGain (bus), 6.0);
    EXPECT_DOUBLE_EQ (genreflow::busGain ({}), 0.0);
    bus.setProperty (ids::gainDb, -60.0, nullptr);
    EXPECT_DOUBLE_EQ (genreflow::busGain (bus), 0.0);
    bus.setProperty (ids::gainDb, -3.5, nullptr);
    EXPECT_DOUBLE_EQ (genreflow::busGain (bus), -3.5);

    // The sum is rounded to a tenth and held between -59 and +6: -2 + 1.26 = -0.74 gives -0.7, -2
    // + 12 = 10 gives 6, and -50 - 20 = -70 gives -59.
    EXPECT_DOUBLE_EQ (genreflow::movedMusicFader (-2.0, 1.26), -0.7);
    EXPECT_DOUBLE_EQ (genreflow::movedMusicFader (-2.0, 12.0), 6.0);
    EXPECT_DOUBLE_EQ (genreflow::movedMusicFader (-50.0, -20.0), -59.0);

    MixerController::RenderTracks none;
    // A plain request: unity master gain, the master effects off and no range, in float so that
    // the samples aren't cut to a fixed bit depth.
    const auto dry = genreflow::dryRenderRequest (44100.0, none);
    EXPECT_EQ (dry.format, ExportFormat::wavFloat);
    EXPECT_EQ (dry.sampleRate, 44100.0);
    EXPECT_EQ (dry.masterGain, 1.0f);
    EXPECT_FALSE (dry.reverb.on || dry.limiter.on || dry.delay.on || dry.imager.on || dry.multiband.on || dry.masterEq.on);
    EXPECT_EQ (dry.rangeEnd, 0);
}

TEST (GenreFlowPieces, WritersSetBoolsAndDoubles)
{
    juce::ValueTree track (ids::TRACK);
    const auto& band = ParamIds::trackEqBand (3);
    // Left over from an earlier dynamic setting, to see which of the two a new write removes and
    // which it leaves.
    track.setProperty (band[ParamIds::eqDynSetGain], -3.0, nullptr);
    track.setProperty (band[ParamIds::eqThresh], -20.0, nullptr);
    // The index counts from 0 while the property names count from 1, so band 3 is written as
    // "eq4...".
    genrepreset::writeEqBand (track, 3, { true, 2500.0f, -2.5f, 1.4f, true, -10.0f }, nullptr);
    // Switches must be stored as bools and values as doubles; the tree comparison above would not
    // notice a wrong type. 2500 and -2.5 are exact as floats, so they come out of the widening to
    // double unchanged.
    EXPECT_TRUE (track.getProperty ("eq4On").isBool());
    EXPECT_TRUE (track.getProperty ("eq4Dyn").isBool());
    EXPECT_TRUE (track.getProperty ("eq4Freq").isDouble());
    EXPECT_DOUBLE_EQ ((double) track.getProperty ("eq4Freq"), 2500.0);
    EXPECT_DOUBLE_EQ ((double) track.getProperty ("eq4Gain"), -2.5);
    EXPECT_FALSE (track.hasProperty (band[ParamIds::eqDynSetGain]));
    EXPECT_DOUBLE_EQ ((double) track.getProperty (band[ParamIds::eqThresh]), -20.0);
    genrepreset::writeEqBand (track, 9, {}, nullptr); // held to band 5
    EXPECT_TRUE (track.hasProperty ("eq5Freq"));

    juce::UndoManager undo;
    juce::ValueTree session (ids::SESSION);
    const auto before = session.createCopy();
    // Opens one step for the three session writers together, so that the single undo below must
    // take back all of them.
    undo.beginNewTransaction();
    genrepreset::writeReverb (session, ReverbSettings(), &undo);
    genrepreset::writeDelay (session, DelaySettings(), &undo);
    genrepreset::writeLimiter (session, { true, 2.0f, -1.5f, 80.0f }, &undo);
    // The track's writers get no undo manager, so its properties stay when the session is undone.
    genrepreset::writeDeEsser (track, DeEsserSettings(), nullptr);
    genrepreset::writeCompressor (track, CompressorSettings(), nullptr);
    genrepreset::writeSaturation (track, SaturationSettings(), nullptr);
    // Seven for the reverb, six for the delay and four for the limiter. The session began empty,
    // so the count shows that defaults are written out too.
    EXPECT_EQ (session.getNumProperties(), 7 + 6 + 4);
    EXPECT_TRUE (session.getProperty (ids::delayPingPong).isBool());
    EXPECT_DOUBLE_EQ ((double) session.getProperty (ids::limiterCeiling), -1.5);
    // Five for each of the two EQ bands, one for the threshold left standing, then four, seven and
    // five from the de-esser, compressor and saturation: 27 in all.
    EXPECT_EQ (track.getNumProperties(), 5 + 5 + 1 + 4 + 7 + 5);
    undo.undo();
    expectSameTree (session, before);
}

TEST (GenreFlowPieces, OutcomeIsOneUndoStepAndItsReport)
{
    using namespace genrepreset;
    juce::UndoManager undo;
    juce::ValueTree session (ids::SESSION);
    session.setProperty (ids::masterGainDb, -3.0, nullptr);
    // Not a value the preset sets, so it must come through the write untouched.
    session.setProperty (ids::limiterRelease, 250.0, nullptr);
    session.setProperty (ids::gridBpm, 120.0, nullptr);
    auto lead = trackNode ("lead", "Lead");
    lead.setProperty (ids::gainDb, -5.0, nullptr);
    lead.setProperty (ParamIds::trackEqBand (2)[ParamIds::eqDynSetGain], -2.0, nullptr);
    session.appendChild (lead, nullptr);
    auto quiet = trackNode ("quiet", "Whisper");
    quiet.setProperty (ids::gainDb, -8.0, nullptr);
    session.appendChild (quiet, nullptr);
    auto mr = trackNode ("mr", "MR");
    mr.setProperty (ids::gainDb, -2.0, nullptr);
    session.appendChild (mr, nullptr);
    auto pad = trackNode ("pad", "Pad");
    pad.setProperty (ids::gainDb, -70.0, nullptr);
    session.appendChild (pad, nullptr);
    // A deep copy is needed: a ValueTree copied by assignment shares its data and would change
    // along with the session.
    const auto before = session.createCopy();

    Outcome o;
    o.status = 0;
    o.reverb.decay = 2.64f;
    o.delay.time = 374.6f;
    VocalResult v;
    v.trackId = "lead";
    v.complete = true;
    v.fader = -3.37;
    v.gainReduction = 4.26;
    v.tooQuiet = true;
    v.reverbSend = -14.0;
    o.vocals.push_back (v);
    // Left incomplete, as for a track in which nothing could be measured: its effects are written,
    // but its fader isn't.
    VocalResult silent;
    silent.trackId = "quiet";
    silent.role = backingVocal;
    o.vocals.push_back (silent);
    // No track in the session has this id, as when one is deleted while the work runs. It is
    // passed over and gets no line in the report.
    VocalResult gone;
    gone.trackId = "gone";
    o.vocals.push_back (gone);
    o.musicMeasured = true;
    o.musicLoudness = -18.0;
    o.musicGain = 1.26;
    o.musicLimited = true;

    undo.beginNewTransaction ("Genre preset: Ballad");
    const auto report = genreflow::writeOutcome (session, &undo, ballad, { "mr", "pad", "vanished" }, o);
    // Closes the step, so that a later change can't join it.
    undo.beginNewTransaction();

    EXPECT_TRUE ((bool) session.getProperty (ids::limiterOn));
    EXPECT_DOUBLE_EQ ((double) session.getProperty (ids::limiterGain), 0.0);
    EXPECT_DOUBLE_EQ ((double) session.getProperty (ids::limiterCeiling), -1.0);
    // The limiter is switched on at 0 dB gain with a -1 dB ceiling, but its release stays the
    // user's own.
    EXPECT_DOUBLE_EQ ((double) session.getProperty (ids::limiterRelease), 250.0);
    EXPECT_DOUBLE_EQ ((double) session.getProperty (ids::masterGainDb), 0.0);
    // The vocal fader is written unrounded, unlike the music faders, which move in tenths.
    EXPECT_DOUBLE_EQ ((double) lead.getProperty (ids::gainDb), -3.37);
    EXPECT_DOUBLE_EQ ((double) lead.getProperty (ids::reverbSend), -14.0);
    EXPECT_FALSE (lead.hasProperty (ParamIds::trackEqBand (2)[ParamIds::eqDynSetGain]));
    EXPECT_DOUBLE_EQ ((double) quiet.getProperty (ids::gainDb), -8.0); // silent: fader left alone
    EXPECT_TRUE (quiet.hasProperty (ids::compOn));
    EXPECT_DOUBLE_EQ ((double) mr.getProperty (ids::gainDb), -0.7);
    // Below the faders' range, so the shared move skips it; it still gets the dip and counts as
    // music. "vanished" does not, which leaves two.
    EXPECT_DOUBLE_EQ ((double) pad.getProperty (ids::gainDb), -70.0);
    EXPECT_TRUE ((bool) pad.getProperty (ids::eqOn));
    EXPECT_EQ (report.musicTracks, 2);

    EXPECT_EQ (juce::String (undo.getUndoDescription()), "Genre preset: Ballad");
    EXPECT_TRUE (undo.undo());
    expectSameTree (session, before);
    // The setup was written outside the undo history, so an empty history after one undo proves
    // that the whole outcome was a single step.
    EXPECT_FALSE (undo.canUndo());

    // The report rounds for reading: 4.26 to 4.3, -3.37 to -3.4, 2.64 s to 2.6 and 374.6 ms to
    // 375. The music's new loudness is the measured one plus the move, -18 + 1.26 = -16.74, shown
    // as -16.7.
    const auto text = genreflow::reportText (ballad, report, o, 120.0);
    EXPECT_EQ (text,
               "A starting point for Ballad is set.\n\n"
               "Lead (lead vocal): compressed about 4.3 dB on the louder phrases, fader -3.4 dB\n"
               "Music: all faders moved together by +1.3 dB (now about -16.7 LUFS), with a small dip where the voice sits.\n"
               "Reverb: 2.6 s. Delay: 375 ms" +
                   juce::String (presetFor (ballad).delayBeats > 0.0f ? ", in time with 120.0 BPM." : ".") + "\n"
                                                                                                             "\nLead was recorded very quietly: even with everything turned up it stays a little quieter than its "
                                                                                                             "place. Recording it louder next time gives a cleaner sound."
                                                                                                             "\nWhisper is silent, so only its effects were set (its fader was left alone)."
                                                                                                             "\nThe music faders could not move all the way (they reached the end of their range)."
                                                                                                             "\n\nListen, change what you like, then press \"Match loudness for streaming...\" to finish the "
                                                                                                             "loudness. Ctrl+Z puts everything back as it was.");

    Outcome unmeasured = o;
    unmeasured.musicMeasured = false;
    // A fresh report with no vocal lines, so the music line stands by itself. The tempo of 0
    // passed below means that none is known, and the delay is then given without "in time with".
    genreflow::Report r;
    r.musicTracks = 1;
    EXPECT_TRUE (genreflow::reportText (ballad, r, unmeasured, 0.0)
                     .contains ("Music: a small dip where the voice sits (it is silent, so its faders were left alone).\nReverb: 2.6 s. Delay: 375 ms.\n"));
}
