/*
 * Turns mouse events over the timeline into playhead moves, range selections, piece edits,
 * scrolling and zooming. mouseDown clears the last drag, decides by place and button what was
 * pressed, and stores that as dragMode. mouseDrag acts on the mode and turns a pressed mode into a
 * moving one once the pointer has gone far enough, so mouseUp can tell a click from a drag. The
 * editmouse functions do the arithmetic, while this code holds the state of the press and writes
 * the results. In a line mode, presses on the lanes go to the line handlers instead.
 */
#include "views/edit/EditTimeline.h"

#include "model/Identifiers.h"
#include "model/Session.h"
#include "ui/TrackSelection.h"

#include <cmath>

// Pressing, dragging and the wheel on the ruler and the lanes. A piece drag
// rewrites its track's pieces at every movement inside one undo step, opened
// at its first change; overlaps are settled only at the release. Each event
// finds the dragged piece in the pieces as they are now; when anyone else
// changes the track, the drag stops and writes nothing more.

namespace
{
// Exact comparison works here because both sides were read from the track; a freshly computed
// piece might differ in its last digits.
bool samePiece (const Piece& a, const Piece& b)
{
    return a.start == b.start && a.offset == b.offset && a.length == b.length && a.fadeIn == b.fadeIn && a.fadeOut == b.fadeOut;
}

using namespace editgeometry;

// Horizontal distance from the press, in whole pixels.
int distanceFromPress (const juce::MouseEvent& e)
{
    // Rounds the difference, not the two positions: 100.4 to 103.0 is 2.6 and counts as 3 pixels,
    // in either direction.
    return std::abs (juce::roundToInt (e.position.x - e.mouseDownPosition.x));
}

// The gesture is named at the press, when a move is still piecePressed, so both modes share a
// name. Any mode not listed is called a fade, which holds for the modes that pieceDragOf returns.
const char* undoNameOf (int mode)
{
    switch (mode)
    {
        case EditView::Timeline::piecePressed:
        case EditView::Timeline::movePiece:
            return "Move piece";
        case EditView::Timeline::trimStart:
        case EditView::Timeline::trimEnd:
            return "Trim piece";
        default:
            return "Fade";
    }
}

// Edges and fade handles start their drag mode at once. Anything else is piecePressed, which
// becomes a move after moveDragPixels and otherwise stays a click.
EditView::Timeline::DragMode pieceDragOf (editmouse::PieceHitKind kind)
{
    switch (kind)
    {
        case editmouse::hitStartEdge:
            return EditView::Timeline::trimStart;
        case editmouse::hitEndEdge:
            return EditView::Timeline::trimEnd;
        case editmouse::hitFadeIn:
            return EditView::Timeline::moveFadeIn;
        case editmouse::hitFadeOut:
            return EditView::Timeline::moveFadeOut;
        default:
            return EditView::Timeline::piecePressed;
    }
}
} // namespace

// Hands the pieces over through a callback, so lists are fetched just for the lanes the hit test
// asks about.
editmouse::PieceHit EditView::Timeline::hitTestPiece (int x, int y) const
{
    return editmouse::hitTestPiece (
        owner.geometry(), owner.verticalScroll, (int) owner.lanes.size(),
        [this] (int lane) -> const PieceList*
        {
            const auto& l = owner.lanes[(size_t) lane];
            if (l.clip == nullptr)
                return nullptr; // not hit while the file loads
            return &owner.lanePieces (l);
        },
        x, y);
}

// Combines the grid and the edges noted at the press with the current zoom, so the snap targets
// stay put while the drag rewrites pieces.
editmouse::Snapping EditView::Timeline::snapping() const { return { gridAtPress, snapTimes, owner.pixelsPerSecond }; }

// Snaps to the grid alone: the list of edges is left empty on purpose. With allowed false, as
// while Shift is held, the grid is to be ignored.
double EditView::Timeline::snapTime (double t, bool allowed) const
{
    return editmouse::Snapping { gridAtPress, {}, owner.pixelsPerSecond }.snapTime (t, allowed);
}

double EditView::Timeline::snapToEdges (double t) const { return snapping().snapToEdges (t); }

