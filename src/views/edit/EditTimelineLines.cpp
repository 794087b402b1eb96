/*
 * Draws the automation line of a lane and turns presses, drags and double-clicks into edits of its
 * points. Painting works from a shape stored with the lane, while the mouse code parses the points
 * from the track again for each event. lineMouseDown chooses between a menu, a point drag, a range
 * drag and a new point, and leaves the state that lineMouseDrag goes on with. Drag edits pass
 * through the gesture, and writeDraggedLine reads its result back so that the next movement can
 * find the same point.
 */
#include "views/edit/EditTimeline.h"

#include "model/Session.h"
#include "ui/Palette.h"
#include "ui/Toolkit.h"
#include "ui/TrackSelection.h"

// The automation line lanes: drawing the line and editing its points.

namespace
{
using namespace editgeometry;
using palette::withAlpha;

constexpr int labelHeight = 16;
constexpr int labelGap = 6; // from the lane's top
constexpr float pointRadius = 4.0f, selectedPointRadius = 5.5f;

// The other line types get no faint line at value 0 in paintLineLane.
bool hasZeroLine (int type) { return type == AutomationLine::Volume || type == AutomationLine::Pan; }

// A dark rounded box under a one-line text, as wide as the text needs.
void paintLabel (juce::Graphics& g, const juce::String& text, float x, int laneY, int largestWidth)
{
    const float y = (float) (laneY + labelGap);
    // About 7 pixels a character plus 5 on each side: 10 characters give a box of 80 pixels, while
    // 30 would want 220 and are held to 150 when that is the largest width.
    const float w = (float) std::min (7 * text.length() + 10, largestWidth);
    g.setColour (palette::colour (withAlpha (palette::black, 0x99)));
    g.fillRoundedRectangle (x, y, w, (float) labelHeight, 3.0f);
    g.setColour (palette::colour (withAlpha (palette::white, 0xe6)));
    g.setFont (uiFont (12.0f, false));
    // The text may run to the largest width, not just to the estimated box, so a text of wide
    // letters is not shortened before it has to be.
    g.drawText (text, juce::Rectangle<float> (x + 5.0f, y, (float) (largestWidth - 10), (float) labelHeight),
                juce::Justification::centredLeft, true);
}
} // namespace

// Finds the dot for a colour and radius, or makes it once and keeps it. paintLineLane finishes
// with one returned dot before it asks for the next, so a push_back that moves the stored entries
// does no harm there.
const EditView::Timeline::Dot& EditView::Timeline::dot (juce::uint32 colour, float radius)
{
    // Comparing the radii exactly works because callers pass the two constants above, not computed
    // sizes.
    for (const auto& d : dots)
        if (d.colour == colour && d.radius == radius)
            return d;
    dots.push_back ({ colour, radius, lineshape::dotImage (palette::colour (colour), radius),
                      lineshape::dotSprite (palette::colour (colour), radius) });
    return dots.back();
}

// A negative result means that no point was hit. The index counts in the line as parsed now and
// goes out of date with the next write.
int EditView::Timeline::pointAt (const Lane& lane, juce::Rectangle<int> laneBounds, int x, int y) const
{
    const int type = owner.currentLineType();
    return editmouse::pointAt (owner.geometry(), AutomationLine::parsePoints (lane.track, type), type, laneBounds, x, y);
}

