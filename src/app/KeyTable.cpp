/*
 * Turns a key press and a snapshot of the program's state into one Action, without carrying it
 * out. actionFor gets the match from plainActionFor, then holds it back if a mouse gesture is in
 * progress and editsSession lists it. Matching is a chain of tests where the first hit wins, so
 * their order is part of the behaviour.
 */
#include "app/KeyTable.h"

namespace keytable
{
namespace
{
constexpr int shift = juce::ModifierKeys::shiftModifier;
constexpr int ctrl = juce::ModifierKeys::ctrlModifier;

// Masks off the mouse button flags, which JUCE keeps in the same value, so a key pressed with a
// button down still matches.
int modifiersOf (const juce::KeyPress& key)
{
    const auto raw = key.getModifiers().getRawFlags();
    return raw & (juce::ModifierKeys::shiftModifier | juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier | juce::ModifierKeys::commandModifier);
}

// 'c' (99) becomes 99 - 97 + 65 = 67, which is 'C'; codes outside a to z pass unchanged.
int codeOf (const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    return (code >= 'a' && code <= 'z') ? code - 'a' + 'A' : code;
}

// Letters match in either case; modifiers must match exactly.
bool is (const juce::KeyPress& key, int code, int modifiers = 0)
{
    return codeOf (key) == code && modifiersOf (key) == modifiers;
}

Action plainActionFor (const juce::KeyPress& key, const Context& c)
{
    // An open dialog takes every key before the shortcuts are tried, even Space; with both flags
    // set, the genre dialog wins.
    if (c.genreDialogOpen)
        return Action::genreDialogKey;
    if (c.recordSetupOpen)
        return Action::recordSetupKey;

    if (is (key, juce::KeyPress::spaceKey))
        return Action::togglePlay;
    if (is (key, juce::KeyPress::tabKey) && ! c.textFieldFocused)
        return Action::nextView;

    // Keys unmatched here fall through to the tests below: Ctrl+S fails the plain S test and still
    // reaches save.
    if (c.view == 1 && ! c.textFieldFocused)
    {
        if (is (key, 'C', ctrl))
            return Action::copyPiece;
        if (is (key, 'X', ctrl))
            return Action::cutPiece;
        if (is (key, 'V', ctrl))
            return Action::pastePiece;
        if (is (key, 'D', ctrl))
            return Action::duplicatePiece;
        if (is (key, 'S'))
            return Action::split;
        if (is (key, 'S', shift))
            return Action::splitAllTracks;
        if (is (key, juce::KeyPress::deleteKey) || is (key, juce::KeyPress::backspaceKey))
            return c.laneMode > 0 ? Action::removePoint : Action::deletePiece;
        if (is (key, juce::KeyPress::escapeKey) && c.editHasSelection)
            return Action::clearEditSelection;
    }

    if (is (key, 'E', ctrl))
        return Action::toggleEffectsPanel;
    if (is (key, juce::KeyPress::homeKey))
        return Action::goToStart;
    // Plain letters are left to a focused text field; the Ctrl shortcuts below do not depend on
    // focus.
    if (! c.textFieldFocused)
    {
        if (is (key, 'L'))
            return c.recording ? Action::consumed : Action::toggleLoop;
        if (is (key, 'T'))
            return Action::toggleTimingBox;
        if (is (key, 'K'))
            return Action::toggleMetronome;
        if (is (key, 'R'))
            return Action::toggleRecord;
    }
    if (is (key, 'Z', ctrl))
        return Action::undo;
    if (is (key, 'Y', ctrl) || is (key, 'Z', ctrl | shift))
        return Action::redo;
    if (is (key, 'S', ctrl))
        return Action::save;
    if (is (key, 'S', ctrl | shift))
        return Action::saveAs;
    if (is (key, 'O', ctrl))
        return Action::openProject;
    if (is (key, 'N', ctrl))
        return Action::newProject;
    return Action::none;
}
} // namespace

bool editsSession (Action action)
{
    switch (action)
    {
        case Action::copyPiece:
        case Action::cutPiece:
        case Action::pastePiece:
        case Action::duplicatePiece:
        case Action::split:
        case Action::splitAllTracks:
        case Action::removePoint:
        case Action::deletePiece:
        case Action::clearEditSelection:
        case Action::undo:
        case Action::redo:
        case Action::openProject:
        case Action::newProject:
            return true;
        // A new Action that changes the session must be listed above, or it goes through during a
        // drag.
        default:
            return false;
    }
}

Action actionFor (const juce::KeyPress& key, const Context& c)
{
    // With laneMode 0 in the Edit view, Delete gives deletePiece, which a held gesture turns into
    // consumed; Ctrl+S gives save and passes.
    const auto action = plainActionFor (key, c);
    // The drag would go on from a song that changed under it; the key is
    // swallowed so the framework does not pass it on either.
    if (c.gestureHeld && editsSession (action))
        return Action::consumed;
    return action;
}
} // namespace keytable
