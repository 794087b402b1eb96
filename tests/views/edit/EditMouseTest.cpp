#include "views/edit/EditMouse.h"

#include <gtest/gtest.h>

using namespace editmouse;

namespace
{
// 100 px/s from time 0: t lies at x = 180 + 100 t.
const View fine { 100.0, 0.0, 1000, 100.0 };
// 8 px/s, so the 8-pixel snap reach is exactly 1 s and every time below is
// exact in binary.
const View coarse { 8.0, 0.0, 1000, 1000.0 };

GridSettings grid (double bpm, int division)
{
    GridSettings g;
    g.on = true;
    g.bpm = bpm;
    g.division = division;
    return g;
}

Snapping snapping (std::vector<double> times, bool gridOn = false)
{
    Snapping s;
    s.grid = grid (60.0, 2); // a line every second
    s.grid.on = gridOn;
    s.times = std::move (times);
    s.pixelsPerSecond = coarse.pixelsPerSecond;
    return s;
}

Piece piece (double start, double offset, double length, double fadeIn = 0.0, double fadeOut = 0.0)
{
    return { start, offset, length, fadeIn, fadeOut };
}

void expectPoints (const std::vector<AutomationPoint>& actual, const std::vector<AutomationPoint>& expected)
{
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_NEAR (actual[i].time, expected[i].time, 1e-9) << i;
        EXPECT_NEAR (actual[i].value, expected[i].value, 1e-9) << i;
    }
}
} // namespace

TEST (EditMouse, HitTestFindsTheTopPieceAndItsPart)
{
    // Lane 0 (top 40): a piece 1..3 s (x 280..480) with 0.5 s fades (handles
    // at x 330 and 430), a 5-pixel piece at 5 s and a piece 1.9..2.4 s (x 370..420)
    // over the first one; lane 1 (top 128) is still loading.
    const PieceList lane0 { piece (1, 0, 2, 0.5, 0.5), piece (5, 0, 0.05), piece (1.9, 0, 0.5) };
    const auto piecesOf = [&] (int lane)
    { return lane == 0 ? &lane0 : nullptr; };

    struct Case
    {
        int x, y, lane, piece;
        PieceHitKind kind;
    };
    for (const auto c : {
             Case { 330, 45, 0, 0, hitFadeIn },  // near the handle, in the top 16 px
             Case { 436, 55, 0, 0, hitFadeOut }, // 6 px from it
             Case { 330, 56, 0, 0, hitBody },    // under the handle zone
             Case { 280, 70, 0, 0, hitStartEdge },
             Case { 285, 70, 0, 0, hitStartEdge }, // edge zone 6 px
             Case { 286, 70, 0, 0, hitBody },
             Case { 479, 70, 0, 0, hitEndEdge },
             Case { 474, 70, 0, 0, hitEndEdge },
             Case { 473, 70, 0, 0, hitBody },
             Case { 480, 70, 0, -1, hitNothing }, // x1 itself is outside
             Case { 390, 70, 0, 2, hitBody },     // the later piece is drawn on top
             Case { 375, 70, 0, 2, hitStartEdge },
             Case { 418, 70, 0, 2, hitEndEdge },
             Case { 682, 45, 0, 1, hitBody },       // 5 px wide: no edges, no handles
             Case { 300, 30, -1, -1, hitNothing },  // ruler
             Case { 100, 70, -1, -1, hitNothing },  // header
             Case { 300, 150, -1, -1, hitNothing }, // lane 1 has no clip yet
             Case { 300, 300, -1, -1, hitNothing }, // below the last lane
         })
    {
        const auto h = hitTestPiece (fine, 0, 2, piecesOf, c.x, c.y);
        EXPECT_EQ (h.lane, c.lane) << c.x << "," << c.y;
        EXPECT_EQ (h.piece, c.piece) << c.x << "," << c.y;
        EXPECT_EQ (h.kind, c.kind) << c.x << "," << c.y;
    }

    // Scrolled down by one lane, lane 0 is under the ruler and lane 1 at 40.
    const auto h = hitTestPiece (
        fine, 88, 2, [&] (int lane)
        { return lane == 1 ? &lane0 : nullptr; },
        300, 70);
    EXPECT_EQ (h.lane, 1);
    EXPECT_EQ (h.piece, 0);
}