void EditView::Timeline::paintLineLane (juce::Graphics& g, const Lane& lane, juce::Rectangle<int> laneBounds,
                                        juce::Rectangle<int> body, const LanePaint& shared)
{
    const int type = owner.currentLineType();
    const auto& view = shared.view;
    const double base = AutomationLine::baseValue (lane.track, type);
    const int laneY = laneBounds.getY();
    const juce::Rectangle<float> area ((float) body.getX(), (float) (laneY + editmouse::lineInset), (float) body.getWidth(),
                                       (float) (laneHeight - 2 * editmouse::lineInset));
    const float bx = area.getX();

    if (hasZeroLine (type))
    {
        g.setColour (palette::colour (withAlpha (palette::white, 0x1a)));
        // Half a pixel up, so that the bar of 1 pixel is centred on the height of value 0.
        g.fillRect (bx, editmouse::valueY (area, type, 0.0) - 0.5f, area.getWidth(), 1.0f);
    }

    // The line is built again only when it, its base value or the zoom
    // changed, and read again from its text only when that changed.
    const lineshape::Key key { lane.track[AutomationLine::propertyFor (type)].toString(), type, base,
                               view.pixelsPerSecond, area.getHeight(), view.timelineLength };
    auto& shape = lane.drawn().line;
    // A shape covers the time around the scroll position it was built for, so scrolling far enough
    // builds it again even when the key is equal.
    if (! (shape.key == key) || shape.tooFarFrom (view.scrollSeconds))
    {
        // When just the zoom, base value, height or length differs, the points already parsed are
        // used again and the text is not read.
        const bool sameLine = shape.key.text == key.text && shape.key.type == key.type;
        shape = lineshape::build (key, sameLine ? shape.points : AutomationLine::parsePoints (lane.track, type),
                                  view.scrollSeconds);
    }
    else
    {
        // The same text in another string (written again): keep the stored
        // one, so that later paints compare pointers, not every character
        // of thousands of points.
        shape.key.text = key.text;
    }
    // On whole pixels, as the dots always were: tiles made once serve every
    // scroll position.
    const int dx = juce::roundToInt (bx + (shape.origin - view.scrollSeconds) * view.pixelsPerSecond);
    // With bx at 200, an origin of 10 s, a scroll of 8 s and 50 pixels a second, the dx above is
    // 300.
    const int dy = (int) area.getY();

    // The first test keeps a lane without an id from matching an empty selection.
    const bool trackSelected = lane.id.isNotEmpty() && lane.id == owner.selection.selectedId;
    const auto colour = shape.empty     ? withAlpha (palette::white, 0x66)
                        : trackSelected ? palette::lineSelected
                                        : palette::lineOther;
    const juce::Range<int> lanes (body.getX(), body.getRight());
    lineshape::drawTiles (g, shape, palette::colour (colour), dot (colour, pointRadius).sprite, dx, dy,
                          lanes.getIntersectionWith ({ shared.clip.getX(), shared.clip.getRight() }), lanes);
    // The stored index can outlive the points it was taken from, so it is checked against the dots
    // of the current shape.
    if (lane.id == owner.selectedPointTrack && owner.selectedPointIndex >= 0 && owner.selectedPointIndex < (int) shape.dots.size())
    {
        const auto& chosen = dot (palette::white, selectedPointRadius).image;
        const auto& at = shape.dots[(size_t) owner.selectedPointIndex];
        // The point is rounded before dx is added, so the chosen dot moves in whole pixels with
        // the tiles: x 40.4, dx 300 and a 12 pixel image put its left edge at 334.
        const int half = chosen.getWidth() / 2;
        g.drawImageAt (chosen, juce::roundToInt (at.x) + dx - half, juce::roundToInt (at.y) + dy - half);
    }
    // Notes once per lane that it holds tiles; dropHiddenLineTiles goes through this list to free
    // them.
    if (std::find (tiledLanes.begin(), tiledLanes.end(), lane.id) == tiledLanes.end())
        tiledLanes.push_back (lane.id);

    const bool dragShown = dragValueText.isNotEmpty() && lane.id == lineTrackId && (dragMode == movePoint || dragMode == moveRangeLine);
    if (dragShown)
    {
        // Used when the dragged index has no dot in the shape; otherwise the label stands 10
        // pixels right of the point or of the pressed time.
        float x = 10.0f;
        if (dragMode == moveRangeLine)
            x = timeToX (view, rangeLineTime) + 10.0f;
        else if (dragPointIndex >= 0 && dragPointIndex < (int) shape.dots.size())
            x = shape.dots[(size_t) dragPointIndex].x + (float) dx + 10.0f;
        paintLabel (g, dragValueText, x, laneY, 150);
    }
    else if (shape.empty)
    {
        const juce::String text = AutomationLine::typeName (type) + ": " + AutomationLine::formatValue (type, base) + "   (click the line to add a point)";
        paintLabel (g, text, bx + 8.0f, laneY, 360);
    }
}

