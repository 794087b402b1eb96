/*
 * Checks the arithmetic that places things on the Edit page: times to pixels and back, zoom and
 * scroll limits, ruler and grid spacing, fade handles, waveform columns and the layout of the
 * controls. The functions take and return plain values, so no window, session or engine is needed.
 * A View carries the zoom, the scroll, the width of the lanes and the timeline length; the zoom
 * functions return a changed copy, which the tests feed into the next call. The same sizes recur
 * in the expected numbers: a 180-pixel header column, a 40-pixel ruler and 88-pixel lanes.
 */
#include "views/edit/EditGeometry.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace editgeometry;
using juce::Rectangle;

namespace
{
// The lanes of a page at 1360 x 417 (the Edit page in the default window):
// a timeline of 1316 x 319 leaves 1136 x 279 for the lanes.
constexpr int pageWidth = 1136, pageHeight = 279;

// The default length is what timelineLength gives for a 180-second song.
View view (double pixelsPerSecond, double scroll, double length = 185.4)
{
    return { pixelsPerSecond, scroll, pageWidth, length };
}
} // namespace

// The timeline runs past the song's end by 3 % or by 1 s, whichever is more, and is 30 s long
// without a song.
TEST (EditGeometry, TimelineLengthAndFitZoom)
{
    struct Case
    {
        double songEnd, length;
    };
    // 33 s would get 0.99 s from the 3 %, so it gets the full second; 34 s gets 1.02 s. A negative
    // end counts as no song.
    for (const auto c : { Case { 0.0, 30.0 }, Case { -1.0, 30.0 }, Case { 180.0, 185.4 }, Case { 10.0, 11.0 },
                          Case { 33.0, 34.0 }, Case { 34.0, 35.02 } })
        EXPECT_NEAR (timelineLength (c.songEnd), c.length, 1e-9) << c.songEnd;

    // No tracks: the lanes show 30 s.
    EXPECT_DOUBLE_EQ (fitZoom (pageWidth, timelineLength (0.0)), pageWidth / 30.0);
    EXPECT_DOUBLE_EQ (fitZoom (pageWidth, 185.4), pageWidth / 185.4);
    // Limits: a 60-minute song in a 1-pixel timeline, a 50 ms one in a wide one.
    EXPECT_DOUBLE_EQ (fitZoom (1, timelineLength (3600.0)), minZoom);
    // 1136 / 0.05 would be 22720 px/s without the limit.
    EXPECT_DOUBLE_EQ (fitZoom (pageWidth, 0.05), maxZoom);
    // The header takes 180 pixels of the width. A timeline narrower than that still reports 1, so
    // the width stays usable as a divisor.
    EXPECT_EQ (visibleLanesWidth (1316), 1136);
    EXPECT_EQ (visibleLanesWidth (100), 1);
    // The ruler takes 40 pixels of the height. Unlike the width, the height may drop to 0.
    EXPECT_EQ (visibleLanesHeight (319), 279);
    EXPECT_EQ (visibleLanesHeight (30), 0);
}

TEST (EditGeometry, SongSecondsWithoutARateAreZero)
{
    // Frames divided by the rate; a rate of 0 must give 0 seconds rather than a division by zero.
    EXPECT_DOUBLE_EQ (engineSongSeconds (96000, 48000.0), 2.0);
    EXPECT_DOUBLE_EQ (engineSongSeconds (96000, 0.0), 0.0);

    // 44100 frames at 44100 Hz last one second. The same clip is then given no rate, and last
    // comes a null pointer, which also counts as 0 s.
    auto clip = std::make_shared<AudioClip>();
    clip->audio.setSize (1, 44100);
    clip->sampleRate = 44100.0;
    EXPECT_DOUBLE_EQ (clipSeconds (clip), 1.0);
    clip->sampleRate = 0.0;
    EXPECT_DOUBLE_EQ (clipSeconds (clip), 0.0);
    EXPECT_DOUBLE_EQ (clipSeconds (nullptr), 0.0);
}

