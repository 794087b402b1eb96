/*
 * Turns mouse positions and wheel movements into new pieces, ranges, lines and views, with nothing
 * written to the page or the session. Hit tests name the piece or point under the mouse, and
 * Snapping pulls times to edges and grid lines. Piece drags take the piece as it was at the press
 * and the whole movement since, so limits and rounding do not pile up from event to event. Point
 * editing relies on lines sorted by time and keeps them so.
 */
#include "views/edit/EditMouse.h"

#include <algorithm>
#include <cmath>

namespace editmouse
{
using namespace editgeometry;

PieceHit hitPieceInLane (const View& view, const PieceList& pieces, int laneY, int x, int y)
{
    PieceHit hit;
    // The test comes before the decrement because size_t cannot go below 0: with 3 pieces i takes
    // 2, 1, 0, and an empty list skips the body.
    for (size_t i = pieces.size(); i-- > 0;)
    {
        const Piece& p = pieces[i];
        const float x0 = timeToX (view, p.start), x1 = timeToX (view, p.start + p.length);
        // Widened to whole pixel columns, so a piece narrower than a pixel can still be hit: one
        // from 100.4 to 100.8 owns column 100.
        if (! (std::floor (x0) <= static_cast<float> (x) && static_cast<float> (x) < std::ceil (x1)))
            continue;

        hit.piece = static_cast<int> (i);
        const float fx = static_cast<float> (x);
        // Handles are tried before edges because they overlap: a fade-in handle at its limit 5
        // pixels inside the piece reaches 6 pixels each way and covers the start edge's zone.
        // Below the top 16 pixels the edge can be grabbed.
        if (y < laneY + fadeHandleZone && x1 - x0 >= static_cast<float> (fadeHandleLeastWidth))
        {
            if (std::abs (fx - fadeHandleX (view, p, true)) <= static_cast<float> (fadeHandleReach))
                hit.kind = hitFadeIn;
            else if (std::abs (fx - fadeHandleX (view, p, false)) <= static_cast<float> (fadeHandleReach))
                hit.kind = hitFadeOut;
            if (hit.kind != hitNothing)
                return hit;
        }
        // Each edge zone takes a quarter of the width, 6 pixels at most, so at least half the
        // piece is left for moving: 12 pixels give zones of 3. A 6-pixel piece would get 1.5,
        // below the minimum of 2, and is all body.
        const float e = std::min (0.25f * (x1 - x0), 6.0f);
        if (e >= 2.0f && fx < x0 + e)
            hit.kind = hitStartEdge;
        else if (e >= 2.0f && fx >= x1 - e)
            hit.kind = hitEndEdge;
        else
            hit.kind = hitBody;
        return hit;
    }
    return hit;
}

PieceHit hitTestPiece (const View& view, int verticalScroll, int laneCount,
                       const std::function<const PieceList*(int)>& piecesOf, int x, int y)
{
    if (y < rulerHeight || x < headerWidth)
        return {};
    const int lane = laneAt (y, verticalScroll, laneCount);
    if (lane < 0)
        return {};
    const PieceList* pieces = piecesOf (lane);
    if (pieces == nullptr)
        return {};
    auto hit = hitPieceInLane (view, *pieces, laneTop (lane, verticalScroll), x, y);
    // Set even when no piece was hit, so a lane of 0 or more does not mean a hit; kind and piece
    // tell.
    hit.lane = lane;
    return hit;
}

double Snapping::snapTime (double t, bool allowed) const
{
    if (! allowed || ! grid.on)
        return t;
    // Reach is a pixel distance turned into time: 0.8 s at 10 pixels per second, 0.008 s at 1000.
    const double g = grid.snap (t);
    return std::abs (g - t) <= reach() ? g : t;
}

double Snapping::snapToEdges (double t) const
{
    double found = -1.0, best = reach();
    bool any = false;
    for (const double s : times)
    {
        const double d = std::abs (s - t);
        if (d <= reach() && (! any || d < best))
        {
            found = s;
            best = d;
            any = true;
        }
    }
    if (grid.on)
    {
        // With an edge at 2.00, a grid line at 2.05 and t at 2.03, the line wins by 0.02 to 0.03.
        // Callers read a result below 0 as no snap.
        const double g = grid.snap (t), d = std::abs (g - t);
        if (d <= reach() && (! any || d < best))
            return g;
    }
    return found;
}

PieceDrag movePiece (const Snapping& snapping, const Piece& atPress, double d, bool shift, double sampleRate)
{
    PieceDrag r { atPress };
    double s = atPress.start + d;
    if (! shift)
    {
        const double a = snapping.snapToEdges (s);
        const double b = snapping.snapToEdges (s + atPress.length);
        // The huge distance stands for an end that found nothing, so a snapped start then wins.
        // Example: a 4 s piece at 9.97 with snap times 10.00 and 13.98 in reach has its start 0.03
        // away and its end 0.01 away, so the end wins and the piece starts at 9.98.
        const double bDistance = b < 0.0 ? 1e9 : std::abs (b - (s + atPress.length));
        if (a >= 0.0 && std::abs (a - s) <= bDistance)
        {
            s = a;
            r.snapGuide = a;
        }
        else if (b >= 0.0)
        {
            s = b - atPress.length;
            r.snapGuide = b;
        }
    }
    // Rounded after snapping, so the start lies on the sample grid while the guide keeps the time
    // snapped to.
    r.piece.start = std::max (0.0, roundToSampleGrid (s, sampleRate));
    return r;
}

namespace
{
double snappedEdge (const Snapping& snapping, double e, bool shift, double& guide)
{
    if (shift)
        return e;
    const double s = snapping.snapToEdges (e);
    if (s < 0.0)
        return e;
    // Written only on a real snap; otherwise the caller's -1 stays and no guide is drawn.
    guide = s;
    return s;
}
} // namespace

PieceDrag trimStart (const Snapping& snapping, const Piece& atPress, double d, bool shift, double sampleRate)
{
    const Piece& p = atPress;
    PieceDrag r { p };
    const double q = roundToSampleGrid (snappedEdge (snapping, p.start + d, shift, r.snapGuide), sampleRate);
    // p.start - p.offset is where the source's first sample would lie. A piece at 5 s with offset
    // 2 and length 4 can start anywhere from 3 to 8.99; the lower limit wins if the two clash.
    const double n = std::max (std::max (0.0, p.start - p.offset), std::min (p.end() - shortestPiece, q));
    if (! (p.length - (n - p.start) > 0.0))
    {
        r.applied = false;
        return r;
    }
    // Start, offset and length change together, which keeps the audio under the same timeline
    // times and the end in place: 1 s later means 1 s more offset and 1 s less length.
    r.piece.start = n;
    r.piece.offset = p.offset + (n - p.start);
    r.piece.length = p.end() - n;
    r.piece.clampFades();
    return r;
}

PieceDrag trimEnd (const Snapping& snapping, const Piece& atPress, double d, bool shift, double sampleRate,
                   double sourceSeconds)
{
    const Piece& p = atPress;
    PieceDrag r { p };
    const double q = roundToSampleGrid (snappedEdge (snapping, p.end() + d, shift, r.snapGuide), sampleRate);
    // The first limit is where the source ends on the timeline: a 10 s source with offset 2 in a
    // piece at 5 s ends at 13. It outranks the shortest length.
    const double n = std::min (sourceSeconds - p.offset + p.start, std::max (p.start + shortestPiece, q));
    if (! (n - p.start > 0.0))
    {
        r.applied = false;
        return r;
    }
    r.piece.length = n - p.start;
    r.piece.clampFades();
    return r;
}

RangeDrag dragRange (const Snapping& snapping, double anchor, double t, double timelineLength, bool shift)
{
    RangeDrag r;
    t = t < 0.0 ? 0.0 : std::min (t, timelineLength);
    if (! shift)
        if (const double s = snapping.snapToEdges (t); s >= 0.0)
            t = r.snapGuide = s;
    // Sorted, so dragging to the left of the anchor works: anchor 5 and t 3 give 3 to 5.
    r.start = std::max (0.0, std::min (t, anchor));
    r.end = std::max ({ t, anchor, r.start });
    return r;
}

Piece dragFadeIn (const Piece& atPress, double d)
{
    Piece p = atPress;
    p.fadeIn = std::min (std::max (atPress.length - atPress.fadeOut, 0.0), std::max (atPress.fadeIn + d, 0.0));
    return p;
}

Piece dragFadeOut (const Piece& atPress, double d)
{
    Piece p = atPress;
    // The movement is subtracted because dragging the handle left lengthens a fade-out.
    p.fadeOut = std::min (std::max (atPress.length - atPress.fadeIn, 0.0), std::max (atPress.fadeOut - d, 0.0));
    return p;
}

juce::Rectangle<float> lineArea (int laneY, int timelineWidth)
{
    return { static_cast<float> (headerWidth), static_cast<float> (laneY + lineInset),
             static_cast<float> (std::max (timelineWidth - headerWidth, 0)),
             static_cast<float> (laneHeight - 2 * lineInset) };
}

float valueY (const juce::Rectangle<float>& area, int type, double value)
{
    // Height 1 is the top while y grows downwards: in a lane at 0, height 0.5 lies at 9 + 70 - 35
    // = 44. valueAtY is the inverse.
    return area.getY() + area.getHeight() - static_cast<float> (AutomationLine::valueToHeight (type, value)) * area.getHeight();
}

double valueAtY (int type, int laneY, int y)
{
    const double f = laneHeight - 2 * lineInset;
    return AutomationLine::heightToValue (type, (laneY + lineInset + f - y) / f);
}

double pullToZero (int type, double value, int laneY, int timelineWidth, int y)
{
    if (type != AutomationLine::Volume && type != AutomationLine::Pan)
        return value;
    const float zeroY = valueY (lineArea (laneY, timelineWidth), type, 0.0);
    return std::abs (static_cast<float> (y) - zeroY) <= static_cast<float> (zeroMagnet) ? 0.0 : value;
}

int pointAt (const View& view, const std::vector<AutomationPoint>& points, int type,
             juce::Rectangle<int> laneBounds, int x, int y)
{
    const double f = std::max (laneBounds.getHeight() - 2 * lineInset, 0);
    int found = -1;
    double best = pointReach;
    for (size_t i = 0; i < points.size(); ++i)
    {
        const double px = timeToX (view, points[i].time);
        const double h = AutomationLine::valueToHeight (type, points[i].value);
        const double py = laneBounds.getY() + lineInset + f - h * f;
        const double d = std::hypot (px - x, py - y);
        if (d <= best)
        {
            best = d;
            found = static_cast<int> (i);
        }
    }
    return found;
}

int addPoint (std::vector<AutomationPoint>& points, double t, double baseValue)
{
    // The value is read from the line before the insertion, so the new point lies on the line as
    // it was.
    const AutomationPoint p { std::max (t, 0.0), AutomationLine::valueAt (points, t, baseValue) };
    const auto at = std::upper_bound (points.begin(), points.end(), p.time,
                                      [] (double time, const AutomationPoint& q)
                                      { return time < q.time; });
    const auto inserted = points.insert (at, p);
    return static_cast<int> (inserted - points.begin());
}

bool movePoint (std::vector<AutomationPoint>& points, int i, double time, double value)
{
    if (i < 0 || i >= static_cast<int> (points.size()))
        return false;
    const auto n = static_cast<size_t> (i);
    // Held between its neighbours, so the line stays sorted as addPoint's binary search needs:
    // between points at 2 and 5, a drag to 7 stops at 5. The last point has practically no upper
    // limit.
    const double earliest = n > 0 ? points[n - 1].time : 0.0;
    const double latest = n + 1 < points.size() ? points[n + 1].time : 1e9;
    points[n] = { std::max (earliest, std::min (time, latest)), value };
    return true;
}

PointDrag dragPoint (const std::vector<AutomationPoint>& line, int index, double timeAtPress, int type,
                     const Snapping& snapping, double t, bool shift, int laneY, int timelineWidth, int y)
{
    PointDrag r { line, {} };
    if (index < 0 || index >= static_cast<int> (line.size()))
        return { {}, {} };
    const double time = shift ? timeAtPress : snapping.snapTime (t, true);
    const double value = pullToZero (type, valueAtY (type, laneY, y), laneY, timelineWidth, y);
    movePoint (r.points, index, time, value);
    r.valueText = AutomationLine::formatValue (type, value);
    return r;
}

int findPoint (const std::vector<AutomationPoint>& line, const AutomationPoint& wanted, int index)
{
    int found = -1;
    for (int i = 0; i < static_cast<int> (line.size()); ++i)
    {
        const auto& p = line[static_cast<size_t> (i)];
        // Exact comparison, so wanted must be a copy of the stored point and not a recalculated
        // one. Of equal points at 2 and 6, index 4 finds 2.
        if (p.time == wanted.time && p.value == wanted.value && (found < 0 || std::abs (i - index) < std::abs (found - index)))
            found = i;
    }
    return found;
}

RangeLine raiseRange (const std::vector<AutomationPoint>& atPress, double baseValue, int type, double rangeStart,
                      double rangeEnd, double pressHeight, int dy)
{
    RangeLine r;
    // 70 pixels span the full height, so dy = -35 from height 0.4 compares the values at 0.9 and
    // 0.4. That one difference is added across the whole range.
    r.delta = AutomationLine::heightToValue (type, pressHeight - dy / rangeLinePixels) - AutomationLine::heightToValue (type, pressHeight);
    const double s = std::max (rangeStart, 0.0), e = rangeEnd;
    if (e <= s)
    {
        r.points = atPress;
        return r;
    }
    // Points 0.05 s outside the range hold the old values, so the rest of the line stays put: a
    // range of 2 to 4 gets points at 1.95, 2, 4 and 4.05.
    const double u = std::max (s - anchorGap, 0.0);
    const auto at = [&] (double t)
    { return AutomationLine::valueAt (atPress, t, baseValue); };
    const auto lim = [type] (double v)
    { return type == AutomationLine::Pan ? std::clamp (v, -1.0, 1.0) : std::clamp (v, -60.0, 6.0); };

    // Old points between an outer anchor and its range edge are dropped, as the new pair replaces
    // them.
    for (const auto& p : atPress)
        if (p.time < u)
            r.points.push_back (p);
    // A range starting at 0 has no room for an anchor before it.
    if (s > u)
        r.points.push_back ({ u, at (u) });
    r.points.push_back ({ s, lim (at (s) + r.delta) });
    for (const auto& p : atPress)
        if (p.time > s && p.time < e)
            r.points.push_back ({ p.time, lim (p.value + r.delta) });
    r.points.push_back ({ e, lim (at (e) + r.delta) });
    r.points.push_back ({ e + anchorGap, at (e + anchorGap) });
    for (const auto& p : atPress)
        if (p.time > e + anchorGap)
            r.points.push_back (p);
    return r;
}

juce::String rangeDragText (int type, const RangeLine& raised, double baseValue, double pressTime)
{
    if (type == AutomationLine::Pan)
        return AutomationLine::formatValue (type, AutomationLine::valueAt (raised.points, pressTime, baseValue));
    return (raised.delta >= 0.0 ? "+" : "") + juce::String (raised.delta, 1) + " dB";
}

View wheelZoom (const View& view, int x, float deltaY)
{
    const int ax = std::max (x, headerWidth);
    const double ta = xToTime (view, ax);
    View v = view;
    v.pixelsPerSecond = limitZoom (view, view.pixelsPerSecond * std::pow (2.0, std::clamp (deltaY, -1.0f, 1.0f)));
    // limitScroll needs v with its new zoom, as the last screen's start depends on it. At 10
    // pixels per second and scroll 0, x = 280 is 10 s; doubling the zoom scrolls to 10 - 100 / 20
    // = 5.
    v.scrollSeconds = limitScroll (v, ta - (ax - headerWidth) / v.pixelsPerSecond);
    return v;
}

WheelScroll wheelScroll (const View& view, int verticalScroll, int laneCount, int timelineHeight, float deltaX,
                         float deltaY, bool reversed, bool shift)
{
    const float r = reversed ? -1.0f : 1.0f;
    const bool sideways = std::abs (deltaX) > std::abs (deltaY);
    WheelScroll w;
    // Lanes that all fit leave nothing to scroll vertically, so the plain wheel then moves through
    // time. Neither result is limited here.
    if (! shift && ! sideways && laneCount * laneHeight > timelineHeight - rulerHeight)
    {
        w.verticalScroll = verticalScroll - juce::roundToInt (deltaY * r * 220.0f);
        return w;
    }
    w.vertical = false;
    // One wheel unit moves 30 % of the visible time: 800 pixels at 10 per second show 80 s, so 24
    // s.
    w.scrollSeconds = view.scrollSeconds - view.visibleWidth / view.pixelsPerSecond * (sideways ? deltaX : deltaY) * r * 0.3;
    return w;
}
} // namespace editmouse
