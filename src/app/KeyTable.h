#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The keyboard shortcuts of the whole program as a pure function of the key
// and what is open and focused, so the table can be checked without a window.
namespace keytable
{
enum class Action
{
    none,       // not ours: the key goes on to the framework
    consumed,   // used, but nothing happens (L while recording)
    endGesture, // undo or redo under a held gesture: the gesture ends, nothing is undone
    genreDialogKey,
    recordSetupKey,
    togglePlay,
    nextView,
    copyPiece,
    cutPiece,
    pastePiece,
    duplicatePiece,
    split,
    splitAllTracks,
    removePoint,
    deletePiece,
    clearEditSelection,
    toggleEffectsPanel,
    goToStart,
    toggleLoop,
    toggleTimingBox,
    toggleMetronome,
    toggleRecord,
    undo,
    redo,
    save,
    saveAs,
    openProject,
    newProject
};

struct Context
{
    int view = 0; // 0 Mixer, 1 Edit, 2 Stage
    bool textFieldFocused = false;
    bool genreDialogOpen = false;
    bool recordSetupOpen = false;
    bool recording = false;
    int laneMode = 0; // the edit view's lanes: 0 pieces, 1..4 a line
    // a piece or line point is selected, or the ruler range is longer than 1e-6 s
    bool editHasSelection = false;
    // A mouse gesture that writes the session is held (Gesture::anyHeld; a
    // run of wheel moves, which no button holds, was ended before the key).
    bool gestureHeld = false;
};

// Keys that change the song (or what an edit works on) under a held gesture.
bool editsSession (Action action);

Action actionFor (const juce::KeyPress& key, const Context& context);
} // namespace keytable
