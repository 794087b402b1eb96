/*
 * Tests how sessions become XML project files and come back: what a load repairs or refuses, what
 * a save writes and leaves beside its target, and whether the projectfile reader and writer agree
 * with JUCE's own XML code. A typical test builds a Session or raw text in a temporary folder,
 * sends it through saveTo, loadFrom or readProject, and compares the resulting trees or bytes.
 * Where a call must fail, makeOpenProject first gives the session something to lose, a Snapshot is
 * taken, and the same Snapshot is checked after the call. Some tests change state of the whole
 * process, such as the file size limit, a signal handler or the locale, and put it back before
 * checking results, because a failing ASSERT leaves the test at once.
 */
#include "model/ProjectFile.h"
#include "model/EffectReaders.h"
#include "model/ParamIds.h"
#include "model/ProjectRead.h"
#include "model/PropertyReading.h"
#include "model/Session.h"
#include "platform/LargePages.h"
#include "support/Environment.h"
#include "support/Locales.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <future>
#include <limits>
#include <locale>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
using testing_support::TempFolder;

// The folder comes from a macro fixed when the tests are built, so they run from whatever working
// directory. Nothing here checks that the file exists: a wrong path reads as empty text in
// repairsText and turns up later as a refused load.
juce::File testData (const char* path)
{
    return juce::File (TV_TEST_DATA_DIR).getChildFile (path);
}

// The text covers element types, property order and values, but not how a value is held: the
// number -3.5 and the text "-3.5" give the same attribute.
juce::String treeText (const juce::ValueTree& t)
{
    return t.toXmlString();
}

// Everything a refused load or failed save must leave as it was.
struct Snapshot
{
    // Kept as text and not as a ValueTree, because a ValueTree is a handle to shared data: a copy
    // of the handle would change together with the session and compare equal to it whatever
    // happened.
    juce::String tree;
    juce::File file;
    bool dirty;
    // Compared as well as the tree, since a tree that ends up equal does not show whether changes
    // were counted on the way there.
    juce::int64 counter;
    // With canUndo this describes the top of the undo history. A refused call that cleared the
    // history, or began and filled a transaction of its own under another name, would show here.
    juce::String undoName;
    bool canUndo;

    // Reads the values at once, so a Snapshot has to be made after the session is prepared and
    // directly before the call under test.
    explicit Snapshot (const Session& s)
        : tree (treeText (s.tree))
        , file (s.file)
        , dirty (s.dirty)
        , counter (s.changeCounter)
        , undoName (s.undoManager.getUndoDescription())
        , canUndo (s.undoManager.canUndo())
    {
    }

    // Uses EXPECT and not ASSERT, so one failure reports each field that differs. The context
    // names the case in the message, which matters in the tests that loop over a table.
    void expectSame (const Session& s, const juce::String& context) const
    {
        EXPECT_EQ (treeText (s.tree), tree) << context;
        EXPECT_EQ (s.file, file) << context;
        EXPECT_EQ (s.dirty, dirty) << context;
        EXPECT_EQ (s.changeCounter, counter) << context;
        EXPECT_EQ (s.undoManager.getUndoDescription(), undoName) << context;
        EXPECT_EQ (s.undoManager.canUndo(), canUndo) << context;
    }
};

// A session with an edit in its undo history, a file and the dirty flag set.
void makeOpenProject (Session& s)
{
    // These paths are only names here; the tests do not create the files behind them.
    s.addTracks ({ "/tmp/open/vocal.wav" });
    s.file = juce::File ("/tmp/open/song.tarvellin");
    // Starting a new transaction keeps the volume change apart from whatever adding the track
    // recorded. One undo then takes back just the volume, and "Change volume" is the description a
    // Snapshot reads.
    s.undoManager.beginNewTransaction ("Change volume");
    s.tree.setProperty (ids::masterGainDb, -2.0, &s.undoManager);
    // An ASSERT in a helper returns from the helper, not from the test that called it. The test
    // goes on, but is already marked as failed.
    ASSERT_TRUE (s.dirty);
}

// The text is written as UTF-8 with no byte order mark, and the null line ending makes JUCE leave
// the line breaks as they are. Tests that depend on exact bytes, such as the \r\n after a
// declaration, rely on that.
juce::File writeProject (const juce::File& folder, const juce::String& name, const juce::String& text)
{
    const auto f = folder.getChildFile (name);
    f.replaceWithText (text, false, false, nullptr);
    return f;
}

// Swaps the VERSION_ATTR placeholder of the stored template for a whole attribute such as
// formatVersion="1". Passing an empty text leaves the attribute out, which is how a file without a
// version is made.
juce::String repairsText (const juce::String& versionAttribute)
{
    return testData ("projects/repairs.tarvellin.in").loadFileAsString().replace ("VERSION_ATTR", versionAttribute);
}

// Compares values as text, so a tree with typed values matches the same tree read from a file,
// where -3.5 has become "-3.5". The order of properties does not count here, unlike in
// sameTextTree; the order of children does.
void expectSameTree (const juce::ValueTree& a, const juce::ValueTree& b, const juce::String& where = "SESSION")
{
    ASSERT_EQ (a.getType(), b.getType()) << where;
    // The loop below looks up only the names found in the first tree, so an extra property in the
    // second would go unseen without this count.
    ASSERT_EQ (a.getNumProperties(), b.getNumProperties()) << where;
    for (int i = 0; i < a.getNumProperties(); ++i)
    {
        const auto name = a.getPropertyName (i);
        EXPECT_EQ (a[name].toString(), b[name].toString()) << where << "." << name.toString();
    }
    ASSERT_EQ (a.getNumChildren(), b.getNumChildren()) << where;
    // The path grows with the depth, so a difference in a region is reported as, for example,
    // SESSION/TRACK/REGION.length. A failed ASSERT inside a child ends just that child's
    // comparison, and its siblings are still checked.
    for (int i = 0; i < a.getNumChildren(); ++i)
        expectSameTree (a.getChild (i), b.getChild (i), where + "/" + a.getChild (i).getType().toString());
}
} // namespace

// Loads one damaged template under four version attributes and expects the same repaired tree from
// each. The children are checked by their place in the file, so adding or moving a track in the
// template shifts the indices used below.
TEST (ProjectFile, LoadRepairsEverything)
{
    struct Case
    {
        const char* version;
    };
    // A missing, zero, current or negative version is accepted. The other side of the limit is in
    // RefusedFilesChangeNothing, where 2 and 17 are refused as newer.
    const Case cases[] = { { "" }, { "formatVersion=\"0\"" }, { "formatVersion=\"1\"" }, { "formatVersion=\"-4\"" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.version);
        TempFolder tmp;
        const auto f = writeProject (tmp.dir, "repairs.tarvellin", repairsText (c.version));
        Session s;
        // The session starts with an undo history and the dirty flag set; otherwise the checks at
        // the end, that both are gone after the load, would prove nothing.
        makeOpenProject (s);
        const auto result = s.loadFrom (f);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();

        const auto& t = s.tree;
        EXPECT_FALSE (t.hasProperty (ids::formatVersion));
        EXPECT_EQ (t[ids::masterGainDb].toString(), "0.0") << "added when missing";
        EXPECT_EQ (t["futureThing"].toString(), "keep me");
        ASSERT_EQ (t.getNumChildren(), 7) << "the MARKER is gone";

        const auto lead = t.getChild (0);
        EXPECT_EQ (Session::getTrackId (lead), "aaaa") << "the first of two keeps the id";
        EXPECT_EQ (lead[ids::output].toString(), "bbbb") << "names a bus";
        EXPECT_TRUE ((bool) lead[ids::regionsEdited]);
        ASSERT_EQ (lead.getNumChildren(), 1) << "zero, negative and missing lengths and the NOTE are dropped";
        EXPECT_EQ (lead.getChild (0)[ids::length].toString(), "2.0");
        EXPECT_EQ (lead.getChild (0)["futureRegion"].toString(), "x");

        // This track came with the id "aaaa" as well. The first holder keeps it, because outputs
        // refer to ids and must go on naming one track; the later one gets a fresh id of 32
        // characters.
        const auto second = t.getChild (1);
        const auto secondId = Session::getTrackId (second);
        EXPECT_NE (secondId, "aaaa");
        EXPECT_EQ (secondId.length(), 32);
        EXPECT_FALSE (second.hasProperty (ids::output)) << "named an ordinary track";
        EXPECT_EQ (second[ids::name].toString(), "backing.mr");

        const auto bus = t.getChild (2);
        EXPECT_TRUE (Session::isBus (bus));
        EXPECT_EQ (bus.getNumChildren(), 0);
        // The properties that tie a track to an audio file, to an output or to edited regions do
        // not survive on a bus, and neither do its children.
        for (auto id : { ids::file, ids::relativeFile, ids::output, ids::regionsEdited })
            EXPECT_FALSE (bus.hasProperty (id)) << id.toString();
        EXPECT_EQ (bus[ids::name].toString(), "Bus");

        const auto unnamedBus = t.getChild (3);
        EXPECT_EQ (Session::getTrackId (unnamedBus).length(), 32);
        EXPECT_EQ (unnamedBus[ids::name].toString(), "Bus");

        const auto harmony = t.getChild (4);
        EXPECT_FALSE (harmony.hasProperty (ids::output)) << "named itself";
        EXPECT_EQ (harmony.getNumChildren(), 0);
        EXPECT_TRUE ((bool) harmony[ids::regionsEdited]) << "kept from the file: no pieces at all";

        EXPECT_FALSE (t.getChild (5).hasProperty (ids::output)) << "names nothing";

        const auto secondBus = t.getChild (6);
        EXPECT_NE (Session::getTrackId (secondBus), "bbbb") << "a repeated bus id is replaced";
        // Two ValueTrees are equal only when they refer to the same node, so this shows that the
        // output leads to this very bus and not to one with the same contents. It also shows why
        // the later of two equal bus ids is the one replaced.
        EXPECT_EQ (s.getOutputBus (lead), bus) << "the output still names the first";
        for (const auto& track : t)
            EXPECT_FALSE (track.hasProperty (ids::relativeFile));

        EXPECT_EQ (s.file, f);
        EXPECT_FALSE (s.dirty);
        EXPECT_FALSE (s.undoManager.canUndo()) << "undo cannot reach across a load";
    }
}

