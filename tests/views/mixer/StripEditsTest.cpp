/*
 * Tests renaming, removing and re-routing of session nodes through the stripedits functions, with
 * no strip or engine. Nodes are added outside the undo history, so the entries steps() lists come
 * from the edits under test. Edits are judged both by what the tree holds and by the named steps
 * they leave, and undo is run to show that one step covers the whole change.
 */
#include "views/mixer/StripEdits.h"
#include "SessionNodes.h"

#include "model/Identifiers.h"

#include <gtest/gtest.h>

namespace
{
struct StripEdits : ::testing::Test
{
    // The name is the id in capitals, so "t" starts out as "T", the name that undoing a rename
    // must restore.
    juce::ValueTree add (const juce::String& id, bool bus, const juce::String& output = {})
    {
        return addNode (session, id, id.toUpperCase(), bus, output);
    }

    // The newest step comes first.
    juce::StringArray steps() const { return session.undoManager.getUndoDescriptions(); }

    // One "id>output" entry per node in tree order, so a bus that came back in the wrong place
    // shows as well as a wrong output; a node without an output ends in ">".
    juce::String outputs() const
    {
        juce::StringArray list;
        for (const auto& child : session.tree)
            list.add (child[ids::id].toString() + ">" + child[ids::output].toString());
        return list.joinIntoString (" ");
    }

    Session session;
};
} // namespace

TEST_F (StripEdits, TypedNamesAreTrimmedAndNeverEmpty)
{
    const std::pair<const char*, const char*> cases[] = {
        { " Lead ", "Lead" }, { "   ", "Old" }, { "", "Old" }, { "\tBacking 2\n", "Backing 2" }, { "Lead vocal", "Lead vocal" }
    };
    for (const auto& [typed, stored] : cases)
        EXPECT_EQ (stripedits::editedName (typed, "Old"), stored) << typed;
}

TEST_F (StripEdits, RenameIsOneNamedStepAndBlankChangesNothing)
{
    auto track = add ("t", false);
    auto bus = add ("b", true);

    stripedits::rename (session, track, " Lead ");
    EXPECT_EQ (track[ids::name].toString(), "Lead");
    stripedits::rename (session, bus, "Vocals");
    EXPECT_EQ (steps(), juce::StringArray ({ "Rename bus", "Rename track" }));

    stripedits::rename (session, track, "   ");
    EXPECT_EQ (track[ids::name].toString(), "Lead");
    EXPECT_EQ (steps().size(), 2) << "nothing to undo for a blank name";

    session.undoManager.undo();
    session.undoManager.undo();
    EXPECT_EQ (track[ids::name].toString(), "T");
    EXPECT_EQ (bus[ids::name].toString(), "B");
}

TEST_F (StripEdits, RemovingABusSendsItsTracksToTheMasterInOneStep)
{
    add ("a", false, "bus");
    auto bus = add ("bus", true);
    add ("b", false, "bus");
    add ("c", false, "bus");
    // This track plays into another bus, so its output has to survive the removal.
    add ("d", false, "other");
    add ("other", true);
    const auto before = outputs();

    ASSERT_TRUE (stripedits::remove (session, bus));
    EXPECT_EQ (steps(), juce::StringArray ({ "Remove bus" }));
    EXPECT_EQ (outputs(), "a> b> c> d>other other>");

    session.undoManager.undo();
    EXPECT_EQ (outputs(), before) << "the bus is back in its place and its tracks play into it";
    EXPECT_EQ (session.tree.getChild (1), bus);

    session.undoManager.redo();
    EXPECT_EQ (outputs(), "a> b> c> d>other other>");

    // Gone already (the strip's node left with the removal): nothing happens.
    EXPECT_FALSE (stripedits::remove (session, bus));
    // The redone removal is the only step; the refused one added none.
    EXPECT_EQ (steps().size(), 1);
}

TEST_F (StripEdits, RemovingATrackLeavesTheOthersAlone)
{
    auto track = add ("a", false, "bus");
    add ("bus", true);
    ASSERT_TRUE (stripedits::remove (session, track));
    EXPECT_EQ (steps(), juce::StringArray ({ "Remove track" }));
    EXPECT_EQ (outputs(), "bus>");
}

TEST_F (StripEdits, ChangingTheOutputWritesOnlyARealChange)
{
    auto track = add ("a", false);
    add ("bus", true);

    // The track has no output property, which reads as an empty string, so choosing "" is no
    // change.
    EXPECT_FALSE (stripedits::changeOutput (session, track, ""));
    EXPECT_TRUE (steps().isEmpty());
    EXPECT_TRUE (stripedits::changeOutput (session, track, "bus"));
    EXPECT_FALSE (stripedits::changeOutput (session, track, "bus"));
    EXPECT_EQ (steps(), juce::StringArray ({ "Change output" }));
    session.undoManager.undo();
    EXPECT_EQ (track[ids::output].toString(), "");
}
