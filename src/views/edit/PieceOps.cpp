/*
 * Edits piece lists and automation points in place, leaving the container as it was when an index
 * is out of range. Pasting and duplicating share one path: the copy is appended, then
 * resolveOverlaps settles it against the rest and its result is handed back as the index. Only the
 * track flag toggle uses an undo manager; the other edits change plain containers.
 */
#include "views/edit/PieceOps.h"

#include "model/Identifiers.h"

#include <algorithm>

namespace pieceops
{
namespace
{
bool valid (size_t size, int index) { return index >= 0 && static_cast<size_t> (index) < size; }

// Appends a copy at start and lets it win over what lies under it.
int placeCopy (PieceList& pieces, Piece copy, double start)
{
    // Written as a negation so that a NaN length is refused too, before the list is touched.
    if (! (copy.length > 0.0))
        return -1;
    copy.start = std::max (start, 0.0);
    copy.clampFades();
    pieces.push_back (copy);
    return pieces.resolveOverlaps (static_cast<int> (pieces.size()) - 1);
}
} // namespace

bool splitAt (PieceList& pieces, double t, double sampleRate)
{
    return pieces.splitAt (roundToSampleGrid (t, sampleRate)) >= 0;
}

bool erasePiece (PieceList& pieces, int index)
{
    if (! valid (pieces.size(), index))
        return false;
    pieces.erase (pieces.begin() + index);
    return true;
}

Placed paste (PieceList& pieces, const Piece& piece, double playhead, double sampleRate)
{
    const double t = roundToSampleGrid (playhead, sampleRate);
    return { placeCopy (pieces, piece, t), t + piece.length };
}

int duplicate (PieceList& pieces, int index)
{
    if (! valid (pieces.size(), index))
        return -1;
    const Piece p = pieces[static_cast<size_t> (index)];
    // A piece at 2.0 with length 3.0 gets its copy at 5.0.
    return placeCopy (pieces, p, p.start + p.length);
}

bool removeFades (PieceList& pieces, int index)
{
    if (! valid (pieces.size(), index))
        return false;
    auto& p = pieces[static_cast<size_t> (index)];
    p.fadeIn = p.fadeOut = 0.0;
    return true;
}

bool removePoint (std::vector<AutomationPoint>& points, int index)
{
    if (! valid (points.size(), index))
        return false;
    points.erase (points.begin() + index);
    return true;
}

void toggleTrackFlag (juce::ValueTree track, const juce::Identifier& property, juce::UndoManager& undoManager)
{
    // Opened before the property is set, so one undo takes back this flip alone.
    undoManager.beginNewTransaction (property == ids::solo ? "Solo track" : "Mute track");
    track.setProperty (property, ! static_cast<bool> (track.getProperty (property, false)), &undoManager);
}

std::vector<double> edgeSnapTimes (const std::vector<LanePieces>& lanes, double playhead,
                                   const juce::String& trackId, int index)
{
    std::vector<double> times { 0.0, playhead };
    for (const auto& lane : lanes)
        for (size_t i = 0; i < lane.pieces.size(); ++i)
        {
            // Indices restart at 0 in each lane, so the track must match as well.
            if (lane.trackId == trackId && static_cast<int> (i) == index)
                continue;
            times.push_back (lane.pieces[i].start);
            times.push_back (lane.pieces[i].end());
        }
    // Unsorted, and pieces that touch give their shared time twice.
    return times;
}
} // namespace pieceops
