#pragma once

#include "model/Automation.h"
#include "model/Pieces.h"

#include <juce_data_structures/juce_data_structures.h>

#include <vector>

// The edit commands of the Edit page as changes of a piece list or a line.
// EditView's commands (splitAtPlayhead, splitPieceAt, deleteSelectedPiece,
// copySelectedPiece, pasteAtPlayhead, duplicateSelectedPiece, removeFades,
// removeSelectedPoint, edgeSnapTimes, toggleTrackFlag) read the list, call these, and write
// the result in their named undo step only when these report a change.
namespace pieceops
{
// Cuts the piece under t, rounded to the sample grid of rate, when t lies at
// least 1 ms inside it. True when it cut.
bool splitAt (PieceList& pieces, double t, double sampleRate);

// Removes the piece at index. False for an index that no longer exists.
bool erasePiece (PieceList& pieces, int index);

// Where a paste or a duplicate went: the new piece's index after the pieces
// under it gave way (-1 when nothing was added), and where the playhead goes.
struct Placed
{
    int index = -1;
    double playhead = 0.0;
};

// A copy of piece at the playhead (on the sample grid of rate, never before
// 0), its fades scaled to fit; the pieces under it give way. The playhead
// then goes to the copy's end, so pasting again lays copies end to end.
Placed paste (PieceList& pieces, const Piece& piece, double playhead, double sampleRate);

// A copy of the piece at index right after it; the pieces under the copy give
// way. -1 when the index is bad or the piece is empty.
int duplicate (PieceList& pieces, int index);

// Both fades of the piece at index set to 0. False for a bad index.
bool removeFades (PieceList& pieces, int index);

// Removes point index. False for an index that no longer exists.
bool removePoint (std::vector<AutomationPoint>& points, int index);

// Flips a lane header's mute or solo as its own undo step, "Mute track" or
// "Solo track" (a missing flag counts as off).
void toggleTrackFlag (juce::ValueTree track, const juce::Identifier& property, juce::UndoManager& undoManager);

// One lane's pieces for edgeSnapTimes.
struct LanePieces
{
    juce::String trackId;
    PieceList pieces;
};

// The times a dragged edge snaps to: 0, the playhead, then the start and end
// of every piece in lane order, leaving out piece index of trackId.
std::vector<double> edgeSnapTimes (const std::vector<LanePieces>& lanes, double playhead,
                                   const juce::String& trackId, int index);
} // namespace pieceops