// Each case makes a file that must be refused with an exact message, while the open project stays
// as it was, down to an undo that still works.
TEST (ProjectFile, RefusedFilesChangeNothing)
{
    TempFolder tmp;
    // The same declaration and blank line that a saved project begins with, so these files are
    // refused for what follows it and not for their beginning.
    const auto header = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n");
    const juce::String notProject = "This is not a Tarvellin project file:\n";
    const juce::String newer = "This project was saved by a newer version of Tarvellin and cannot be opened.";

    struct Case
    {
        const char* what;
        // A function and not a ready file, so that the file is made inside the loop, just before
        // its load. The functions refer to tmp, header and invalidUtf8 by reference, so those have
        // to outlive the table.
        std::function<juce::File()> make;
        juce::String expectedPrefix;
        // True when the message ends with the full path of the file. The message about a newer
        // version stands alone.
        bool pathFollows;
    };
    // The byte c3 opens a two-byte character, but 28 is not a continuation byte, and ff does not
    // occur in UTF-8 at all. The size less one leaves out the terminating zero, which would be
    // another ground for refusal.
    static const char badBytes[] = "<SESSION name=\"\xc3\x28\xff\"/>";
    const juce::MemoryBlock invalidUtf8 (badBytes, sizeof (badBytes) - 1);
    const std::vector<Case> cases = {
        { "missing", [&]
          { return tmp.dir.getChildFile ("missing.tarvellin"); },
          "The file could not be found:\n", true },
        { "folder", [&]
          { auto d = tmp.dir.getChildFile ("folder.tarvellin"); d.createDirectory(); return d; },
          "The file could not be found:\n", true },
        { "empty", [&]
          { return writeProject (tmp.dir, "empty.tarvellin", ""); },
          notProject, true },
        { "not XML", [&]
          { return writeProject (tmp.dir, "text.tarvellin", "just some words\n"); },
          notProject, true },
        { "cut off", [&]
          { return writeProject (tmp.dir, "cut.tarvellin", header + "<SESSION><TRACK id=\"a\""); },
          notProject, true },
        { "wrong root", [&]
          { return writeProject (tmp.dir, "root.tarvellin", header + "<PROJECT masterGainDb=\"0\"/>"); },
          notProject, true },
        { "invalid UTF-8", [&]
          {
              auto f = tmp.dir.getChildFile ("utf.tarvellin");
              // Written as raw data, because the path through juce::String in writeProject is
              // meant for text and not for bytes that form none.
              f.replaceWithData (invalidUtf8.getData(), invalidUtf8.getSize());
              return f; },
          notProject, true },
        { "document type", [&]
          { return writeProject (tmp.dir, "dtd.tarvellin",
                                 header + "<!DOCTYPE S [<!ENTITY a \"&a;\">]>\r\n<SESSION name=\"&a;\"/>"); },
          notProject, true },
        { "instruction inside", [&]
          { return writeProject (tmp.dir, "pi.tarvellin", header + "<SESSION>x<?y?>z</SESSION>"); },
          notProject, true },
        { "too deep", [&]
          { return writeProject (tmp.dir, "deep.tarvellin", header + "<SESSION>" + juce::String::repeatedString ("<TRACK>", 5000)); },
          notProject, true },
        { "repeated attribute", [&]
          { return writeProject (tmp.dir, "rep.tarvellin", header + "<SESSION a=\"1\" a=\"2\"/>"); },
          notProject, true },
        { "binary attribute", [&]
          { return writeProject (tmp.dir, "bin.tarvellin", header + "<SESSION base64:a=\"AAAA\"/>"); },
          notProject, true },
        { "surrogate reference", [&]
          { return writeProject (tmp.dir, "sur.tarvellin", header + "<SESSION name=\"&#xD800;\"/>"); },
          notProject, true },
        { "cut-off reference", [&]
          { return writeProject (tmp.dir, "ref.tarvellin", header + "<SESSION>&#x"); },
          notProject, true },
        { "unknown entity", [&]
          { return writeProject (tmp.dir, "ent.tarvellin", header + "<SESSION name=\"&nbsp;\"/>"); },
          notProject, true },
        { "name starting with a digit", [&]
          { return writeProject (tmp.dir, "n1.tarvellin", header + "<SESSION><1TRACK/></SESSION>"); },
          notProject, true },
        { "attribute starting with a dot", [&]
          { return writeProject (tmp.dir, "n2.tarvellin", header + "<SESSION .x=\"1\"/>"); },
          notProject, true },
        { "far too large", [&]
          {
              // Begins as a valid empty project and is then stretched to 300 * 1024 * 1024 =
              // 314,572,800 bytes. The added part reads as zeros and takes next to no disk space.
              auto f = writeProject (tmp.dir, "huge.tarvellin", header + "<SESSION/>");
              ::truncate (f.getFullPathName().toRawUTF8(), (off_t) 300 * 1024 * 1024); // sparse
              return f; },
          notProject, true },
        { "text between elements", [&]
          { return writeProject (tmp.dir, "txt.tarvellin", header + "<SESSION>words<TRACK/></SESSION>"); },
          notProject, true },
        { "version 2", [&]
          { return writeProject (tmp.dir, "v2.tarvellin", repairsText ("formatVersion=\"2\"")); },
          newer, false },
        { "version 17", [&]
          { return writeProject (tmp.dir, "v17.tarvellin", header + "<SESSION formatVersion=\"17\"/>"); },
          newer, false },
    };

    for (const auto& c : cases)
    {
        Session s;
        makeOpenProject (s);
        // Taken before the file is made and loaded, so the comparison spans the whole refused
        // load.
        const Snapshot before (s);
        const auto f = c.make();
        const auto result = s.loadFrom (f, Session::LoadMode::project);
        ASSERT_TRUE (result.failed()) << c.what;
        // For the missing file this gives "The file could not be found:" and, on the next line,
        // its full path. For version 17 it is the prefix by itself.
        const auto expected = c.pathFollows ? c.expectedPrefix + f.getFullPathName() : c.expectedPrefix;
        EXPECT_EQ (result.getErrorMessage(), expected) << c.what;
        before.expectSame (s, c.what);
        // Comes last because it changes the tree the Snapshot is compared with. Equal names are
        // not enough: the history has to be usable after a refused load.
        ASSERT_TRUE (s.undoManager.undo()) << c.what;
    }
}

// The framework's own number parser overflows on exponents this long; such a
// value is removed on load (it reads as the default anyway), while texts that
// are never numbers keep it.
TEST (ProjectFile, OverlongExponentsAreRemoved)
{
    TempFolder tmp;
    // The exponents lie on both sides of the rule. Eleven digits, as in 1e99999999999, are too
    // many; nine, as in 1e999999999, may stay; and 0000000000001 counts as one digit once its
    // zeros are dropped. The reference &#x31; is the digit 1, so reverbLevel is really
    // -1E12345678901 and has to be judged after references are resolved. The track's name has the
    // same shape as a bad number but is text.
    const auto f = writeProject (tmp.dir, "exp.tarvellin",
                                 "<SESSION masterGainDb=\"1e99999999999\" limiterGain=\"-2e0000000000001\" futureValue=\"5E+12345678901\" "
                                 "reverbLevel=\"-1E&#x31;2345678901\">"
                                 "<TRACK id=\"a\" name=\"1e99999999999\" gainDb=\" -1.5e123456789012\" pan=\"1e999999999\"/></SESSION>");
    Session s;
    ASSERT_TRUE (s.loadFrom (f).wasOk());
    EXPECT_EQ (s.tree[ids::masterGainDb].toString(), "0.0") << "removed, then added as when missing";
    EXPECT_EQ (s.tree[ids::limiterGain].toString(), "-2e0000000000001") << "leading zeros do not count";
    EXPECT_FALSE (s.tree.hasProperty ("futureValue"));
    EXPECT_FALSE (s.tree.hasProperty (ids::reverbLevel)) << "a character reference makes a digit like any other";
    const auto track = s.tree.getChild (0);
    EXPECT_EQ (track[ids::name].toString(), "1e99999999999");
    EXPECT_FALSE (track.hasProperty (ids::gainDb));
    EXPECT_EQ (track[ids::pan].toString(), "1e999999999") << "nine digits are safe";
    // What stays is safe for the framework's own conversion.
    EXPECT_EQ ((double) s.tree[ids::limiterGain], -20.0);
}

// Saves a project, moves its whole folder and opens it again, so that the absolute paths stored in
// the file are stale and only the relative ones can lead to the audio.
TEST (ProjectFile, MovedFolderFindsAudioThroughRelativePaths)
{
    TempFolder tmp;
    // One audio file lies below the project's folder and one beside it, which gives both kinds of
    // relative path: "audio/lead vocal.wav" and "../shared.wav". Making the audio folder also
    // makes its parents.
    const auto original = tmp.dir.getChildFile ("before/My Song");
    original.getChildFile ("audio").createDirectory();
    original.getChildFile ("audio/lead vocal.wav").replaceWithText ("RIFF");
    tmp.dir.getChildFile ("before/shared.wav").replaceWithText ("RIFF");

    Session s;
    s.addTracks ({ original.getChildFile ("audio/lead vocal.wav").getFullPathName(),
                   tmp.dir.getChildFile ("before/shared.wav").getFullPathName(),
                   "/nonexistent/elsewhere/gone.wav" });
    const auto project = original.getChildFile ("song.tarvellin");
    ASSERT_TRUE (s.saveTo (project).wasOk());

    // Read with the framework alone and not with loadFrom, because a load takes relativeFile out
    // of the tree again and there would be nothing left to look at.
    const auto saved = juce::ValueTree::fromXml (project.loadFileAsString());
    EXPECT_EQ (saved.getChild (0)[ids::relativeFile].toString(), "audio/lead vocal.wav");
    EXPECT_EQ (saved.getChild (1)[ids::relativeFile].toString(), "../shared.wav");
    EXPECT_FALSE (s.tree.getChild (0).hasProperty (ids::relativeFile)) << "only the copy gets it";

    const auto moved = tmp.dir.getChildFile ("after/renamed/My Song");
    // Makes after and an empty after/renamed; the move below then puts the old folder in the place
    // of the empty one. From there on nothing exists under before.
    moved.getParentDirectory().createDirectory();
    ASSERT_TRUE (tmp.dir.getChildFile ("before").moveFileTo (tmp.dir.getChildFile ("after/renamed")));

    Session opened;
    ASSERT_TRUE (opened.loadFrom (moved.getChildFile ("song.tarvellin")).wasOk());
    // Found through "audio/lead vocal.wav" taken from the project's new folder. The session now
    // holds the new absolute path, not the one that was saved.
    EXPECT_EQ (Session::getTrackFile (opened.tree.getChild (0)), moved.getChildFile ("audio/lead vocal.wav"));
    EXPECT_EQ (Session::getTrackFile (opened.tree.getChild (1)), tmp.dir.getChildFile ("after/renamed/shared.wav"));
    EXPECT_EQ (opened.tree.getChild (2)[ids::file].toString(), "/nonexistent/elsewhere/gone.wav")
        << "a missing file keeps its path";
}

