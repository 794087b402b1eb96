#include "FlowFixture.h"
#include "MainWindowAccess.h"

#include "model/Identifiers.h"
#include "ui/Gesture.h"

#include <gtest/gtest.h>

// Undo steps as the main window makes them around a held mouse gesture:
// its timer makes none, an undo ends the gesture, and a key command is a
// step of its own.
class GestureStepsTest : public FlowFixture
{
protected:
    juce::UndoManager& undo() const { return inside (*main).session().undoManager; }
    juce::ValueTree track (int index) const { return inside (*main).session().tree.getChild (index); }

    // Most recent first.
    juce::StringArray steps() const { return undo().getUndoDescriptions(); }

    static juce::KeyPress key (int code, int modifiers = 0) { return juce::KeyPress (code, juce::ModifierKeys (modifiers), 0); }
};

TEST_F (GestureStepsTest, TheTimerMakesNoStepAndAnUndoEndsTheGesture)
{
    auto& m = openWindow();
    loadSong();
    const auto vocal = track (0);
    Gesture fader (inside (m).session());

    fader.begin ("Change volume", { vocal });
    ASSERT_TRUE (fader.setProperty (vocal, ids::gainDb, -3.0));
    // Ticks come while the button is held; the drag stays one step.
    for (int i = 0; i < 3; ++i)
        m.timerCallback();
    ASSERT_TRUE (fader.setProperty (vocal, ids::gainDb, -4.0));
    EXPECT_EQ (steps(), juce::StringArray ({ "Change volume" }));

    // Another writer's step lands while the drag is held; undoing it touches
    // nothing the drag watches, yet the drag must not write on into the
    // unnamed step the undo opened.
    m.addBus();
    EXPECT_EQ (steps(), juce::StringArray ({ "Add bus", "Change volume" }));
    inside (m).undoButton().onClick();
    EXPECT_FALSE (fader.isActive());
    EXPECT_FALSE (fader.setProperty (vocal, ids::gainDb, -9.0));
    m.timerCallback();
    EXPECT_DOUBLE_EQ ((double) vocal[ids::gainDb], -4.0);
    EXPECT_EQ (steps(), juce::StringArray ({ "Change volume" }));
    EXPECT_EQ (undo().getRedoDescription(), "Add bus") << "the redo history stays";
    fader.end();

    // The release, a tick, then a key command: a step of its own, named.
    m.showView (1);
    testing_support::pumpMessages (100);
    inside (m).editView().selectPiece (Session::getTrackId (vocal), 0);
    m.timerCallback();
    ASSERT_TRUE (m.keyPressed (key (juce::KeyPress::deleteKey)));
    EXPECT_EQ (steps(), juce::StringArray ({ "Delete piece", "Change volume" }));
    EXPECT_TRUE ((bool) vocal[ids::regionsEdited]) << "the piece is gone";

    // A second gesture after the key is again its own step.
    fader.begin ("Change volume", { vocal });
    ASSERT_TRUE (fader.setProperty (vocal, ids::gainDb, -6.0));
    m.timerCallback();
    ASSERT_TRUE (fader.setProperty (vocal, ids::gainDb, -7.0));
    fader.end();
    EXPECT_EQ (steps(), juce::StringArray ({ "Change volume", "Delete piece", "Change volume" }));
    ASSERT_TRUE (m.keyPressed (key ('Z', juce::ModifierKeys::ctrlModifier)));
    EXPECT_DOUBLE_EQ ((double) vocal[ids::gainDb], -4.0) << "one Ctrl+Z takes back the whole drag";
    EXPECT_FALSE (steps().contains (""));
}

// While a gesture is held the keys that edit the song are refused, and the
// gesture goes on as one step; the transport keys still work.
TEST_F (GestureStepsTest, KeysThatEditAreRefusedWhileAGestureIsHeld)
{
    auto& m = openWindow();
    loadSong();
    const auto vocal = track (0);
    inside (m).selection().select (Session::getTrackId (vocal));
    m.showView (1);
    testing_support::pumpMessages (100);
    m.addBus();
    inside (m).editView().selectPiece (Session::getTrackId (vocal), 0);
    ASSERT_TRUE (inside (m).editView().getRange().hasSelection());
    const int ctrl = juce::ModifierKeys::ctrlModifier;

    Gesture fader (inside (m).session());
    fader.begin ("Change volume", { vocal });
    ASSERT_TRUE (fader.setProperty (vocal, ids::gainDb, -3.0));
    const auto songBefore = inside (m).session().tree.createCopy();

    const juce::KeyPress refused[] = { key ('Z', ctrl), key ('Y', ctrl), key ('Z', ctrl | juce::ModifierKeys::shiftModifier),
                                       key ('s'), key ('S', juce::ModifierKeys::shiftModifier), key ('C', ctrl), key ('X', ctrl),
                                       key ('V', ctrl), key ('D', ctrl), key (juce::KeyPress::deleteKey),
                                       key (juce::KeyPress::backspaceKey), key ('N', ctrl), key ('O', ctrl) };
    for (const auto& k : refused)
    {
        EXPECT_TRUE (m.keyPressed (k)) << k.getTextDescription() << ": swallowed, not passed on";
        EXPECT_TRUE (fader.isActive()) << k.getTextDescription();
        EXPECT_TRUE (inside (m).session().tree.isEquivalentTo (songBefore)) << k.getTextDescription();
        EXPECT_EQ (steps(), juce::StringArray ({ "Change volume", "Add bus" })) << k.getTextDescription();
    }
    EXPECT_FALSE (inside (m).discardQuestion().isOpen()) << "no new song while the drag is held";
    EXPECT_EQ (inside (m).fileChooser(), nullptr);

    // Transport keys: Home, L.
    ASSERT_TRUE (m.keyPressed (key (juce::KeyPress::homeKey)));
    EXPECT_DOUBLE_EQ (inside (m).engineView().position(), 0.0);
    ASSERT_TRUE (m.keyPressed (key ('l')));
    EXPECT_TRUE (inside (m).loopButton().getToggleState());

    ASSERT_TRUE (fader.setProperty (vocal, ids::gainDb, -5.0));
    fader.end();
    EXPECT_EQ (steps(), juce::StringArray ({ "Change volume", "Add bus" }));

    // Released, the same keys work again.
    ASSERT_TRUE (m.keyPressed (key ('Z', ctrl)));
    EXPECT_DOUBLE_EQ ((double) vocal.getProperty (ids::gainDb, 0.0), 0.0);
    EXPECT_EQ (steps(), juce::StringArray ({ "Add bus" }));
}
