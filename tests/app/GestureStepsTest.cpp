#include "FlowFixture.h"
#include "MainWindowAccess.h"

#include "model/EffectReaders.h"
#include "model/Grid.h"
#include "model/Identifiers.h"
#include "model/ParamIds.h"
#include "recording/TimingBar.h"
#include "ui/Gesture.h"
#include "ui/MixerStyle.h"
#include "ui/MouseEvents.h"
#include "ui/ParamKnob.h"
#include "views/effects/EqCurveView.h"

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

    const juce::KeyPress refused[] = { key ('s'), key ('S', juce::ModifierKeys::shiftModifier), key ('C', ctrl), key ('X', ctrl),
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

    // Undo or redo under the drag ends it where it is: nothing is undone and
    // the drag writes nothing more.
    for (const auto& k : { key ('Z', ctrl), key ('Y', ctrl), key ('Z', ctrl | juce::ModifierKeys::shiftModifier) })
    {
        EXPECT_TRUE (m.keyPressed (k)) << k.getTextDescription();
        EXPECT_FALSE (fader.isActive()) << k.getTextDescription();
        EXPECT_TRUE (inside (m).session().tree.isEquivalentTo (songBefore)) << k.getTextDescription();
        EXPECT_EQ (steps(), juce::StringArray ({ "Change volume", "Add bus" })) << k.getTextDescription();
    }
    EXPECT_FALSE (fader.setProperty (vocal, ids::gainDb, -5.0));
    fader.end();
    EXPECT_EQ (steps(), juce::StringArray ({ "Change volume", "Add bus" }));

    // Released, the same keys work again.
    ASSERT_TRUE (m.keyPressed (key ('Z', ctrl)));
    EXPECT_DOUBLE_EQ ((double) vocal.getProperty (ids::gainDb, 0.0), 0.0);
    EXPECT_EQ (steps(), juce::StringArray ({ "Add bus" }));
}

// A wheel move holds no button: a key right after it ends the wheel's
// gesture and then acts, so Ctrl+Z takes the move back at once and an
// editing key is not refused. A knob's wheel move is a whole gesture by
// itself and holds nothing.
TEST_F (GestureStepsTest, AKeyRightAfterAWheelMoveActsAtOnce)
{
    auto& m = openWindow();
    loadSong();
    auto& session = inside (m).session();
    auto vocal = track (0);
    const auto& bell = ParamIds::trackEqBand (2);
    vocal.setProperty (bell[ParamIds::eqOn], true, nullptr);
    vocal.setProperty (bell[ParamIds::eqQ], 1.0, nullptr);
    EqCurveView curve (Session::EqTarget { vocal, false }, session, inside (m).engineView(), {});
    curve.setBounds (0, 0, 402, 202);
    const auto dot = curve.geometry().dot (readTrackEq (vocal), 2).toFloat();
    ParamKnob knob (vocal, ids::pan, session, "Pan", 0.0);
    mixerstyle::configurePanKnob (knob.slider);
    knob.syncFromTree();
    knob.setBounds (0, 0, 80, 110);
    const int ctrl = juce::ModifierKeys::ctrlModifier;

    uitest::MouseEvents (curve).wheel (dot, 0.5f);
    uitest::MouseEvents (curve).wheel (dot, 0.5f);
    ASSERT_DOUBLE_EQ ((double) vocal[bell[ParamIds::eqQ]], 4.0);
    ASSERT_TRUE (m.keyPressed (key ('Z', ctrl)));
    EXPECT_DOUBLE_EQ ((double) vocal[bell[ParamIds::eqQ]], 1.0) << "the whole run of the wheel, at once";
    EXPECT_FALSE (Gesture::anyHeld());
    EXPECT_TRUE (steps().isEmpty());
    ASSERT_TRUE (m.keyPressed (key ('Y', ctrl)));
    EXPECT_DOUBLE_EQ ((double) vocal[bell[ParamIds::eqQ]], 4.0);

    // The next move is a step of its own.
    uitest::MouseEvents (curve).wheel (dot, -0.5f);
    ASSERT_DOUBLE_EQ ((double) vocal[bell[ParamIds::eqQ]], 2.0);
    ASSERT_TRUE (m.keyPressed (key ('Z', ctrl)));
    EXPECT_DOUBLE_EQ ((double) vocal[bell[ParamIds::eqQ]], 4.0);

    // An editing key acts too, as a step of its own.
    m.showView (1);
    testing_support::pumpMessages (100);
    inside (m).editView().selectPiece (Session::getTrackId (vocal), 0);
    uitest::MouseEvents (curve).wheel (dot, 0.5f);
    ASSERT_TRUE (m.keyPressed (key (juce::KeyPress::deleteKey)));
    EXPECT_TRUE ((bool) vocal[ids::regionsEdited]) << "the piece is gone";
    EXPECT_EQ (steps()[0], "Delete piece");
    EXPECT_EQ (steps()[1], "Change equaliser");

    knob.setVisible (true);
    uitest::MouseEvents (knob.slider).wheel (knob.slider.getLocalBounds().getCentre().toFloat(), 0.25f);
    const double panned = (double) vocal[ids::pan];
    ASSERT_NE (panned, 0.0);
    EXPECT_FALSE (Gesture::anyHeld());
    ASSERT_TRUE (m.keyPressed (key ('Z', ctrl)));
    EXPECT_DOUBLE_EQ ((double) vocal[ids::pan], 0.0);
}

// A nudge of the timing box held down is a held gesture like a drag: the
// keys that edit the song are refused, and Ctrl+Z stops the nudge where it
// is.
TEST_F (GestureStepsTest, KeysThatEditAreRefusedWhileANudgeIsHeld)
{
    auto& m = openWindow();
    loadSong();
    auto vocal = track (0);
    inside (m).selection().select (Session::getTrackId (vocal));
    m.showView (1);
    testing_support::pumpMessages (100);
    ASSERT_TRUE (m.keyPressed (key ('t')));
    auto& later = inside (m).timingBar().nudgeButtons[3];
    ASSERT_TRUE (later.isEnabled());

    uitest::MouseEvents mouse (later);
    const auto centre = later.getLocalBounds().getCentre().toFloat();
    mouse.press (centre);
    ASSERT_NEAR (getTimingShift (vocal), 0.01, 1e-12);
    ASSERT_EQ (steps(), juce::StringArray ({ "Move track timing" }));
    inside (m).editView().selectPiece (Session::getTrackId (vocal), 0);
    const auto songBefore = inside (m).session().tree.createCopy();

    EXPECT_TRUE (m.keyPressed (key (juce::KeyPress::deleteKey)));
    EXPECT_TRUE (inside (m).session().tree.isEquivalentTo (songBefore)) << "the piece stays";
    EXPECT_TRUE (m.keyPressed (key ('Z', juce::ModifierKeys::ctrlModifier)));
    EXPECT_TRUE (inside (m).session().tree.isEquivalentTo (songBefore)) << "nothing undone";
    later.onClick(); // a repeat of the hold, after the undo key
    mouse.release (centre);
    EXPECT_NEAR (getTimingShift (vocal), 0.01, 1e-12) << "the nudge stopped where it was";
    EXPECT_EQ (steps(), juce::StringArray ({ "Move track timing" }));
    EXPECT_FALSE (Gesture::anyHeld());
}
