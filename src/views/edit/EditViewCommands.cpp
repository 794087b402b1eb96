/*
 * Carries out the edits on pieces and on automation lines. A piece command fetches the lane with a
 * working list of its pieces, changes that list through pieceops and writes it back with
 * writeLanePieces; the line commands do the same with points and writeLine. Selections are kept as
 * a track id and an index, so a command that changes the order or number of entries clears the
 * selection or moves it to the result. Copy and paste share a clipboard of one piece and its
 * track, and paste goes back to that track whichever one is selected.
 */
#include "views/edit/EditView.h"

#include "model/Identifiers.h"
#include "model/Session.h"
#include "ui/TrackSelection.h"
#include "views/edit/PieceOps.h"

// The piece and line commands of the page. Each reads the pieces or points
// as they are now, so a stale selection changes nothing, and opens its named
// undo step just before its first write.

namespace
{
double sampleRateOf (const EditView::Lane& lane) { return lane.clip != nullptr ? lane.clip->sampleRate : 0.0; }

// The track's lane and its pieces; null while its audio is not loaded (or
// the track is gone), when the commands do nothing.
EditView::Lane* loadedLane (EditView& view, const juce::String& trackId, PieceList& pieces)
{
    auto* lane = view.findLane (trackId);
    if (lane == nullptr || lane->clip == nullptr)
        return nullptr;
    // pieces is filled only on success; callers must test the returned lane before they use the
    // list.
    pieces = view.lanePieces (*lane);
    return lane;
}

bool isIndexOf (const PieceList& pieces, int index) { return index >= 0 && index < (int) pieces.size(); }
} // namespace

void EditView::writeLanePieces (Lane& lane, const PieceList& pieces)
{
    // Our own write keeps the piece selection (see keepSelectionAfterPieceChange).
    const bool was = writingPieces;
    // The former value is put back afterwards instead of false, so a write nested in another
    // leaves the outer one still marked as our own.
    writingPieces = true;
    PieceList::write (lane.track, pieces, &session.undoManager);
    writingPieces = was;
}

void EditView::writeLine (Lane& lane, const std::vector<AutomationPoint>& points)
{
    // Our own write keeps the point selection.
    const juce::ScopedValueSetter<bool> own (writingLine, true);
    // Writes the line type shown now, so points passed in must have been read with the same
    // currentLineType.
    AutomationLine::writePoints (lane.track, currentLineType(), points, &session.undoManager);
}

void EditView::toggleTrackFlag (Lane& lane, const juce::Identifier& property)
{
    pieceops::toggleTrackFlag (lane.track, property, session.undoManager);
}

std::vector<double> EditView::edgeSnapTimes (const juce::String& trackId, int index)
{
    std::vector<pieceops::LanePieces> all;
    all.reserve (lanes.size());
    for (const auto& lane : lanes)
        all.push_back ({ lane.id, lanePieces (lane) });
    return pieceops::edgeSnapTimes (all, engine.position(), trackId, index);
}

void EditView::splitAtPlayhead (bool allTracks)
{
    // Read once, so that all tracks are cut at the same time even while the song plays.
    const double t = engine.position();
    bool split = false;
    for (auto& lane : lanes)
    {
        if (lane.clip == nullptr)
            continue;
        // The test for an empty id keeps a lane without an id from matching when nothing is
        // selected.
        if (! allTracks && (lane.id.isEmpty() || lane.id != selection.selectedId))
            continue;
        auto pieces = lanePieces (lane);
        if (! pieceops::splitAt (pieces, t, sampleRateOf (lane)))
            continue;
        // Opened at the first lane that is really cut and shared by the rest. If lanes 2 and 3 of
        // 3 are cut, one undo restores both; if none is, no empty step is left.
        if (! split)
            session.undoManager.beginNewTransaction ("Cut");
        split = true;
        writeLanePieces (lane, pieces);
    }
    // A cut adds a piece, so the old index could name another one.
    if (split)
        clearPieceSelection();
}

void EditView::splitPieceAt (const juce::String& trackId, double time)
{
    PieceList pieces;
    auto* lane = loadedLane (*this, trackId, pieces);
    if (lane == nullptr)
        return;
    if (! pieceops::splitAt (pieces, time, sampleRateOf (*lane)))
        return;
    session.undoManager.beginNewTransaction ("Cut");
    writeLanePieces (*lane, pieces);
    clearPieceSelection();
}