// The test handed to remove_if does the work as well: it clears the tiles of a hidden lane and
// then reports its id for removal. An id without a lane is just forgotten.
void EditView::Timeline::dropHiddenLineTiles()
{
    // Only the lanes on screen in a line mode keep their tiles.
    const auto hidden = [this] (const juce::String& id)
    {
        auto* lane = owner.findLane (id);
        if (lane == nullptr)
            return true;
        // findLane points into owner.lanes, so the distance from its first element is the lane's
        // index.
        const int top = laneTop ((int) (lane - owner.lanes.data()), owner.verticalScroll);
        // Lane mode 0 shows pieces, so there every lane counts as hidden. A lane partly under the
        // ruler or partly below the bottom edge still counts as shown.
        if (owner.laneMode >= 1 && top < getHeight() && top + laneHeight > rulerHeight)
            return false;
        lane->drawn().line.tiles.clear();
        return true;
    };
    tiledLanes.erase (std::remove_if (tiledLanes.begin(), tiledLanes.end(), hidden), tiledLanes.end());
}

// Tries the cases in a fixed order: menu, point, selected range, bare line. A point inside the
// range is therefore dragged alone, and a new point is made just outside a range.
void EditView::Timeline::lineMouseDown (const juce::MouseEvent& e, int laneIndex)
{
    auto* lane = &owner.lanes[(size_t) laneIndex];
    const juce::String id = lane->id;
    const int type = owner.currentLineType();
    auto points = AutomationLine::parsePoints (lane->track, type);
    const double base = AutomationLine::baseValue (lane->track, type);
    const juce::Rectangle<int> bounds (0, laneTop (laneIndex, owner.verticalScroll), getWidth(), laneHeight);
    const int hit = pointAt (*lane, bounds, e.x, e.y);
    lineTrackId = id;
    // Kept from before any change; a range drag computes each step from this list.
    pointsAtPress = points;
    lineBaseValue = base;
    dragValueText = {};

    if (e.mods.isPopupMenu())
    {
        // A miss passes -1 here, which clears the point selection before the menu opens.
        owner.selectPoint (id, hit);
        owner.showLineMenu (id, hit);
        return;
    }
    if (hit >= 0)
    {
        owner.selectPoint (id, hit);
        dragPointIndex = hit;
        pointWritten = points[(size_t) hit];
        pointTimeAtPress = pointWritten.time;
        dragMode = movePoint;
        gesture.begin ("Line", { lane->track });
        return;
    }

    const double t = xToTime (owner.geometry(), e.x);
    if (hasRange (owner.rangeStart, owner.rangeEnd) && owner.rangeStart <= t && t <= owner.rangeEnd)
    {
        // The height of the line under the pointer is the reference that raiseRange later moves by
        // the vertical distance.
        rangeLineHeight = AutomationLine::valueToHeight (type, AutomationLine::valueAt (points, t, base));
        rangeLineTime = t;
        dragMode = rangeLinePressed;
        gesture.begin ("Line", { lane->track });
        return;
    }

    // A click adds a point on the line as drawn; dragging on moves it at once.
    const double at = snapTime (t, ! e.mods.isShiftDown());
    gesture.begin ("Line", { lane->track });
    // Changes the local list and returns the new point's index; nothing reaches the track before
    // the write below.
    const int added = editmouse::addPoint (points, at, base);
    // When the write is refused, dragMode is still none from mouseDown, so later movements do
    // nothing.
    if (! writeDraggedLine (*lane, points, added))
        return;
    // The press has already changed the line, so lineMouseDrag skips its 2 pixel threshold.
    dragChanged = true;
    // Taken from the point as read back, not from the time asked for.
    pointTimeAtPress = pointWritten.time;
    owner.selectPoint (id, dragPointIndex);
    dragMode = movePoint;
}

// Looks for the point by its last written values, with its last index as a further hint, because
// an index alone could mean another point after a change.
int EditView::Timeline::findDraggedPoint (const std::vector<AutomationPoint>& points) const
{
    return editmouse::findPoint (points, pointWritten, dragPointIndex);
}

