/*
 * Checks how a Session keeps its tree, change counter, dirty flag and undo history in step. Tests
 * act through the session's methods or directly on its public tree, then read the result back from
 * that tree. Passing nullptr as the undo manager makes a change that undo will not see, while the
 * counter still moves. ValueTree handles share one node and == compares nodes, so many checks ask
 * for the very same track and not for an equal one.
 */
#include "model/Session.h"
#include "model/ProjectRead.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace
{
// Adds the bus straight to the tree, outside the undo history. The returned handle shares the node
// with the session, so a test can compare it with what a lookup gives back.
juce::ValueTree makeBus (Session& s, const juce::String& busId)
{
    juce::ValueTree bus (ids::TRACK);
    bus.setProperty (ids::id, busId, nullptr);
    bus.setProperty (ids::isBus, true, nullptr);
    bus.setProperty (ids::name, "Bus", nullptr);
    s.tree.appendChild (bus, nullptr);
    return bus;
}
} // namespace

TEST (Session, NewSessionIsCleanWithMasterGain)
{
    Session s;
    EXPECT_TRUE (s.tree.hasType (ids::SESSION));
    EXPECT_EQ (s.tree.getNumChildren(), 0);
    // A missing property would also read as 0.0 after the cast, so its presence is checked
    // separately.
    EXPECT_TRUE (s.tree.hasProperty (ids::masterGainDb));
    EXPECT_DOUBLE_EQ ((double) s.tree[ids::masterGainDb], 0.0);
    EXPECT_FALSE (s.dirty);
    EXPECT_EQ (s.changeCounter, 0);
    EXPECT_EQ (s.file, juce::File());
    EXPECT_EQ (s.getDisplayName(), "Untitled");
    EXPECT_FALSE (s.undoManager.canUndo());
}

TEST (Session, DirtyFlagAndChangeCounter)
{
    Session s;
    s.tree.setProperty (ids::masterGainDb, 0.0, &s.undoManager);
    EXPECT_EQ (s.changeCounter, 0) << "an equal value is no change";
    EXPECT_FALSE (s.dirty);

    s.undoManager.beginNewTransaction ("Change volume");
    s.tree.setProperty (ids::masterGainDb, -3.0, &s.undoManager);
    EXPECT_EQ (s.changeCounter, 1);
    EXPECT_TRUE (s.dirty);

    // Changes at any depth count, one per notification.
    s.addRecordedTrack ("/tmp/a.wav", "a", 1.0, 0.0, 2.0);
    const auto before = s.changeCounter;
    // The region sits two levels below the root, and its fade was 0, so 0.5 is a real change. With
    // no undo manager, it adds nothing for the later undo to revert.
    s.tree.getChild (0).getChild (0).setProperty (ids::fadeIn, 0.5, nullptr);
    EXPECT_EQ (s.changeCounter, before + 1);

    // An undo after a save makes the project dirty again.
    const auto target = juce::File::createTempFile (".tarvellin");
    ASSERT_TRUE (s.saveTo (target).wasOk());
    EXPECT_FALSE (s.dirty);
    const auto afterSave = s.changeCounter;
    // The newest undo step is the recorded track, not the volume change, so this takes the track
    // out again.
    ASSERT_TRUE (s.undoManager.undo());
    EXPECT_TRUE (s.dirty);
    // One undo may send several notifications, so only growth is checked and not an exact count.
    EXPECT_GT (s.changeCounter, afterSave);
    target.deleteFile();
}

