#pragma once

#include "model/Automation.h"
#include "views/edit/EditGeometry.h"

#include <functional>
#include <vector>

// The arithmetic behind mouse editing on the timeline: what lies under the
// mouse, snapping, what a move, trim or fade drag makes of the piece, the
// automation line's points under drags, and the wheel. The Timeline's mouse
// handlers (mouseDown, mouseDrag, mouseDoubleClick, mouseWheelMove) call these
// and only write the results.
namespace editmouse
{
using editgeometry::View;

constexpr int snapPixels = 8;
constexpr int rangeDragPixels = 3;
constexpr int moveDragPixels = 4;
constexpr int edgeDragPixels = 2;
constexpr int fadeHandleZone = 16; // top pixels of a lane where fade handles are hit
constexpr int fadeHandleReach = 6;
constexpr int fadeHandleLeastWidth = 30; // narrower pieces show no handles
constexpr double shortestPiece = 0.01;   // seconds a trim leaves

enum PieceHitKind : int
{
    hitNothing = 0,
    hitBody = 1,
    hitStartEdge = 2,
    hitEndEdge = 3,
    hitFadeIn = 4,
    hitFadeOut = 5
};

struct PieceHit
{
    int lane = -1;
    int piece = -1;
    PieceHitKind kind = hitNothing;
};

// The piece of one lane under (x, y), the one drawn on top (the last) first.
PieceHit hitPieceInLane (const View& view, const PieceList& pieces, int laneY, int x, int y);

// The piece under (x, y) on the timeline (Timeline::hitTestPiece).
// piecesOf gives a lane's pieces, or null while its file is not loaded.
PieceHit hitTestPiece (const View& view, int verticalScroll, int laneCount,
                       const std::function<const PieceList*(int lane)>& piecesOf, int x, int y);

// Snapping for one drag: the grid as it was at the press and the piece edges
// to snap to (EditView::edgeSnapTimes), within 8 pixels at this zoom.
struct Snapping
{
    GridSettings grid;
    std::vector<double> times;
    double pixelsPerSecond = 10.0;

    double reach() const noexcept { return snapPixels / pixelsPerSecond; }

    // The grid line near t while the grid is on and snapping is allowed;
    // t otherwise.
    double snapTime (double t, bool allowed) const;

    // The nearest edge time within reach (the first of equally near ones),
    // or the grid line when it is strictly nearer; -1 when neither is near.
    double snapToEdges (double t) const;
};

// What a drag event makes of the dragged piece, from the piece as it was at
// the press and d, the time moved since.
struct PieceDrag
{
    Piece piece;
    double snapGuide = -1.0; // the time snapped to, drawn as a guide
    bool applied = true;     // false: this event leaves the piece as it was
};

// start = the press's start + d, snapped by whichever edge is nearer to a
// snap time (the start edge on a tie), on the sample grid, never before 0.
PieceDrag movePiece (const Snapping& snapping, const Piece& atPress, double d, bool shift, double sampleRate);

// Neither before the source's start nor before time 0, at least 0.01 s left.
PieceDrag trimStart (const Snapping& snapping, const Piece& atPress, double d, bool shift, double sampleRate);

// Not past the end of the source, at least 0.01 s left.
PieceDrag trimEnd (const Snapping& snapping, const Piece& atPress, double d, bool shift, double sampleRate,
                   double sourceSeconds);

// A range dragged on the ruler from anchor to t (limited to 0 .. the
// timeline's length), its moving end snapped unless Shift is held.
struct RangeDrag
{
    double start = 0.0, end = 0.0;
    double snapGuide = -1.0;
};
RangeDrag dragRange (const Snapping& snapping, double anchor, double t, double timelineLength, bool shift);

// Fade-in plus fade-out never longer than the piece; fades are not snapped.
Piece dragFadeIn (const Piece& atPress, double d);
Piece dragFadeOut (const Piece& atPress, double d);

// Automation lines. The line area of a lane: 9 pixels in from its top, the
// lane's height less 18.
constexpr int lineInset = 9;
constexpr int pointReach = 7; // pixels from a point's centre
constexpr int zeroMagnet = 5; // pixels to the 0 dB / centre line
constexpr double rangeLinePixels = 70.0;
constexpr double anchorGap = 0.05; // seconds beside a raised range

juce::Rectangle<float> lineArea (int laneY, int timelineWidth);

// y of a value in a line area (Timeline::valueY).
float valueY (const juce::Rectangle<float>& area, int type, double value);

// The value at mouse y in the line area of a lane whose top is laneY.
double valueAtY (int type, int laneY, int y);

// A dragged Volume or Pan value within 5 pixels of the 0 line becomes 0.
double pullToZero (int type, double value, int laneY, int timelineWidth, int y);

// The index of the point nearest to (x, y) within 7 pixels (the later of
// equally near ones), -1 when none (Timeline::pointAt).
int pointAt (const View& view, const std::vector<AutomationPoint>& points, int type,
             juce::Rectangle<int> laneBounds, int x, int y);

// Adds a point on the line at time t (0 or later), after every point at or
// before it; returns its index.
int addPoint (std::vector<AutomationPoint>& points, double t, double baseValue);

// Moves point i to (time, value), the time kept between its neighbours (the
// earlier one wins when they cross). False for an index outside the line.
bool movePoint (std::vector<AutomationPoint>& points, int i, double time, double value);

// Point index of the line as it is now dragged to mouse time t and height y
// in a lane whose top is laneY: with Shift it keeps its time at the press,
// else the time snaps to the grid; Volume and Pan values near 0 become 0. The
// other points stay as they are. The label shows the new value; no points
// when the index is outside the line.
struct PointDrag
{
    std::vector<AutomationPoint> points;
    juce::String valueText;
};
PointDrag dragPoint (const std::vector<AutomationPoint>& line, int index, double timeAtPress, int type,
                     const Snapping& snapping, double t, bool shift, int laneY, int timelineWidth, int y);

// The index of the point equal to wanted (the nearest to index of equal
// ones), -1 when the line holds none: how a drag finds its point again.
int findPoint (const std::vector<AutomationPoint>& line, const AutomationPoint& wanted, int index);

// A range of the line raised or lowered by a vertical drag of dy pixels
// (down is positive) that started at the height pressHeight.
struct RangeLine
{
    std::vector<AutomationPoint> points;
    double delta = 0.0; // value added inside the range
};
RangeLine raiseRange (const std::vector<AutomationPoint>& atPress, double baseValue, int type, double rangeStart,
                      double rangeEnd, double pressHeight, int dy);

// The label shown while a range is dragged: "+3.0 dB" style, for Pan the
// value at the press's time.
juce::String rangeDragText (int type, const RangeLine& raised, double baseValue, double pressTime);

// Ctrl + wheel: two times the zoom per unit (limited to -1..1), within the
// fit zoom .. 20000, keeping the time under x in place.
View wheelZoom (const View& view, int x, float deltaY);

// Plain wheel: what to scroll. vertical false means scroll sideways to
// scrollSeconds.
struct WheelScroll
{
    bool vertical = true;
    int verticalScroll = 0;
    double scrollSeconds = 0.0;
};
WheelScroll wheelScroll (const View& view, int verticalScroll, int laneCount, int timelineHeight, float deltaX,
                         float deltaY, bool reversed, bool shift);
} // namespace editmouse