// Writes the whole line and refreshes dragPointIndex and pointWritten, which findDraggedPoint
// needs at the next event. False means that the gesture refused the write, and then both keep
// their old values.
bool EditView::Timeline::writeDraggedLine (Lane& lane, const std::vector<AutomationPoint>& points, int pointIndex)
{
    if (! gesture.write (lane.track, [this, &lane, &points] (juce::UndoManager&)
                         { owner.writeLine (lane, points); }))
        return false;
    // As the text holds it, so the next event finds it.
    const auto written = AutomationLine::parsePoints (lane.track, owner.currentLineType());
    if (pointIndex >= 0 && pointIndex < (int) written.size())
    {
        dragPointIndex = pointIndex;
        pointWritten = written[(size_t) pointIndex];
    }
    return true;
}

// A point drag starts from the line as it is now, a range drag from the line at the press. Both do
// nothing once the lane is gone or the gesture has ended.
void EditView::Timeline::lineMouseDrag (const juce::MouseEvent& e)
{
    auto* lane = owner.findLane (lineTrackId);
    if (lane == nullptr || ! gesture.isActive())
        return;
    // dy keeps its sign, since a range is raised or lowered by it; dx serves just for the
    // threshold.
    const int dx = std::abs (e.getDistanceFromDragStartX()), dy = e.getDistanceFromDragStartY();
    if (dragMode == rangeLinePressed)
    {
        // A click inside the range that moves less than 2 pixels up or down changes nothing,
        // however far it goes sideways.
        if (std::abs (dy) < 2)
            return;
        dragMode = moveRangeLine;
    }
    else if (dragMode == movePoint)
    {
        // Applies until the first change; after that a point can be brought back close to where it
        // was pressed.
        if (! dragChanged && dx < 2 && std::abs (dy) < 2)
            return;
    }
    else if (dragMode != moveRangeLine)
        return;

    const int type = owner.currentLineType();
    if (dragMode == movePoint)
    {
        // Only the dragged point moves; the rest of the line stays as it is now.
        const auto now = AutomationLine::parsePoints (lane->track, type);
        const int index = findDraggedPoint (now);
        if (index < 0)
        {
            // The point written last is no longer in the line, so something else changed it, and
            // going on could move the wrong point.
            gesture.interrupt();
            return;
        }
        const int top = laneTop ((int) (lane - owner.lanes.data()), owner.verticalScroll);
        const auto dragged = editmouse::dragPoint (now, index, pointTimeAtPress, type, snapping(),
                                                   xToTime (owner.geometry(), e.x), e.mods.isShiftDown(), top, getWidth(), e.y);
        if (! writeDraggedLine (*lane, dragged.points, index))
            return;
        dragValueText = dragged.valueText;
    }
    else
    {
        // A range raised from the line as it was at the press; any other
        // change of the line has ended the drag.
        const auto raised = editmouse::raiseRange (pointsAtPress, lineBaseValue, type, owner.rangeStart, owner.rangeEnd,
                                                   rangeLineHeight, dy);
        if (! gesture.write (lane->track, [this, lane, &raised] (juce::UndoManager&)
                             { owner.writeLine (*lane, raised.points); }))
            return;
        dragValueText = editmouse::rangeDragText (type, raised, lineBaseValue, rangeLineTime);
    }
    dragChanged = true;
    repaint();
}

void EditView::Timeline::lineMouseDoubleClick (const juce::MouseEvent& e)
{
    if (e.y < rulerHeight || e.x < headerWidth)
        return;
    const int index = laneAt (e.y);
    if (index < 0)
        return;
    auto& lane = owner.lanes[(size_t) index];
    const juce::Rectangle<int> bounds (0, laneTop (index, owner.verticalScroll), getWidth(), laneHeight);
    const int hit = pointAt (lane, bounds, e.x, e.y);
    if (hit < 0)
        return;
    auto points = AutomationLine::parsePoints (lane.track, owner.currentLineType());
    points.erase (points.begin() + hit);
    // Starts an undo step of its own, so that the removal is not joined to the edit before it.
    owner.session.undoManager.beginNewTransaction ("Remove point");
    owner.writeLine (lane, points);
    // After the erase the old index would mean the following point, so the selection is dropped.
    owner.selectPoint ({}, -1);
}