// However many files come in one call, a single undo takes them all out, and the step's name is
// singular or plural to match. An empty list changes nothing and leaves no step behind.
TEST (Session, AddTracksIsOneNamedUndoStep)
{
    struct Case
    {
        juce::StringArray paths;
        juce::String undoName;
    };
    const Case cases[] = {
        { { "/tmp/one.wav" }, "Add track" },
        { { "/tmp/one.wav", "/tmp/two.wav", "/tmp/three.flac" }, "Add tracks" },
    };
    for (const auto& c : cases)
    {
        Session s;
        s.addTracks (c.paths);
        ASSERT_EQ (s.tree.getNumChildren(), c.paths.size());
        EXPECT_EQ (s.undoManager.getUndoDescription(), c.undoName);
        for (int i = 0; i < c.paths.size(); ++i)
        {
            const auto t = s.tree.getChild (i);
            EXPECT_EQ (t[ids::file].toString(), c.paths[i]);
            EXPECT_EQ (t.getNumChildren(), 0);
            EXPECT_FALSE ((bool) t[ids::mute]);
            EXPECT_FALSE ((bool) t[ids::solo]);
            // The type matters here as well as the value: the gain has to be stored as a double,
            // not as text or an integer.
            EXPECT_TRUE (t[ids::gainDb].isDouble());
        }
        ASSERT_TRUE (s.undoManager.undo());
        EXPECT_EQ (s.tree.getNumChildren(), 0);
    }

    Session s;
    const auto counter = s.changeCounter;
    s.addTracks ({});
    EXPECT_EQ (s.changeCounter, counter);
    EXPECT_FALSE (s.undoManager.canUndo());
}

TEST (Session, TrackNamesAndIds)
{
    struct Case
    {
        const char* path;
        const char* name;
    };
    // Only the last extension goes, so "take.one.wav" gives "take.one". A dot in a folder name
    // does not count: "/tmp/my.dir/take" stays "take".
    const Case cases[] = {
        { "/tmp/take.one.wav", "take.one" },
        { "/tmp/my.dir/take.one.wav", "take.one" },
        { "/tmp/my.dir/take", "take" },
        { "/tmp/vocal.WAV", "vocal" },
        { "relative/dir.x/lead", "lead" },
    };
    Session s;
    for (const auto& c : cases)
        s.addTracks ({ c.path });

    juce::StringArray seen;
    for (int i = 0; i < s.tree.getNumChildren(); ++i)
    {
        const auto t = s.tree.getChild (i);
        EXPECT_EQ (t[ids::name].toString(), cases[i].name) << cases[i].path;
        const auto id = Session::getTrackId (t);
        EXPECT_EQ (id.length(), 32);
        EXPECT_TRUE (id.containsOnly ("0123456789abcdef")) << id;
        // Two of the paths end in the same file name, so the ids must differ even where the track
        // names are equal.
        EXPECT_FALSE (seen.contains (id));
        seen.add (id);
        EXPECT_EQ (s.findTrack (id), t);
    }
    EXPECT_FALSE (s.findTrack ("nope").isValid());
    // An empty id finds no track, just like an unknown one, and an invalid tree gives an empty id
    // instead of failing.
    EXPECT_FALSE (s.findTrack ({}).isValid());
    EXPECT_EQ (Session::getTrackId ({}), "");
}

TEST (Session, TrackFileOnlyForAbsolutePaths)
{
    struct Case
    {
        const char* file;
        bool bus;
        const char* expected;
    };
    // A relative path, an empty one and a Windows drive path all give an empty File, whose full
    // path is "". The last case has a usable path but is a bus, and a bus has no file.
    const Case cases[] = {
        { "/tmp/a.wav", false, "/tmp/a.wav" },
        { "a.wav", false, "" },
        { "", false, "" },
        { "C:\\audio\\a.wav", false, "" },
        { "/tmp/a.wav", true, "" },
    };
    for (const auto& c : cases)
    {
        juce::ValueTree t (ids::TRACK);
        t.setProperty (ids::file, c.file, nullptr);
        if (c.bus)
            t.setProperty (ids::isBus, true, nullptr);
        EXPECT_EQ (Session::getTrackFile (t).getFullPathName(), c.expected) << c.file;
    }
    EXPECT_EQ (Session::getTrackFile ({}), juce::File());
}

