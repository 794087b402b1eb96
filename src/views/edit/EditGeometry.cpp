/*
 * Converts between song time in seconds and timeline pixels, and derives from that mapping the
 * zoom, scrolling, grid lines, waveform columns and hit areas of the Edit page, along with the
 * page's layout. A View carries the scroll position, zoom, visible width and timeline length;
 * functions that change it take a copy and return the result, so nothing is shared between calls.
 * Zoom has to be limited before scroll, because the number of seconds on screen, and with it the
 * furthest scroll, depends on the zoom.
 */
#include "views/edit/EditGeometry.h"

#include "ui/Palette.h"

#include <algorithm>
#include <cmath>

namespace editgeometry
{
namespace
{
using Rect = juce::Rectangle<int>;

// A pixel column from a float x far outside any screen stays a valid int.
int toColumn (double x) { return static_cast<int> (std::clamp (x, -1.0e9, 1.0e9)); }

int nearestColumn (float x) { return toColumn (std::round (x)); }

double secondsOnScreen (const View& view) { return view.visibleWidth / view.pixelsPerSecond; }
} // namespace

int visibleLanesWidth (int timelineWidth) { return std::max (timelineWidth - headerWidth, 1); }

int visibleLanesHeight (int timelineHeight) { return std::max (timelineHeight - rulerHeight, 0); }

float timeToX (const View& view, double seconds)
{
    // At scroll 10 s and 50 pixels per second, second 12 lands 100 px right of the header. xToTime
    // is the inverse and must change along with this.
    return static_cast<float> ((seconds - view.scrollSeconds) * view.pixelsPerSecond + headerWidth);
}

double xToTime (const View& view, double x) { return (x - headerWidth) / view.pixelsPerSecond + view.scrollSeconds; }

int laneTop (int index, int verticalScroll) { return rulerHeight + index * laneHeight - verticalScroll; }

int laneAt (int y, int verticalScroll, int laneCount)
{
    // Without this test, integer division rounding toward zero would put points just above the
    // first lane into lane 0.
    if (y < rulerHeight)
        return -1;
    const int index = (verticalScroll + y - rulerHeight) / laneHeight;
    return index < laneCount ? index : -1;
}

int currentLineType (int laneMode) { return std::clamp (laneMode - 1, 0, 3); }

bool hasRange (double rangeStart, double rangeEnd) { return rangeEnd - rangeStart > 1e-6; }

double clipSeconds (const std::shared_ptr<const AudioClip>& clip)
{
    // Written as a negation so that a NaN sample rate is refused too.
    if (clip == nullptr || ! (clip->sampleRate > 0.0))
        return 0.0;
    return clip->audio.getNumSamples() / clip->sampleRate;
}

double engineSongSeconds (juce::int64 samples, double sampleRate)
{
    return sampleRate > 0.0 ? static_cast<double> (samples) / sampleRate : 0.0;
}

double timelineLength (double songEnd)
{
    // Leaves room after the end, 3 % but at least 1 s: a 10 s song gives 11 s, a 100 s song 103 s.
    return songEnd > 0.0 ? songEnd + std::max (1.0, songEnd * 0.03) : emptyTimelineLength;
}

double fitZoom (int visibleWidth, double length)
{
    // A zero length gives infinity, which the clamp turns into maxZoom; 0 / 0 gives NaN, which is
    // caught because clamp would pass it through.
    const double z = visibleWidth / length;
    return std::isnan (z) ? minZoom : std::clamp (z, minZoom, maxZoom);
}

double fitZoom (const View& view) { return fitZoom (view.visibleWidth, view.timelineLength); }

double limitZoom (const View& view, double pixelsPerSecond)
{
    // The fitting zoom is the lower limit, so zooming out stops once the whole timeline is
    // visible.
    const double fit = fitZoom (view);
    if (std::isnan (pixelsPerSecond) || fit > pixelsPerSecond)
        return fit;
    return std::min (pixelsPerSecond, maxZoom);
}

double limitScroll (const View& view, double scrollSeconds)
{
    // The negated test also sends NaN to 0.
    if (! (scrollSeconds >= 0.0))
        return 0.0;
    // When the whole timeline fits on screen the furthest scroll is 0.
    return std::min (scrollSeconds, std::max (view.timelineLength - secondsOnScreen (view), 0.0));
}

int limitVerticalScroll (int y, int laneCount, int visibleHeight)
{
    return std::clamp (y, 0, std::max (laneCount * laneHeight - visibleHeight, 0));
}

View setZoom (View view, double pixelsPerSecond, double anchorTime, int anchorX)
{
    view.pixelsPerSecond = limitZoom (view, pixelsPerSecond);
    // Solves timeToX for the scroll that keeps anchorTime at anchorX: time 10 s held 300 px into
    // the lanes at 100 pixels per second gives 7 s. Near either end limitScroll wins and the
    // anchor shifts.
    view.scrollSeconds = limitScroll (view, anchorTime - (anchorX - headerWidth) / view.pixelsPerSecond);
    return view;
}

View fitAll (View view)
{
    view.pixelsPerSecond = fitZoom (view);
    view.scrollSeconds = 0.0;
    return view;
}

View reapplyZoom (View view, bool fitToWindow)
{
    if (fitToWindow)
        return fitAll (view);
    view.pixelsPerSecond = limitZoom (view, view.pixelsPerSecond);
    view.scrollSeconds = limitScroll (view, view.scrollSeconds);
    return view;
}

ZoomAnchor zoomAnchor (const View& view, double playhead)
{
    const float x = timeToX (view, playhead);
    ZoomAnchor anchor;
    if (x >= headerWidth && x <= headerWidth + view.visibleWidth)
        anchor.x = nearestColumn (x);
    else
        anchor.x = headerWidth + view.visibleWidth / 2;
    // Read back from the whole pixel column, not taken from the playhead, so time and x match
    // exactly and zooming by 1 does not nudge the view.
    anchor.time = xToTime (view, anchor.x);
    return anchor;
}

View zoomBy (const View& view, double factor, double playhead)
{
    const auto anchor = zoomAnchor (view, playhead);
    return setZoom (view, view.pixelsPerSecond * factor, anchor.time, anchor.x);
}

std::optional<double> followScroll (const View& view, double playhead)
{
    const double v = secondsOnScreen (view);
    // With 20 s on screen from 0, nothing happens up to 19 s; at 19.1 s the answer is 18.1 s,
    // which puts the playhead 5 % from the left. The result is not limited here and can be
    // negative near the start.
    if (playhead < view.scrollSeconds || playhead > view.scrollSeconds + 0.95 * v)
        return playhead - 0.05 * v;
    return std::nullopt;
}

int playheadX (const View& view, double position) { return nearestColumn (timeToX (view, position)); }

bool playheadShown (float xp, int timelineWidth) { return xp >= headerWidth - 1 && xp <= timelineWidth + 1; }

juce::Rectangle<int> playheadStrip (int x, int timelineHeight) { return { x - 8, 0, 16, timelineHeight }; }

ScrollBars scrollBars (const View& view, int verticalScroll, int laneCount, int visibleHeight)
{
    const double v = secondsOnScreen (view);
    ScrollBars bars;
    // Taking the larger of the two keeps the visible range inside the limits when the whole
    // timeline fits.
    bars.horizontalLimits = { 0.0, std::max (v, view.timelineLength) };
    bars.horizontalRange = { view.scrollSeconds, view.scrollSeconds + v };
    bars.verticalLimits = { 0, std::max (laneCount * laneHeight, visibleHeight) };
    bars.verticalRange = { verticalScroll, verticalScroll + visibleHeight };
    return bars;
}

float fadeHandleX (const View& view, const Piece& piece, bool fadeIn)
{
    const float x = timeToX (view, fadeIn ? piece.start + piece.fadeIn : piece.end() - piece.fadeOut);
    // Keeps the handle 5 px inside both edges. The start's limit is applied last, so in a piece
    // narrower than 10 px the handle sits 5 px after the start.
    return std::max (std::min (x, timeToX (view, piece.end()) - 5.0f), timeToX (view, piece.start) + 5.0f);
}

juce::Rectangle<int> muteButtonArea (int x, int y) { return { x + 14, y + 61, 30, 21 }; }

juce::Rectangle<int> soloButtonArea (int x, int y) { return { x + 48, y + 61, 30, 21 }; }

juce::Rectangle<float> pieceRect (float x0, float x1, int laneY)
{
    return { x0, static_cast<float> (laneY + 4), x1 - x0, 80.0f };
}

juce::uint32 laneColour (int position)
{
    // The mask repeats the colours every eight lanes and keeps the index within 0 to 7.
    return palette::laneColours[position & 7];
}

RulerStep rulerStep (double pixelsPerSecond)
{
    static constexpr RulerStep steps[] = { { 0.001, 5 }, { 0.002, 4 }, { 0.005, 5 }, { 0.01, 5 }, { 0.02, 4 }, { 0.05, 5 }, { 0.1, 5 }, { 0.2, 4 }, { 0.5, 5 }, { 1, 4 }, { 2, 4 }, { 5, 5 }, { 10, 5 }, { 15, 3 }, { 30, 6 }, { 60, 4 }, { 120, 4 }, { 300, 5 }, { 600, 5 } };
    // The steps must stay in ascending order, since the first one at least 72 px wide wins: at 100
    // pixels per second 0.5 s gives 50 px, so 1 s is chosen.
    for (const auto& s : steps)
        if (pixelsPerSecond * s.seconds >= 72.0)
            return s;
    return steps[std::size (steps) - 1];
}

LineRange lineRange (const View& view, double step, double offset)
{
    if (! (step > 0.0))
        return {};
    return { static_cast<juce::int64> (std::floor ((view.scrollSeconds - offset) / step)),
             static_cast<juce::int64> (std::ceil ((view.scrollSeconds + secondsOnScreen (view) - offset) / step)) };
}

int barNumberEvery (double pixelsPerBar)
{
    int every = 1;
    // At 10 px per bar this gives 4, the first power of two reaching 32 px. The cap ends the loop
    // for a width of zero and keeps the doubling from overflowing.
    while (every * pixelsPerBar < 32.0 && every < (1 << 30))
        every *= 2;
    return every;
}

double gridLineStep (const GridSettings& grid, double pixelsPerSecond)
{
    const double bar = 4.0 * 60.0 / grid.bpm;
    double step = grid.stepSeconds();
    if (! (step > 0.0) || ! std::isfinite (step))
        return bar;
    while (step * pixelsPerSecond < 8.0 && step < 4096.0 * bar)
        step = step < bar ? std::min (2.0 * step, bar) : 2.0 * step;
    return step;
}

std::optional<juce::Rectangle<float>> rangeLabelBox (float x1, float x2)
{
    // Leaves 3 px on each side, so a range narrower than 66 px gets no label.
    const float room = x2 - x1 - 6.0f;
    if (! (room >= 60.0f))
        return std::nullopt;
    const float width = std::min (230.0f, room);
    return juce::Rectangle<float> ((x1 + x2) * 0.5f - width * 0.5f, 24.0f, width, 14.0f);
}

juce::Range<int> pieceColumns (float x0, float x1, int laneX, int laneWidth, int left, int right)
{
    // Partly covered columns count, hence floor on the left and ceil on the right; the result is
    // then cut to the lane and to left and right. The end is exclusive.
    const int c0 = std::max ({ left, laneX + headerWidth, toColumn (std::floor (x0)) });
    const int c1 = std::min ({ toColumn (std::ceil (x1)), laneX + std::max (laneWidth, headerWidth), right });
    // An end before the start becomes an empty range at c0.
    return { c0, std::max (c0, c1) };
}

juce::Range<juce::int64> waveColumnFrames (const View& view, const Piece& piece, double sampleRate, int c)
{
    const auto frameAt = [&] (int column)
    {
        // The clip frame at a column's left edge. Adjacent columns use the same border, so zoomed
        // out no frame between them is skipped.
        return static_cast<juce::int64> (std::floor (sampleRate * (piece.offset - piece.start + view.scrollSeconds + (column - headerWidth) / view.pixelsPerSecond)));
    };
    const auto a0 = static_cast<juce::int64> (std::nearbyint (sampleRate * piece.offset));
    const auto a1 = static_cast<juce::int64> (std::nearbyint (sampleRate * (piece.offset + piece.length)));
    const juce::int64 from = std::max (a0, frameAt (c));
    // Zoomed in past one frame per pixel both borders can be the same frame, so one frame is taken
    // anyway, though not past the piece's end.
    const juce::int64 to = std::min (std::max (from + 1, frameAt (c + 1)), a1);
    return { from, std::max (from, to) };
}

double fadeGain (const View& view, const Piece& piece, int c)
{
    // Time from the piece's start, measured at the middle of the column.
    const double tc = (c + 0.5 - headerWidth) / view.pixelsPerSecond + view.scrollSeconds - piece.start;
    double g = 1.0;
    if (piece.fadeIn > 0.0 && piece.fadeIn > tc)
        g = std::max (0.0, tc / piece.fadeIn);
    if (piece.fadeOut > 0.0 && piece.fadeOut > piece.length - tc)
        g *= std::max (0.0, (piece.length - tc) / piece.fadeOut);
    return g;
}

juce::Rectangle<float> waveColumnRect (int c, int laneY, float mn, float mx, double gain)
{
    // The middle of pieceRect, which starts 4 px into the lane and is 80 px high; the 36 px reach
    // leaves 4 px free above and below.
    const double centre = laneY + 44.0;
    const double top = centre - gain * 36.0 * std::clamp (mx, -1.0f, 1.0f);
    const double bottom = centre - gain * 36.0 * std::clamp (mn, -1.0f, 1.0f);
    // At least 1 px high, so silence still draws a line.
    return { static_cast<float> (c), static_cast<float> (top), 1.0f, static_cast<float> (std::max (1.0, bottom - top)) };
}

PageLayout pageLayout (int w, int h)
{
    w = std::max (w, 0);
    h = std::max (h, 0);
    PageLayout l;

    const int panelHeight = std::clamp (h - 4, 0, 46);
    l.toolbar = { 16, 4, std::max (w - 32, 0), panelHeight };

    // One row of controls; each takes its width from what is left of the row.
    const int rowHeight = std::max (panelHeight - 12, 0);
    Rect row (28, 10, std::max (w - 56, 0), rowHeight);
    // Each call cuts its width off the remaining row, so the order of the calls sets both the
    // position and who gets space first. In a narrow window the controls taken last shrink to
    // nothing first.
    const auto left = [&] (int width)
    { return row.removeFromLeft (width); };
    const auto right = [&] (int width)
    { return row.removeFromRight (width); };
    const auto tab = [&] (int slot, int button)
    {
        const auto s = left (slot);
        // A 64 px slot loses 1 px on the left and the button takes 62 of the remaining 63, leaving
        // a pixel free on either side.
        return s.withTrimmedLeft (1).withWidth (std::clamp (s.getWidth() - 1, 0, button));
    };
    const auto separator = [&]
    {
        const auto s = left (1);
        l.separators.add ({ s.getX(), 14, s.getWidth(), std::max (rowHeight - 8, 0) });
    };

    l.title = left (36);
    left (6);
    l.modeTabs[0] = tab (64, 62);
    for (int i = 1; i < 5; ++i)
        l.modeTabs[(size_t) i] = tab (62, 60);
    separator();
    l.split = left (60);
    left (4);
    l.deletePiece = left (66);
    separator();
    l.grid = left (52);
    left (4);
    l.tempo = left (84);
    left (4);
    l.tap = left (46);
    left (4);
    l.detect = left (66);
    left (4);
    l.division = left (96);
    left (4);
    l.barOne = left (84);
    // Taken from the right edge inwards, so follow ends up rightmost and zoomOut leftmost of the
    // four.
    l.follow = right (70);
    l.fit = right (46);
    l.zoomIn = right (32);
    l.zoomOut = right (32);

    // The timeline under the panel, its scroll bars and the hint line.
    const int top = 4 + panelHeight + 10;
    // The 38 px kept below hold the 12 px scroll bar, a 2 px gap and the 24 px hint: at h = 600
    // the timeline runs from 60 to 562, the bar to 574 and the hint from 576.
    l.timeline = { 16, top, std::max (w - 44, 0), std::max (h - 38 - top, 0) };
    const int bottom = l.timeline.getBottom();
    l.verticalBar = { w - 28, top + rulerHeight, 12, std::max (bottom - top - rulerHeight, 0) };
    l.horizontalBar = { 16 + headerWidth, bottom, std::max (w - 224, 0), 12 };
    l.hint = { 20, h - 24, std::max (w - 36, 0), 24 };
    // One pixel outside the timeline on each side, reaching down around the horizontal scroll bar.
    l.frame = { 15, top - 1, l.timeline.getWidth() + 2, l.horizontalBar.getBottom() + 1 - (top - 1) };
    return l;
}
} // namespace editgeometry