// A round trip of typed values, escaped text, nested regions and properties the program does not
// know. The loaded tree must match the live one, and saving it once more must give the same bytes.
TEST (ProjectFile, SaveAndLoadKeepTheTree)
{
    TempFolder tmp;
    Session s;
    s.addTracks ({ "/tmp/a.wav", "/tmp/b.wav" });
    s.addRecordedTrack ("/tmp/take.wav", "Take", 1.25, 0.5, 3.0);
    auto track = s.tree.getChild (0);
    track.setProperty (ids::gainDb, -3.5, nullptr);
    track.setProperty (ids::autoVolume, "0.000000:-3.0000;2.500000:0.0000", nullptr);
    // Properties with unknown names are set on the session, on a track and on a region. They have
    // to survive, so that a project passed through this program keeps settings it does not
    // understand.
    track.setProperty ("someFutureSetting", "kept as it is", nullptr);
    // Holds what an attribute cannot carry as it is, namely &, <, quotation marks and a tab, next
    // to characters of three bytes each.
    track.setProperty (ids::name, juce::String (juce::CharPointer_UTF8 ("\xeb\xb3\xb4\xec\xbb\xac & <lead> \"1\"\t")), nullptr);
    // Relies on addRecordedTrack having added the third track together with a child for its take.
    // If it stops adding one, this line has nothing to write to.
    s.tree.getChild (2).getChild (0).setProperty ("futurePieceFlag", true, nullptr);
    juce::ValueTree bus (ids::TRACK);
    bus.setProperty (ids::id, Session::newTrackId(), nullptr);
    bus.setProperty (ids::isBus, true, nullptr);
    bus.setProperty (ids::name, "Vocals", nullptr);
    s.tree.appendChild (bus, nullptr);
    // The output names the bus made just above by its id. It has to be a real bus, since a load
    // removes an output that names an ordinary track or nothing.
    s.tree.getChild (1).setProperty (ids::output, Session::getTrackId (bus), nullptr);
    s.tree.setProperty ("unknownSessionThing", 42, nullptr);

    const auto project = tmp.dir.getChildFile ("round.tarvellin");
    ASSERT_TRUE (s.saveTo (project).wasOk());
    EXPECT_EQ (s.file, project);
    EXPECT_EQ (s.getDisplayName(), "round");

    const auto text = project.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE (text.contains ("formatVersion=\"1\""));
    // The version belongs to the file and not to the session: a save writes it without setting it
    // here, and a load drops it. The comparison of the two trees below depends on both.
    EXPECT_FALSE (s.tree.hasProperty (ids::formatVersion)) << "the live tree is not changed";

    Session opened;
    ASSERT_TRUE (opened.loadFrom (project).wasOk());
    expectSameTree (s.tree, opened.tree);

    // A second save of the loaded project writes the same bytes.
    const auto again = tmp.dir.getChildFile ("again.tarvellin");
    ASSERT_TRUE (opened.saveTo (again).wasOk());
    // The first save wrote numbers and the second wrote the texts read from the file, so equal
    // bytes mean that number text and property order survive the trip unchanged.
    EXPECT_EQ (again.loadFileAsString(), text);
}

// A file name that is not UTF-8 (one written as CESU-8, say) reads into a
// text holding what is no character; a project that names it still opens.
TEST (ProjectFile, TextHoldingNoCharacterSavesAsAProjectThatOpens)
{
    TempFolder tmp;
    const char* const names[] = {
        "/tmp/a\xed\xa0\xbd\xed\xb8\x80 b.wav", // a surrogate pair, each half on its own
        "/tmp/a\xf4\x90\x80\x80 b.wav",         // past U+10FFFF
        "/tmp/a\xf7\xbf\xbf\xbf b.wav",         // the highest the framework reads
    };
    for (const auto* name : names)
    {
        SCOPED_TRACE (name);
        Session s;
        // The ordinary first track shows that the odd name does no harm to its neighbour.
        s.addTracks ({ "/tmp/first.wav", juce::String (juce::CharPointer_UTF8 (name)) });
        const auto project = tmp.dir.getChildFile ("odd.tarvellin");
        ASSERT_TRUE (s.saveTo (project).wasOk());

        Session opened;
        const auto result = opened.loadFrom (project);
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
        ASSERT_EQ (opened.tree.getNumChildren(), 2);
        EXPECT_EQ (Session::getTrackFile (opened.tree.getChild (0)), juce::File ("/tmp/first.wav"));
        // Only the beginning and the end of the name are fixed. What stands in place of the
        // impossible character is left open, as long as the result is valid UTF-8.
        const auto text = Session::getTrackFile (opened.tree.getChild (1)).getFullPathName();
        EXPECT_TRUE (text.startsWith ("/tmp/a") && text.endsWith (" b.wav")) << text;
        // The byte count leaves out the terminating zero. That matters because isValidUtf8 refuses
        // a zero byte, as Utf8Check shows.
        EXPECT_TRUE (projectfile::isValidUtf8 (text.toRawUTF8(), text.getNumBytesAsUTF8()));
    }
}

// Holds toXmlText to the framework's XML writer as the reference: same tree in, same bytes out.
// Anything the program's writer does faster must not show in the file.
TEST (ProjectFile, SavedTextIsWhatTheFrameworkWritesByteForByte)
{
    // Properties are set in the order given, and attributes are written in that order, so the
    // lists below also fix the order of the expected text.
    auto element = [] (const char* type, std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        juce::ValueTree t { juce::Identifier (type) };
        for (const auto& [name, value] : properties)
            t.setProperty (juce::Identifier (name), value, nullptr);
        return t;
    };
    juce::MemoryBlock bytes ("\x01\x02\xff", 3);

    // Escapes, characters past ASCII, line breaks in values, numbers of every
    // kind, attributes past the wrap length, nesting and empty elements.
    std::vector<juce::ValueTree> trees;
    trees.push_back (element ("SESSION", {}));
    // One value of each kind of number: double, bool, int and int64. The cast comes before the
    // shift, which gives 1,099,511,627,776, more than an int holds.
    trees.push_back (element ("SESSION", { { "masterGainDb", -1.5 }, { "gridOn", true }, { "count", 12 }, { "big", (juce::int64) 1 << 40 } }));
    // The line breaks inside the name must be written as references, since an XML reader would
    // otherwise turn them into spaces. 0.1 + 0.2 needs 17 significant digits, 1.0e-300 needs an
    // exponent, and the binary block is stored under its own attribute form.
    trees.push_back (element ("TRACK", { { "name", juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 & <\"Bar\"> \xf0\x9f\x8e\xb8 'x'\ttab\nnew\rline")) },
                                         { "file", "/home/u/audio/take 1.wav" },
                                         { "relativeFile", "../audio/take 1.wav" },
                                         { "gainDb", 0.1 + 0.2 },
                                         { "pan", -1.0e-300 },
                                         { "autoVolume", "0.000000:-1.2500;0.100000:-3.0000;0.200000:-6.0000" },
                                         { "data", bytes },
                                         { "empty", "" } }));
    auto session = element ("SESSION", { { "masterGainDb", 0.0 }, { "formatVersion", 1 } });
    // Track t gets t regions, that is none, one and two, so both an element closed in its own tag
    // and one with children appear at the same depth.
    for (int t = 0; t < 3; ++t)
    {
        auto track = element ("TRACK", { { "id", juce::String::toHexString (t) }, { "name", "Take " + juce::String (t) } });
        for (int r = 0; r < t; ++r)
            track.appendChild (element ("REGION", { { "start", r * 1.25 }, { "length", 2.0 / 3.0 }, { "fadeIn", 0.01 } }), nullptr);
        session.appendChild (track, nullptr);
    }
    session.appendChild (element ("TRACK", { { "isBus", true } }), nullptr);
    trees.push_back (session);

    for (const auto& tree : trees)
    {
        juce::MemoryOutputStream framework;
        tree.createXml()->writeTo (framework, juce::XmlElement::TextFormat());
        // Built from pointer and size, so the comparison covers exactly the bytes the framework
        // wrote.
        const std::string expected (static_cast<const char*> (framework.getData()), framework.getDataSize());
        EXPECT_EQ (projectfile::toXmlText (tree), expected);
    }
}

namespace
{
// Every property a text, as the framework's reader gives them, the same in both.
bool sameTextTree (const juce::ValueTree& a, const juce::ValueTree& b)
{
    // Stricter than expectSameTree: the properties must also stand in the same order and be held
    // as strings. It returns a result and does not assert, so the caller can print the text that
    // was read.
    if (a.getType() != b.getType() || a.getNumProperties() != b.getNumProperties() || a.getNumChildren() != b.getNumChildren())
        return false;
    for (int i = 0; i < a.getNumProperties(); ++i)
    {
        const auto name = a.getPropertyName (i);
        const auto& x = a.getProperty (name);
        const auto& y = b.getProperty (name);
        // The name is compared by index, which is what makes the order count. A reader that turned
        // "1" into a number would fail on isString even though the text is equal.
        if (b.getPropertyName (i) != name || ! x.isString() || ! y.isString() || x.toString() != y.toString())
            return false;
    }
    for (int i = 0; i < a.getNumChildren(); ++i)
        if (! sameTextTree (a.getChild (i), b.getChild (i)))
            return false;
    return true;
}
} // namespace