TEST (EditGeometry, TimeAndLanePositions)
{
    // The scroll is the time at the left edge of the lanes, x = 180, so 25.5 s lies 5.5 s * 10 =
    // 55 pixels further right.
    const auto v = view (10.0, 20.0);
    EXPECT_FLOAT_EQ (timeToX (v, 20.0), 180.0f);
    EXPECT_FLOAT_EQ (timeToX (v, 25.5), 235.0f);
    EXPECT_DOUBLE_EQ (xToTime (v, 235.0), 25.5);
    // A lane's top is 40 + 88 * index, less the vertical scroll.
    EXPECT_EQ (laneTop (0, 0), 40);
    EXPECT_EQ (laneTop (2, 30), 40 + 176 - 30);

    struct Case
    {
        int y, verticalScroll, laneCount, lane;
    };
    // The lane is (y - 40 + scroll) / 88: scrolled by 50, y = 78 gives exactly 88 and so lane 1,
    // and 77 still lane 0. At y = 39 the ruler covers any lane scrolled under it, so the answer is
    // -1, as it is below the last lane.
    for (const auto c : { Case { 39, 0, 3, -1 }, Case { 0, 0, 3, -1 }, Case { 40, 0, 3, 0 }, Case { 127, 0, 3, 0 },
                          Case { 128, 0, 3, 1 }, Case { 303, 0, 3, 2 }, Case { 304, 0, 3, -1 }, Case { 40, 0, 0, -1 },
                          Case { 78, 50, 3, 1 }, Case { 77, 50, 3, 0 }, Case { 39, 50, 3, -1 }, Case { 254, 50, 3, -1 } })
        EXPECT_EQ (laneAt (c.y, c.verticalScroll, c.laneCount), c.lane) << c.y << " scrolled " << c.verticalScroll;
}

TEST (EditGeometry, ZoomOutStopsAtTheFitZoomAndInAtTheMaximum)
{
    // Forty steps are enough to run into the limit in either direction.
    auto v = view (100.0, 50.0);
    for (int i = 0; i < 40; ++i)
        v = zoomBy (v, zoomOutFactor, 60.0);
    EXPECT_DOUBLE_EQ (v.pixelsPerSecond, fitZoom (v));
    EXPECT_NEAR (v.scrollSeconds, 0.0, 1e-9); // the whole song is on screen

    for (int i = 0; i < 40; ++i)
        v = zoomBy (v, zoomInFactor, 60.0);
    // Starting from the fit zoom, the way back in has to stop at the other limit.
    EXPECT_DOUBLE_EQ (v.pixelsPerSecond, maxZoom);

    // setZoom itself keeps to the limits.
    EXPECT_DOUBLE_EQ (setZoom (view (10, 0), 0.001, 0, 180).pixelsPerSecond, fitZoom (view (10, 0)));
    // The tiny and the huge zoom are asked for directly, without going through zoomBy.
    EXPECT_DOUBLE_EQ (setZoom (view (10, 0), 1e9, 0, 180).pixelsPerSecond, maxZoom);
}

// A visible playhead is the anchor of the zoom. When it is off screen, the middle column takes its
// place, 568 pixels into the lanes.
TEST (EditGeometry, ZoomKeepsThePlayheadOrTheMiddleInPlace)
{
    struct Case
    {
        const char* name;
        double scroll, playhead;
        // The anchor is a whole column: the playhead at 230.03 s is at x = 480.3 and gives 480.
        int anchorX;
    };
    // At 10 px/s from 200 s the lanes show 200 .. 313.6 s of 1000.
    const Case cases[] = {
        { "playhead on a whole pixel", 200.0, 230.0, 480 },
        { "playhead between pixels", 200.0, 230.03, 480 },
        { "playhead at the left edge", 200.0, 200.0, 180 },
        { "playhead at the right edge", 200.0, 313.5, 1315 },
        { "playhead before the view", 200.0, 150.0, 180 + 568 },
        { "playhead after the view", 200.0, 400.0, 180 + 568 },
    };
    for (const auto& c : cases)
    {
        // A length of 1000 s keeps the scroll limits away, which would otherwise shift the anchor.
        const auto before = view (10.0, c.scroll, 1000.0);
        const auto anchor = zoomAnchor (before, c.playhead);
        EXPECT_EQ (anchor.x, c.anchorX) << c.name;
        for (const double factor : { zoomInFactor, zoomOutFactor })
        {
            // What stays fixed is the time at the anchor column, not the playhead's own time. For
            // 230.03 s that is 230.0 s at column 480.
            const auto after = zoomBy (before, factor, c.playhead);
            // The time under the anchor column is the same before and after.
            EXPECT_NEAR (xToTime (after, anchor.x), xToTime (before, anchor.x), 1e-9) << c.name << " x" << factor;
            // With the middle as anchor the off-screen playhead does move, so its column is
            // compared only in the other cases.
            if (anchor.x != 180 + 568)
            {
                // The 0.3 pixels between playhead and column grow or shrink with the zoom, but
                // must still round to the same column.
                EXPECT_EQ (playheadX (after, c.playhead), playheadX (before, c.playhead)) << c.name << " x" << factor;
            }
        }
    }
}

