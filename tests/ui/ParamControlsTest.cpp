/*
 * Drives a knob and a toggle bound to properties of a track in a real session, then compares the
 * control, the stored property and the number of undo steps. Input goes through synthetic mouse
 * events or the knob's text editor, and changes from outside go straight to the tree. Together the
 * tests hold the controls to two rules: one gesture makes one undo step, and showing a value never
 * writes it back.
 */
#include "MouseEvents.h"
#include "UiTestSupport.h"
#include "model/Identifiers.h"
#include "model/PropertyReading.h"
#include "model/Session.h"
#include "support/MessagePump.h"
#include "ui/MixerStyle.h"
#include "ui/ParamKnob.h"
#include "ui/ParamToggle.h"

namespace
{
using uitest::WriteCounter;

// Gives each test a session with two tracks. Controls are bound to the first; the second is there
// to prove that its changes are ignored.
class ParamControls : public uitest::LookFixture
{
protected:
    void SetUp() override
    {
        uitest::LookFixture::SetUp();
        track = juce::ValueTree (ids::TRACK);
        track.setProperty (ids::id, Session::newTrackId(), nullptr);
        other = juce::ValueTree (ids::TRACK);
        other.setProperty (ids::id, Session::newTrackId(), nullptr);
        session.tree.appendChild (track, nullptr);
        session.tree.appendChild (other, nullptr);
        // Step counts in the tests start from an empty history.
        session.undoManager.clearUndoHistory();
    }

    // A threshold knob of -60 ... 0 dB, default -24, on screen in a window.
    std::unique_ptr<ParamKnob> makeThresholdKnob()
    {
        auto knob = std::make_unique<ParamKnob> (track, ids::compThreshold, session, "Thresh", -24.0);
        // The range has to be set before the sync: a plain juce::Slider runs from 0 to 10 and
        // could not hold -24.
        mixerstyle::configureDecibelKnob (knob->slider, -60.0, 0.0, false);
        knob->syncFromTree();
        knob->setBounds (100, 100, 80, 110);
        knob->addToDesktop (0);
        knob->setVisible (true);
        return knob;
    }

    int countSteps() { return uitest::countUndoSteps (session.undoManager); }

    Session session;
    juce::ValueTree track, other;
};

// Takes the horizontal middle of the slider but a fixed height of 30. With the 80 by 110 knob
// above, the slider is 93 high, so its true middle would be at 46.5.
juce::Point<float> knobCentre (const ParamKnob& knob)
{
    return knob.slider.getLocalBounds().toFloat().getCentre().withY (30.0f);
}
} // namespace

TEST_F (ParamControls, KnobShowsItsDefaultUntilThePropertyExists)
{
    auto knob = makeThresholdKnob();
    EXPECT_DOUBLE_EQ (knob->slider.getValue(), -24.0);
    // Showing the default must leave the tree alone, otherwise merely opening a strip would change
    // the project.
    EXPECT_FALSE (track.hasProperty (ids::compThreshold));
    EXPECT_EQ (knob->slider.getTextFromValue (knob->slider.getValue()), "-24.0 dB");
    EXPECT_EQ (knob->slider.getTooltip(), "Thresh (double-click to reset)");
    EXPECT_EQ (knob->caption.getText(), "Thresh");

    // A damaged project's value shows the default, not a NaN knob.
    track.setProperty (ids::compThreshold, "nan", nullptr);
    EXPECT_DOUBLE_EQ (knob->slider.getValue(), -24.0);
    track.setProperty (ids::compThreshold, "inf", nullptr);
    EXPECT_DOUBLE_EQ (knob->slider.getValue(), -24.0);
    track.setProperty (ids::compThreshold, -30.0, nullptr);
    EXPECT_DOUBLE_EQ (knob->slider.getValue(), -30.0);
}