TEST (Session, RecordedTrackIsOneUndoStep)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double start, offset, length;
        double expStart, expOffset, expLength;
    };
    // Negative and non-finite numbers are stored as 0, each field by itself: a start of -2.0
    // becomes 0.0, and so does a NaN start or an infinite length.
    const Case cases[] = {
        { 1.5, 0.25, 3.0, 1.5, 0.25, 3.0 },
        { -2.0, -1.0, 0.0, 0.0, 0.0, 0.0 },
        { nan, inf, -inf, 0.0, 0.0, 0.0 },
    };
    for (const auto& c : cases)
    {
        Session s;
        const auto t = s.addRecordedTrack ("/rec/take 3.wav", "Take 3", c.start, c.offset, c.length);
        EXPECT_EQ (s.undoManager.getUndoDescription(), "Record");
        ASSERT_EQ (s.tree.getNumChildren(), 1);
        EXPECT_EQ (s.tree.getChild (0), t);
        EXPECT_EQ (t[ids::name].toString(), "Take 3");
        EXPECT_TRUE ((bool) t[ids::regionsEdited]);
        ASSERT_EQ (t.getNumChildren(), 1);
        const auto r = t.getChild (0);
        EXPECT_EQ ((double) r[ids::start], c.expStart);
        EXPECT_EQ ((double) r[ids::offset], c.expOffset);
        EXPECT_EQ ((double) r[ids::length], c.expLength);
        EXPECT_EQ ((double) r[ids::fadeIn], 0.0);
        EXPECT_EQ ((double) r[ids::fadeOut], 0.0);
        ASSERT_TRUE (s.undoManager.undo());
        EXPECT_EQ (s.tree.getNumChildren(), 0);
    }
}

TEST (Session, ReplaceTrack)
{
    Session s;
    s.addTracks ({ "/tmp/a.wav", "/tmp/b.wav", "/tmp/c.wav" });
    const auto old = s.tree.getChild (1);

    // A copy has no parent, which replaceTrack requires, since a node can sit in only one place.
    auto replacement = old.createCopy();
    replacement.setProperty (ids::file, "/tmp/b2.wav", nullptr);
    ASSERT_TRUE (s.replaceTrack (old, replacement, "Re-record"));
    EXPECT_EQ (s.tree.getChild (1), replacement);
    EXPECT_EQ (s.undoManager.getUndoDescription(), "Re-record");
    ASSERT_TRUE (s.undoManager.undo());
    // Undo brings back the original node itself, so handles taken before the replacement are valid
    // for the session again.
    EXPECT_EQ (s.tree.getChild (1), old);

    // Refusals change nothing.
    const auto counter = s.changeCounter;
    const auto undoName = s.undoManager.getUndoDescription();
    // The first three calls pass a track that is in the session, so the replacement is what gets
    // refused. The fourth passes a proper copy, so there it is the track to be replaced.
    juce::ValueTree notATrack (ids::REGION);
    juce::ValueTree stranger (ids::TRACK);
    EXPECT_FALSE (s.replaceTrack (old, notATrack, "x"));
    EXPECT_FALSE (s.replaceTrack (old, {}, "x"));
    EXPECT_FALSE (s.replaceTrack (old, s.tree.getChild (0), "x")) << "has a parent";
    EXPECT_FALSE (s.replaceTrack (stranger, old.createCopy(), "x")) << "not a child";
    EXPECT_EQ (s.changeCounter, counter);
    EXPECT_EQ (s.undoManager.getUndoDescription(), undoName);
}

TEST (Session, OutputBusAndBuses)
{
    Session s;
    s.addTracks ({ "/tmp/a.wav", "/tmp/b.wav" });
    const auto a = s.tree.getChild (0);
    const auto b = s.tree.getChild (1);
    auto bus = makeBus (s, "bus1");
    auto bus2 = makeBus (s, "bus2");

    struct Case
    {
        juce::ValueTree track;
        juce::var output;
        juce::ValueTree expected;
    };
    // The cases run in order on the same session, and each overwrites the output left by the one
    // before. Whatever does not lead from an ordinary track to an existing bus gives an invalid
    // tree, meaning the master.
    const Case cases[] = {
        { a, juce::var(), {} },
        { a, "", {} },
        { a, "bus1", bus },
        { a, "bus2", bus2 },
        { a, Session::getTrackId (b), {} }, // an ordinary track counts as the master
        { a, "unknown", {} },
        { bus, "bus2", {} }, // a bus plays into the master
    };
    for (const auto& c : cases)
    {
        auto t = c.track;
        // A void value stands for a property that is absent, which is a different case from an
        // empty string.
        if (c.output.isVoid())
            t.removeProperty (ids::output, nullptr);
        else
            t.setProperty (ids::output, c.output, nullptr);
        EXPECT_EQ (s.getOutputBus (t), c.expected) << c.output.toString();
    }

    const auto buses = s.getBuses();
    ASSERT_EQ (buses.size(), 2);
    EXPECT_EQ (buses[0], bus);
    EXPECT_EQ (buses[1], bus2);

    // Text read from a file behaves like the typed value.
    juce::ValueTree t (ids::TRACK);
    EXPECT_FALSE (Session::isBus (t));
    t.setProperty (ids::isBus, "1", nullptr);
    EXPECT_TRUE (Session::isBus (t));
    // The text "0" must count as false, although it is not empty.
    t.setProperty (ids::isBus, "0", nullptr);
    EXPECT_FALSE (Session::isBus (t));
    EXPECT_FALSE (Session::isBus ({}));
}