TEST (EditGeometry, ScrollLimits)
{
    // A scroll of NaN has to come out as 0, since it would spoil every position computed from it.
    // At the fit zoom the whole timeline shows, so 20 s is limited to 0.
    struct Case
    {
        double pixelsPerSecond, scroll, limited;
    };
    // 185.4 s; at 10 px/s the lanes show 113.6 s, so the scroll ends at 71.8 s.
    for (const auto c : { Case { 10.0, -5.0, 0.0 }, Case { 10.0, 30.0, 30.0 }, Case { 10.0, 71.8, 71.8 },
                          Case { 10.0, 500.0, 71.8 }, Case { pageWidth / 185.4, 20.0, 0.0 },
                          Case { 10.0, std::nan (""), 0.0 } })
        EXPECT_NEAR (limitScroll (view (c.pixelsPerSecond, 0.0), c.scroll), c.limited, 1e-9) << c.scroll;

    // Two lanes, 176 pixels, fit on screen and cannot scroll. With no visible height the three
    // lanes can scroll by their whole 264 pixels.
    struct VerticalCase
    {
        int y, laneCount, visibleHeight, limited;
    };
    // Nine lanes are 792 pixels: 513 more than the 279 on screen.
    for (const auto c : { VerticalCase { -5, 9, pageHeight, 0 }, VerticalCase { 100, 9, pageHeight, 100 },
                          VerticalCase { 513, 9, pageHeight, 513 }, VerticalCase { 600, 9, pageHeight, 513 },
                          VerticalCase { 100, 2, pageHeight, 0 }, VerticalCase { 100, 0, pageHeight, 0 },
                          VerticalCase { 100, 3, 0, 100 }, VerticalCase { 300, 3, 0, 264 } })
        EXPECT_EQ (limitVerticalScroll (c.y, c.laneCount, c.visibleHeight), c.limited) << c.y << " of " << c.laneCount;
}

TEST (EditGeometry, ANewSizeOrSongEndReappliesTheZoom)
{
    // Fit: the whole new timeline from 0.
    auto v = reapplyZoom (view (3.0, 40.0, 300.0), true);
    // The flag says the view was fitted, so the old 3 px/s and the scroll of 40 s are both
    // dropped.
    EXPECT_DOUBLE_EQ (v.pixelsPerSecond, pageWidth / 300.0);
    EXPECT_EQ (v.scrollSeconds, 0.0);
    // Zoomed in: kept, the scroll limited to the shorter song.
    v = reapplyZoom (view (10.0, 100.0, 150.0), false);
    // The zoom of 10 px/s is above the new fit zoom of 1136 / 150 = 7.6, so it may stay.
    EXPECT_DOUBLE_EQ (v.pixelsPerSecond, 10.0);
    EXPECT_NEAR (v.scrollSeconds, 150.0 - 113.6, 1e-9);
    // A zoom below the new fit zoom rises to it.
    v = reapplyZoom (view (2.0, 10.0, 100.0), false);
    // 1136 / 100 = 11.36 px/s. At that zoom everything is visible, which leaves no room for the
    // old scroll of 10 s.
    EXPECT_DOUBLE_EQ (v.pixelsPerSecond, 11.36);
    EXPECT_NEAR (v.scrollSeconds, 0.0, 1e-9);
    EXPECT_EQ (fitAll (view (50.0, 30.0)).scrollSeconds, 0.0);
}

// The horizontal bar works in seconds and the vertical one in pixels.
TEST (EditGeometry, ScrollBarRanges)
{
    // The visible part starts at the scroll and is one screen long: 30 + 113.6 = 143.6 s across
    // and 40 + 279 pixels down.
    const auto bars = scrollBars (view (10.0, 30.0), 40, 9, pageHeight);
    EXPECT_EQ (bars.horizontalLimits, juce::Range<double> (0.0, 185.4));
    EXPECT_NEAR (bars.horizontalRange.getStart(), 30.0, 1e-9);
    EXPECT_NEAR (bars.horizontalRange.getEnd(), 143.6, 1e-9);
    EXPECT_EQ (bars.verticalLimits, juce::Range<int> (0, 792));
    EXPECT_EQ (bars.verticalRange, juce::Range<int> (40, 40 + pageHeight));

    // A song shorter than the screen, fewer lanes than the height.
    const auto small = scrollBars (view (100.0, 0.0, 5.0), 0, 2, pageHeight);
    // 1136 pixels at 100 px/s are 11.36 s, more than the 5 s of the song. The limits grow to the
    // visible size, so they can never be smaller than the range inside them.
    EXPECT_NEAR (small.horizontalLimits.getEnd(), 11.36, 1e-9);
    EXPECT_EQ (small.verticalLimits, juce::Range<int> (0, pageHeight));
}