TEST (EditMouse, SnappingEdgesAndGrid)
{
    // snapTime: the grid only, within reach, when allowed and on.
    const auto g = snapping ({}, true);
    EXPECT_EQ (g.snapTime (3.25, true), 3.0);
    EXPECT_EQ (g.snapTime (3.25, false), 3.25);
    EXPECT_EQ (snapping ({}, false).snapTime (3.25, true), 3.25);
    Snapping far = g;
    far.pixelsPerSecond = 64.0; // reach 0.125 s
    EXPECT_EQ (far.snapTime (3.25, true), 3.25);
    EXPECT_EQ (far.snapTime (3.125, true), 3.0);

    struct Case
    {
        std::vector<double> times;
        bool gridOn;
        double t, expected;
    };
    for (const auto& c : {
             Case { { 3.5 }, true, 3.25, 3.5 },         // tie with the grid: the edge stays
             Case { { 3.5 }, true, 3.125, 3.0 },        // grid strictly nearer
             Case { { 3.5 }, false, 3.125, 3.5 },       // grid off
             Case { { 2.75, 3.25 }, false, 3.0, 2.75 }, // first of equally near edges
             Case { { 3.25, 2.75 }, false, 3.0, 3.25 },
             Case { { 9.0 }, false, 3.0, -1.0 }, // nothing within 1 s
         })
        EXPECT_EQ (snapping (c.times, c.gridOn).snapToEdges (c.t), c.expected) << c.t;
    // The grid alone snaps when within reach; outside it, nothing does.
    auto s = snapping ({ 9.0 }, true);
    EXPECT_EQ (s.snapToEdges (12.25), 12.0);
    s.pixelsPerSecond = 64.0;
    EXPECT_EQ (s.snapToEdges (12.25), -1.0);
}

TEST (EditMouse, MoveSnapsTheNearerEdgeAndTheStartWinsATie)
{
    const Piece p = piece (0, 0, 4);
    struct Case
    {
        std::vector<double> times;
        double d;
        bool shift;
        double start, guide;
    };
    for (const auto& c : {
             Case { { 10.0 }, 5.5, false, 6.0, 10.0 },        // end edge 9.5 snaps to 10
             Case { { 5.0, 10.0 }, 5.5, false, 5.0, 5.0 },    // both 0.5 away: the start edge
             Case { { 5.25, 10.0 }, 5.5, false, 5.25, 5.25 }, // start nearer
             Case { { 5.0, 9.75 }, 5.5, false, 5.75, 9.75 },  // end nearer
             Case { { 5.0, 10.0 }, 5.5, true, 5.5, -1.0 },    // Shift: no snapping
             Case { { 20.0 }, -3.0, false, 0.0, -1.0 },       // never before 0
         })
    {
        const auto r = movePiece (snapping (c.times), p, c.d, c.shift, 0.0);
        EXPECT_EQ (r.piece.start, c.start) << c.d;
        EXPECT_EQ (r.snapGuide, c.guide) << c.d;
        EXPECT_EQ (r.piece.length, 4.0);
        EXPECT_EQ (r.piece.offset, 0.0);
    }
    // The start lands on the sample grid: 5.3 s at 8 Hz is sample 42.4 -> 42.
    EXPECT_EQ (movePiece (snapping ({}), p, 5.3, true, 8.0).piece.start, 5.25);
    // A grid line wins over an edge only when strictly nearer.
    EXPECT_EQ (movePiece (snapping ({ 5.5 }, true), p, 5.25, false, 0.0).piece.start, 5.5);
    EXPECT_EQ (movePiece (snapping ({ 5.75 }, true), p, 5.25, false, 0.0).piece.start, 5.0);
}