// Text laid out as the program writes it is read in one pass into the tree the
// framework's reader makes; anything else is left to the general reader.
TEST (ProjectFile, PlainTextReadsAsTheFrameworkReadsIt)
{
    auto element = [] (const char* type, std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        juce::ValueTree t { juce::Identifier (type) };
        for (const auto& [name, value] : properties)
            t.setProperty (juce::Identifier (name), value, nullptr);
        return t;
    };
    // The output value 1e12345678901 looks like a number with an overlong exponent, but output is
    // an id, so the text still counts as plain. The same value under gainDb, in the list further
    // down, sends the text to the general reader.
    auto session = element ("SESSION", { { "masterGainDb", -1.5 }, { "formatVersion", 1 }, { "gridOn", true } });
    session.appendChild (element ("TRACK", { { "name", juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 & <\"Bar\"> \xf0\x9f\x8e\xb8 'x'\ttab\nnew\rline")) },
                                             { "file", "/home/u/audio/take 1.wav" },
                                             { "gainDb", 0.1 + 0.2 },
                                             { "pan", -1.0e-300 },
                                             { "autoVolume", "0.000000:-1.2500;0.100000:-3.0000" },
                                             { "output", "1e12345678901" },
                                             { "empty", "" } }),
                         nullptr);
    for (int t = 0; t < 3; ++t)
    {
        auto track = element ("TRACK", { { "id", juce::String::toHexString (t) }, { "name", "Take " + juce::String (t) } });
        for (int r = 0; r < t; ++r)
            track.appendChild (element ("REGION", { { "start", r * 1.25 }, { "length", 2.0 / 3.0 } }), nullptr);
        session.appendChild (track, nullptr);
    }
    // Escapes and repeats at every place of values up to 40 characters long,
    // whatever their alignment in memory; a short value repeated under one
    // name, then another and the first again.
    auto escapes = element ("SESSION", {});
    // Four characters at 41 places make 164 tracks. Three of them are written as an escape or as
    // several bytes, so a scan that takes many characters at a time meets them at the start, in
    // the middle and at the end of its blocks.
    for (const auto* character : { "&", "\"", "\xeb\xb3\xb4", "\t" })
        for (int at = 0; at <= 40; ++at)
        {
            std::string text (40, '7');
            text.insert ((size_t) at, character);
            const auto value = juce::String::fromUTF8 (text.data(), (int) text.size());
            // The three values vary separately: name is cut to between 0 and 25 characters, gainDb
            // loses up to two at the front and so shifts its contents, and fadeIn runs 0.01, 0.01,
            // 0.01, 0.02, 0.02 and round again.
            escapes.appendChild (element ("TRACK", { { "name", value.substring (0, at % 26) }, { "gainDb", value.substring (at % 3) }, { "fadeIn", at % 5 < 3 ? "0.01" : "0.02" } }), nullptr);
        }
    // The last text is written by hand to show how far plain layout reaches: no encoding, tabs and
    // line breaks between attributes, decimal references up to 1114111, the highest code point, a
    // separate closing tag and blank lines at the end.
    const std::vector<std::string> plain = {
        projectfile::toXmlText (session),
        projectfile::toXmlText (element ("SESSION", {})),
        projectfile::toXmlText (escapes),
        "<?xml version=\"1.0\"?><SESSION\ta=\"&#1;&#65;&#1114111;&apos;\"\r\n  b=\"\"></SESSION>\n\n",
    };
    for (const auto& text : plain)
    {
        const auto fast = projectfile::readPlainText (text.c_str());
        // Parsed from the same bytes by the framework, whose tree is the reference. The null check
        // comes first because a text the framework refuses could not serve as one.
        const auto xml = juce::parseXML (juce::String::fromUTF8 (text.data(), (int) text.size()));
        ASSERT_NE (xml, nullptr);
        EXPECT_TRUE (fast.isValid()) << text;
        EXPECT_TRUE (sameTextTree (fast, juce::ValueTree::fromXml (*xml))) << text;
    }

    // Each left to the general reader: some it reads, some it repairs, some it refuses.
    const char* const head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";
    // The mark %s stands for the declaration in head and is filled in by a plain replace. The
    // first two texts lack it because the declaration is what they are about.
    const char* const others[] = {
        "<SESSION/>",                            // no declaration
        " <?xml version=\"1.0\"?><SESSION/>",    // space before it
        "%s<SESSION a='1'/>",                    // other quotes
        "%s<SESSION a = \"1\"/>",                // spaces around =
        "%s<SESSION a=\"1\"b=\"2\"/>",           // no space between
        "%s<SESSION a=\"1\" a=\"2\"/>",          // repeated
        "%s<SESSION base64:a=\"AAAA\"/>",        // binary
        "%s<SESSION a=\"&AMP;\"/>",              // entity in capitals
        "%s<SESSION a=\"&#x41;\"/>",             // hexadecimal reference
        "%s<SESSION a=\"&#0;\"/>",               // not a character
        "%s<SESSION a=\"&#55296;\"/>",           // a surrogate
        "%s<SESSION a=\"&#12345678;\"/>",        // too long
        "%s<SESSION a=\"&nbsp;\"/>",             // unknown entity
        "%s<SESSION a=\"<\"/>",                  // '<' in a value
        "%s<SESSION gainDb=\"1e12345678901\"/>", // unreadable number
        "%s<SESSION><!-- note --></SESSION>",    // comment
        "%s<SESSION>text</SESSION>",             // text
        "%s<SESSION><TRACK/></SESION>",          // closed with another name
        "%s<SESSION><TRACK/></SESSION >",        // space in the closing tag
        "%s<SESSION/><SESSION/>",                // a second element
        "%s<SESSION/>\v",                        // other space after it
        "%s<SESSION a=\"1",                      // cut off
        "%s<SESSION><TRACK>",                    // cut off
        "%s< SESSION/>",                         // space before the name
        "%s<1SESSION/>",                         // not a name
    };
    for (const auto* pattern : others)
    {
        const auto text = juce::String (pattern).replace ("%s", head).toStdString();
        // An invalid tree here means "not plain", not "broken": several of these texts are good
        // XML that the general reader accepts.
        EXPECT_FALSE (projectfile::readPlainText (text.c_str()).isValid()) << text;
    }
    // Puts a bare '<' at each of the 41 places of a 40-character value, because a scan by blocks
    // could overlook it at a block's edge. It stands in the second attribute, so the scan does not
    // start at the first value.
    for (int at = 0; at <= 40; ++at)
    {
        std::string value (40, '7');
        value.insert ((size_t) at, "<");
        // The brackets matter: they build a std::string first, since head and the literal are both
        // plain pointers and cannot be added to each other.
        const auto text = head + ("<SESSION a=\"1\" b=\"" + value + "\"/>");
        EXPECT_FALSE (projectfile::readPlainText (text.c_str()).isValid()) << text;
    }

    // Nesting deeper than any project, and more distinct names than any
    // project holds, are left to the general reader's limits.
    std::string deep = head;
    // The tags are closed again below, so the text is well formed and its 70 levels are the one
    // reason to turn it away.
    for (int i = 0; i < 70; ++i)
        deep += "<A>";
    for (int i = 0; i < 70; ++i)
        deep += "</A>";
    EXPECT_FALSE (projectfile::readPlainText (deep.c_str()).isValid());
    std::string named = std::string (head) + "<SESSION";
    // The names run from n0 to n10000 and are all different, so it is their number that stops the
    // reader and not the rule against repeated attributes.
    for (int i = 0; i < 10001; ++i)
        named += " n" + std::to_string (i) + "=\"1\"";
    named += "/>";
    EXPECT_FALSE (projectfile::readPlainText (named.c_str()).isValid());
}

// A large project is read a few megabytes at a time: whatever lies late in
// it, the read ends as the read of a small project with the same text does,
// and a tree it gives is the framework's reader's.
TEST (ProjectFile, LargeProjectsReadInPiecesEndAsSmallOnesDo)
{
    // The oddity goes into or just before the last track, so in the large text it lies millions of
    // bytes in and in the small one near the start. cutOff takes bytes off the end: 40 of them
    // leave the text ending inside the last REGION tag, after its start attribute.
    const auto projectText = [] (int tracks, const std::string& between, const std::string& inValue, bool bom, size_t cutOff)
    {
        std::string text = bom ? "\xef\xbb\xbf" : "";
        text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<SESSION masterGainDb=\"-1.5\" formatVersion=\"1\">\r\n";
        std::string line;
        // Makes a volume line of 1000 points, "0.250000:-0.5000;1.250000:-1.5000" and so on,
        // 18,889 characters long. With 560 tracks that is over ten million bytes.
        for (int i = 0; i < 1000; ++i)
            line += (i == 0 ? "" : ";") + std::to_string (i) + ".250000:-" + std::to_string (i % 7) + ".5000";
        for (int t = 0; t < tracks; ++t)
        {
            if (t == tracks - 1)
                text += between;
            text += "  <TRACK id=\"t" + std::to_string (t) + "\" name=\"Take " + std::to_string (t) + (t == tracks - 1 ? inValue : "") + "\" regionsEdited=\"1\" autoVolume=\"" + line + "\">\r\n    <REGION start=\"1.5\" length=\"2.0\"/>\r\n  </TRACK>\r\n";
        }
        text += "</SESSION>\r\n";
        text.resize (text.size() - cutOff);
        return text;
    };
    struct Case
    {
        const char* what;
        std::string between, inValue;
        bool bom = false;
        size_t cutOff = 0;
    };
    // The table does not say which texts load. The small project decides that, and the large one
    // has to end the same way, so a changed rule needs no change here.
    const Case cases[] = {
        { "plain", "", "" },
        { "a byte order mark", "", "", true },
        { "entities", "", "&amp;&#233;&quot;" },
        { "a value longer than the piece read at once", "", std::string ((size_t) 5 << 20, '7') },
        { "a comment", "<!-- note -->", "" },
        { "a repeated attribute", "<TRACK id=\"x\" id=\"y\"/>", "" },
        { "not UTF-8", "", "\xff" },
        { "a 0", "", std::string (1, '\0') },
        { "'<' in a value", "", "<" },
        { "text between elements", "x", "" },
        { "cut off", "", "", false, 40 },
        { "a second element", "", "", false, 0 },
    };
    TempFolder tmp;
    // Both sizes are written to the same path, because the error messages contain the path and are
    // compared as they are.
    const auto readText = [&tmp] (const std::string& text)
    {
        const auto file = tmp.dir.getChildFile ("song.tarvellin");
        EXPECT_TRUE (file.replaceWithData (text.data(), text.size()));
        return Session::readProject (file, Session::LoadMode::project);
    };
    for (const auto& c : cases)
    {
        auto large = projectText (560, c.between, c.inValue, c.bom, c.cutOff);
        auto small = projectText (2, c.between, c.inValue, c.bom, c.cutOff);
        // This case is chosen by its label, so renaming the label would quietly turn it into a
        // second "plain".
        if (std::string (c.what) == "a second element")
            large += "<SESSION/>", small += "<SESSION/>";
        // Makes sure the text is still far larger than one piece, 9 MiB being 9,437,184 bytes. If
        // the tracks were ever made shorter, the test would otherwise go on passing without
        // crossing a piece's edge.
        ASSERT_GT (large.size(), size_t { 9 } << 20) << c.what;
        const auto read = readText (large);
        const auto expected = readText (small);
        EXPECT_EQ (read.result.failed(), expected.result.failed()) << c.what;
        EXPECT_EQ (read.result.getErrorMessage(), expected.result.getErrorMessage()) << c.what;
        if (read.result.failed())
            continue;
        // The framework is given the text without the three bytes of the byte order mark, and
        // those bytes are taken off the length as well.
        const auto xml = juce::parseXML (juce::String::fromUTF8 (large.data() + (c.bom ? 3 : 0), (int) large.size() - (c.bom ? 3 : 0)));
        ASSERT_NE (xml, nullptr) << c.what;
        auto framework = juce::ValueTree::fromXml (*xml);
        // readProject returns a tree without the version, so the reference has to lose it too
        // before the two can match.
        framework.removeProperty (ids::formatVersion, nullptr);
        expectSameTree (read.tree, framework, c.what);
    }
}

