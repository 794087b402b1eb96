/*
 * Checks the mapping from a key press and the window's state to an action, with no window opened.
 * Both tests walk a table of rows and pass each one to actionFor, which gets everything it needs
 * as arguments, so no row depends on the one before. The first table covers ordinary use, where
 * view, focus, selection, recording and open dialogs decide what a key means. The second sets
 * gestureHeld on the same kind of rows and ties the refusals to editsSession, so the two functions
 * cannot drift apart for the keys listed.
 */
#include "app/KeyTable.h"

#include <gtest/gtest.h>

namespace
{
using keytable::Action;
using keytable::actionFor;
using keytable::Context;

// Plain ints, so that they join with | and fit the modifiers parameter of key().
const int ctrl = juce::ModifierKeys::ctrlModifier;
const int shift = juce::ModifierKeys::shiftModifier;

// The text character stays 0, so a shortcut has to be recognised by its key code and modifiers
// alone.
juce::KeyPress key (int code, int modifiers = 0) { return juce::KeyPress (code, juce::ModifierKeys (modifiers), 0); }

// Returned by value: each test adds a line, a selection or a focused text field to its own copy.
// View 1 is what makes Ctrl+C mean copyPiece; with a default Context the same key gives none.
Context edit()
{
    Context c;
    c.view = 1;
    return c;
}
} // namespace

// The result none means the key is no shortcut here, while consumed means it is swallowed without
// acting. L shows both: none in a text field, consumed while recording.
TEST (KeyTable, ShortcutsInTheirOrder)
{
    struct Case
    {
        const char* what;
        juce::KeyPress key;
        Context context;
        Action expected;
    };
    // Recording changes some keys and not others: L is swallowed, but space still gives togglePlay
    // and T still toggles the timing box.
    Context recording;
    recording.recording = true;
    Context textField;
    textField.textFieldFocused = true;
    auto editText = edit();
    editText.textFieldFocused = true;
    // With a laneMode set, the erase keys aim at a point of the line instead of the piece.
    auto editLine = edit();
    editLine.laneMode = 2;
    auto editSelected = edit();
    editSelected.editHasSelection = true;
    // An open dialog comes before the shortcuts: Ctrl+N gives newProject in a default Context, but
    // genreDialogKey here.
    Context genre;
    genre.genreDialogOpen = true;
    Context setup;
    setup.recordSetupOpen = true;

    // Modifiers must match exactly. In the edit view S splits, Shift+S splits every track and
    // Ctrl+S saves; Ctrl+Shift+S is saveAs.
    const Case cases[] = {
        { "space plays", key (juce::KeyPress::spaceKey), {}, Action::togglePlay },
        { "shift+space is no shortcut", key (juce::KeyPress::spaceKey, shift), {}, Action::none },
        { "space while recording still goes to play, which stops the take", key (juce::KeyPress::spaceKey), recording, Action::togglePlay },
        { "tab", key (juce::KeyPress::tabKey), {}, Action::nextView },
        { "tab in a text field", key (juce::KeyPress::tabKey), textField, Action::none },
        { "L loops", key ('L'), {}, Action::toggleLoop },
        { "l in lower case", key ('l'), {}, Action::toggleLoop },
        { "shift+L does nothing", key ('L', shift), {}, Action::none },
        { "L while recording is swallowed", key ('L'), recording, Action::consumed },
        { "L in a text field", key ('L'), textField, Action::none },
        { "ctrl+C outside the edit view", key ('C', ctrl), {}, Action::none },
        { "ctrl+C in the edit view", key ('C', ctrl), edit(), Action::copyPiece },
        { "ctrl+X", key ('X', ctrl), edit(), Action::cutPiece },
        { "ctrl+V", key ('V', ctrl), edit(), Action::pastePiece },
        { "ctrl+D", key ('D', ctrl), edit(), Action::duplicatePiece },
        { "ctrl+C with a text field focused", key ('C', ctrl), editText, Action::none },
        { "S splits", key ('S'), edit(), Action::split },
        { "shift+S splits every track", key ('S', shift), edit(), Action::splitAllTracks },
        { "S outside the edit view", key ('S'), {}, Action::none },
        { "ctrl+S saves in the edit view too", key ('S', ctrl), edit(), Action::save },
        { "delete removes the piece", key (juce::KeyPress::deleteKey), edit(), Action::deletePiece },
        { "backspace on a line removes the point", key (juce::KeyPress::backspaceKey), editLine, Action::removePoint },
        { "escape with nothing selected is not consumed", key (juce::KeyPress::escapeKey), edit(), Action::none },
        { "escape with a selection clears it", key (juce::KeyPress::escapeKey), editSelected, Action::clearEditSelection },
        { "ctrl+E", key ('E', ctrl), textField, Action::toggleEffectsPanel },
        { "home", key (juce::KeyPress::homeKey), {}, Action::goToStart },
        { "T", key ('T'), recording, Action::toggleTimingBox },
        { "K", key ('K'), {}, Action::toggleMetronome },
        { "R", key ('R'), {}, Action::toggleRecord },
        { "ctrl+Z", key ('Z', ctrl), {}, Action::undo },
        { "ctrl+Y", key ('Y', ctrl), {}, Action::redo },
        { "ctrl+shift+Z", key ('Z', ctrl | shift), {}, Action::redo },
        { "ctrl+shift+S", key ('S', ctrl | shift), {}, Action::saveAs },
        { "ctrl+O", key ('O', ctrl), {}, Action::openProject },
        { "ctrl+N", key ('N', ctrl), {}, Action::newProject },
        { "ctrl+alt+N is no shortcut", key ('N', ctrl | juce::ModifierKeys::altModifier), {}, Action::none },
        { "an open genre dialog takes every key", key ('N', ctrl), genre, Action::genreDialogKey },
        { "an open set-up dialog takes every key", key (juce::KeyPress::spaceKey), setup, Action::recordSetupKey },
        { "other keys", key ('Q'), {}, Action::none },
    };
    for (const auto& c : cases)
        EXPECT_EQ (actionFor (c.key, c.context), c.expected) << c.what;
}