TEST (EditMouse, TrimLimits)
{
    const auto none = snapping ({});
    // Starts 2 s into the timeline, 1 s into its source of 6 s.
    const Piece p = piece (2, 1, 3, 2, 1);

    // Start: not before the source's start (offset 0) ...
    auto r = trimStart (none, p, -5, true, 0.0);
    EXPECT_EQ (r.piece.start, 1.0);
    EXPECT_EQ (r.piece.offset, 0.0);
    EXPECT_EQ (r.piece.length, 4.0);
    // ... nor before time 0 ...
    r = trimStart (none, piece (0.5, 3, 3), -5, true, 0.0);
    EXPECT_EQ (r.piece.start, 0.0);
    EXPECT_EQ (r.piece.offset, 2.5);
    EXPECT_EQ (r.piece.length, 3.5);
    // ... and leaves 0.01 s; each fade is cut to it, then both halved to fit.
    r = trimStart (none, p, 10, true, 0.0);
    EXPECT_NEAR (r.piece.length, 0.01, 1e-12);
    EXPECT_NEAR (r.piece.end(), p.end(), 1e-12);
    EXPECT_NEAR (r.piece.fadeIn, 0.005, 1e-12);
    EXPECT_NEAR (r.piece.fadeOut, 0.005, 1e-12);
    EXPECT_TRUE (r.applied);

    // End: not past the source's end (6 - 1 + 2 = 7 on the timeline).
    r = trimEnd (none, p, 10, true, 0.0, 6.0);
    EXPECT_EQ (r.piece.length, 5.0);
    EXPECT_EQ (r.piece.start, 2.0);
    r = trimEnd (none, p, -10, true, 0.0, 6.0);
    EXPECT_NEAR (r.piece.length, 0.01, 1e-12);

    // Snapping: the edge goes to the snap time and shows the guide; Shift not.
    r = trimEnd (snapping ({ 5.5 }), p, 0.75, false, 0.0, 6.0);
    EXPECT_EQ (r.piece.length, 3.5);
    EXPECT_EQ (r.snapGuide, 5.5);
    r = trimStart (snapping ({ 2.5 }), p, 0.25, false, 0.0);
    EXPECT_EQ (r.piece.start, 2.5);
    EXPECT_EQ (r.piece.offset, 1.5);
    EXPECT_EQ (trimStart (snapping ({ 2.5 }), p, 0.25, true, 0.0).piece.start, 2.25);

    // A source already shorter than what is left makes no piece: not applied.
    EXPECT_FALSE (trimEnd (none, p, 0, true, 0.0, 0.5).applied);
}

TEST (EditMouse, FadeDragsStayWithinThePiece)
{
    const Piece p = piece (1, 0, 4, 1, 1);
    struct Case
    {
        bool in;
        double d, fadeIn, fadeOut;
    };
    for (const auto c : { Case { true, 5, 3, 1 }, Case { true, -3, 0, 1 }, Case { true, 0.5, 1.5, 1 },
                          Case { false, -5, 1, 3 }, Case { false, 2, 1, 0 }, Case { false, -0.5, 1, 1.5 } })
    {
        const Piece r = c.in ? dragFadeIn (p, c.d) : dragFadeOut (p, c.d);
        EXPECT_EQ (r.fadeIn, c.fadeIn) << c.in << " " << c.d;
        EXPECT_EQ (r.fadeOut, c.fadeOut) << c.in << " " << c.d;
        EXPECT_EQ (r.start, p.start);
        EXPECT_EQ (r.length, p.length);
    }
}

TEST (EditMouse, LineValuesAndTheZeroMagnet)
{
    // Lane at y 40: the line area runs from 49 to 119.
    const auto area = lineArea (40, 1316);
    EXPECT_EQ (area, juce::Rectangle<float> (180.0f, 49.0f, 1136.0f, 70.0f));
    EXPECT_FLOAT_EQ (valueY (area, AutomationLine::Volume, 0.0), 119.0f - 0.85f * 70.0f);
    EXPECT_FLOAT_EQ (valueY (area, AutomationLine::Volume, -60.0), 119.0f);
    EXPECT_FLOAT_EQ (valueY (area, AutomationLine::Volume, 6.0), 49.0f);
    EXPECT_FLOAT_EQ (valueY (area, AutomationLine::Pan, 0.0), 84.0f);

    // y and value both ways, at the ends and in the middle.
    struct Value
    {
        int type;
        double v;
    };
    for (const auto c : { Value { 0, -60 }, Value { 0, -24 }, Value { 0, -6 }, Value { 0, 6 }, Value { 2, -40 },
                          Value { 3, 0 }, Value { 1, -1 }, Value { 1, -0.5 }, Value { 1, 0.5 }, Value { 1, 1 } })
    {
        const float y = valueY (area, c.type, c.v);
        EXPECT_NEAR (AutomationLine::heightToValue (c.type, (119.0 - y) / 70.0), c.v, 1e-4) << c.type << " " << c.v;
    }
    EXPECT_EQ (valueAtY (AutomationLine::Volume, 40, 0), 6.0); // above the area: the top
    EXPECT_EQ (valueAtY (AutomationLine::Volume, 40, 200), -60.0);
    EXPECT_EQ (valueAtY (AutomationLine::Pan, 40, 84), 0.0);

    // The 0 dB line is at 59.5 and the Pan centre at 84: 5 pixels pull.
    struct Case
    {
        int type, y;
        bool pulled;
    };
    for (const auto c : { Case { AutomationLine::Volume, 64, true }, Case { AutomationLine::Volume, 55, true },
                          Case { AutomationLine::Volume, 65, false }, Case { AutomationLine::Pan, 89, true },
                          Case { AutomationLine::Pan, 90, false }, Case { AutomationLine::Reverb, 60, false },
                          Case { AutomationLine::Delay, 60, false } })
    {
        const double v = valueAtY (c.type, 40, c.y);
        EXPECT_EQ (pullToZero (c.type, v, 40, 1316, c.y), c.pulled ? 0.0 : v) << c.type << " " << c.y;
    }
}