void EditView::deleteSelectedPiece()
{
    PieceList pieces;
    auto* lane = loadedLane (*this, selectedPieceTrack, pieces);
    if (lane == nullptr)
        return;
    if (pieceops::erasePiece (pieces, selectedPieceIndex))
    {
        session.undoManager.beginNewTransaction ("Delete piece");
        writeLanePieces (*lane, pieces);
    }
    // Runs even when nothing was erased, so a stale index is dropped as well.
    clearPieceSelection();
}

void EditView::copySelectedPiece (bool cut)
{
    PieceList pieces;
    auto* lane = loadedLane (*this, selectedPieceTrack, pieces);
    if (lane == nullptr || ! isIndexOf (pieces, selectedPieceIndex))
        return;
    clipboardTrack = lane->id;
    // Taken before the erase below, after which the index no longer names this piece.
    clipboardPiece = pieces[(size_t) selectedPieceIndex];
    hasClipboard = true;
    if (! cut)
        return;
    // The result needs no test, as the index was checked above.
    pieceops::erasePiece (pieces, selectedPieceIndex);
    session.undoManager.beginNewTransaction ("Cut piece");
    writeLanePieces (*lane, pieces);
    clearPieceSelection();
}

void EditView::pasteAtPlayhead()
{
    PieceList pieces;
    auto* lane = hasClipboard ? loadedLane (*this, clipboardTrack, pieces) : nullptr;
    if (lane == nullptr)
        return;
    session.undoManager.beginNewTransaction ("Paste");
    const auto placed = pieceops::paste (pieces, clipboardPiece, engine.position(), sampleRateOf (*lane));
    // After the write only this copy of the id is used, so nothing below relies on lane still
    // pointing to a live entry.
    const auto id = lane->id;
    writeLanePieces (*lane, pieces);
    selection.select (id);
    selectPiece (id, placed.index);
    // The playhead moves once everything listening to the session has seen the paste.
    juce::MessageManager::callAsync ([view = juce::Component::SafePointer<EditView> (this), to = placed.playhead]
                                     {
                                         // The view may be deleted before the message loop gets
                                         // here; the safe pointer is then null and nothing
                                         // happens.
                                         if (auto* v = view.getComponent())
                                             v->setPlayhead (to); });
}

void EditView::duplicateSelectedPiece()
{
    PieceList pieces;
    auto* lane = loadedLane (*this, selectedPieceTrack, pieces);
    if (lane == nullptr || ! isIndexOf (pieces, selectedPieceIndex))
        return;
    session.undoManager.beginNewTransaction ("Duplicate");
    const int index = pieceops::duplicate (pieces, selectedPieceIndex);
    const auto id = lane->id;
    writeLanePieces (*lane, pieces);
    // Selecting the returned index makes a repeat of the command work from there and not from the
    // first piece.
    selectPiece (id, index);
}

void EditView::removeFades()
{
    PieceList pieces;
    auto* lane = loadedLane (*this, selectedPieceTrack, pieces);
    if (lane == nullptr)
        return;
    // Without a change the command ends here, so no empty undo step appears. The selection is left
    // alone in either case.
    if (! pieceops::removeFades (pieces, selectedPieceIndex))
        return;
    session.undoManager.beginNewTransaction ("Remove fades");
    writeLanePieces (*lane, pieces);
}

void EditView::removeSelectedPoint()
{
    auto* lane = findLane (selectedPointTrack);
    // Lane mode 0 is turned away before any line type is asked for.
    if (lane == nullptr || laneMode == 0)
        return;
    auto points = AutomationLine::parsePoints (lane->track, currentLineType());
    if (pieceops::removePoint (points, selectedPointIndex))
    {
        session.undoManager.beginNewTransaction ("Remove point");
        writeLine (*lane, points);
    }
    // An empty track id with -1 stands for no selected point; it is set even when the index was
    // stale.
    selectPoint ({}, -1);
}

void EditView::removeLine (const juce::String& trackId)
{
    auto* lane = findLane (trackId);
    if (lane == nullptr)
        return;
    session.undoManager.beginNewTransaction ("Remove line");
    // An empty list goes through the same path as other line edits, so it too counts as our own
    // write.
    writeLine (*lane, {});
    selectPoint ({}, -1);
}