TEST (KeyTable, WhileAGestureIsHeldOnlyKeysThatLeaveTheSongAlone)
{
    struct Case
    {
        juce::KeyPress key;
        Context context;
        // Does double duty: consumed also states that the key's ordinary action must count as
        // editing the session.
        Action whenHeld;
    };
    auto editLine = edit();
    editLine.laneMode = 1;
    auto editSelected = edit();
    editSelected.editHasSelection = true;
    const Case cases[] = {
        // refused: the song or what an edit works on would change under the drag
        { key ('Z', ctrl), {}, Action::consumed },
        { key ('Y', ctrl), {}, Action::consumed },
        { key ('Z', ctrl | shift), {}, Action::consumed },
        { key ('C', ctrl), edit(), Action::consumed },
        { key ('X', ctrl), edit(), Action::consumed },
        { key ('V', ctrl), edit(), Action::consumed },
        { key ('D', ctrl), edit(), Action::consumed },
        { key ('S'), edit(), Action::consumed },
        { key ('S', shift), edit(), Action::consumed },
        { key (juce::KeyPress::deleteKey), edit(), Action::consumed },
        { key (juce::KeyPress::deleteKey), editLine, Action::consumed },
        { key (juce::KeyPress::escapeKey), editSelected, Action::consumed },
        { key ('O', ctrl), {}, Action::consumed },
        { key ('N', ctrl), {}, Action::consumed },
        // still working: transport, views, panels, saving
        { key (juce::KeyPress::spaceKey), {}, Action::togglePlay },
        { key (juce::KeyPress::homeKey), {}, Action::goToStart },
        { key ('L'), {}, Action::toggleLoop },
        { key ('R'), {}, Action::toggleRecord },
        { key ('K'), {}, Action::toggleMetronome },
        { key ('T'), {}, Action::toggleTimingBox },
        { key (juce::KeyPress::tabKey), {}, Action::nextView },
        { key ('E', ctrl), {}, Action::toggleEffectsPanel },
        { key ('S', ctrl), edit(), Action::save },
        // not ours either way
        { key ('Q'), {}, Action::none },
    };
    for (const auto& c : cases)
    {
        // A copy, because the row's own context, with no gesture held, is needed again for the
        // second check.
        auto held = c.context;
        held.gestureHeld = true;
        EXPECT_EQ (actionFor (c.key, held), c.whenHeld) << c.key.getTextDescription();
        // Asks about the action without the gesture. Ctrl+Z gives undo, which must count as an
        // edit since its row says consumed; Ctrl+S gives save, which must not. A new action
        // missing from editsSession fails here once it has a row.
        EXPECT_EQ (keytable::editsSession (actionFor (c.key, c.context)), c.whenHeld == Action::consumed) << c.key.getTextDescription();
    }
}