// A reader given up (the program quitting during an open) stops inside the
// text, and a session's read of the file then fails without a tree.
TEST (ProjectFile, AGivenUpReadStopsInsideTheText)
{
    // Small, and large enough to be read a piece at a time on a thread of its own.
    for (const size_t lineBytes : { size_t { 0 }, size_t { 1200 } })
    {
        std::string line;
        // Each point uses the current length of the line as its time, so the line grows until it
        // has at least 1200 characters. With 0 the loop does not run and the tracks get no volume
        // line: well under a megabyte of text against more than six.
        while (line.size() < lineBytes)
            line += (line.empty() ? "" : ";") + std::to_string (line.size()) + ".5:-3.0";
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SESSION>\n";
        for (int t = 0; t < 5000; ++t)
            text += "  <TRACK id=\"t" + std::to_string (t) + "\" name=\"Take\"" + (line.empty() ? "" : " autoVolume=\"" + line + "\"") + "/>\n";
        text += "</SESSION>\n";
        SCOPED_TRACE (text.size());
        std::atomic<bool> cancel { false };
        // Read first with the flag down, which shows that the text is plain and complete. The
        // refusal after it can then only come from the flag.
        EXPECT_EQ (projectfile::readPlainText (text.c_str(), &cancel).getNumChildren(), 5000);
        // Raised before the read starts and not during it, so the result does not depend on
        // timing.
        cancel = true;
        EXPECT_FALSE (projectfile::readPlainText (text.c_str(), &cancel).isValid());

        TempFolder tmp;
        const auto file = tmp.dir.getChildFile ("Song.tarvellin");
        ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));
        const auto read = Session::readProject (file, Session::LoadMode::project, &cancel);
        EXPECT_TRUE (read.result.failed());
        EXPECT_FALSE (read.tree.isValid());
        // With the flag down again the same file must read in full, so giving up leaves nothing
        // behind that spoils a later read.
        cancel = false;
        const auto again = Session::readProject (file, Session::LoadMode::project, &cancel);
        ASSERT_EQ (again.tree.getNumChildren(), 5000);
        // The last track is the one to look at: a read that stopped early, or lost the end of a
        // piece, would show there.
        EXPECT_EQ (again.tree.getChild (4999)["autoVolume"].toString().toStdString(), line);
    }
}

// Numbers are written without the framework's strings and streams, to the
// same characters: every magnitude either side of each change of format.
TEST (ProjectFile, NumbersAreWrittenAsTheFrameworkWritesThem)
{
    // Picked around the points where the written form changes: just below and at a million, just
    // above and at 0.00001, and either side of the range of a 32-bit integer. The smallest and
    // largest doubles, both zeros, infinities and a value that is not a number are here too.
    std::vector<double> values = { 0.0, -0.0, 1.0, -1.0, 0.5, 0.1 + 0.2, 1.0e6, 1.0e6 - 0.5, 999999.9999999, 1.0e-5, 1.0000001e-5,
                                   0.1, 0.01, 0.001, 1.0e-4, 9.99999e-5, 10.0, 100.0, 1000.0, 1.0e4, 1.0e5, 2147483647.0,
                                   2147483648.0, -2147483648.0, -2147483649.5, 4.9e-324, 1.7976931348623157e308,
                                   std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(), 123456.7890123, 1.25, 3.0e-7, 1.0e22, 0.30000000000000004 };
    // A fixed seed, so a failing value comes up again on the next run.
    std::mt19937_64 random (5);
    std::uniform_real_distribution<double> mantissa (1.0, 10.0);
    // The 621 exponents with eight numbers each, and a rounded partner for each number, give 9,936
    // values. The lowest exponents lie where doubles lose precision, below about 1e-308.
    for (int e = -320; e <= 300; ++e)
        for (int k = 0; k < 8; ++k)
        {
            const double v = mantissa (random) * std::pow (10.0, e);
            values.push_back ((k & 1) != 0 ? -v : v);
            // Values that are whole, or short decimals, as gains and times are.
            values.push_back (std::round (v * 1000.0) / 1000.0);
        }

    juce::ValueTree tree ("SESSION");
    for (const double v : values)
    {
        juce::ValueTree child ("V");
        child.setProperty ("v", v, nullptr);
        tree.appendChild (child, nullptr);
    }
    juce::MemoryOutputStream framework;
    tree.createXml()->writeTo (framework, juce::XmlElement::TextFormat());
    const std::string expected (static_cast<const char*> (framework.getData()), framework.getDataSize());
    const auto written = projectfile::toXmlText (tree);
    // The whole text is compared at once for speed. Only when it differs are the values written
    // one by one, so that the message names the first one at fault instead of showing thousands of
    // lines.
    if (written != expected)
        for (const double v : values)
        {
            juce::ValueTree one ("V");
            one.setProperty ("v", v, nullptr);
            juce::MemoryOutputStream text;
            one.createXml()->writeTo (text, juce::XmlElement::TextFormat());
            ASSERT_EQ (projectfile::toXmlText (one), text.toString().toStdString()) << v;
        }
    EXPECT_EQ (written, expected);
}

// A save writes from the session what its save copy would hold, byte for
// byte: formatVersion and each relativeFile set in place when already there,
// after the rest when not, lines wrapped as the copy's would be.
TEST (ProjectFile, SaveTextIsTheSaveCopysText)
{
    // The folder need not exist: what is compared is text worked out from paths, and nothing is
    // written to disk.
    const auto folder = juce::File ("/home/u/songs");
    for (const bool hasVersion : { false, true })
    {
        juce::ValueTree session ("SESSION");
        session.setProperty ("masterGainDb", -2.25, nullptr);
        // Set between two other properties and to a value other than the current version, so the
        // writer has to replace it where it stands. Without it the version goes after the rest.
        if (hasVersion)
            session.setProperty (ids::formatVersion, 7, nullptr);
        session.setProperty ("gridBpm", 120.0, nullptr);
        // A file elsewhere, one inside the project's folder, a relative path, an empty text and a
        // file at the root. The sixth track has no file property at all.
        const char* const files[] = { "/home/u/audio/take 1.wav", "/home/u/songs/a.wav", "relative.wav", "", "/x" };
        for (int t = 0; t < 6; ++t)
        {
            juce::ValueTree track ("TRACK");
            track.setProperty ("name", "A name long enough to wrap the line of attributes " + juce::String (t), nullptr);
            if (t < 5)
                track.setProperty (ids::file, files[t], nullptr);
            // An old relativeFile ahead of gainDb: the new value must take its place and not be
            // added a second time at the end.
            if (t == 1)
                track.setProperty (ids::relativeFile, "stale", nullptr);
            track.setProperty ("gainDb", -0.5 * t, nullptr);
            juce::ValueTree region ("REGION");
            // A region's file property must not bring it a relativeFile, since that is worked out
            // for tracks.
            region.setProperty (ids::file, "/not/for/regions.wav", nullptr);
            track.appendChild (region, nullptr);
            session.appendChild (track, nullptr);
        }
        // The reference is made the long way, by changing a deep copy and writing that. The copy
        // is needed because prepareSaveCopy alters the tree it is given, and toSaveText below must
        // start from the untouched session.
        auto copy = session.createCopy();
        Session::prepareSaveCopy (copy, folder);
        largepages::Buffer text;
        projectfile::toSaveText (session, folder, text);
        EXPECT_EQ (std::string (text.data(), text.size()), projectfile::toXmlText (copy)) << hasVersion;
    }
}