TEST (Session, DisplayNameFollowsFile)
{
    Session s;
    s.file = juce::File ("/tmp/songs/My Song.v2.tarvellin");
    EXPECT_EQ (s.getDisplayName(), "My Song.v2");
}

// A replaced song's tracks leave the tree at once, as listeners are told, and
// the session holds none of them after the new song is in place, whichever
// way it came.
TEST (Session, ReplacingLetsGoOfTheOldTracks)
{
    // Counts removals only, so tracks added by the new song do not show up in the number.
    struct RemovalCount : juce::ValueTree::Listener
    {
        int removed = 0;
        void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override { ++removed; }
    };
    // Three new tracks against two old ones, so leftovers or a mix-up would show in the counts.
    const auto song = [] (int tracks)
    {
        Session::Read read;
        read.tree = juce::ValueTree (ids::SESSION);
        read.tree.setProperty (ids::masterGainDb, -1.0, nullptr);
        for (int t = 0; t < tracks; ++t)
        {
            juce::ValueTree track (ids::TRACK);
            track.setProperty (ids::id, "n" + juce::String (t), nullptr);
            read.tree.appendChild (track, nullptr);
        }
        return read;
    };
    const std::pair<const char*, std::function<void (Session&)>> cases[] = {
        { "opened in steps", [&] (Session& s)
          {
              // The old tracks leave in this first call, before any new one arrives. The new ones
              // then move over one per call until moveTracks returns false, and finishReplacing
              // closes the sequence.
              s.beginReplacing (song (3));
              EXPECT_EQ (s.tree.getNumChildren(), 0);
              while (s.moveTracks (1))
              {
              }
              s.finishReplacing();
              EXPECT_EQ (s.tree.getNumChildren(), 3);
          } },
        { "new song", [] (Session& s)
          { s.startNewSong(); } },
    };
    for (const auto& [what, replace] : cases)
    {
        Session s;
        juce::ValueTree region (ids::REGION);
        region.setProperty (ids::length, 1.0, nullptr);
        for (int t = 0; t < 2; ++t)
        {
            juce::ValueTree track (ids::TRACK);
            track.setProperty (ids::id, "old" + juce::String (t), nullptr);
            s.tree.appendChild (track, nullptr);
        }
        s.tree.getChild (1).appendChild (region, nullptr);
        // A second handle to the node, which keeps the track alive after the session drops it,
        // while the copy below records its content for comparison.
        const juce::ValueTree oldTrack = s.tree.getChild (1);
        const auto before = oldTrack.createCopy();
        RemovalCount listener;
        s.tree.addListener (&listener);

        replace (s);

        EXPECT_EQ (listener.removed, 2) << what;
        EXPECT_FALSE (oldTrack.getParent().isValid()) << what;
        // The handles from the setup loop are gone by now, so a count above 1 would mean something
        // still holds the track, such as the undo history.
        EXPECT_EQ (oldTrack.getReferenceCount(), 1) << what; // this test's own
        EXPECT_TRUE (oldTrack.isEquivalentTo (before)) << what;
        // The track leaves whole: its region is still attached and not taken apart on the way out.
        EXPECT_EQ (region.getParent(), oldTrack) << what;
        EXPECT_FALSE (s.isReplacing()) << what;
        // The listener is destroyed before the session, so it must be unregistered first or the
        // tree would keep a dangling pointer.
        s.tree.removeListener (&listener);
    }
}