TEST (EditGeometry, FollowJumpsPast95PercentAndLeavesThePlayheadAt5)
{
    // 10 px/s: 113.6 s on screen, 95 % is 107.92 s.
    const auto v = view (10.0, 0.0, 1000.0);
    // An empty result means the view stays where it is.
    EXPECT_FALSE (followScroll (v, 50.0).has_value());
    EXPECT_FALSE (followScroll (v, 107.9).has_value());
    ASSERT_TRUE (followScroll (v, 108.0).has_value());
    EXPECT_NEAR (*followScroll (v, 108.0), 108.0 - 5.68, 1e-9);
    // Before the view: back to 5 %, or to 0 near the start.
    EXPECT_NEAR (*followScroll (view (10.0, 50.0, 600.0), 30.0), 24.32, 1e-9);
    // The target is not limited by followScroll: 2 - 5.68 is below 0, so a caller has to pass it
    // through limitScroll.
    EXPECT_EQ (limitScroll (v, *followScroll (view (10.0, 50.0, 600.0), 2.0)), 0.0);

    // Play almost 10 minutes in 33 ms ticks: the playhead never shows outside
    // 5 .. 95 % once the view has moved, and every jump is 90 % of a screen.
    View playing = v;
    // The first jump comes just after 107.92 s and the next ones about 102.24 s apart, the fifth
    // near 517 s. A sixth would need about 619 s, past the end of the loop.
    int jumps = 0;
    for (double t = 0.0; t < 580.0; t += 0.033)
    {
        if (const auto target = followScroll (playing, t))
        {
            // 1000 s leaves room to scroll up to 886.4 s, so the limit does not shorten a jump
            // here.
            const double jump = limitScroll (playing, *target) - playing.scrollSeconds;
            // A tick can pass the 95 % mark by up to 0.033 s, and the jump is longer by that much.
            EXPECT_NEAR (jump, 0.9 * 113.6, 0.033 + 1e-9) << t;
            playing.scrollSeconds = limitScroll (playing, *target);
            EXPECT_EQ (playheadX (playing, t), 180 + 57) << t; // 5 % of 1136 is 56.8
            ++jumps;
        }
        const int x = playheadX (playing, t);
        // Before the first jump the playhead starts at the left edge, so the 5 % bound holds only
        // once the view has scrolled. 56 instead of 56.8 leaves room for rounding.
        EXPECT_GE (x, 180 + (playing.scrollSeconds > 0.0 ? 56 : 0)) << t;
        EXPECT_LE (x, 180 + 1079) << t; // 95 % of 1136 is 1079.2
    }
    EXPECT_EQ (jumps, 5);
}

// A handle sits where its fade ends, but at least 5 pixels inside both edges of the piece. Where
// the piece is too narrow for that, the left bound wins.
TEST (EditGeometry, FadeHandles)
{
    const auto v = view (100.0, 0.0); // 1 s at x = 280
    struct Case
    {
        const char* name;
        // In order: start on the timeline, offset into the file, length, fade-in and fade-out, in
        // seconds.
        Piece piece;
        float fadeInX, fadeOutX;
    };
    // The 2-second piece spans x = 280 to 480, so its handles stay within 285 to 475; with fades
    // of 3 s they swap sides. The 12-pixel piece leaves only 285 to 287. In the 6-pixel one the
    // right bound, 281, falls left of the left bound, and both handles go to 285.
    const Case cases[] = {
        { "wide piece", { 1.0, 0.0, 2.0, 0.5, 0.5 }, 330.0f, 430.0f },
        { "no fades: 5 pixels inside the edges", { 1.0, 0.0, 2.0, 0.0, 0.0 }, 285.0f, 475.0f },
        { "fade longer than the piece", { 1.0, 0.0, 2.0, 3.0, 3.0 }, 475.0f, 285.0f },
        { "12-pixel piece", { 1.0, 0.0, 0.12, 0.1, 0.0 }, 287.0f, 287.0f },
        { "6-pixel piece: both at the left edge + 5", { 1.0, 0.0, 0.06, 0.02, 0.02 }, 285.0f, 285.0f },
        { "6-pixel piece without fades", { 1.0, 0.0, 0.06, 0.0, 0.0 }, 285.0f, 285.0f },
    };
    for (const auto& c : cases)
    {
        EXPECT_FLOAT_EQ (fadeHandleX (v, c.piece, true), c.fadeInX) << c.name;
        EXPECT_FLOAT_EQ (fadeHandleX (v, c.piece, false), c.fadeOutX) << c.name;
    }
}

TEST (EditGeometry, LaneModesRangesAndThePlayheadStrip)
{
    struct ModeCase
    {
        int laneMode, lineType;
    };
    // Modes 0 and 1 share line type 0; from there the type is the mode less one. Modes outside the
    // range give the nearest valid type, so the result can be used as an index.
    for (const auto c : { ModeCase { 0, 0 }, ModeCase { 1, 0 }, ModeCase { 2, 1 }, ModeCase { 3, 2 }, ModeCase { 4, 3 },
                          ModeCase { 9, 3 }, ModeCase { -2, 0 } })
        EXPECT_EQ (currentLineType (c.laneMode), c.lineType) << c.laneMode;

    // A range needs more than a tiny length: half a microsecond is none, 10 microseconds are one.
    // An end before the start is none either.
    EXPECT_FALSE (hasRange (0.0, 0.0));
    EXPECT_FALSE (hasRange (5.0, 5.0000005));
    EXPECT_FALSE (hasRange (5.0, 4.0));
    EXPECT_TRUE (hasRange (5.0, 5.00001));

    // Drawn from x 179 to one pixel past the right edge of a 1316-pixel timeline.
    for (const auto& [x, shown] : { std::pair { 178.9f, false }, std::pair { 179.0f, true }, std::pair { 600.0f, true },
                                    std::pair { 1317.0f, true }, std::pair { 1317.1f, false } })
        EXPECT_EQ (playheadShown (x, 1316), shown) << x;
    // The strip reaches 8 pixels to each side of the playhead over the full height.
    EXPECT_EQ (playheadStrip (480, 319), Rectangle<int> (472, 0, 16, 319));
}