TEST_F (ParamControls, EachKnobGestureIsOneUndoStep)
{
    auto knob = makeThresholdKnob();
    uitest::MouseEvents mouse (knob->slider);
    const auto centre = knobCentre (*knob);

    // A drag through many values.
    mouse.press (centre);
    // Moves up 3 pixels at a time and ends 60 above the start, where the release follows, so the
    // release adds no movement.
    for (int i = 1; i <= 20; ++i)
        mouse.drag (centre.translated (0.0f, -3.0f * (float) i));
    mouse.release (centre.translated (0.0f, -60.0f));
    // The fallback of -100 is below the knob's range, so a property that was never written fails
    // the next check instead of passing as a default.
    const double dragged = props::readDouble (track, ids::compThreshold, -100.0);
    EXPECT_GT (dragged, -24.0);
    EXPECT_EQ (countSteps(), 1);

    // The double-click back to the default.
    mouse.doubleClick (centre);
    EXPECT_DOUBLE_EQ (knob->slider.getValue(), -24.0);
    // The reset stores -24 as a value; it doesn't remove the property.
    EXPECT_DOUBLE_EQ ((double) track[ids::compThreshold], -24.0);
    EXPECT_EQ (countSteps(), 2);

    // A double-click at the default writes nothing.
    {
        // A double-click contains two presses and two releases before the reset itself, and none
        // of them may write an equal value.
        WriteCounter writes (track, ids::compThreshold);
        mouse.doubleClick (centre);
        EXPECT_EQ (writes.writes, 0);
        EXPECT_EQ (countSteps(), 2);
    }

    // A wheel move.
    mouse.wheel (centre, 0.25f);
    EXPECT_GT ((double) track[ids::compThreshold], -24.0);
    EXPECT_EQ (countSteps(), 3);

    // A value typed into the text box.
    knob->slider.showTextBox();
    // The slider keeps its text box as a child label, and the label has an editor only while it is
    // being edited. Without showTextBox the pointer would stay null.
    juce::TextEditor* editor = nullptr;
    for (auto* child : knob->slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            editor = label->getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    editor->setText ("-12 dB");
    editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    // The editor posts the return key as a message, so the value arrives once the message loop has
    // run, not inside keyPressed.
    testing_support::pumpMessagesUntil ([&]
                                        { return track.hasProperty (ids::compThreshold) && (double) track[ids::compThreshold] == -12.0; });
    EXPECT_DOUBLE_EQ ((double) track[ids::compThreshold], -12.0);
    EXPECT_EQ (countSteps(), 4);

    // Undo goes back one gesture at a time.
    session.undoManager.undo();
    EXPECT_GT (knob->slider.getValue(), -24.0);
    EXPECT_LT (knob->slider.getValue(), -12.0);
    session.undoManager.undo();
    EXPECT_DOUBLE_EQ (knob->slider.getValue(), -24.0);
    session.undoManager.undo();
    EXPECT_DOUBLE_EQ (knob->slider.getValue(), dragged);
    session.undoManager.undo();
    EXPECT_DOUBLE_EQ (knob->slider.getValue(), -24.0);
    // The drag created the property, so undoing it removes the property again and the knob falls
    // back to its default.
    EXPECT_FALSE (track.hasProperty (ids::compThreshold));
}

// A knob taken away while it is dragged (its strip rebuilt), also after an
// undo cut the drag short: the drag's step is closed, and nothing of the
// knob is used after it is gone.
TEST_F (ParamControls, AKnobDestroyedMidDragEndsItsDrag)
{
    for (const bool undone : { false, true })
    {
        SCOPED_TRACE (undone ? "undone" : "whole");
        // The first pass leaves a stored value and undo steps behind; both are cleared so that the
        // second starts alike.
        track.removeProperty (ids::compThreshold, nullptr);
        session.undoManager.clearUndoHistory();
        auto knob = makeThresholdKnob();
        uitest::MouseEvents mouse (knob->slider);
        const auto centre = knobCentre (*knob);
        mouse.press (centre);
        mouse.drag (centre.translated (0.0f, -30.0f));
        ASSERT_TRUE (Gesture::anyHeld());
        const double dragged = props::readDouble (track, ids::compThreshold, -100.0);
        ASSERT_GT (dragged, -24.0);
        if (undone)
            session.undoManager.undo();
        // Counted after the optional undo, so the same "one more step" check serves both passes.
        const int steps = countSteps();

        knob.reset();
        EXPECT_FALSE (Gesture::anyHeld());
        // An UndoManager adds edits to the current transaction until a new one begins. Had the
        // destroyed knob left its step open, this edit would join the drag and the count would not
        // rise.
        track.setProperty (ids::compThreshold, -40.0, &session.undoManager);
        EXPECT_EQ (countSteps(), steps + 1) << "the next edit is a step of its own";
        session.undoManager.undo();
        // In the undone pass the property is missing again, so the fallback of -100 comes back; in
        // the whole pass the dragged value does.
        EXPECT_EQ (props::readDouble (track, ids::compThreshold, -100.0), undone ? -100.0 : dragged);
    }
}

TEST_F (ParamControls, UndoAndRedoMoveTheControlsWithoutWriting)
{
    auto knob = makeThresholdKnob();
    ParamToggle toggle (track, ids::compOn, session, "Comp", false, juce::Colour (0xff5fd4b0));
    uitest::MouseEvents mouse (knob->slider);
    mouse.doubleClick (knobCentre (*knob)); // at the default: nothing
    mouse.wheel (knobCentre (*knob), -0.25f);
    const double moved = knob->slider.getValue();
    toggle.setBounds (0, 0, 60, 24);
    toggle.setVisible (true);
    uitest::MouseEvents (toggle).click ({ 30.0f, 12.0f });
    EXPECT_TRUE (toggle.getToggleState());
    EXPECT_TRUE ((bool) track[ids::compOn]);
    // One step for the wheel and one for the toggle; the double-click at the default added none.
    EXPECT_EQ (countSteps(), 2);

    // Counting starts after the gestures, so each property should see one write from its undo and
    // one from its redo. A control that wrote back during an undo would also clear the redo
    // history, and the redo calls below would do nothing.
    WriteCounter knobWrites (track, ids::compThreshold);
    WriteCounter toggleWrites (track, ids::compOn);
    session.undoManager.undo();
    EXPECT_FALSE (toggle.getToggleState());
    session.undoManager.undo();
    EXPECT_DOUBLE_EQ (knob->slider.getValue(), -24.0);
    session.undoManager.redo();
    EXPECT_DOUBLE_EQ (knob->slider.getValue(), moved);
    session.undoManager.redo();
    EXPECT_TRUE (toggle.getToggleState());

    // Exactly the undo and redo themselves: nothing written back.
    EXPECT_EQ (knobWrites.writes, 2);
    EXPECT_EQ (toggleWrites.writes, 2);
    EXPECT_FALSE (session.undoManager.canRedo());
}

TEST_F (ParamControls, ThePropertyOfAnotherTrackIsIgnored)
{
    auto knob = makeThresholdKnob();
    ParamToggle toggle (track, ids::compOn, session, "Comp", false, juce::Colour (0xff5fd4b0));
    // Both values differ from what the controls show, so a control listening to the wrong track
    // would visibly move.
    other.setProperty (ids::compThreshold, -6.0, nullptr);
    other.setProperty (ids::compOn, true, nullptr);
    EXPECT_DOUBLE_EQ (knob->slider.getValue(), -24.0);
    EXPECT_FALSE (toggle.getToggleState());

    // An equal but separate node is not the bound one either.
    auto copy = track.createCopy();
    copy.setProperty (ids::compThreshold, -3.0, nullptr);
    EXPECT_DOUBLE_EQ (knob->slider.getValue(), -24.0);
}

TEST_F (ParamControls, CaptionLetsClicksThrough)
{
    auto knob = makeThresholdKnob();
    knob->setBounds (0, 0, 80, 110);
    EXPECT_EQ (knob->caption.getBounds(), juce::Rectangle<int> (0, 0, 80, 17));
    EXPECT_EQ (knob->slider.getBounds(), juce::Rectangle<int> (0, 17, 80, 93));
    // The point lies inside the caption's 17 pixels, yet the hit test must return the knob behind
    // it.
    auto* hit = knob->getComponentAt (juce::Point<int> (40, 8));
    EXPECT_NE (hit, &knob->caption);
    EXPECT_EQ (hit, knob.get());

    // A knob lower than the caption gives the caption all of it.
    knob->setBounds (0, 0, 80, 10);
    EXPECT_EQ (knob->caption.getHeight(), 10);
    // The slider's height stops at 0 and does not go negative when the caption uses up all the
    // room.
    EXPECT_EQ (knob->slider.getHeight(), 0);
}

TEST_F (ParamControls, ToggleWritesABoolAndCanShowOnOff)
{
    ParamToggle toggle (track, ids::gateOn, session, "Gate", false, juce::Colour (0xffe0a040));
    toggle.setBounds (0, 0, 60, 24);
    toggle.setVisible (true);
    EXPECT_EQ (toggle.getButtonText(), "Gate");
    EXPECT_FALSE (toggle.getWantsKeyboardFocus());
    EXPECT_EQ (toggle.findColour (juce::TextButton::buttonOnColourId), juce::Colour (0xffe0a040));
    EXPECT_EQ (toggle.findColour (juce::TextButton::textColourOnId), juce::Colour (0xffeceef1));
    EXPECT_EQ (toggle.findColour (juce::TextButton::textColourOffId), juce::Colour (0xff858b94));

    toggle.showOnOffText = true;
    // The label text is refreshed by the sync, so the flag is followed by one before the text is
    // checked.
    toggle.syncFromTree();
    EXPECT_EQ (toggle.getButtonText(), "Off");

    uitest::MouseEvents mouse (toggle);
    mouse.click ({ 30.0f, 12.0f });
    // Checks the stored type as well: an int of 1 would also convert to true.
    EXPECT_TRUE (track[ids::gateOn].isBool());
    EXPECT_TRUE ((bool) track[ids::gateOn]);
    EXPECT_EQ (toggle.getButtonText(), "On");
    mouse.click ({ 30.0f, 12.0f });
    EXPECT_FALSE ((bool) track[ids::gateOn]);
    EXPECT_EQ (toggle.getButtonText(), "Off");
    EXPECT_EQ (countSteps(), 2);

    // The default applies while the property is missing.
    ParamToggle eq (track, ids::eqOn, session, "EQ", true, juce::Colour (0xff5fd4b0));
    // Nothing has written this property on the track, so the true comes from the constructor's
    // default.
    EXPECT_TRUE (eq.getToggleState());
}
