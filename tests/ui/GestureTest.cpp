#include "ui/Gesture.h"
#include "model/Identifiers.h"
#include "model/Session.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace
{
class GestureFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        a = addTrack ("A");
        b = addTrack ("B");
        session.undoManager.clearUndoHistory();
        gesture.onInterrupted = [this]
        { ++interruptions; };
    }

    juce::ValueTree addTrack (const juce::String& name)
    {
        juce::ValueTree track (ids::TRACK);
        track.setProperty (ids::id, Session::newTrackId(), nullptr);
        track.setProperty (ids::name, name, nullptr);
        session.tree.appendChild (track, nullptr);
        return track;
    }

    static juce::ValueTree region (double start)
    {
        juce::ValueTree r (ids::REGION);
        r.setProperty (ids::start, start, nullptr);
        r.setProperty (ids::length, 1.0, nullptr);
        return r;
    }

    // Names of the undo steps, oldest first.
    std::string steps() const
    {
        auto names = session.undoManager.getUndoDescriptions();
        std::reverse (names.begin(), names.end());
        return names.joinIntoString ("|").toStdString();
    }

    // Another editor's named step (a key command).
    void otherStep (const juce::String& name, juce::ValueTree node, const juce::Identifier& property, double value)
    {
        session.undoManager.beginNewTransaction (name);
        node.setProperty (property, value, &session.undoManager);
    }

    Session session;
    juce::ValueTree a, b;
    Gesture gesture { session };
    int interruptions = 0;
};
} // namespace

TEST_F (GestureFixture, StepOpensOnTheFirstChangeAndEachGestureIsOneNamedStep)
{
    gesture.begin ("Pan", { a });
    EXPECT_TRUE (gesture.isHeld());
    EXPECT_TRUE (Gesture::anyHeld());
    // An equal value is no change: a click leaves no step.
    EXPECT_TRUE (gesture.setProperty (a, ids::name, "A"));
    EXPECT_FALSE (gesture.hasWritten());
    gesture.end();
    EXPECT_FALSE (Gesture::anyHeld());
    EXPECT_EQ (steps(), "");

    for (const char* name : { "Pan", "Change volume" })
    {
        gesture.begin (name, { a });
        for (double v : { 0.1, 0.2, 0.3 })
            EXPECT_TRUE (gesture.setProperty (a, ids::pan, v));
        gesture.end();
    }
    // An edit that forgets to begin a step never joins the last gesture's.
    a.setProperty (ids::gainDb, -3.0, &session.undoManager);
    EXPECT_EQ (steps(), "Pan|Change volume|");

    // An empty name keeps the unnamed step of a bound control.
    session.undoManager.clearUndoHistory();
    gesture.begin ({}, { b });
    gesture.setProperty (b, ids::compThreshold, -10.0);
    gesture.setProperty (b, ids::compThreshold, -12.0);
    gesture.end();
    EXPECT_EQ (steps(), "");
    EXPECT_EQ (session.undoManager.getNumActionsInCurrentTransaction(), 0);
    ASSERT_TRUE (session.undoManager.undo());
    EXPECT_FALSE (b.hasProperty (ids::compThreshold));
}