TEST (EditGeometry, HeaderButtonsAndPieces)
{
    // For a lane whose top is at 128: the buttons start 61 pixels below it and end at 210, inside
    // the lane's end at 216. Four pixels separate the two.
    EXPECT_EQ (muteButtonArea (0, 128), Rectangle<int> (14, 189, 30, 21));
    EXPECT_EQ (soloButtonArea (0, 128), Rectangle<int> (48, 189, 30, 21));
    // Both inside the header and the lane.
    const Rectangle<int> header (0, 128, headerWidth, laneHeight);
    EXPECT_TRUE (header.contains (muteButtonArea (0, 128)));
    EXPECT_TRUE (header.contains (soloButtonArea (0, 128)));
    EXPECT_FALSE (muteButtonArea (0, 128).intersects (soloButtonArea (0, 128)));
    // A piece leaves 4 pixels free above and below it in the lane and keeps its fractional x.
    EXPECT_EQ (pieceRect (280.5f, 780.0f, 128), Rectangle<float> (280.5f, 132.0f, 499.5f, 80.0f));
}

TEST (EditGeometry, LaneColoursRepeatEveryEightLanes)
{
    const juce::uint32 colours[] = { 0xff4fb3a6, 0xff6f9fe8, 0xffb58cf2, 0xfff2845c,
                                     0xff5ccf7a, 0xffe6c229, 0xffe87fa8, 0xff5cc8e8 };
    // Twenty lanes go through the eight colours twice and begin a third round.
    for (int p = 0; p < 20; ++p)
        EXPECT_EQ (laneColour (p), colours[p % 8]) << p;
}

TEST (EditGeometry, RulerSteps)
{
    struct Case
    {
        double pixelsPerSecond, step;
        int divisions;
    };
    // The expected steps keep ruler lines at least 72 pixels apart: 72 px/s can use 1 s, 71.9
    // already needs 2 s. At 0.11 px/s even 600 s is only 66 pixels, and 600 remains the longest
    // step.
    for (const auto c : { Case { 0.01, 600, 5 }, Case { 0.11, 600, 5 }, Case { 0.13, 600, 5 }, Case { 0.25, 300, 5 },
                          Case { 0.7, 120, 4 }, Case { 2.5, 30, 6 }, Case { 5.0, 15, 3 }, Case { 10.0, 10, 5 },
                          Case { 71.9, 2, 4 }, Case { 72.0, 1, 4 }, Case { 144.0, 0.5, 5 }, Case { 20000.0, 0.005, 5 },
                          Case { 100000.0, 0.001, 5 } })
    {
        const auto step = rulerStep (c.pixelsPerSecond);
        EXPECT_DOUBLE_EQ (step.seconds, c.step) << c.pixelsPerSecond;
        EXPECT_EQ (step.divisions, c.divisions) << c.pixelsPerSecond;
    }

    // Lines that can fall on the lanes: from 12.3 s, 113.6 s wide, 10 s apart.
    const auto lines = lineRange (view (10.0, 12.3), 10.0, 0.0);
    EXPECT_EQ (lines.first, 1);
    EXPECT_EQ (lines.last, 13);
    const auto bars = lineRange (view (10.0, 12.3), 2.0, 5.0);
    EXPECT_EQ (bars.first, 3);
    EXPECT_EQ (bars.last, 61);
    // A step of 0 gives an empty range, first above last, so a loop over it does not run.
    EXPECT_GT (lineRange (view (10.0, 0.0), 0.0, 0.0).first, lineRange (view (10.0, 0.0), 0.0, 0.0).last);
}