// Shows what a press at this place would take hold of: edges, fade handles or, in a line mode,
// points.
void EditView::Timeline::updateCursor (int x, int y)
{
    auto cursor = juce::MouseCursor::NormalCursor;
    if (owner.laneMode <= 0)
    {
        const auto kind = hitTestPiece (x, y).kind;
        if (kind == editmouse::hitStartEdge || kind == editmouse::hitEndEdge)
            cursor = juce::MouseCursor::LeftRightResizeCursor;
        else if (kind == editmouse::hitFadeIn || kind == editmouse::hitFadeOut)
            cursor = juce::MouseCursor::PointingHandCursor;
    }
    else if (const int lane = laneAt (y); x >= headerWidth && lane >= 0)
    {
        const juce::Rectangle<int> bounds (0, laneTop (lane, owner.verticalScroll), getWidth(), laneHeight);
        if (pointAt (owner.lanes[(size_t) lane], bounds, x, y) >= 0)
            cursor = juce::MouseCursor::PointingHandCursor;
    }
    setMouseCursor (cursor);
}

void EditView::Timeline::mouseMove (const juce::MouseEvent& e) { updateCursor (e.x, e.y); }

void EditView::Timeline::mouseExit (const juce::MouseEvent&)
{
    // During a drag the pointer may leave the timeline, and its cursor stays as it is.
    if (dragMode == none)
        setMouseCursor (juce::MouseCursor::NormalCursor);
}

// Resets the drag first, then tests ruler, empty space below the lanes, track header and lane body
// in that order. A branch that starts no drag leaves dragMode at none, so the movements that
// follow are ignored.
void EditView::Timeline::mouseDown (const juce::MouseEvent& e)
{
    // Closes a gesture left over from an earlier press before its fields are overwritten.
    gesture.end();
    dragMode = none;
    dragChanged = false;
    // A negative time stands for no guide line.
    snapGuide = -1.0;
    // Read once per press, so a change of the grid settings does not alter a drag under way.
    gridAtPress = readGridSettings (owner.sessionTree);

    const int x = e.x, y = e.y;
    const bool menu = e.mods.isPopupMenu();
    const bool shift = e.mods.isShiftDown();
    const double t = xToTime (owner.geometry(), x);

    if (y < rulerHeight)
    {
        if (x < headerWidth)
            return;
        if (menu)
        {
            owner.showRulerMenu();
            return;
        }
        // Snap to the playhead as it was before this press.
        snapTimes = owner.edgeSnapTimes ({}, -1);
        // The anchor is the fixed end of the range; dragRange later places the other end.
        rangeAnchor = snapTime (t, ! shift);
        owner.clearRange();
        owner.setPlayhead (rangeAnchor);
        dragMode = rulerPressed;
        return;
    }

    const int laneIndex = laneAt (y);
    if (laneIndex < 0)
    {
        owner.selectPiece ({}, -1);
        return;
    }
    // A copy: the calls below may rebuild the lanes.
    const Lane lane = owner.lanes[(size_t) laneIndex];

    if (x < headerWidth)
    {
        const int top = laneTop (laneIndex, owner.verticalScroll);
        // A menu press on a button does not toggle it but falls through to selecting the track.
        if (! menu && muteButtonArea (0, top).contains (x, y))
            owner.toggleTrackFlag (owner.lanes[(size_t) laneIndex], ids::mute);
        else if (! menu && soloButtonArea (0, top).contains (x, y))
            owner.toggleTrackFlag (owner.lanes[(size_t) laneIndex], ids::solo);
        else
            owner.selection.select (lane.id);
        return;
    }

    owner.selection.select (lane.id);
    if (owner.laneMode > 0)
    {
        lineMouseDown (e, laneIndex);
        return;
    }

    const auto hit = hitTestPiece (x, y);
    if (menu)
    {
        if (hit.piece < 0)
            owner.clearPieceSelection();
        else
            owner.selectPiece (lane.id, hit.piece);
        owner.showRegionMenu (lane.id, hit.piece, snapTime (t, ! shift));
        return;
    }
    // Empty lane space, or a lane whose file is still loading: the press moves the playhead and
    // the drag scrubs it.
    if (hit.piece < 0)
    {
        owner.clearPieceSelection();
        dragMode = scrubPlayhead;
        owner.setPlayhead (snapTime (t, ! shift));
        return;
    }

    const auto pieces = owner.lanePieces (lane);
    dragTrackId = lane.id;
    dragPieceIndex = hit.piece;
    // pieceAtPress stays fixed for the arithmetic, while pieceWritten follows each write and
    // serves to find the piece again.
    pieceAtPress = pieces[(size_t) hit.piece];
    pieceWritten = pieceAtPress;
    timeAtPress = t;
    snapTimes = owner.edgeSnapTimes (lane.id, hit.piece);
    dragMode = pieceDragOf (hit.kind);
    gesture.begin (undoNameOf (dragMode), { lane.track });
    owner.selectPiece (lane.id, hit.piece);
}