// Long values are scanned many characters at a time: each character the
// framework escapes, at every place of a run and either side of each block
// of sixteen, is written as the framework writes it; so is a session written
// in several pieces, and each number in its text.
TEST (ProjectFile, LongValuesAndLargeSessionsAreWrittenAsTheFrameworkWritesThem)
{
    const auto frameworkText = [] (const juce::ValueTree& tree)
    {
        juce::MemoryOutputStream framework;
        tree.createXml()->writeTo (framework, juce::XmlElement::TextFormat());
        return std::string (static_cast<const char*> (framework.getData()), framework.getDataSize());
    };

    const char* const odd[] = { "\"", "&", "<", ">", "^", "`", "\x7f", "\x01", "\t", "\n", "\r",
                                "\xeb\xb3\xb4\xec\xbb\xac", "\xc3\xa9", "\xf0\x9f\x8e\xb8", "'", "~", " " };
    juce::ValueTree values ("SESSION");
    // The 17 characters at 41 places make 697 tracks. Characters that need no escape, such as ^
    // and ~, are among them because a scan that compares many bytes at a time can also pick out
    // one too many.
    for (const auto* character : odd)
        for (int at = 0; at <= 40; ++at)
        {
            std::string text = "0.100000:-1.2500;0.200000:-3.0000;0.300000:-6.0000";
            text.insert ((size_t) at, character);
            juce::ValueTree child ("TRACK");
            child.setProperty (ids::autoVolume, juce::String::fromUTF8 (text.data(), (int) text.size()), nullptr);
            // Takes just the part before the inserted character, so these are plain values of each
            // length from 0 to 40, ending before, at and after the edges at 16 and 32.
            child.setProperty (ids::name, juce::String::fromUTF8 (text.data(), at), nullptr);
            values.appendChild (child, nullptr);
        }
    EXPECT_EQ (projectfile::toXmlText (values), frameworkText (values));

    // Some megabytes: the file is written in pieces while its text is made.
    TempFolder tmp;
    Session s;
    std::mt19937_64 random (7);
    std::uniform_real_distribution<double> seconds (0.0, 600.0);
    for (int t = 0; t < 300; ++t)
    {
        juce::ValueTree track (ids::TRACK);
        track.setProperty (ids::id, Session::newTrackId(), nullptr);
        track.setProperty (ids::file, tmp.dir.getChildFile (juce::String (juce::CharPointer_UTF8 ("audio/\xeb\xb3\xb4\xec\xbb\xac ")) + juce::String (t) + ".wav").getFullPathName(), nullptr);
        track.setProperty (ids::name, juce::String (juce::CharPointer_UTF8 ("\xeb\xb3\xb4\xec\xbb\xac & \"Lead\"\n")) + juce::String (t), nullptr);
        // Even tracks get tiny gains, such as 2e-300 for track 2, and odd ones huge ones, such as
        // -5e299 for track 1, so the written numbers differ widely in form and length.
        track.setProperty (ids::gainDb, t % 2 == 0 ? 1.0e-300 * t : -1.0e300 / (t + 1), nullptr);
        juce::String line;
        for (int i = 0; i < 800; ++i)
            line << (i == 0 ? "" : ";") << juce::String (seconds (random), 6) << ":" << juce::String (-6.0 * i / 800.0, 4);
        track.setProperty (ids::autoVolume, line, nullptr);
        for (int r = 0; r < 10; ++r)
        {
            juce::ValueTree region (ids::REGION);
            region.setProperty (ids::start, seconds (random), nullptr);
            region.setProperty (ids::length, 1.0 / (r + 3), nullptr);
            track.appendChild (region, nullptr);
        }
        s.tree.appendChild (track, nullptr);
    }
    const auto project = tmp.dir.getChildFile ("big.tarvellin");
    ASSERT_TRUE (s.saveTo (project).wasOk());
    juce::MemoryBlock saved;
    ASSERT_TRUE (project.loadFileAsData (saved));
    // Built from the folder the project was saved in, because the relative paths in the text
    // depend on it.
    const auto expected = frameworkText (s.createSaveCopy (tmp.dir));
    // Guards the size of the test's own data: 4 MiB is 4,194,304 bytes, and a smaller session
    // might be written without crossing from one piece to the next.
    EXPECT_GT (expected.size(), size_t { 4 } << 20) << "more than two pieces";
    // Compared inside EXPECT_TRUE so that a failure prints two sizes and not several megabytes of
    // XML.
    EXPECT_TRUE (std::string (static_cast<const char*> (saved.getData()), saved.getSize()) == expected)
        << saved.getSize() << " and " << expected.size() << " bytes";

    // Read back, it is the tree the framework's reader makes of it.
    Session opened;
    ASSERT_TRUE (opened.loadFrom (project).wasOk());
    const auto framework = juce::ValueTree::fromXml (juce::String::fromUTF8 (expected.data(), (int) expected.size()));
    ASSERT_EQ (opened.tree.getNumChildren(), framework.getNumChildren());
    for (int t = 0; t < framework.getNumChildren(); ++t)
    {
        // A load takes relativeFile away and marks the regions as edited, while the framework's
        // tree is the raw file. The same two changes are made here so that the rest can be
        // compared exactly.
        auto track = framework.getChild (t);
        track.removeProperty (ids::relativeFile, nullptr);
        track.setProperty (ids::regionsEdited, true, nullptr);
        ASSERT_TRUE (opened.tree.getChild (t).isEquivalentTo (track)) << t;
    }
}

// A session built in the program holds numbers and flags, one read from a file holds texts. The
// functions that read settings must give the same answer for both, or a project would sound
// different after it is reopened.
TEST (ProjectFile, TextTreeReadsLikeTypedTree)
{
    TempFolder tmp;
    Session s;
    s.addTracks ({ "/tmp/a.wav" });
    auto typed = s.tree.getChild (0);
    typed.setProperty (ids::gainDb, -3.5, nullptr);
    typed.setProperty (ids::isBus, false, nullptr);
    typed.setProperty (ids::compOn, true, nullptr);
    typed.setProperty (ids::pcKey, 14, nullptr);
    typed.setProperty (ParamIds::trackEqBand (2)[ParamIds::eqGain], -4.25, nullptr);
    typed.setProperty (ParamIds::trackEqBand (2)[ParamIds::eqDyn], true, nullptr);
    typed.setProperty (ids::duckSource, "abc", nullptr);
    typed.setProperty (ids::duckAmount, 7.5, nullptr);
    s.tree.setProperty (ParamIds::multibandCrossover (1), 2500.0, nullptr);
    s.tree.setProperty (ids::reverbOn, false, nullptr);

    const auto project = tmp.dir.getChildFile ("typed.tarvellin");
    ASSERT_TRUE (s.saveTo (project).wasOk());
    Session opened;
    ASSERT_TRUE (opened.loadFrom (project).wasOk());
    const auto text = opened.tree.getChild (0);
    // Confirms that the loaded tree does hold text. If a load began to convert types, the checks
    // below would compare typed values with typed values and prove nothing about text.
    ASSERT_TRUE (text[ids::gainDb].isString()) << "a file gives text";

    // The values used here, such as -3.5, -4.25 and 7.5, are exact in binary, so comparing them
    // with EXPECT_EQ is right even after the step to float.
    EXPECT_EQ (props::readDouble (text, ids::gainDb, 0.0), -3.5);
    // False comes back as text, and a text that is not empty must not count as true. The reverb
    // switch at the end checks the same for the session.
    EXPECT_FALSE (Session::isBus (text));
    EXPECT_EQ (readPitchSettings (text).key, readPitchSettings (typed).key);
    EXPECT_EQ (readCompressorSettings (text).on, true);
    const auto eqText = readTrackEq (text);
    const auto eqTyped = readTrackEq (typed);
    for (int b = 0; b < 5; ++b)
    {
        EXPECT_EQ (eqText.bands[b].gain, eqTyped.bands[b].gain);
        EXPECT_EQ (eqText.bands[b].dynamic, eqTyped.bands[b].dynamic);
    }
    EXPECT_EQ (readDuckSettings (text).active, true);
    EXPECT_EQ (readDuckSettings (text).amount, 7.5f);
    EXPECT_EQ (readMultibandSettings (opened.tree).crossover[1], 2500.0f);
    EXPECT_EQ (readReverbSettings (opened.tree).on, false);
}

// Tries saves that cannot succeed and checks that the old file keeps its bytes, the session keeps
// its state and no temporary file stays beside the target.
TEST (ProjectFile, FailedSaveKeepsThePreviousFile)
{
    TempFolder tmp;
    Session s;
    s.addTracks ({ "/tmp/a.wav" });
    const auto project = tmp.dir.getChildFile ("keep.tarvellin");
    ASSERT_TRUE (s.saveTo (project).wasOk());
    juce::MemoryBlock previous;
    ASSERT_TRUE (project.loadFileAsData (previous));
    // Makes the session differ from the file, so a save that got through by mistake would change
    // the bytes compared at the end.
    s.tree.setProperty (ids::masterGainDb, -6.0, nullptr);

    struct Case
    {
        const char* what;
        juce::File target;
        // Run just before its own save and not when the table is built, so one case's folder or
        // permissions are not in place earlier than needed.
        std::function<void()> prepare;
        bool skipAsRoot;
    };
    const auto folderInTheWay = tmp.dir.getChildFile ("folder.tarvellin");
    const auto locked = tmp.dir.getChildFile ("locked");
    const std::vector<Case> cases = {
        { "folder missing", tmp.dir.getChildFile ("no/such/folder/x.tarvellin"), [] {}, false },
        { "a folder in the way", folderInTheWay, [&]
          { folderInTheWay.createDirectory(); },
          false },
        { "folder not writable", locked.getChildFile ("keep.tarvellin"), [&]
          {
              // The file inside stays writable; it is the folder that refuses new entries. It has
              // to be made and filled before its permissions are taken away.
              locked.createDirectory();
              project.copyFileTo (locked.getChildFile ("keep.tarvellin"));
              ::chmod (locked.getFullPathName().toRawUTF8(), 0555); },
          true },
        { "no space", project, [] {}, false },
    };
    for (const auto& c : cases)
    {
        if (c.skipAsRoot && ::geteuid() == 0)
            continue; // permissions do not stop root
        c.prepare();
        // Read after prepare, since one case creates its target there.
        const auto before = c.target.existsAsFile() ? c.target.loadFileAsString() : juce::String();
        const Snapshot snapshot (s);
        // A file size limit makes the write fail as a full disk would.
        const bool full = juce::String (c.what) == "no space";
        struct rlimit oldLimit
        {
        };
        ::getrlimit (RLIMIT_FSIZE, &oldLimit);
        // Writing past the size limit raises SIGXFSZ, which ends the process by default. With the
        // signal ignored, the write just returns an error, as it would on a full disk.
        auto oldHandler = ::signal (SIGXFSZ, SIG_IGN);
        if (full)
        {
            // Lowers only the soft limit. A process without special rights cannot raise its hard
            // limit again, so the tests after this one would be stuck with it. The 64 bytes are
            // less than the declaration and the opening tags need.
            struct rlimit small = oldLimit;
            small.rlim_cur = 64;
            ::setrlimit (RLIMIT_FSIZE, &small);
        }
        // Starts as the opposite of what is expected, so saveTo has to set it both ways: to true
        // when space runs out and to false for the other failures.
        bool diskFull = ! full;
        const auto result = s.saveTo (c.target, &diskFull);
        ::setrlimit (RLIMIT_FSIZE, &oldLimit);
        ::signal (SIGXFSZ, oldHandler);
        // Checked only after the limit and the signal handler are back, because a failing ASSERT
        // returns from the test and would leave both changed for the tests that follow.
        ASSERT_TRUE (result.failed()) << c.what;
        EXPECT_EQ (diskFull, full) << c.what;
        const juce::String reason = full ? "The disk is full, so the project could not be saved:\n" : "The file could not be written:\n";
        EXPECT_EQ (result.getErrorMessage(), reason + c.target.getFullPathName()) << c.what;
        snapshot.expectSame (s, c.what);
        if (c.target.existsAsFile())
        {
            EXPECT_EQ (c.target.loadFileAsString(), before) << c.what;
        }
        // Nothing is left behind beside the target.
        if (c.target.getParentDirectory().isDirectory())
        {
            // The folder of the first case does not exist, hence the check before it. In the
            // others a leftover would carry ".saving-" in its name.
            for (const auto& entry : juce::RangedDirectoryIterator (c.target.getParentDirectory(), false, "*"))
                EXPECT_FALSE (entry.getFile().getFileName().contains (".saving-")) << c.what;
        }
        ::chmod (locked.getFullPathName().toRawUTF8(), 0755);
    }

    // The original project was itself the target of the case that ran out of space, so equal bytes
    // here show that the partial write did not reach it.
    juce::MemoryBlock after;
    ASSERT_TRUE (project.loadFileAsData (after));
    EXPECT_EQ (after, previous);
    EXPECT_TRUE (s.dirty);
}