TEST (EditGeometry, BarNumbersAndGridLinesThinOut)
{
    struct NumberCase
    {
        double pixelsPerBar;
        int every;
    };
    // The interval doubles until numbered bars are at least 32 pixels apart: 16 * 2 is just
    // enough. With a bar of 0 pixels doubling would never get there, so the interval has to stop
    // at a limit.
    for (const auto c : { NumberCase { 40, 1 }, NumberCase { 32, 1 }, NumberCase { 31.9, 2 }, NumberCase { 16, 2 },
                          NumberCase { 1, 32 }, NumberCase { 0, 1 << 30 } })
        EXPECT_EQ (barNumberEvery (c.pixelsPerBar), c.every) << c.pixelsPerBar;

    // The expected step is in seconds.
    struct GridCase
    {
        double bpm;
        int division;
        double pixelsPerSecond, step;
    };
    // At 120 BPM a beat is 0.5 s and a bar 2 s.
    for (const auto c : { GridCase { 120, 2, 100, 0.5 }, GridCase { 120, 4, 100, 0.125 }, GridCase { 120, 4, 20, 0.5 },
                          GridCase { 120, 3, 10, 1.0 }, GridCase { 120, 4, 3, 4.0 }, GridCase { 120, 1, 0.001, 8192.0 },
                          GridCase { 90, 3, 3.5, 8.0 / 3.0 } })
    {
        // Lines too close together are thinned by doubling the step. At 120 BPM division 4 is
        // 0.125 s; at 20 px/s that is 2.5 pixels, and two doublings give 0.5 s and 10 pixels.
        // Beyond a bar it goes on in the same way, up to 4096 bars at 0.001 px/s.
        GridSettings grid;
        grid.bpm = c.bpm;
        grid.division = c.division;
        EXPECT_NEAR (gridLineStep (grid, c.pixelsPerSecond), c.step, 1e-9) << c.bpm << " / " << c.division << " at " << c.pixelsPerSecond;
    }
}

TEST (EditGeometry, RangeLabelBox)
{
    // The label needs 66 pixels: 60 of its own and 3 at each side. Edges in reverse order give no
    // box.
    EXPECT_FALSE (rangeLabelBox (200.0f, 265.9f).has_value());
    EXPECT_FALSE (rangeLabelBox (300.0f, 200.0f).has_value());
    EXPECT_EQ (rangeLabelBox (200.0f, 266.0f), Rectangle<float> (203.0f, 24.0f, 60.0f, 14.0f));
    // The box grows to 230 pixels at most and is then centred on the range: the middle is 600, so
    // it starts at 485.
    EXPECT_EQ (rangeLabelBox (200.0f, 1000.0f), Rectangle<float> (485.0f, 24.0f, 230.0f, 14.0f));
}

TEST (EditGeometry, PieceColumns)
{
    struct Case
    {
        float x0, x1;
        int left, right;
        juce::Range<int> columns;
    };
    // The edges round outwards and are cut to the lanes and to the given left and right. A piece
    // right of the screen gives an empty range. The edges at 1e12 do not fit an int, so they must
    // be limited before they are converted.
    for (const auto c : { Case { 280.4f, 779.6f, 0, 1316, { 280, 780 } }, Case { 100.0f, 400.0f, 0, 1316, { 180, 400 } },
                          Case { 1000.0f, 2000.0f, 0, 1316, { 1000, 1316 } }, Case { 280.0f, 780.0f, 500, 600, { 500, 600 } },
                          Case { 1400.0f, 1500.0f, 0, 1316, { 1400, 1400 } }, Case { -1e12f, 1e12f, 0, 1316, { 180, 1316 } } })
        EXPECT_EQ (pieceColumns (c.x0, c.x1, 0, 1316, c.left, c.right), c.columns) << c.x0 << ".." << c.x1;
}

// The columns of a piece read its frames without gaps: each column starts
// where the one before ended, from the piece's first frame to its last.
TEST (EditGeometry, WaveColumnsCoverThePieceWithoutGaps)
{
    // The piece sits at 10 s and plays the file from 2 s for 5 s, which at 48 kHz are frames 96000
    // to 336000.
    const Piece piece { 10.0, 2.0, 5.0, 0.0, 0.0 };
    const double rate = 48000.0;
    // A column covers 480 frames, about 6575 frames, and 2.4 frames at these zooms; the last two
    // do not divide evenly, where gaps would show.
    for (const double pixelsPerSecond : { 100.0, 7.3, 20000.0 })
    {
        const View v { pixelsPerSecond, 9.5, pageWidth, 600.0 };
        const int c0 = (int) std::floor (timeToX (v, piece.start));
        const int c1 = (int) std::ceil (timeToX (v, piece.end()));
        juce::int64 expected = 96000;
        bool reachedEnd = false;
        for (int c = c0; c < c1; ++c)
        {
            const auto frames = waveColumnFrames (v, piece, rate, c);
            // Columns at the rounded-out edges may hold no frame; they leave the expected start as
            // it is.
            if (frames.isEmpty())
                continue;
            // Comparing with the end of the column before finds overlaps as well as gaps.
            EXPECT_EQ (frames.getStart(), expected) << pixelsPerSecond << " column " << c;
            EXPECT_GE (frames.getStart(), 96000);
            EXPECT_LE (frames.getEnd(), 336000);
            expected = frames.getEnd();
            // Without this flag the test would pass even if the columns stopped short or read
            // nothing.
            reachedEnd = reachedEnd || frames.getEnd() == 336000;
        }
        EXPECT_TRUE (reachedEnd) << pixelsPerSecond;
    }
    // At 8 kHz and 20000 px/s a frame spans several columns, and each still
    // reads one.
    const View close { 20000.0, 11.0, pageWidth, 600.0 };
    // 8000 / 20000 is 0.4 frames a column, which would often round to an empty range and leave
    // holes in the drawn wave.
    for (int c = 500; c < 510; ++c)
        EXPECT_EQ (waveColumnFrames (close, piece, 8000.0, c).getLength(), 1) << c;
    // Right of the piece nothing is read.
    EXPECT_TRUE (waveColumnFrames (view (100.0, 9.5), piece, rate, 1316).isEmpty());
}

