/*
 * Tests the link between one property of a track and a control, without any control: callbacks
 * count how often a value is to be shown and how often a gesture is cut short. Values go in as
 * part of a held gesture or as a complete one, and the tests read the tree, the undo step names
 * and the counters. Undo calls and direct tree writes play the part of changes from elsewhere.
 */
#include "ui/PropertyAttachment.h"
#include "UiTestSupport.h"
#include "model/Identifiers.h"
#include "model/Session.h"

#include <gtest/gtest.h>

namespace
{
// The member order matters: the attachment is built from the session and the track, so it is
// declared after them and destroyed before them.
class Attachment : public ::testing::Test
{
protected:
    Attachment()
    {
        track.setProperty (ids::id, Session::newTrackId(), nullptr);
        session.tree.appendChild (track, nullptr);
        session.undoManager.clearUndoHistory();
        // Set after the track is prepared, so both counters start at 0 in each test.
        gain.onStoredChange = [this]
        { ++shown; };
        gain.onInterrupted = [this]
        { ++cuts; };
    }

    // Names of the undo steps, most recent first.
    juce::StringArray steps() const { return session.undoManager.getUndoDescriptions(); }
    // A missing property also reads as 0 here, so tests that need the difference ask hasProperty.
    double stored() const { return (double) track[ids::gainDb]; }

    Session session;
    juce::ValueTree track { ids::TRACK };
    PropertyAttachment gain { session, track, ids::gainDb, 0.0, "Change volume" };
    int shown = 0, cuts = 0;
};
} // namespace

TEST (AttachmentValues, NumbersWithinAHairAreOneValue)
{
    struct Case
    {
        juce::var a, b;
        bool same;
    };
    // Around 0, a gap of 1e-10 is equal and 1e-8 is not. At 20000, 1e-5 is a relative gap of 5e-10
    // and counts as equal, while 0.1 is 5e-6 and does not.
    const Case cases[] = {
        { -24.0, -24.0 + 1.0e-12, true },    // a skewed range's round trip
        { 0.0, 1.0e-10, true },              // near 0 the hair is absolute
        { 0.0, 1.0e-8, false },              // a real, if small, move
        { 20000.0, 20000.0 + 1.0e-5, true }, // far from 0 it grows with the value
        { 20000.0, 20000.1, false },
        { 3, 3.0, true }, // an int stored, a double written
        { true, true, true },
        { true, false, false },
        { juce::String ("a1"), juce::String ("a1"), true },
        { juce::String ("a1"), juce::String ("b2"), false },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (PropertyAttachment::sameValue (c.a, c.b), c.same) << c.a.toString() << " / " << c.b.toString();
        // The comparison must give the same answer in either order.
        EXPECT_EQ (PropertyAttachment::sameValue (c.b, c.a), c.same) << c.b.toString() << " / " << c.a.toString();
    }
}

TEST_F (Attachment, TheDefaultStandsInForAMissingOrDamagedValue)
{
    // The defaults are a bool and a string, beside the fixture's number, so the three kinds of
    // stored value are covered.
    PropertyAttachment on (session, track, ids::eqOn, true);
    PropertyAttachment source (session, track, ids::duckSource, juce::String());
    EXPECT_EQ ((double) gain.getValue(), 0.0);
    EXPECT_TRUE ((bool) on.getValue());
    EXPECT_EQ (source.getValue().toString(), "");

    // A project file gives every value back as text.
    track.setProperty (ids::gainDb, "-3.5", nullptr);
    track.setProperty (ids::eqOn, "0", nullptr);
    track.setProperty (ids::duckSource, "t2", nullptr);
    EXPECT_EQ ((double) gain.getValue(), -3.5);
    EXPECT_FALSE ((bool) on.getValue());
    EXPECT_EQ (source.getValue().toString(), "t2");

    track.setProperty (ids::gainDb, "nan", nullptr);
    EXPECT_EQ ((double) gain.getValue(), 0.0);
}