TEST_F (GestureFixture, AnyChangeUnderAWatchedNodeEndsItAndNothingMoreIsWritten)
{
    struct Case
    {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Case> cases {
        { "undo of its own step", [this]
          { session.undoManager.undo(); } },
        { "another step on its node", [this]
          { otherStep ("Mute track", a, ids::mute, 1.0); } },
        { "a piece of its track added", [this]
          { a.appendChild (region (5.0), &session.undoManager); } },
        { "its track removed", [this]
          { session.tree.removeChild (a, &session.undoManager); } },
        { "a new song", [this]
          { session.startNewSong(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        session.startNewSong();
        a = addTrack ("A");
        b = addTrack ("B");
        session.undoManager.clearUndoHistory();
        interruptions = 0;

        gesture.begin ("Pan", { a });
        ASSERT_TRUE (gesture.setProperty (a, ids::pan, 0.5));
        c.change();
        EXPECT_EQ (interruptions, 1);
        EXPECT_FALSE (gesture.isActive());
        EXPECT_TRUE (gesture.isHeld()); // until the release
        const auto before = session.tree.toXmlString();
        const int undoable = session.undoManager.getUndoDescriptions().size();
        EXPECT_FALSE (gesture.setProperty (a, ids::pan, -0.9));
        EXPECT_FALSE (gesture.write (a, [] (juce::UndoManager&)
                                     { ADD_FAILURE() << "ran after the end"; }));
        EXPECT_EQ (session.tree.toXmlString(), before);
        EXPECT_EQ (session.undoManager.getUndoDescriptions().size(), undoable);
        gesture.end();
        EXPECT_EQ (interruptions, 1);
        EXPECT_FALSE (Gesture::anyHeld());
    }
}

// Whichever of its nodes another writer changes, given at the press or
// written on the way, ends the gesture; enough nodes that its list of them
// grows several times.
TEST_F (GestureFixture, AGestureOnManyNodesEndsWhenAnyOneOfThemChanges)
{
    std::vector<juce::ValueTree> tracks { a, b };
    for (int i = 0; i < 7; ++i)
        tracks.push_back (addTrack ("T" + juce::String (i)));

    for (const bool givenAtThePress : { true, false })
        for (size_t changed = 0; changed < tracks.size(); ++changed)
        {
            SCOPED_TRACE ((givenAtThePress ? "given, changed " : "written, changed ") + std::to_string (changed));
            interruptions = 0;
            if (givenAtThePress)
                gesture.begin ("Move pieces", { tracks[0], tracks[1], tracks[2], tracks[3], tracks[4], tracks[5], tracks[6], tracks[7], tracks[8] });
            else
                gesture.begin ("Move pieces");
            const double pan = 0.05 * (double) (changed + 1) * (givenAtThePress ? 1.0 : -1.0);
            for (auto& t : tracks)
                ASSERT_TRUE (gesture.setProperty (t, ids::pan, pan));

            tracks[changed].setProperty (ids::mute, ! (bool) tracks[changed][ids::mute], nullptr);
            EXPECT_EQ (interruptions, 1);
            EXPECT_FALSE (gesture.isActive());
            EXPECT_FALSE (gesture.setProperty (tracks[0], ids::pan, 0.9));
            gesture.end();
        }
}

TEST_F (GestureFixture, AnUndoOfAnEarlierStepUnderTheStillButtonEndsThePress)
{
    a.appendChild (region (0.0), nullptr);
    session.undoManager.beginNewTransaction ("Paste");
    a.appendChild (region (2.0), &session.undoManager);

    // Pressed, not moved yet: the undo takes the paste back.
    gesture.begin ("Move piece", { a });
    session.undoManager.undo();
    EXPECT_FALSE (gesture.isActive());
    EXPECT_FALSE (gesture.write (a, [this] (juce::UndoManager& undo)
                                 { a.getChild (1).setProperty (ids::start, 9.0, &undo); }));
    gesture.end();
    EXPECT_EQ (a.getNumChildren(), 1);
    EXPECT_TRUE (session.undoManager.canRedo()); // the redo history is kept
    EXPECT_EQ (steps(), "");
}

TEST_F (GestureFixture, ItsOwnWritesAndChangesElsewhereDoNotEndIt)
{
    gesture.begin ("Move piece", { a });
    ASSERT_TRUE (gesture.write (a, [this] (juce::UndoManager& undo)
                                {
                                    a.appendChild (region (1.0), &undo);
                                    a.getChild (0).setProperty (ids::start, 2.0, &undo); }));
    // Another track changes, a track is added: not this gesture's nodes.
    b.setProperty (ids::gainDb, -6.0, nullptr);
    addTrack ("C");
    EXPECT_TRUE (gesture.isActive());
    gesture.end();
    EXPECT_EQ (steps(), "Move piece");

    // The master's gesture watches the song's node: its own properties count,
    // its tracks' do not.
    gesture.begin ("Change master volume", { session.tree });
    ASSERT_TRUE (gesture.setProperty (session.tree, ids::masterGainDb, -2.0));
    b.setProperty (ids::gainDb, -3.0, nullptr);
    b.appendChild (region (0.0), nullptr);
    session.tree.moveChild (0, 1, nullptr);
    EXPECT_TRUE (gesture.isActive());
    session.tree.setProperty (ids::limiterOn, true, nullptr);
    EXPECT_FALSE (gesture.isActive());
    gesture.end();
}

TEST_F (GestureFixture, AWriteToANodeOutsideTheSongIsRefused)
{
    juce::ValueTree loose (ids::TRACK);
    gesture.begin ("Pan");
    EXPECT_FALSE (gesture.setProperty (loose, ids::pan, 0.3));
    EXPECT_FALSE (loose.hasProperty (ids::pan));
    EXPECT_EQ (interruptions, 1);
    gesture.end();
    EXPECT_EQ (steps(), "");
}

TEST_F (GestureFixture, InterruptAllEndsEveryHeldGestureAndADestroyedOneLetsGo)
{
    Gesture second (session);
    gesture.begin ("Pan", { a });
    second.begin ("Change volume", { b });
    ASSERT_TRUE (second.setProperty (b, ids::gainDb, -1.0));
    Gesture::interruptAll();
    EXPECT_FALSE (gesture.isActive());
    EXPECT_FALSE (second.isActive());
    EXPECT_EQ (interruptions, 1);
    // A key refused mid-gesture leaves the gesture's step as it was.
    EXPECT_EQ (steps(), "Change volume");

    {
        Gesture shortLived (session);
        shortLived.begin ("Fade", { a });
    }
    gesture.end();
    second.end();
    EXPECT_FALSE (Gesture::anyHeld());
}

// What a key does first: a run of wheel moves ends with its step closed; a
// gesture that a button holds goes on.
TEST_F (GestureFixture, EndingTheWheelGesturesLeavesAHeldButtonAlone)
{
    Gesture wheel (session);
    gesture.begin ("Pan", { a });
    wheel.beginWheel ("Change equaliser", { b });
    ASSERT_TRUE (wheel.setProperty (b, ids::eqOn, true));
    ASSERT_TRUE (wheel.setProperty (b, ids::gainDb, -2.0));

    Gesture::endWheelGestures();
    EXPECT_FALSE (wheel.isHeld());
    EXPECT_TRUE (gesture.isActive());
    EXPECT_TRUE (Gesture::anyHeld());
    b.setProperty (ids::mute, true, &session.undoManager);
    EXPECT_EQ (steps(), "Change equaliser|") << "the next edit is a step of its own";

    // A press begun on the same gesture after a run of the wheel is a press.
    wheel.beginWheel ("Change equaliser", { b });
    wheel.begin ("Change equaliser", { b });
    Gesture::endWheelGestures();
    EXPECT_TRUE (wheel.isHeld());
    wheel.end();
    gesture.end();
    EXPECT_FALSE (Gesture::anyHeld());
    EXPECT_EQ (interruptions, 0);
}

TEST_F (GestureFixture, AnOpenedProjectEndsIt)
{
    testing_support::TempFolder folder;
    const auto file = folder.dir.getChildFile ("song.tarvellin");
    ASSERT_TRUE (session.saveTo (file).wasOk());
    gesture.begin ("Pan", { a });
    ASSERT_TRUE (gesture.setProperty (a, ids::pan, 0.25));
    ASSERT_TRUE (session.loadFrom (file).wasOk());
    EXPECT_EQ (interruptions, 1);
    EXPECT_FALSE (gesture.setProperty (session.tree.getChild (0), ids::pan, 0.5));
    gesture.end();
}

TEST_F (GestureFixture, AnotherGesturesWriteThatEndsThisOneKeepsItsOwnStepWhole)
{
    Gesture other (session);
    gesture.begin ("Pan", { a });
    ASSERT_TRUE (gesture.setProperty (a, ids::pan, 0.5));
    gesture.end();
    gesture.begin ("Pan", { a });

    // A switch that writes two values of the same node in one step.
    other.begin ("Change equaliser", { a });
    ASSERT_TRUE (other.setProperty (a, ids::eqOn, false));
    EXPECT_FALSE (gesture.isActive());
    ASSERT_TRUE (other.setProperty (a, ids::gainDb, -4.0));
    other.end();
    gesture.end();
    EXPECT_EQ (steps(), "Pan|Change equaliser");
    session.undoManager.undo();
    EXPECT_FALSE (a.hasProperty (ids::eqOn));
    EXPECT_FALSE (a.hasProperty (ids::gainDb));
}

// A run of the wheel pauses while a press elsewhere is held, or a click
// comes between two wheel moves: each gesture's changes stay in its own step.
TEST_F (GestureFixture, ARunOfTheWheelEndingUnderAHeldPressLeavesThePressOneStep)
{
    Gesture wheel (session);
    wheel.beginWheel ("Change equaliser", { b });
    ASSERT_TRUE (wheel.setProperty (b, ids::eqOn, true));

    gesture.begin ("Change volume", { a });
    ASSERT_TRUE (gesture.setProperty (a, ids::gainDb, -1.0));
    wheel.end(); // the wheel's pause
    ASSERT_TRUE (gesture.setProperty (a, ids::gainDb, -2.0));
    gesture.end();
    EXPECT_EQ (steps(), "Change equaliser|Change volume");
    ASSERT_TRUE (session.undoManager.undo());
    EXPECT_FALSE (a.hasProperty (ids::gainDb)) << "one undo takes the whole drag back";
    EXPECT_TRUE (b.hasProperty (ids::eqOn));

    session.undoManager.clearUndoHistory();
    Gesture click (session);
    wheel.beginWheel ("Change equaliser", { b });
    ASSERT_TRUE (wheel.setProperty (b, ids::gainDb, -3.0));
    click.begin ("Mute track", { a });
    ASSERT_TRUE (click.setProperty (a, ids::mute, true));
    click.end();
    // The click changed the song under the run: it writes nothing more, and
    // the next wheel move begins a run of its own.
    EXPECT_FALSE (wheel.setProperty (b, ids::gainDb, -4.0));
    EXPECT_FALSE (wheel.isActive());
    wheel.end();
    EXPECT_EQ ((double) b[ids::gainDb], -3.0);
    EXPECT_EQ (steps(), "Change equaliser|Mute track");
    EXPECT_EQ (interruptions, 0);
}

// A take that ends while a fader is held (Space, or a full disk) adds its
// track in a step of its own: the song changed under the drag, which writes
// nothing more, so none of it joins the take's step.
TEST_F (GestureFixture, ATakeAddedUnderAHeldGestureKeepsItsStepToItself)
{
    gesture.begin ("Change volume", { a });
    ASSERT_TRUE (gesture.setProperty (a, ids::gainDb, -1.0));
    const auto take = session.addRecordedTrack ("/tmp/take.wav", "Take 1", 0.0, 0.0, 1.0);
    EXPECT_FALSE (gesture.setProperty (a, ids::gainDb, -2.0));
    EXPECT_EQ (interruptions, 1);
    gesture.end();
    EXPECT_EQ (steps(), "Change volume|Record");

    ASSERT_TRUE (session.undoManager.undo());
    EXPECT_FALSE (take.getParent().isValid()) << "the take is undone";
    EXPECT_EQ ((double) a[ids::gainDb], -1.0) << "the fader stays where the drag left it";
    ASSERT_TRUE (session.undoManager.undo());
    EXPECT_FALSE (session.undoManager.canUndo());
    EXPECT_FALSE (a.hasProperty (ids::gainDb));
}