TEST (EditMouse, PointAtTakesTheNearestWithin7Pixels)
{
    // Pan points at the centre (y 84 in a lane at 40), times at x 280, 300, 300.
    const std::vector<AutomationPoint> points { { 1.0, 0.0 }, { 1.2, 0.0 }, { 1.2, 0.0 } };
    const juce::Rectangle<int> lane (0, 40, 1316, 88);
    struct Case
    {
        int x, y, expected;
    };
    for (const auto c : { Case { 283, 88, 0 },  // 5 px away
                          Case { 287, 84, 0 },  // exactly 7
                          Case { 286, 88, -1 }, // 7.2
                          Case { 300, 84, 2 },  // equally near: the later
                          Case { 293, 84, 2 },  // 7 from the pair at 300, 13 from 280
                          Case { 280, 100, -1 } })
        EXPECT_EQ (pointAt (fine, points, AutomationLine::Pan, lane, c.x, c.y), c.expected) << c.x << "," << c.y;
    EXPECT_EQ (pointAt (fine, {}, AutomationLine::Pan, lane, 280, 84), -1);
}

TEST (EditMouse, AddingAndMovingPoints)
{
    std::vector<AutomationPoint> points { { 1, -6 }, { 3, 0 } };
    EXPECT_EQ (addPoint (points, 2, 0.0), 1); // on the line: halfway
    expectPoints (points, { { 1, -6 }, { 2, -3 }, { 3, 0 } });
    EXPECT_EQ (addPoint (points, 3, 0.0), 3);    // after a point at the same time
    EXPECT_EQ (addPoint (points, -0.5, 0.0), 0); // never before 0, the first value
    expectPoints (points, { { 0, -6 }, { 1, -6 }, { 2, -3 }, { 3, 0 }, { 3, 0 } });
    std::vector<AutomationPoint> empty;
    EXPECT_EQ (addPoint (empty, 4, -12.0), 0); // flat at the base value
    expectPoints (empty, { { 4, -12 } });

    // Neighbours bound the time; the first point stops at 0, the last has none.
    std::vector<AutomationPoint> line { { 1, 0 }, { 2, 0 }, { 3, 0 } };
    struct Case
    {
        int i;
        double time, expected;
    };
    for (const auto c : { Case { 1, 0.5, 1.0 }, Case { 1, 5.0, 3.0 }, Case { 1, 2.5, 2.5 }, Case { 0, -1.0, 0.0 },
                          Case { 2, 50.0, 50.0 } })
    {
        auto copy = line;
        ASSERT_TRUE (movePoint (copy, c.i, c.time, 4.0));
        EXPECT_EQ (copy[static_cast<size_t> (c.i)].time, c.expected) << c.i << " " << c.time;
        EXPECT_EQ (copy[static_cast<size_t> (c.i)].value, 4.0);
    }
    // Neighbours that cross (a stale copy): the earlier one wins.
    std::vector<AutomationPoint> crossed { { 3, 0 }, { 2, 0 }, { 1, 0 } };
    ASSERT_TRUE (movePoint (crossed, 1, 0.0, 0.0));
    EXPECT_EQ (crossed[1].time, 3.0);
    EXPECT_FALSE (movePoint (line, 3, 1.0, 0.0));
    EXPECT_FALSE (movePoint (line, -1, 1.0, 0.0));
}

