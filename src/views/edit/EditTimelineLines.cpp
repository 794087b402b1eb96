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

juce::Colour argb (juce::uint32 c) { return juce::Colour (c); }

constexpr int labelHeight = 16;
constexpr int labelGap = 6; // from the lane's top
constexpr float pointRadius = 4.0f, selectedPointRadius = 5.5f;

bool hasZeroLine (int type) { return type == AutomationLine::Volume || type == AutomationLine::Pan; }

// A dark rounded box under a one-line text, as wide as the text needs.
void paintLabel (juce::Graphics& g, const juce::String& text, float x, int laneY, int largestWidth)
{
    const float y = (float) (laneY + labelGap);
    const float w = (float) std::min (7 * text.length() + 10, largestWidth);
    g.setColour (argb (withAlpha (palette::black, 0x99)));
    g.fillRoundedRectangle (x, y, w, (float) labelHeight, 3.0f);
    g.setColour (argb (withAlpha (palette::white, 0xe6)));
    g.setFont (uiFont (12.0f, false));
    g.drawText (text, juce::Rectangle<float> (x + 5.0f, y, (float) (largestWidth - 10), (float) labelHeight),
                juce::Justification::centredLeft, true);
}
} // namespace

int EditView::Timeline::pointAt (const Lane& lane, juce::Rectangle<int> laneBounds, int x, int y) const
{
    const int type = owner.currentLineType();
    return editmouse::pointAt (owner.geometry(), AutomationLine::parsePoints (lane.track, type), type, laneBounds, x, y);
}

void EditView::Timeline::paintLineLane (juce::Graphics& g, const Lane& lane, juce::Rectangle<int> laneBounds,
                                        juce::Rectangle<int> body)
{
    const int type = owner.currentLineType();
    const auto view = owner.geometry();
    const auto points = AutomationLine::parsePoints (lane.track, type);
    const double base = AutomationLine::baseValue (lane.track, type);
    const int laneY = laneBounds.getY();
    const juce::Rectangle<float> area ((float) body.getX(), (float) (laneY + editmouse::lineInset), (float) body.getWidth(),
                                       (float) (laneHeight - 2 * editmouse::lineInset));
    const auto yOf = [&] (double v)
    { return editmouse::valueY (area, type, v); };
    const float bx = area.getX(), br = area.getRight();

    if (hasZeroLine (type))
    {
        g.setColour (argb (withAlpha (palette::white, 0x1a)));
        g.fillRect (bx, yOf (0.0) - 0.5f, area.getWidth(), 1.0f);
    }

    const double tl = xToTime (view, bx), tr = xToTime (view, br);
    juce::Path path;
    path.startNewSubPath (bx, yOf (AutomationLine::valueAt (points, tl, base)));
    for (const auto& p : points)
        if (p.time > tl && p.time < tr)
            path.lineTo (timeToX (view, p.time), yOf (p.value));
    path.lineTo (br, yOf (AutomationLine::valueAt (points, tr, base)));

    const bool trackSelected = lane.id.isNotEmpty() && lane.id == owner.selection.selectedId;
    const auto colour = argb (points.empty()  ? withAlpha (palette::white, 0x66)
                              : trackSelected ? palette::lineSelected
                                              : palette::lineOther);
    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (points.empty() ? 1.2f : 2.0f));

    for (size_t i = 0; i < points.size(); ++i)
    {
        const float px = timeToX (view, points[i].time);
        if (px < bx - 6.0f || px > br + 6.0f)
            continue;
        const bool selected = (int) i == owner.selectedPointIndex && lane.id == owner.selectedPointTrack;
        const float r = selected ? selectedPointRadius : pointRadius;
        const juce::Rectangle<float> dot (px - r, yOf (points[i].value) - r, 2.0f * r, 2.0f * r);
        g.setColour (selected ? argb (palette::white) : colour);
        g.fillEllipse (dot);
        g.setColour (argb (withAlpha (palette::black, 0x99)));
        g.drawEllipse (dot, 1.0f);
    }

    const bool dragShown = dragValueText.isNotEmpty() && lane.id == lineTrackId && (dragMode == movePoint || dragMode == moveRangeLine);
    if (dragShown)
    {
        float x = 10.0f;
        if (dragMode == moveRangeLine)
            x = timeToX (view, rangeLineTime) + 10.0f;
        else if (dragPointIndex >= 0 && dragPointIndex < (int) points.size())
            x = timeToX (view, points[(size_t) dragPointIndex].time) + 10.0f;
        paintLabel (g, dragValueText, x, laneY, 150);
    }
    else if (points.empty())
    {
        const juce::String text = AutomationLine::typeName (type) + ": " + AutomationLine::formatValue (type, base) + "   (click the line to add a point)";
        paintLabel (g, text, bx + 8.0f, laneY, 360);
    }
}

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
    pointsAtPress = points;
    lineBaseValue = base;
    dragValueText = {};

    if (e.mods.isPopupMenu())
    {
        owner.selectPoint (id, hit);
        owner.showLineMenu (id, hit);
        return;
    }
    if (hit >= 0)
    {
        owner.selectPoint (id, hit);
        dragPointIndex = hit;
        dragMode = movePoint;
        return;
    }

    const double t = xToTime (owner.geometry(), e.x);
    if (hasRange (owner.rangeStart, owner.rangeEnd) && owner.rangeStart <= t && t <= owner.rangeEnd)
    {
        rangeLineHeight = AutomationLine::valueToHeight (type, AutomationLine::valueAt (points, t, base));
        rangeLineTime = t;
        dragMode = rangeLinePressed;
        return;
    }

    // A click adds a point on the line as drawn; dragging on moves it at once.
    const double at = snapTime (t, ! e.mods.isShiftDown());
    owner.session.undoManager.beginNewTransaction ("Line");
    dragChanged = true;
    dragPointIndex = editmouse::addPoint (points, at, base);
    owner.writeLine (*lane, points);
    owner.selectPoint (id, dragPointIndex);
    pointsAtPress = points;
    dragMode = movePoint;
}