TEST (EditGeometry, FadeGainAndWaveColumnRect)
{
    // From 10.005 s at 100 px/s: column c has its middle at 10 + (c - 179) / 100 s.
    const View v { 100.0, 10.005, pageWidth, 600.0 };
    struct Case
    {
        const char* name;
        Piece piece;
        int column;
        double gain;
    };
    // Column 229 stands for 10.5 s, 429 for 12.5 s and 629 for 14.5 s, while the piece ends at 15
    // s. At 12.5 s both 3-second fades are at 2.5 / 3. Before its start a piece has gain 0, not 1.
    const Case cases[] = {
        { "no fades", { 10.0, 0.0, 5.0, 0.0, 0.0 }, 229, 1.0 },
        { "half way into the fade-in", { 10.0, 0.0, 5.0, 1.0, 0.0 }, 229, 0.5 },
        { "after the fade-in", { 10.0, 0.0, 5.0, 1.0, 0.0 }, 400, 1.0 },
        { "half way out", { 10.0, 0.0, 5.0, 0.0, 1.0 }, 629, 0.5 },
        { "fades that overlap multiply", { 10.0, 0.0, 5.0, 3.0, 3.0 }, 429, (2.5 / 3.0) * (2.5 / 3.0) },
        { "before the piece", { 12.0, 0.0, 5.0, 1.0, 0.0 }, 229, 0.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (fadeGain (v, c.piece, c.column), c.gain, 1e-9) << c.name;

    // The centre line of a lane at 100 is y = 144; full scale is 36 pixels.
    EXPECT_EQ (waveColumnRect (300, 100, -0.5f, 0.25f, 1.0), Rectangle<float> (300.0f, 135.0f, 1.0f, 27.0f));
    // The gain scales both peaks around the centre line: 0.25 * 0.5 * 36 = 4.5 pixels above 144.
    EXPECT_EQ (waveColumnRect (300, 100, -0.5f, 0.25f, 0.5), Rectangle<float> (300.0f, 139.5f, 1.0f, 13.5f));
    // Peaks beyond full scale are cut, so a loud file cannot draw outside its lane.
    EXPECT_EQ (waveColumnRect (300, 100, -3.0f, 2.0f, 1.0), Rectangle<float> (300.0f, 108.0f, 1.0f, 72.0f));
    // Silence still draws a line one pixel high.
    EXPECT_EQ (waveColumnRect (300, 100, 0.0f, 0.0f, 1.0), Rectangle<float> (300.0f, 144.0f, 1.0f, 1.0f));
}

TEST (EditGeometry, PageLayoutAt1360)
{
    // The controls lie in a row from x = 28 to 1332, 12 pixels inside the toolbar on either side.
    const auto l = pageLayout (1360, 417);
    EXPECT_EQ (l.toolbar, Rectangle<int> (16, 4, 1328, 46));
    EXPECT_EQ (l.title, Rectangle<int> (28, 10, 36, 34));
    EXPECT_EQ (l.modeTabs[0], Rectangle<int> (71, 10, 62, 34));
    EXPECT_EQ (l.modeTabs[1], Rectangle<int> (135, 10, 60, 34));
    EXPECT_EQ (l.modeTabs[2], Rectangle<int> (197, 10, 60, 34));
    EXPECT_EQ (l.modeTabs[3], Rectangle<int> (259, 10, 60, 34));
    EXPECT_EQ (l.modeTabs[4], Rectangle<int> (321, 10, 60, 34));
    // ASSERT, because the checks below index both separators.
    ASSERT_EQ (l.separators.size(), 2);
    EXPECT_EQ (l.separators[0], Rectangle<int> (382, 14, 1, 26));
    EXPECT_EQ (l.split, Rectangle<int> (383, 10, 60, 34));
    EXPECT_EQ (l.deletePiece, Rectangle<int> (447, 10, 66, 34));
    EXPECT_EQ (l.separators[1], Rectangle<int> (513, 14, 1, 26));
    EXPECT_EQ (l.grid, Rectangle<int> (514, 10, 52, 34));
    EXPECT_EQ (l.tempo, Rectangle<int> (570, 10, 84, 34));
    EXPECT_EQ (l.tap, Rectangle<int> (658, 10, 46, 34));
    EXPECT_EQ (l.detect, Rectangle<int> (708, 10, 66, 34));
    EXPECT_EQ (l.division, Rectangle<int> (778, 10, 96, 34));
    EXPECT_EQ (l.barOne, Rectangle<int> (878, 10, 84, 34));
    // This group is placed from the right end of the row, follow first, with no gaps between its
    // buttons. The space from 962 to 1152 stays free and takes up changes of the page's width.
    EXPECT_EQ (l.follow, Rectangle<int> (1262, 10, 70, 34));
    EXPECT_EQ (l.fit, Rectangle<int> (1216, 10, 46, 34));
    EXPECT_EQ (l.zoomIn, Rectangle<int> (1184, 10, 32, 34));
    EXPECT_EQ (l.zoomOut, Rectangle<int> (1152, 10, 32, 34));

    EXPECT_EQ (l.timeline, Rectangle<int> (16, 60, 1316, 319));
    // The bars line up with the lanes and not with the whole timeline: this one starts 40 pixels
    // down, under the ruler, and the horizontal one 180 pixels in, after the headers.
    EXPECT_EQ (l.verticalBar, Rectangle<int> (1332, 100, 12, 279));
    EXPECT_EQ (l.horizontalBar, Rectangle<int> (196, 379, 1136, 12));
    EXPECT_EQ (l.hint, Rectangle<int> (20, 393, 1324, 24));
    // One pixel around the timeline and the horizontal bar together: 319 + 12 + 2 = 333.
    EXPECT_EQ (l.frame, Rectangle<int> (15, 59, 1318, 333));
    // The lanes are as wide as the horizontal bar, and the hint starts 2
    // pixels under the bar.
    EXPECT_EQ (visibleLanesWidth (l.timeline.getWidth()), l.horizontalBar.getWidth());
    EXPECT_EQ (l.hint.getY() - l.horizontalBar.getBottom(), 2);
}

TEST (EditGeometry, ControlsShrinkToNothingInANarrowPage)
{
    // 300 pixels leave a row of 244: the title and three tabs fit, the fourth
    // gets 13 pixels and everything after it nothing.
    auto l = pageLayout (300, 417);
    EXPECT_EQ (l.modeTabs[2], Rectangle<int> (197, 10, 60, 34));
    // The tab starts at 259 and the row ends at 272. A control is cut to the space left instead of
    // running over the edge.
    EXPECT_EQ (l.modeTabs[3].getWidth(), 13);
    // The right-hand group gets nothing either, since the controls from the left have used up the
    // row.
    for (const auto& r : { l.modeTabs[4], l.split, l.deletePiece, l.grid, l.tempo, l.tap, l.detect, l.division,
                           l.barOne, l.follow, l.fit, l.zoomIn, l.zoomOut, l.separators[0], l.separators[1] })
        EXPECT_EQ (r.getWidth(), 0) << r.toString();
    EXPECT_EQ (l.timeline.getWidth(), 256);

    // Nothing at all, and a page shorter than the toolbar.
    for (const auto& [w, h] : { std::pair { 0, 0 }, std::pair { 10, 20 }, std::pair { 56, 417 } })
    {
        // A page 56 pixels wide is the widest that leaves the row empty: 28 pixels go at each
        // side.
        l = pageLayout (w, h);
        for (const auto& r : { l.title, l.modeTabs[0], l.modeTabs[4], l.split, l.barOne, l.follow, l.zoomOut })
        {
            EXPECT_EQ (r.getWidth(), 0) << w << " x " << h << ": " << r.toString();
            EXPECT_GE (r.getHeight(), 0) << w << " x " << h;
        }
        // The margins are larger than these pages, so plain subtraction would give negative sizes.
        for (const auto& r : { l.toolbar, l.timeline, l.verticalBar, l.horizontalBar, l.hint, l.frame })
        {
            EXPECT_GE (r.getWidth(), 0) << w << " x " << h << ": " << r.toString();
            EXPECT_GE (r.getHeight(), 0) << w << " x " << h << ": " << r.toString();
        }
    }
    // The toolbar starts at y = 4 and is cut to 16 pixels. The controls lose 6 at the top and
    // bottom, which leaves 4, and the separators another 4 at each end, which leaves none.
    l = pageLayout (400, 20);
    EXPECT_EQ (l.toolbar.getHeight(), 16);
    EXPECT_EQ (l.title.getHeight(), 4);
    EXPECT_EQ (l.separators[0].getHeight(), 0);
    EXPECT_EQ (l.timeline.getHeight(), 0);
}
