#pragma once

#include "model/AudioClip.h"
#include "model/Grid.h"
#include "model/Pieces.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <memory>
#include <optional>

// The arithmetic of the Edit page as pure functions: where times and lanes
// are on the timeline, zoom and scroll limits, Follow, ruler and grid steps,
// waveform columns and the page layout.
namespace editgeometry
{
constexpr int rulerHeight = 40;
constexpr int headerWidth = 180;
constexpr int laneHeight = 88;
constexpr double minZoom = 0.01, maxZoom = 20000.0; // pixels per second
constexpr double emptyTimelineLength = 30.0;        // seconds shown without a song

// How time lies across the lanes: the zoom, the time at the lanes' left
// edge, the lanes' visible width and the span the scroll bar covers.
struct View
{
    double pixelsPerSecond = 10.0;
    double scrollSeconds = 0.0;
    int visibleWidth = 1; // pixels, from visibleLanesWidth
    double timelineLength = emptyTimelineLength;
};

// The lanes' width and height in a timeline of this size.
int visibleLanesWidth (int timelineWidth);
int visibleLanesHeight (int timelineHeight);

// Time to x in single precision, and back.
float timeToX (const View& view, double seconds);
double xToTime (const View& view, double x);

// Top of lane i, and the lane under y (-1 over the ruler or below the last).
int laneTop (int index, int verticalScroll);
int laneAt (int y, int verticalScroll, int laneCount);

// The automation line a lane mode edits (0 Volume .. 3 Delay); 0 in Pieces
// mode (0).
int currentLineType (int laneMode);

// A range is selected on the ruler.
bool hasRange (double rangeStart, double rangeEnd);

// Length of a clip in seconds; 0 without one or without a sample rate.
double clipSeconds (const std::shared_ptr<const AudioClip>& clip);

// The engine's song length in seconds; 0 while it has no sample rate.
double engineSongSeconds (juce::int64 samples, double sampleRate);

// The song end and a margin of 3 % (at least 1 s); 30 s without a song.
double timelineLength (double songEnd);

// The zoom that shows the whole timeline, within minZoom .. maxZoom.
double fitZoom (int visibleWidth, double timelineLength);
double fitZoom (const View& view);

// A zoom never below the fit zoom nor above maxZoom.
double limitZoom (const View& view, double pixelsPerSecond);

// A scroll between 0 and the last screen of the timeline.
double limitScroll (const View& view, double scrollSeconds);

// A vertical scroll between 0 and the last screen of lanes.
int limitVerticalScroll (int y, int laneCount, int visibleHeight);

// The zoom limited, then scrolled so that anchorTime stays under anchorX.
View setZoom (View view, double pixelsPerSecond, double anchorTime, int anchorX);

// The whole timeline from time 0 ("Fit").
View fitAll (View view);

// After a new size or song end: the fit when fitToWindow is on, else the
// current zoom and scroll limited to the new timeline.
View reapplyZoom (View view, bool fitToWindow);

// The point that "-" and "+" keep in place: the playhead when it is on
// screen, else the middle of the lanes.
struct ZoomAnchor
{
    double time = 0.0;
    int x = headerWidth;
};
ZoomAnchor zoomAnchor (const View& view, double playhead);

// "-" (0.625) and "+" (1.6).
constexpr double zoomOutFactor = 0.625, zoomInFactor = 1.6;
View zoomBy (const View& view, double factor, double playhead);

// Follow while playing: the scroll to jump to (before limitScroll) when the
// playhead is left of the view or past 95 % of it, which puts it at 5 %;
// nothing while it is between.
std::optional<double> followScroll (const View& view, double playhead);

// The pixel column of the playhead line.
int playheadX (const View& view, double position);

// The playhead at xp is drawn from just left of the lanes to one pixel past
// the right edge of a timeline this wide.
bool playheadShown (float xp, int timelineWidth);

// The strip repainted around a playhead column.
juce::Rectangle<int> playheadStrip (int x, int timelineHeight);

// Ranges of the two scroll bars: the horizontal one in seconds, the vertical
// one in pixels.
struct ScrollBars
{
    juce::Range<double> horizontalLimits, horizontalRange;
    juce::Range<int> verticalLimits, verticalRange;
};
ScrollBars scrollBars (const View& view, int verticalScroll, int laneCount, int visibleHeight);

// x of a piece's fade handle, kept 5 pixels inside the piece (the left limit
// wins on a piece narrower than 10 pixels).
float fadeHandleX (const View& view, const Piece& piece, bool fadeIn);

// The M and S buttons of a lane header whose lane starts at (x, y); drawn
// and hit there.
juce::Rectangle<int> muteButtonArea (int x, int y);
juce::Rectangle<int> soloButtonArea (int x, int y);

// A piece from x0 to x1 in a lane whose top is laneY.
juce::Rectangle<float> pieceRect (float x0, float x1, int laneY);

// ARGB colour of the lane at this position among the lanes.
juce::uint32 laneColour (int position);

// Ruler: the first step at least 72 pixels wide, and its minor divisions.
struct RulerStep
{
    double seconds = 600.0;
    int divisions = 5;
};
RulerStep rulerStep (double pixelsPerSecond);

// Indexes k of the lines t = offset + k x step that can fall on the lanes.
struct LineRange
{
    juce::int64 first = 0, last = -1;
};
LineRange lineRange (const View& view, double step, double offset);

// Bars are numbered every this many bars, so numbers stay 32 pixels apart.
int barNumberEvery (double pixelsPerBar);

// Distance between the grid lines of a lane: the grid's step, doubled until
// the lines are 8 pixels apart (not past a bar while below one).
double gridLineStep (const GridSettings& grid, double pixelsPerSecond);

// The box of the range label on the ruler; none for a range under 66 pixels.
std::optional<juce::Rectangle<float>> rangeLabelBox (float x1, float x2);

// Pixel columns c0 .. c1 - 1 of a piece from x0 to x1 in a lane at laneX,
// laneWidth wide, within the repainted columns left .. right - 1.
juce::Range<int> pieceColumns (float x0, float x1, int laneX, int laneWidth, int left, int right);

// Frames of the piece's file drawn in pixel column c; empty when none.
juce::Range<juce::int64> waveColumnFrames (const View& view, const Piece& piece, double sampleRate, int c);

// The fades' linear gain at the middle of pixel column c.
double fadeGain (const View& view, const Piece& piece, int c);

// One waveform column of a lane whose top is laneY.
juce::Rectangle<float> waveColumnRect (int c, int laneY, float mn, float mx, double gain);

// Where every child of the page goes in a page of this size.
struct PageLayout
{
    juce::Rectangle<int> toolbar; // the rounded panel
    juce::Rectangle<int> title;
    std::array<juce::Rectangle<int>, 5> modeTabs; // Pieces, Volume, Pan, Reverb, Delay
    juce::Rectangle<int> split, deletePiece;
    juce::Rectangle<int> grid, tempo, tap, detect, division, barOne;
    juce::Rectangle<int> zoomOut, zoomIn, fit, follow;
    juce::Array<juce::Rectangle<int>> separators;
    juce::Rectangle<int> timeline, verticalBar, horizontalBar, hint;
    juce::Rectangle<int> frame; // drawn around the timeline and its horizontal bar
};
PageLayout pageLayout (int width, int height);
} // namespace editgeometry