// Leaves nothing for later events to act on: with dragMode at none, mouseDrag falls to its default
// case and mouseUp settles no overlaps.
void EditView::Timeline::dragInterrupted()
{
    dragMode = none;
    dragChanged = false;
    snapGuide = -1.0;
    dragValueText = {};
    repaint();
}

// Returns the index of the piece last written, or -1 when no piece has its values. Among equal
// pieces the nearest to the old index wins: with index 3 and matches at 1 and 4, the result is 4.
// On a tie the lower index stays.
int EditView::Timeline::findDraggedPiece (const PieceList& pieces) const
{
    int found = -1;
    for (int i = 0; i < (int) pieces.size(); ++i)
        if (samePiece (pieces[(size_t) i], pieceWritten) && (found < 0 || std::abs (i - dragPieceIndex) < std::abs (found - dragPieceIndex)))
            found = i;
    return found;
}

void EditView::Timeline::mouseDrag (const juce::MouseEvent& e)
{
    const bool shift = e.mods.isShiftDown();
    switch (dragMode)
    {
        case scrubPlayhead:
            owner.setPlayhead (snapTime (xToTime (owner.geometry(), e.x), ! shift));
            return;

        case rulerPressed:
            if (distanceFromPress (e) < editmouse::rangeDragPixels)
                return;
            // The mode changes for good, so going back near the press keeps a range; the fall
            // through lets this same event already set it.
            dragMode = selectRange;
            [[fallthrough]];
        case selectRange:
        {
            const auto range = editmouse::dragRange (snapping(), rangeAnchor, xToTime (owner.geometry(), e.x),
                                                     owner.timelineLength(), shift);
            snapGuide = range.snapGuide;
            owner.rangeStart = range.start;
            owner.rangeEnd = range.end;
            repaint();
            owner.updateRecordAgainBar();
            return;
        }

        case piecePressed:
            if (distanceFromPress (e) < editmouse::moveDragPixels)
                return;
            dragMode = movePiece;
            setMouseCursor (juce::MouseCursor::DraggingHandCursor);
            [[fallthrough]];
        case movePiece:
        case trimStart:
        case trimEnd:
        case moveFadeIn:
        case moveFadeOut:
            dragPiece (e);
            return;

        case movePoint:
        case rangeLinePressed:
        case moveRangeLine:
            lineMouseDrag (e);
            return;

        default:
            return;
    }
}