TEST (ProjectFile, SavePreservesPermissionsAndFollowsLinks)
{
    TempFolder tmp;
    Session s;
    const auto real = tmp.dir.getChildFile ("real.tarvellin");
    ASSERT_TRUE (s.saveTo (real).wasOk());
    ::chmod (real.getFullPathName().toRawUTF8(), 0640);
    const auto link = tmp.dir.getChildFile ("link.tarvellin");
    // The link lies beside the real file, and the second save goes through it.
    ASSERT_TRUE (real.createSymbolicLink (link, true));

    s.tree.setProperty (ids::masterGainDb, -1.0, nullptr);
    ASSERT_TRUE (s.saveTo (link).wasOk());
    // A save that put a new file at the given path would turn the link into an ordinary file and
    // leave the real one with the old volume. This check and the next tell the two apart.
    EXPECT_TRUE (link.isSymbolicLink());
    EXPECT_TRUE (real.loadFileAsString().contains ("masterGainDb=\"-1.0\""));
    struct stat st
    {
    };
    ASSERT_EQ (::stat (real.getFullPathName().toRawUTF8(), &st), 0);
    // The mask keeps the nine permission bits, since st_mode also holds the file's type. A newly
    // made file would normally get other permissions than 0640.
    EXPECT_EQ (st.st_mode & 0777, 0640u);
    // The session goes on using the path it was given, not the one the link leads to.
    EXPECT_EQ (s.file, link);
}

TEST (ProjectFile, SaveFollowsTheWholeLinkChainAndRefusesALoop)
{
    TempFolder tmp;
    tmp.dir.getChildFile ("songs").createDirectory();
    Session s;
    const auto real = tmp.dir.getChildFile ("songs/real.tarvellin");
    ASSERT_TRUE (s.saveTo (real).wasOk());
    // first -> middle (absolute) -> songs/real (relative to the middle link's folder)
    const auto middle = tmp.dir.getChildFile ("middle.tarvellin");
    const auto first = tmp.dir.getChildFile ("first.tarvellin");
    // A relative link counts from the folder that holds the link. middle lies in the temporary
    // folder, so this leads to songs/real.tarvellin there, wherever the process was started.
    ASSERT_EQ (::symlink ("songs/real.tarvellin", middle.getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink (middle.getFullPathName().toRawUTF8(), first.getFullPathName().toRawUTF8()), 0);

    s.tree.setProperty (ids::masterGainDb, -4.0, nullptr);
    ASSERT_TRUE (s.saveTo (first).wasOk());
    EXPECT_TRUE (first.isSymbolicLink());
    EXPECT_TRUE (middle.isSymbolicLink());
    EXPECT_TRUE (real.loadFileAsString().contains ("masterGainDb=\"-4.0\""));

    // A link to a file not there yet makes it where the link points.
    const auto dangling = tmp.dir.getChildFile ("new.tarvellin");
    ASSERT_EQ (::symlink ("songs/made.tarvellin", dangling.getFullPathName().toRawUTF8()), 0);
    ASSERT_TRUE (s.saveTo (dangling).wasOk());
    // The link itself must survive, with the new project made at the place it names.
    EXPECT_TRUE (dangling.isSymbolicLink());
    EXPECT_TRUE (tmp.dir.getChildFile ("songs/made.tarvellin").existsAsFile());

    const auto a = tmp.dir.getChildFile ("a.tarvellin");
    const auto b = tmp.dir.getChildFile ("b.tarvellin");
    // a leads to b and b back to a, so following links has to stop at some point and report a
    // failure. The message names the path that was asked for.
    ASSERT_EQ (::symlink ("b.tarvellin", a.getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("a.tarvellin", b.getFullPathName().toRawUTF8()), 0);
    const Snapshot before (s);
    const auto result = s.saveTo (a);
    ASSERT_TRUE (result.failed());
    EXPECT_EQ (result.getErrorMessage(), "The file could not be written:\n" + a.getFullPathName());
    before.expectSame (s, "loop");
    EXPECT_TRUE (a.isSymbolicLink());
    EXPECT_TRUE (b.isSymbolicLink());
}

// A target that is write-protected, reached directly or through a link, and a named pipe must all
// be refused and left in place. Replacing a file by renaming needs rights on the folder only, so
// the file's own permissions do not stop it by themselves.
TEST (ProjectFile, ReadOnlyAndSpecialTargetsAreNotReplaced)
{
    TempFolder tmp;
    Session s;
    const auto locked = tmp.dir.getChildFile ("locked.tarvellin");
    ASSERT_TRUE (s.saveTo (locked).wasOk());
    const auto previous = locked.loadFileAsString();
    ::chmod (locked.getFullPathName().toRawUTF8(), 0444);
    const auto fifo = tmp.dir.getChildFile ("fifo.tarvellin");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);
    const auto linkToLocked = tmp.dir.getChildFile ("via-link.tarvellin");
    ASSERT_TRUE (locked.createSymbolicLink (linkToLocked, true));

    s.tree.setProperty (ids::masterGainDb, -2.0, nullptr);
    for (const auto& target : { locked, linkToLocked, fifo })
    {
        // Root may write anywhere; a file without write permission is still kept.
        const Snapshot before (s);
        const auto result = s.saveTo (target);
        ASSERT_TRUE (result.failed()) << target.getFileName();
        // For the link, the message names the link and not the locked file behind it, as that is
        // the path the user chose.
        EXPECT_EQ (result.getErrorMessage(), "The file could not be written:\n" + target.getFullPathName());
        before.expectSame (s, target.getFileName());
    }
    EXPECT_EQ (locked.loadFileAsString(), previous);
    struct stat st
    {
    };
    // lstat looks at the entry itself without opening it. Had the save replaced the pipe, the
    // entry would now be a regular file.
    ASSERT_EQ (::lstat (fifo.getFullPathName().toRawUTF8(), &st), 0);
    EXPECT_TRUE (S_ISFIFO (st.st_mode));
    for (const auto& entry : juce::RangedDirectoryIterator (tmp.dir, false, "*", juce::File::findFilesAndDirectories))
        EXPECT_FALSE (entry.getFile().getFileName().contains (".saving-")) << entry.getFile().getFileName();
}

TEST (ProjectFile, SavingRemovesDayOldTemporariesOfEarlierSaves)
{
    TempFolder tmp;
    const auto now = juce::Time::getCurrentTime();
    struct Case
    {
        const char* name;
        juce::RelativeTime age;
        bool removed;
    };
    // To be removed, a file needs a leading dot, ".saving-" followed by hexadecimal digits, and
    // enough age: 25 hours is enough, one hour is not. Each case that stays breaks one of these
    // rules. The second entry belongs to another project and still goes, so the sweep covers the
    // whole folder.
    const Case cases[] = {
        { ".song.tarvellin.saving-4f2a9c01d3e5b677", juce::RelativeTime::days (2), true },
        { ".other.tarvellin.saving-00ff", juce::RelativeTime::hours (25), true },
        { ".song.tarvellin.saving-4f2a9c01d3e5b678", juce::RelativeTime::hours (1), false }, // may be a save running now
        { ".song.tarvellin.saving-notahexnumber", juce::RelativeTime::days (2), false },
        { "song.tarvellin.saving-abc", juce::RelativeTime::days (2), false },
        { ".song.tarvellin", juce::RelativeTime::days (2), false },
    };
    for (const auto& c : cases)
    {
        const auto f = tmp.dir.getChildFile (c.name);
        ASSERT_TRUE (f.replaceWithText ("half a project"));
        // Set after the writing, which would otherwise make the file look new.
        ASSERT_TRUE (f.setLastModificationTime (now - c.age));
    }
    // Fits the name and the age but is a folder, so it must stay.
    const auto folderInTheWay = tmp.dir.getChildFile (".dir.saving-abc");
    folderInTheWay.createDirectory();
    folderInTheWay.setLastModificationTime (now - juce::RelativeTime::days (3));

    Session s;
    ASSERT_TRUE (s.saveTo (tmp.dir.getChildFile ("song.tarvellin")).wasOk());
    for (const auto& c : cases)
        EXPECT_EQ (tmp.dir.getChildFile (c.name).existsAsFile(), ! c.removed) << c.name;
    EXPECT_TRUE (folderInTheWay.isDirectory());
}

// Pipes and devices must be refused before they are read, since reading them might never end. What
// counts is what a path leads to: a link to a real project loads, a link to a device does not.
TEST (ProjectFile, OnlyRegularFilesAreRead)
{
    TempFolder tmp;
    const auto fifo = tmp.dir.getChildFile ("fifo.tarvellin");
    // Nobody writes to this pipe, so an ordinary open for reading would wait without end.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);
    const auto zeros = tmp.dir.getChildFile ("zeros.tarvellin");
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (zeros, true));
    const auto linkToProject = tmp.dir.getChildFile ("link.tarvellin");
    const auto project = writeProject (tmp.dir, "real.tarvellin", "<SESSION masterGainDb=\"-3\"/>");
    ASSERT_TRUE (project.createSymbolicLink (linkToProject, true));

    const juce::String notProject = "This is not a Tarvellin project file:\n";
    struct Case
    {
        juce::File file;
        bool loads;
    };
    const Case cases[] = { { fifo, false }, { zeros, false }, { juce::File ("/dev/zero"), false }, { linkToProject, true } };
    for (const auto& c : cases)
    {
        Session s;
        makeOpenProject (s);
        const Snapshot before (s);
        // On a thread, so that a load that blocks fails here instead of hanging.
        auto loading = std::async (std::launch::async, [&]
                                   { return s.loadFrom (c.file); });
        // Twenty seconds is far more than these tiny loads need, so running out of time means the
        // load is stuck and not merely slow.
        if (loading.wait_for (std::chrono::seconds (20)) != std::future_status::ready)
        {
            ADD_FAILURE() << c.file.getFileName() << " blocked the loader";
            juce::FileOutputStream unblock (fifo); // a writer that closes ends the read
            loading.wait();
            continue;
        }
        const auto result = loading.get();
        EXPECT_EQ (result.wasOk(), c.loads) << c.file.getFullPathName();
        if (c.loads)
            EXPECT_EQ (s.tree[ids::masterGainDb].toString(), "-3");
        else
        {
            EXPECT_EQ (result.getErrorMessage(), notProject + c.file.getFullPathName());
            before.expectSame (s, c.file.getFileName());
        }
    }
}

