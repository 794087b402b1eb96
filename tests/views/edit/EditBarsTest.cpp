#include "views/edit/EditBars.h"

#include <gtest/gtest.h>

using namespace editbars;

namespace
{
// A timeline of 1316 x 319 at 100 px/s from 10 s: t lies at 180 + 100 (t - 10).
constexpr int width = 1316, height = 319, barWidth = 300;
const editgeometry::View barsView { 100.0, 10.0, width - 180, 100.0 };

Piece piece (double start, double length) { return { start, 0, length, 0, 0 }; }
} // namespace

TEST (EditBars, PieceBarPlacement)
{
    const BarState shown;
    struct Case
    {
        Piece p;
        int lane, verticalScroll, x, y;
    };
    for (const auto c : {
             Case { piece (12, 2), 0, 0, 392, 118 }, // 12 px right of the start, 10 px into the lane's bottom
             Case { piece (5, 10), 0, 0, 192, 118 }, // starts off screen: 12 px into the lanes
             Case { piece (9.9, 1), 0, 0, 192, 118 },
             Case { piece (20, 2), 0, 0, 1008, 118 },  // near the right edge: 8 px margin
             Case { piece (12, 2), 2, 0, 392, 192 },   // lane 2 (top 216) ends below the timeline: above it
             Case { piece (12, 2), 2, 100, 392, 194 }, // scrolled: top 116, 116 + 112 fits
         })
    {
        const auto r = pieceBarBounds (shown, barsView, c.p, c.lane, c.verticalScroll, width, height, barWidth);
        ASSERT_TRUE (r.has_value()) << c.p.start << " lane " << c.lane;
        EXPECT_EQ (*r, juce::Rectangle<int> (c.x, c.y, barWidth, barHeight)) << c.p.start << " lane " << c.lane;
    }

    // Hidden: off screen, in a line mode, during a piece drag, page hidden.
    const auto hidden = [&] (const BarState& s, const Piece& p, int lane, int scroll)
    { return ! pieceBarBounds (s, barsView, p, lane, scroll, width, height, barWidth).has_value(); };
    EXPECT_TRUE (hidden (shown, piece (5, 5), 0, 0));     // ends at the lanes' left edge
    EXPECT_TRUE (hidden (shown, piece (21.37, 1), 0, 0)); // starts at the right edge
    EXPECT_TRUE (hidden (shown, piece (12, 2), 0, 88));   // lane under the ruler
    EXPECT_TRUE (hidden (shown, piece (12, 2), 4, 0));    // lane below the timeline
    EXPECT_FALSE (hidden (shown, piece (21.35, 1), 0, 0));
    for (const auto& s : { BarState { 1 }, BarState { 4 }, BarState { 0, true }, BarState { 0, false, false } })
        EXPECT_TRUE (hidden (s, piece (12, 2), 0, 0)) << s.laneMode << s.pieceDrag << s.showing;

    // A narrow timeline keeps the bar at 188 even when it sticks out.
    EXPECT_EQ (pieceBarBounds (shown, barsView, piece (12, 2), 0, 0, 400, height, barWidth)->getX(), 188);
}

TEST (EditBars, RecordAgainBar)
{
    BarState s;
    s.canRecordAgain = true;
    auto r = recordAgainBounds (s, barsView, 12, 14, width, height, barWidth);
    ASSERT_TRUE (r.has_value());
    EXPECT_EQ (*r, juce::Rectangle<int> (386, 44, barWidth, barHeight));
    EXPECT_EQ (recordAgainBounds (s, barsView, 0, 14, width, height, barWidth)->getX(), 188);

    struct Case
    {
        BarState state;
        double start, end;
        int timelineHeight;
    };
    auto recording = s, lineMode = s, drag = s, noCallback = s;
    recording.recording = true;
    lineMode.laneMode = 2;
    drag.pieceDrag = true;
    noCallback.canRecordAgain = false;
    for (const auto& c : { Case { recording, 12, 14, height }, Case { lineMode, 12, 14, height },
                           Case { drag, 12, 14, height }, Case { noCallback, 12, 14, height },
                           Case { s, 12, 12 + 1e-7, height }, // no range
                           Case { s, 2, 10, height },         // ends at the lanes' left edge
                           Case { s, 12, 14, 82 } })          // timeline too low
        EXPECT_FALSE (recordAgainBounds (c.state, barsView, c.start, c.end, width, c.timelineHeight, barWidth).has_value())
            << c.start << " " << c.end << " " << c.timelineHeight;
    EXPECT_TRUE (recordAgainCandidate (s, 12, 14));
    EXPECT_FALSE (recordAgainCandidate (recording, 12, 14));
}

TEST (EditBars, RecordAgainText)
{
    struct Case
    {
        juce::String name, text;
    };
    const auto korean = juce::String::fromUTF8 ("가나다라마바사아자차카타파하가나다라마바사아자차카타"); // 26 characters
    for (const auto& c : {
             Case { "", "Record again" },
             Case { "Vocals", "Record again: Vocals" },
             Case { "abcdefghijklmnopqrstuvwx", "Record again: abcdefghijklmnopqrstuvwx" }, // 24: whole
             Case { "abcdefghijklmnopqrstuvwxyz1234", "Record again: abcdefghijklmnopqrstuvw..." },
             Case { korean, "Record again: " + korean.substring (0, 23) + "..." },
         })
        EXPECT_EQ (recordAgainText (c.name), c.text) << c.name;
    EXPECT_EQ (recordAgainText (korean).length(), 14 + 23 + 3);
}

TEST (EditBars, ButtonsShareTheBar)
{
    const std::vector<int> texts { 30, 32, 60 };
    EXPECT_EQ (preferredWidth (texts), 8 + 48 + 50 + 78);
    EXPECT_EQ (preferredWidth ({}), 8);

    using R = juce::Rectangle<int>;
    // At the preferred width every button is whole; narrower, the last ones
    // are cut, down to nothing.
    EXPECT_EQ (buttonBounds (texts, 184, 34), (std::vector<R> { { 4, 4, 48, 24 }, { 52, 4, 50, 24 }, { 102, 4, 78, 24 } }));
    EXPECT_EQ (buttonBounds (texts, 120, 34), (std::vector<R> { { 4, 4, 48, 24 }, { 52, 4, 50, 24 }, { 102, 4, 14, 24 } }));
    EXPECT_EQ (buttonBounds (texts, 40, 6), (std::vector<R> { { 4, 4, 32, 0 }, { 36, 4, 0, 0 }, { 36, 4, 0, 0 } }));
    EXPECT_EQ (buttonBounds (texts, 0, 0)[0].getWidth(), 0);
}