TEST (EditMouse, RaisingARangeOfTheLine)
{
    const double h0 = AutomationLine::valueToHeight (AutomationLine::Volume, 0.0); // 0.85
    // 7 px up in the upper part of the scale is 0.1 of the height: +4 dB.
    auto r = raiseRange ({}, 0.0, AutomationLine::Volume, 2.0, 4.0, h0, -7);
    EXPECT_NEAR (r.delta, 4.0, 1e-9);
    expectPoints (r.points, { { 1.95, 0 }, { 2, 4 }, { 4, 4 }, { 4.05, 0 } });
    EXPECT_EQ (rangeDragText (AutomationLine::Volume, r, 0.0, 3.0), "+4.0 dB");
    r = raiseRange ({}, 0.0, AutomationLine::Volume, 2.0, 4.0, h0, 7);
    EXPECT_EQ (rangeDragText (AutomationLine::Volume, r, 0.0, 3.0), "-4.0 dB");
    r = raiseRange ({}, 0.0, AutomationLine::Reverb, 2.0, 4.0, h0, 0);
    EXPECT_EQ (rangeDragText (AutomationLine::Reverb, r, 0.0, 3.0), "+0.0 dB");

    // Points inside rise and are limited to +6; points just outside (within
    // 0.05 s) are dropped in favour of the anchors; points further out stay.
    const std::vector<AutomationPoint> line { { 1, 0 }, { 1.97, 5 }, { 3, 5 }, { 4.02, 5 }, { 6, -6 } };
    r = raiseRange (line, 0.0, AutomationLine::Volume, 2.0, 4.0, h0, -7);
    const double at195 = AutomationLine::valueAt (line, 1.95, 0.0), at405 = AutomationLine::valueAt (line, 4.05, 0.0);
    expectPoints (r.points, { { 1, 0 }, { 1.95, at195 }, { 2, 6 }, { 3, 6 }, { 4, 6 }, { 4.05, at405 }, { 6, -6 } });

    // A range at 0 has no anchor before it; a lowered line stops at -60.
    r = raiseRange ({ { 0.5, -58 } }, 0.0, AutomationLine::Volume, 0.0, 1.0, 0.2, 30);
    ASSERT_FALSE (r.points.empty());
    EXPECT_EQ (r.points.front().time, 0.0);
    for (const auto& p : r.points)
        EXPECT_GE (p.value, -60.0);
    EXPECT_EQ (r.points.size(), 4u);

    // Pan stays within -1..1 and its label is the value at the press time.
    r = raiseRange ({}, 0.5, AutomationLine::Pan, 2.0, 4.0, 0.75, -35);
    for (const auto& p : r.points)
        EXPECT_LE (p.value, 1.0);
    EXPECT_EQ (r.points[1].value, 1.0);
    EXPECT_EQ (rangeDragText (AutomationLine::Pan, r, 0.5, 3.0),
               juce::String (AutomationLine::formatValue (AutomationLine::Pan, 1.0)));

    // An empty range changes nothing.
    expectPoints (raiseRange (line, 0.0, AutomationLine::Volume, 3.0, 3.0, h0, -7).points, line);
}

TEST (EditMouse, CtrlWheelZoomKeepsTheTimeUnderTheMouse)
{
    // Fit zoom of this view: 1000 px / 100 s = 10 px/s.
    const View v { 100.0, 10.0, 1000, 100.0 };
    struct Case
    {
        double zoom;
        int x;
        float delta;
        double expectedZoom;
    };
    for (const auto c : { Case { 100, 680, 1.0f, 200 }, Case { 100, 680, 5.0f, 200 }, Case { 100, 680, -0.5f, 100 / std::sqrt (2.0) },
                          Case { 15000, 680, 1.0f, 20000 }, Case { 15, 680, -1.0f, 10 }, Case { 100, 100, 1.0f, 200 } })
    {
        View before = v;
        before.pixelsPerSecond = c.zoom;
        const View after = wheelZoom (before, c.x, c.delta);
        EXPECT_NEAR (after.pixelsPerSecond, c.expectedZoom, 1e-9) << c.zoom << " " << c.delta;
        const int ax = std::max (c.x, 180);
        const double under = editgeometry::xToTime (before, ax);
        if (c.expectedZoom > 10.0) // at the fit zoom the scroll can only be 0
            EXPECT_NEAR (editgeometry::xToTime (after, ax), under, 1e-9) << c.zoom << " " << c.delta;
        else
            EXPECT_EQ (after.scrollSeconds, 0.0);
    }
}