// A safety copy records the project it was made from. Recovering it brings back that project's
// path as unsaved work, while opening it like an ordinary project ignores the record.
TEST (ProjectFile, SafetyCopyPropertiesCountOnlyInARecovery)
{
    TempFolder tmp;
    tmp.dir.getChildFile ("songs/audio").createDirectory();
    tmp.dir.getChildFile ("songs/audio/take.wav").replaceWithText ("RIFF");
    const auto owner = tmp.dir.getChildFile ("songs/song.tarvellin");

    auto copyText = [] (const juce::String& ownerAttribute)
    {
        // The absolute path in file does not exist, so the audio can be found only through
        // relativeFile, taken from the right folder.
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<SESSION masterGainDb=\"0.0\" safetyCopy=\"1\" " + ownerAttribute + " formatVersion=\"1\">\r\n  <TRACK id=\"abc\" file=\"/gone/take.wav\" relativeFile=\"audio/take.wav\"/>\r\n</SESSION>\r\n";
    };
    // The copies lie in a folder of their own with no audio in it, so a relative path taken from
    // there finds nothing.
    const auto copies = tmp.dir.getChildFile ("safety");
    copies.createDirectory();
    const auto withOwner = writeProject (copies, "a.tarvellin", copyText ("safetyCopyOf=\"" + owner.getFullPathName() + "\""));
    const auto untitled = writeProject (copies, "b.tarvellin", copyText ("safetyCopyOf=\"\""));
    const auto relativeOwner = writeProject (copies, "c.tarvellin", copyText ("safetyCopyOf=\"song.tarvellin\""));

    struct Case
    {
        juce::File copy;
        Session::LoadMode mode;
        juce::File expectedFile;
        bool expectedDirty;
        bool audioFound;
    };
    // The same copy is loaded both ways. As a project it keeps its own path, is not dirty and does
    // not find the audio. As a recovery it takes the owner's path, is dirty and finds the audio
    // beside the owner. An owner given as a relative path is not accepted, and that recovery ends
    // without a file.
    const Case cases[] = {
        { withOwner, Session::LoadMode::project, withOwner, false, false },
        { withOwner, Session::LoadMode::recovery, owner, true, true },
        { untitled, Session::LoadMode::recovery, juce::File(), true, false },
        { relativeOwner, Session::LoadMode::recovery, juce::File(), true, false },
    };
    for (const auto& c : cases)
    {
        const auto context = c.copy.getFileName() + (c.mode == Session::LoadMode::recovery ? " recovery" : " opened");
        Session s;
        makeOpenProject (s);
        ASSERT_TRUE (s.loadFrom (c.copy, c.mode).wasOk()) << context;
        EXPECT_EQ (s.file, c.expectedFile) << context;
        EXPECT_EQ (s.dirty, c.expectedDirty) << context;
        // The two marks are taken out in both modes; otherwise the next ordinary save would write
        // them into a normal project.
        EXPECT_FALSE (s.tree.hasProperty (ids::safetyCopy)) << context;
        EXPECT_FALSE (s.tree.hasProperty (ids::safetyCopyOf)) << context;
        EXPECT_EQ (Session::getTrackFile (s.tree.getChild (0)) == tmp.dir.getChildFile ("songs/audio/take.wav"), c.audioFound) << context;
        EXPECT_FALSE (s.undoManager.canUndo()) << context;
    }
}

// Runs each file of a stored collection through a load. A refusal must use one of two known
// messages and change nothing; a file that loads must come through a save and a second load with
// the same tree, so the repairs of the first load are complete.
TEST (ProjectFile, CorpusLoadsOrIsRefusedAndRoundTrips)
{
    TempFolder tmp;
    int files = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (testData ("project-corpus"), false, "*"))
    {
        ++files;
        const auto name = entry.getFile().getFileName();
        Session s;
        makeOpenProject (s);
        const Snapshot before (s);
        const auto result = s.loadFrom (entry.getFile());
        if (result.failed())
        {
            EXPECT_TRUE (result.getErrorMessage().startsWith ("This is not a Tarvellin project file:\n") || result.getErrorMessage().startsWith ("This project was saved by a newer version"))
                << name << ": " << result.getErrorMessage();
            before.expectSame (s, name);
            continue;
        }
        const auto saved = tmp.dir.getChildFile ("saved.tarvellin");
        ASSERT_TRUE (s.saveTo (saved).wasOk()) << name;
        Session again;
        ASSERT_TRUE (again.loadFrom (saved).wasOk()) << name;
        expectSameTree (s.tree, again.tree, name);
    }
    // The loop passes just as well over an empty or misplaced folder, so this makes sure a fair
    // number of files was really tried.
    EXPECT_GT (files, 5);
}

// Number text must not follow the process locale: a project saved in a
// country that writes 1,5 must open everywhere.
TEST (ProjectFile, NumbersIgnoreTheLocale)
{
    TempFolder tmp;
    // The installed German locale, else one built into a temporary folder.
    testing_support::ScopedEnvironment environment;
    // Gives null when the locale is not installed, and then the branch below tries to build it.
    locale_t german = ::newlocale (LC_ALL_MASK, "de_DE.UTF-8", nullptr);
    if (german == nullptr)
    {
        const auto locales = tmp.dir.getChildFile ("locales");
        locales.createDirectory();
        const auto command = "localedef -i de_DE -f UTF-8 '" + locales.getChildFile ("de_DE.UTF-8").getFullPathName() + "' >/dev/null 2>&1";
        if (std::system (command.toRawUTF8()) != 0)
            TV_LOCALE_MISSING ("de_DE.UTF-8 is not installed and localedef cannot make it");
        // Tells the C library where to look for locales, so it has to be set before newlocale is
        // tried again.
        environment.set ("LOCPATH", locales.getFullPathName().toRawUTF8());
        german = ::newlocale (LC_ALL_MASK, "de_DE.UTF-8", nullptr);
        if (german == nullptr)
            TV_LOCALE_MISSING ("the German locale does not load");
    }
    // This changes the C locale of the current thread only. The next line sets the global one for
    // C++ streams and, as the locale has a name, for the C library in other threads too, so a save
    // that works on another thread is covered as well.
    const locale_t previous = ::uselocale (german);
    const auto previousGlobal = std::locale::global (std::locale ("de_DE.UTF-8"));
    char probe[16];
    // Without a comma here the locale would have no effect and the rest of the test would pass
    // without testing anything.
    std::snprintf (probe, sizeof (probe), "%.1f", 1.5);
    EXPECT_STREQ (probe, "1,5") << "the locale is in effect";

    Session s;
    s.addTracks ({ "/tmp/a.wav" });
    s.tree.getChild (0).setProperty (ids::gainDb, -3.5, nullptr);
    s.tree.setProperty (ParamIds::multibandCrossover (0), 250.75, nullptr);
    const auto project = tmp.dir.getChildFile ("locale.tarvellin");
    ASSERT_TRUE (s.saveTo (project).wasOk());
    const auto text = project.loadFileAsString();
    Session opened;
    ASSERT_TRUE (opened.loadFrom (project).wasOk());

    double parsed = 0;
    // Even with this locale active, "1,5" must not be taken as a number: in project text only the
    // point separates decimals.
    const bool commaParsed = props::parseFiniteDouble ("1,5", parsed);
    const double gain = props::readDouble (opened.tree.getChild (0), ids::gainDb, 0.0);
    // The reads are done while the German locale is still in effect, but their results are kept
    // and checked after it is put back, so the restoring happens whatever the checks find.
    const float crossover = readMultibandSettings (opened.tree).crossover[0];

    ::uselocale (previous);
    ::freelocale (german);
    std::locale::global (previousGlobal);

    EXPECT_TRUE (text.contains ("gainDb=\"-3.5\"")) << text;
    // The index counts from zero while the stored name counts from one, so crossover 0 is
    // mbCross1.
    EXPECT_TRUE (text.contains ("mbCross1=\"250.75\""));
    EXPECT_EQ (gain, -3.5);
    EXPECT_EQ (crossover, 250.75f);
    EXPECT_FALSE (commaParsed);
}

// Fixes what isValidUtf8 accepts at the edges of the encoding: the last code point before the
// surrogates and the first surrogate, the highest code point and the one after it, overlong forms,
// and characters cut short.
TEST (ProjectFile, Utf8Check)
{
    struct Case
    {
        const char* bytes;
        // Given by hand and not measured, because the last case holds a zero byte in the middle
        // and strlen would stop after its first letter.
        size_t size;
        bool valid;
    };
    const Case cases[] = {
        { "plain", 5, true },
        { "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xa4", 9, true }, // e-acute, euro, microphone
        { "\xed\x9f\xbf", 3, true },                         // last before the surrogates
        { "\xf4\x8f\xbf\xbf", 4, true },                     // U+10FFFF
        { "\xc0\xaf", 2, false },                            // overlong '/'
        { "\xe0\x80\xaf", 3, false },                        // overlong, three bytes
        { "\xed\xa0\x80", 3, false },                        // surrogate
        { "\xf4\x90\x80\x80", 4, false },                    // above U+10FFFF
        { "\xc3", 1, false },                                // cut off
        { "ab\xe2\x82", 4, false },                          // cut off at the end
        { "\x80", 1, false },                                // stray continuation
        { "\xff", 1, false },
        { "a\0b", 3, false }, // NUL
    };
    // The bytes are shown in hexadecimal, since many of them form no printable text. The zero byte
    // is refused although UTF-8 itself allows it.
    for (const auto& c : cases)
        EXPECT_EQ (projectfile::isValidUtf8 (c.bytes, c.size), c.valid) << juce::String::toHexString (c.bytes, (int) c.size);
}