// Reads the current pieces, replaces the dragged one and writes the whole list back. Overlaps may
// stand in the track until mouseUp.
void EditView::Timeline::dragPiece (const juce::MouseEvent& e)
{
    // The threshold ends with the first change, so a piece can be dragged back to exactly where it
    // began.
    if (! dragChanged && distanceFromPress (e) < editmouse::edgeDragPixels)
        return;
    auto* lane = owner.findLane (dragTrackId);
    if (! gesture.isActive() || lane == nullptr || lane->clip == nullptr)
        return;
    // A copy, so that the lane's stored list is not altered before the write.
    auto pieces = owner.lanePieces (*lane);
    const int index = findDraggedPiece (pieces);
    if (index < 0)
    {
        gesture.interrupt();
        return;
    }

    // The piece is computed from the press; the other pieces are as they are now.
    const Piece& p = pieceAtPress;
    // Measured in seconds from the press: pressed at 10.0 and now at 12.5 gives 2.5, however many
    // events came between, so steps do not add up.
    const double d = xToTime (owner.geometry(), e.x) - timeAtPress;
    const double rate = lane->clip->sampleRate;
    const bool shift = e.mods.isShiftDown();
    const auto s = snapping();

    // Begins as the piece at the press. The fade branches replace just the piece, so the other
    // fields keep their defaults.
    editmouse::PieceDrag dragged { p };
    if (dragMode == moveFadeIn)
        dragged.piece = editmouse::dragFadeIn (p, d);
    else if (dragMode == moveFadeOut)
        dragged.piece = editmouse::dragFadeOut (p, d);
    else if (dragMode == movePiece)
        dragged = editmouse::movePiece (s, p, d, shift, rate);
    else if (dragMode == trimStart)
        dragged = editmouse::trimStart (s, p, d, shift, rate);
    else
        dragged = editmouse::trimEnd (s, p, d, shift, rate, clipSeconds (lane->clip));

    auto& piece = pieces[(size_t) index];
    // A drag that cannot be applied puts the piece back as it was at the press, not as it was at
    // the last movement.
    piece = dragged.applied ? dragged.piece : p;
    if (! gesture.write (lane->track, [this, lane, &pieces] (juce::UndoManager&)
                         { owner.writeLanePieces (*lane, pieces); }))
        return;
    // As read back, so the next event finds it.
    const auto written = owner.lanePieces (*lane);
    // If the list read back is shorter, pieceWritten keeps its old values and the next event has
    // to search with those.
    if (index < (int) written.size())
        pieceWritten = written[(size_t) index];
    dragPieceIndex = index;
    dragChanged = true;
    snapGuide = dragged.snapGuide;
    repaint();
}

// Runs from mouseUp before gesture.end, since it needs the gesture active. Settling can change the
// number of pieces, so the selection uses the index that resolveOverlaps returns.
void EditView::Timeline::settleOverlaps()
{
    auto* lane = owner.findLane (dragTrackId);
    if (! gesture.isActive() || lane == nullptr)
        return;
    auto pieces = owner.lanePieces (*lane);
    const int found = findDraggedPiece (pieces);
    if (found < 0)
        return;
    // The dragged piece wins; this joins the drag's open undo step.
    const int index = pieces.resolveOverlaps (found);
    if (gesture.write (lane->track, [this, lane, &pieces] (juce::UndoManager&)
                       { owner.writeLanePieces (*lane, pieces); }))
        owner.selectPiece (dragTrackId, index);
}

void EditView::Timeline::mouseUp (const juce::MouseEvent& e)
{
    const bool shift = e.mods.isShiftDown();
    // The press never became a move, so it was a click on a piece: the playhead goes to the
    // pressed time.
    if (dragMode == piecePressed)
        owner.setPlayhead (snapTime (timeAtPress, ! shift));
    else if (dragMode == selectRange && hasRange (owner.rangeStart, owner.rangeEnd))
        owner.setPlayhead (owner.rangeStart);
    else if ((dragMode == movePiece || dragMode == trimStart || dragMode == trimEnd) && dragChanged)
        settleOverlaps();

    // Comes after settleOverlaps, whose write would otherwise be refused for want of an active
    // gesture.
    gesture.end();
    dragMode = none;
    dragChanged = false;
    snapGuide = -1.0;
    // Replaces the dragging hand with the cursor that fits the place of the release.
    updateCursor (e.x, e.y);
    repaint();
}

void EditView::Timeline::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (owner.laneMode > 0)
        lineMouseDoubleClick (e);
    dragMode = none;
}

void EditView::Timeline::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (e.mods.isCtrlDown())
    {
        // Without this, the next resize or change of the song's end would fit the whole song again
        // and undo the zoom.
        owner.fitToWindow = false;
        const auto zoomed = editmouse::wheelZoom (owner.geometry(), e.x, wheel.deltaY);
        // Set before setScroll, which limits the position using the current zoom.
        owner.pixelsPerSecond = zoomed.pixelsPerSecond;
        owner.setScroll (zoomed.scrollSeconds);
        return;
    }
    // Each event scrolls one way: wheelScroll decides which, and just that position is set.
    const auto scroll = editmouse::wheelScroll (owner.geometry(), owner.verticalScroll, (int) owner.lanes.size(),
                                                getHeight(), wheel.deltaX, wheel.deltaY, wheel.isReversed,
                                                e.mods.isShiftDown());
    if (scroll.vertical)
        owner.setVerticalScroll (scroll.verticalScroll);
    else
        owner.setScroll (scroll.scrollSeconds);
}