TEST (EditMouse, PlainWheelScrollsDownOnlyWhileTheLanesDoNotFit)
{
    const View v { 100.0, 10.0, 1000, 100.0 };
    // Five lanes (440 px) in 260 visible pixels.
    auto w = wheelScroll (v, 50, 5, 300, 0.0f, 0.5f, false, false);
    EXPECT_TRUE (w.vertical);
    EXPECT_EQ (w.verticalScroll, 50 - 110);
    EXPECT_EQ (wheelScroll (v, 50, 5, 300, 0.0f, 0.5f, true, false).verticalScroll, 50 + 110);

    struct Case
    {
        int lanes;
        float dx, dy;
        bool reversed, shift;
        double scroll;
    };
    for (const auto c : { Case { 5, 0.0f, 0.5f, false, true, 10 - 1.5 },  // Shift
                          Case { 5, 0.5f, 0.1f, false, false, 10 - 1.5 }, // sideways
                          Case { 2, 0.0f, 0.5f, false, false, 10 - 1.5 }, // lanes fit
                          Case { 2, 0.0f, 0.5f, true, false, 10 + 1.5 } })
    {
        w = wheelScroll (v, 0, c.lanes, 300, c.dx, c.dy, c.reversed, c.shift);
        EXPECT_FALSE (w.vertical);
        EXPECT_NEAR (w.scrollSeconds, c.scroll, 1e-6);
    }
}

TEST (EditMouse, RangeDragOnTheRuler)
{
    // Grid lines every second, an edge at 3.5 s, snapping within 1 s.
    const auto s = snapping ({ 3.5 }, true);
    struct Case
    {
        double anchor, t;
        bool shift;
        double start, end, guide;
    };
    for (const auto c : { Case { 2, 5.25, false, 2, 5, 5 }, // moving end on the grid
                          Case { 2, 3.75, false, 2, 3.5, 3.5 },
                          Case { 2, 0.75, false, 1, 2, 1 },    // dragged left of the anchor
                          Case { 2, -3, false, 0, 2, 0 },      // not before 0
                          Case { 2, 50, false, 2, 40, 40 },    // not past the timeline
                          Case { 2, 5.25, true, 2, 5.25, -1 }, // Shift: no snapping
                          Case { 2, 2, true, 2, 2, -1 } })     // no range yet
    {
        const auto r = dragRange (s, c.anchor, c.t, 40.0, c.shift);
        EXPECT_EQ (r.start, c.start) << c.t;
        EXPECT_EQ (r.end, c.end) << c.t;
        EXPECT_EQ (r.snapGuide, c.guide) << c.t;
    }
}

TEST (EditMouse, PointDragSnapsTimeKeepsNeighboursAndPullsToZero)
{
    const std::vector<AutomationPoint> line { { 1, -6 }, { 2, -6 }, { 3, -6 } };
    const auto s = snapping ({}, true); // grid lines every second, reach 1 s
    struct Case
    {
        double t;
        bool shift;
        int y;
        double time, value;
        const char* text;
    };
    // Lane at 40: 0 dB lies at y 59.5, +6 dB at 49.
    for (const auto c : { Case { 2.25, false, 60, 2, 0, "0.0 dB (as the fader)" },
                          Case { 2.6, false, 60, 3, 0, "0.0 dB (as the fader)" }, // grid 3 = the next point
                          Case { 2.6, true, 49, 2, 6, "+6.0 dB" },                // Shift keeps the time
                          Case { 0.0, false, 300, 1, -60, "Silent" } })           // held at the previous point
    {
        const auto r = dragPoint (line, 1, 2.0, AutomationLine::Volume, s, c.t, c.shift, 40, 1316, c.y);
        ASSERT_EQ (r.points.size(), 3u);
        EXPECT_EQ (r.points[1].time, c.time) << c.t;
        EXPECT_NEAR (r.points[1].value, c.value, 1e-9) << c.t;
        EXPECT_EQ (r.valueText, c.text) << c.t;
        EXPECT_EQ (r.points[0].value, -6.0);
    }
    EXPECT_TRUE (dragPoint (line, 3, 2.0, AutomationLine::Volume, s, 2, false, 40, 1316, 60).points.empty());
}