void EditView::Timeline::lineMouseDrag (const juce::MouseEvent& e)
{
    auto* lane = owner.findLane (lineTrackId);
    if (lane == nullptr)
        return;
    const int dx = std::abs (e.getDistanceFromDragStartX()), dy = e.getDistanceFromDragStartY();
    if (dragMode == rangeLinePressed)
    {
        if (std::abs (dy) < 2)
            return;
        dragMode = moveRangeLine;
    }
    else if (dragMode == movePoint)
    {
        if (! dragChanged && dx < 2 && std::abs (dy) < 2)
            return;
        if (dragPointIndex < 0 || dragPointIndex >= (int) pointsAtPress.size())
            return;
    }
    else if (dragMode != moveRangeLine)
        return;

    if (! dragChanged)
    {
        owner.session.undoManager.beginNewTransaction ("Line");
        dragChanged = true;
    }

    const int type = owner.currentLineType();
    std::vector<AutomationPoint> points;
    if (dragMode == movePoint)
    {
        const int top = laneTop ((int) (lane - owner.lanes.data()), owner.verticalScroll);
        auto dragged = editmouse::dragPoint (pointsAtPress, dragPointIndex, type, snapping(),
                                             xToTime (owner.geometry(), e.x), e.mods.isShiftDown(), top, getWidth(), e.y);
        points = std::move (dragged.points);
        dragValueText = dragged.valueText;
    }
    else
    {
        const auto raised = editmouse::raiseRange (pointsAtPress, lineBaseValue, type, owner.rangeStart, owner.rangeEnd,
                                                   rangeLineHeight, dy);
        points = raised.points;
        dragValueText = editmouse::rangeDragText (type, raised, lineBaseValue, rangeLineTime);
    }
    owner.writeLine (*lane, points);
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
    owner.session.undoManager.beginNewTransaction ("Remove point");
    owner.writeLine (lane, points);
    owner.selectPoint ({}, -1);
}