TEST_F (Attachment, EachGestureIsOneNamedStepAndAnEqualValueWritesNothing)
{
    // A held gesture through many values.
    gain.beginGesture();
    // A true result means the value was accepted, not that something was written: this one is
    // within a hair of the default and leaves the history empty.
    EXPECT_TRUE (gain.setValueAsPartOfGesture (0.0 + 1.0e-12)) << "the press: no change";
    EXPECT_TRUE (steps().isEmpty());
    for (double v : { -1.0, -2.0, -3.0 })
        EXPECT_TRUE (gain.setValueAsPartOfGesture (v));
    gain.endGesture();
    EXPECT_EQ (steps(), juce::StringArray ({ "Change volume" }));

    // A value outside a gesture, and one under another name: a step each.
    EXPECT_TRUE (gain.setValueAsPartOfGesture (-4.0));
    EXPECT_TRUE (gain.setValueAsCompleteGesture (0.0, "Reset volume"));
    // Newest first: the reset to 0, the single move to -4, and the held gesture whose three values
    // share one step.
    EXPECT_EQ (steps(), juce::StringArray ({ "Reset volume", "Change volume", "Change volume" }));

    // Equal values, in or out of a gesture: no write, no step.
    uitest::WriteCounter writes (track, ids::gainDb);
    EXPECT_TRUE (gain.setValueAsCompleteGesture (1.0e-12));
    gain.beginGesture();
    EXPECT_TRUE (gain.setValueAsPartOfGesture (0.0));
    gain.endGesture();
    EXPECT_EQ (writes.writes, 0);
    EXPECT_EQ (steps().size(), 3);

    // The next edit never joins the last gesture's step.
    track.setProperty (ids::pan, 0.5, &session.undoManager);
    // This edit went straight to the undo manager without a name, so an empty name on top shows
    // that it got its own step.
    EXPECT_EQ (steps()[0], "");
    session.undoManager.undo();
    session.undoManager.undo();
    // The first undo takes back the pan edit and the second the volume reset, which leaves -4.
    EXPECT_EQ (stored(), -4.0);
}

TEST_F (Attachment, AGestureCutShortRefusesItsValuesAndShowsTheSong)
{
    gain.beginGesture();
    ASSERT_TRUE (gain.setValueAsPartOfGesture (-2.0));
    // The value just set was itself shown, so the counter restarts to count the undo alone.
    shown = 0;
    session.undoManager.undo();
    EXPECT_EQ (cuts, 1);
    EXPECT_EQ (shown, 1) << "the undo put the stored value back";
    EXPECT_FALSE (gain.isActive());
    // An interrupted gesture is no longer active but stays held until endGesture, which is how
    // later values of the same drag can be refused.
    EXPECT_TRUE (gain.isHeld());

    uitest::WriteCounter writes (track, ids::gainDb);
    EXPECT_FALSE (gain.setValueAsPartOfGesture (-5.0));
    EXPECT_EQ (writes.writes, 0);
    EXPECT_EQ (shown, 2) << "a refused value shows the stored one again";
    gain.endGesture();
    EXPECT_TRUE (steps().isEmpty());
    // A write after the undo would have started a new step and thrown the redo history away.
    EXPECT_TRUE (session.undoManager.canRedo()) << "the redo history stays";

    // A node no longer in the song takes no value.
    session.tree.removeChild (track, nullptr);
    EXPECT_FALSE (gain.setValueAsCompleteGesture (-6.0));
    // The undo had already removed the property, so finding it here would mean that the refused -6
    // was written.
    EXPECT_FALSE (track.hasProperty (ids::gainDb));
    EXPECT_TRUE (steps().isEmpty());
}

TEST_F (Attachment, EveryChangeOfItsPropertyIsShownAndNothingElse)
{
    track.setProperty (ids::gainDb, -1.0, nullptr);
    gain.setValueAsCompleteGesture (-2.0);
    session.undoManager.undo();
    // One for the direct write, one for the gesture and one for the undo: the source of a change
    // makes no difference.
    EXPECT_EQ (shown, 3);

    track.setProperty (ids::pan, 0.3, nullptr);
    juce::ValueTree other (ids::TRACK);
    session.tree.appendChild (other, nullptr);
    other.setProperty (ids::gainDb, -9.0, nullptr);
    track.createCopy().setProperty (ids::gainDb, -9.0, nullptr);
    EXPECT_EQ (shown, 3);

    // Calls the callback although nothing has changed, so a new control can take its first value
    // the same way as later ones.
    gain.sendInitialUpdate();
    EXPECT_EQ (shown, 4);
}
