#include "EditFixture.h"

using testing_support::pumpMessagesUntil;
using testing_support::pumpPendingMessages;

namespace
{
using juce::ModifierKeys;

const ModifierKeys noKeys {};
const ModifierKeys shiftKey { ModifierKeys::shiftModifier };
const ModifierKeys ctrlKey { ModifierKeys::ctrlModifier };

// Mouse events as the framework delivers them to the timeline: positions in
// its own pixels, the press's position carried by every later event.
class Mouse
{
public:
    void press (int x, int y, ModifierKeys keys = {}, bool right = false)
    {
        down = { (float) x, (float) y };
        downTime = juce::Time::getCurrentTime();
        dragged = false;
        button = right ? ModifierKeys::rightButtonModifier : ModifierKeys::leftButtonModifier;
        component->mouseDown (event (x, y, keys.withFlags (button)));
    }

    void drag (int x, int y, ModifierKeys keys = {})
    {
        dragged = true;
        component->mouseDrag (event (x, y, keys.withFlags (button)));
    }

    void release (int x, int y, ModifierKeys keys = {}) { component->mouseUp (event (x, y, keys)); }

    // Press, drag to the end in a few steps, release there.
    void gesture (int x0, int y0, int x1, int y1, ModifierKeys keys = {})
    {
        press (x0, y0, keys);
        for (int step = 1; step <= 4; ++step)
            drag (x0 + (x1 - x0) * step / 4, y0 + (y1 - y0) * step / 4, keys);
        release (x1, y1, keys);
    }

    void move (int x, int y) { component->mouseMove (event (x, y, {})); }

    void wheel (int x, int y, float deltaX, float deltaY, ModifierKeys keys = {})
    {
        juce::MouseWheelDetails details {};
        details.deltaX = deltaX;
        details.deltaY = deltaY;
        component->mouseWheelMove (event (x, y, keys), details);
    }

    juce::Component* component = nullptr;

private:
    juce::MouseEvent event (int x, int y, ModifierKeys mods) const
    {
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { (float) x, (float) y }, mods,
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, component,
                                 component, juce::Time::getCurrentTime(), down, downTime, 1, dragged);
    }

    juce::Point<float> down;
    juce::Time downTime;
    bool dragged = false;
    int button = ModifierKeys::leftButtonModifier;
};

std::string describe (const PieceList& pieces)
{
    std::string s;
    for (const auto& p : pieces)
        s += "{" + std::to_string (p.start) + " " + std::to_string (p.offset) + " " + std::to_string (p.length) + " " + std::to_string (p.fadeIn) + " " + std::to_string (p.fadeOut) + "} ";
    return s;
}

// Every field within a nanosecond.
::testing::AssertionResult samePieces (const PieceList& actual, const PieceList& expected)
{
    bool same = actual.size() == expected.size();
    for (size_t i = 0; same && i < actual.size(); ++i)
    {
        const auto &a = actual[i], &e = expected[i];
        for (const auto& [x, y] : { std::pair { a.start, e.start }, { a.offset, e.offset }, { a.length, e.length }, { a.fadeIn, e.fadeIn }, { a.fadeOut, e.fadeOut } })
            same = same && std::abs (x - y) <= 1e-9;
    }
    if (same)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pieces " << describe (actual) << "expected " << describe (expected);
}
} // namespace

// Two 20-second tracks on a running device; track A holds two pieces, B is
// unedited. At 64 pixels per second every whole pixel is an exact time.
class TimelineMouse : public EditFixture
{
public:
    static constexpr double zoom = 64.0;
    static constexpr int laneA = 40, laneB = 128; // lane tops
    static constexpr int bodyA = laneA + 50, bodyB = laneB + 50;

    const Piece first { 1.0, 3.0, 3.0, 0.5, 0.5 };  // 1..4 s, the file's 3..6 s
    const Piece second { 8.0, 6.0, 4.0, 0.0, 0.0 }; // 8..12 s

    void SetUp() override
    {
        openDevice();
        show();
        trackA = addLoadedTrack ("A", 20.0);
        trackB = addLoadedTrack ("B", 20.0);
        pumpMessagesUntil ([this]
                           { return in().engine.songLengthSamples() > 0; });
        ASSERT_GT (in().engine.songLengthSeconds(), 19.0);
        view->stopTimer();
        writePiecesAsTheView (trackA, { first, second }, "Set up");
        in().fitToWindow = false;
        in().pixelsPerSecond = zoom;
        view->setScroll (0.0);
        view->setPlayhead (0.0);
        session.undoManager.clearUndoHistory();
        pumpPendingMessages();
        mouse.component = &timeline();
    }

    static int xAt (double t) { return juce::roundToInt (t * zoom) + editgeometry::headerWidth; }

    PieceList piecesOf (const juce::ValueTree& track) const { return readPieces (track); }
    // The undo steps, the latest first.
    std::string steps() const { return session.undoManager.getUndoDescriptions().joinIntoString ("|").toStdString(); }
    double playhead() const { return in().engine.position(); }

    // Undoes the gesture: the pieces are back as set up, with no step left.
    ::testing::AssertionResult undoneToStart()
    {
        session.undoManager.undo();
        session.undoManager.clearUndoHistory();
        return samePieces (piecesOf (trackA), { first, second });
    }
    juce::String idOf (const juce::ValueTree& track) const { return Session::getTrackId (track); }

    void setGrid (bool on, double offset = 0.0)
    {
        session.tree.setProperty (ids::gridOn, on, nullptr);
        session.tree.setProperty (ids::gridBpm, 120.0, nullptr);
        session.tree.setProperty (ids::gridDivision, 2, nullptr); // a line every 0.5 s
        session.tree.setProperty (ids::gridOffset, offset, nullptr);
    }

    juce::ValueTree trackA, trackB;
    Mouse mouse;
};

TEST_F (TimelineMouse, AClickOnAPieceSelectsItMovesThePlayheadAndWritesNothing)
{
    setGrid (true);
    struct Case
    {
        const char* what;
        int dx, dy;
        ModifierKeys keys;
        double playhead;
    };
    // Pressed at 2.45 s; the grid line at 2.5 s lies within 8 pixels.
    const double pressed = 2.453125;
    for (const auto& c : { Case { "still", 0, 0, noKeys, 2.5 }, Case { "3 px", 3, 0, noKeys, 2.5 },
                           Case { "-3 px", -3, 0, noKeys, 2.5 }, Case { "down a lane", 0, 88, noKeys, 2.5 },
                           Case { "far up and down", 1, 300, noKeys, 2.5 }, Case { "Shift", 0, 0, shiftKey, pressed } })
    {
        view->selectPiece ({}, -1);
        view->setPlayhead (0.0);
        const int x = xAt (pressed);
        mouse.gesture (x, bodyA, x + c.dx, bodyA + c.dy, c.keys);
        EXPECT_EQ (in().selectedPieceTrack, idOf (trackA)) << c.what;
        EXPECT_EQ (in().selectedPieceIndex, 0) << c.what;
        EXPECT_EQ (selection.selectedId, idOf (trackA)) << c.what;
        EXPECT_NEAR (playhead(), c.playhead, 1e-9) << c.what;
        EXPECT_TRUE (samePieces (piecesOf (trackA), { first, second })) << c.what;
        EXPECT_EQ (steps(), "") << c.what;
        EXPECT_EQ (in().dragMode, EditView::Timeline::none);
    }
}

TEST_F (TimelineMouse, AMoveIsOneStepThatAlsoSettlesTheOverlapAtTheRelease)
{
    // The first piece (1..4 s) moved by 5.5 s covers 6.5..9.5 s, the start of the second.
    const int x = xAt (2.5);
    mouse.press (x, bodyA);
    mouse.drag (x + 4, bodyA);
    EXPECT_EQ (in().dragMode, EditView::Timeline::movePiece);
    EXPECT_EQ (timeline().getMouseCursor(), juce::MouseCursor (juce::MouseCursor::DraggingHandCursor));
    for (int dx = 40; dx <= (int) (5.5 * zoom); dx += 40)
        mouse.drag (x + dx, bodyA + dx / 8);
    mouse.drag (x + (int) (5.5 * zoom), bodyA);
    EXPECT_TRUE (view->isInPieceDrag());
    // While dragging the pieces may overlap; nothing else is touched yet.
    ASSERT_EQ (piecesOf (trackA).size(), 2u);
    EXPECT_NEAR (piecesOf (trackA)[0].start, 6.5, 1e-9);
    EXPECT_NEAR (piecesOf (trackA)[1].start, 8.0, 1e-9);
    mouse.release (x + (int) (5.5 * zoom), bodyA);

    Piece moved = first;
    moved.start = 6.5;
    const Piece rest { 9.5, 7.5, 2.5, 0.0, 0.0 };
    const auto after = piecesOf (trackA);
    EXPECT_TRUE (samePieces (after, { moved, rest }));
    EXPECT_EQ (steps(), "Move piece");
    EXPECT_EQ (in().selectedPieceTrack, idOf (trackA));
    EXPECT_EQ (in().selectedPieceIndex, 0);
    EXPECT_FALSE (view->isInPieceDrag());
    EXPECT_EQ (in().snapGuide, -1.0);
    EXPECT_FALSE (hasEditedPieces (trackB));

    // One undo brings back both pieces; redo the settled result.
    session.undoManager.undo();
    EXPECT_TRUE (samePieces (piecesOf (trackA), { first, second }));
    session.undoManager.redo();
    EXPECT_TRUE (samePieces (piecesOf (trackA), { moved, rest }));
}

TEST_F (TimelineMouse, MovesSnapTheNearerEdgeTheStartOnATieAndTheGridOnlyWhenStrictlyNearer)
{
    struct Case
    {
        const char* what;
        double playhead, gridOffset;
        bool grid;
        double dragTo; // where the second piece's start is dragged
        ModifierKeys keys;
        double start, guide;
    };
    // Snap reach: 8 px = 0.125 s. The second piece is 4 s long.
    const Case cases[] = {
        // Its start near the first piece's end (4 s).
        { "start to an edge", 0.0, 0.0, false, 4.078125, noKeys, 4.0, 4.0 },
        // Its end near 12.0625 and nothing near its start: the end snaps.
        { "end to the playhead", 12.0625, 0.0, false, 8.09375, noKeys, 8.0625, 12.0625 },
        // Start 1/32 s from 1.0 (the first piece's start), end 1/32 s from the
        // playhead at 5.0625: the start wins.
        { "tie", 5.0625, 0.0, false, 1.03125, noKeys, 1.0, 1.0 },
        // Grid lines at 0.03125 + k 0.5: as near as the edge at 4.0, the edge stays.
        { "grid as near", 0.0, 0.03125, true, 4.015625, noKeys, 4.0, 4.0 },
        // A line half a pixel from the start, the edge a pixel away: the line wins.
        { "grid nearer", 0.0, 0.0234375, true, 4.015625, noKeys, 4.0234375, 4.0234375 },
        { "Shift", 0.0, 0.03125, true, 4.015625, shiftKey, 4.015625, -1.0 },
    };
    for (const auto& c : cases)
    {
        setGrid (c.grid, c.gridOffset);
        view->setPlayhead (c.playhead);
        const int x = xAt (10.0), to = x + juce::roundToInt ((c.dragTo - 8.0) * zoom);
        mouse.press (x, bodyA, c.keys);
        mouse.drag (x + (to > x ? 10 : -10), bodyA, c.keys);
        mouse.drag (to, bodyA, c.keys);
        EXPECT_EQ (in().snapGuide, c.guide) << c.what;
        const auto during = piecesOf (trackA);
        mouse.release (to, bodyA, c.keys);
        EXPECT_NEAR (during[1].start, c.start, 1e-9) << c.what;
        EXPECT_EQ (steps(), "Move piece") << c.what;
        ASSERT_TRUE (undoneToStart()) << c.what;
    }
}

TEST_F (TimelineMouse, TrimsStopAtTheSourceTimeZeroAndAHundredthOfASecond)
{
    // Without edges or grid near the ends of these drags; one "Trim piece" step each.
    struct Case
    {
        const char* what;
        int pieceIndex;
        bool startEdge;
        int toX;
        Piece expected;
    };
    const Case cases[] = {
        // The first piece starts 3 s into its file: time 0 stops it first.
        { "start before time 0", 0, true, 100, { 0.0, 2.0, 4.0, 0.5, 0.5 } },
        // The second starts 6 s into its file, at 8 s: the file's start stops it at 2 s.
        { "start before the file", 1, true, 100, { 2.0, 0.0, 10.0, 0.0, 0.0 } },
        { "start past the end", 1, true, 1300, { 11.99, 9.99, 0.01, 0.0, 0.0 } },
        // Fades scale down with a piece shorter than both.
        { "first piece to a hundredth", 0, true, 1300, { 3.99, 5.99, 0.01, 0.005, 0.005 } },
        { "end past the file", 1, false, 2000, { 8.0, 6.0, 14.0, 0.0, 0.0 } },
        { "end before the start", 1, false, 100, { 8.0, 6.0, 0.01, 0.0, 0.0 } },
    };
    for (const auto& c : cases)
    {
        const Piece& p = c.pieceIndex == 0 ? first : second;
        const int x = c.startEdge ? xAt (p.start) + 2 : xAt (p.end()) - 3;
        mouse.press (x, bodyA);
        ASSERT_EQ (in().dragMode, c.startEdge ? EditView::Timeline::trimStart : EditView::Timeline::trimEnd)
            << c.what;
        mouse.drag (x + (c.toX > x ? 30 : -30), bodyA);
        mouse.drag (c.toX, bodyA);
        mouse.release (c.toX, bodyA);
        // The trimmed piece stays selected wherever the overlaps put it.
        const auto after = piecesOf (trackA);
        ASSERT_GE (in().selectedPieceIndex, 0) << c.what;
        ASSERT_LT (in().selectedPieceIndex, (int) after.size()) << c.what;
        const auto& got = after[(size_t) in().selectedPieceIndex];
        EXPECT_TRUE (samePieces ({ got }, { c.expected })) << c.what;
        EXPECT_GE (got.length, 0.01 - 1e-9) << c.what;
        EXPECT_LE (got.fadeIn + got.fadeOut, got.length + 1e-12) << c.what;
        EXPECT_EQ (steps(), "Trim piece") << c.what;
        ASSERT_TRUE (undoneToStart()) << c.what;
    }
}

TEST_F (TimelineMouse, AnEdgeDragOfUnderTwoPixelsChangesNothing)
{
    const int x = xAt (second.end()) - 3;
    mouse.press (x, bodyA);
    mouse.drag (x - 1, bodyA);
    mouse.drag (x + 1, bodyA + 40);
    mouse.release (x + 1, bodyA + 40);
    EXPECT_TRUE (samePieces (piecesOf (trackA), { first, second }));
    EXPECT_EQ (steps(), "");
}

TEST_F (TimelineMouse, FadeDragsKeepBothFadesWithinThePiece)
{
    // The first piece: 3 s with 0.5 s fades; its handles in the top 16 pixels.
    const int handleY = laneA + 8;
    const int fadeInX = juce::roundToInt (timeline().fadeHandleX (first, true));
    const int fadeOutX = juce::roundToInt (timeline().fadeHandleX (first, false));
    struct Case
    {
        const char* what;
        int x, toX;
        double fadeIn, fadeOut;
    };
    const Case cases[] = {
        { "fade-in longer", fadeInX, fadeInX + 64, 1.5, 0.5 },
        { "fade-in to the fade-out", fadeInX, fadeInX + 1000, 2.5, 0.5 },
        { "fade-in below 0", fadeInX, fadeInX - 500, 0.0, 0.5 },
        { "fade-out to the fade-in", fadeOutX, fadeOutX - 1000, 0.5, 2.5 },
        { "fade-out below 0", fadeOutX, fadeOutX + 500, 0.5, 0.0 },
    };
    for (const auto& c : cases)
    {
        mouse.move (c.x, handleY);
        EXPECT_EQ (timeline().getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor)) << c.what;
        mouse.gesture (c.x, handleY, c.toX, handleY + 30);
        const auto got = piecesOf (trackA)[0];
        EXPECT_NEAR (got.fadeIn, c.fadeIn, 1e-9) << c.what;
        EXPECT_NEAR (got.fadeOut, c.fadeOut, 1e-9) << c.what;
        EXPECT_EQ (got.start, first.start) << c.what;
        EXPECT_EQ (got.offset, first.offset) << c.what;
        EXPECT_EQ (got.length, first.length) << c.what;
        EXPECT_EQ (steps(), "Fade") << c.what;
        ASSERT_TRUE (undoneToStart()) << c.what;
    }
}

TEST_F (TimelineMouse, CursorsShowWhatAPressWouldDo)
{
    struct Case
    {
        int x, y;
        juce::MouseCursor::StandardCursorType cursor;
    };
    for (const auto& c : { Case { xAt (1.0) + 2, bodyA, juce::MouseCursor::LeftRightResizeCursor },
                           Case { xAt (4.0) - 3, bodyA, juce::MouseCursor::LeftRightResizeCursor },
                           Case { xAt (2.5), bodyA, juce::MouseCursor::NormalCursor },
                           Case { xAt (6.0), bodyA, juce::MouseCursor::NormalCursor },
                           Case { 100, bodyA, juce::MouseCursor::NormalCursor } })
    {
        mouse.move (c.x, c.y);
        EXPECT_EQ (timeline().getMouseCursor(), juce::MouseCursor (c.cursor)) << c.x;
    }
}

TEST_F (TimelineMouse, TheRulerClearsTheRangeOnAClickAndSelectsOneFromThreePixels)
{
    struct Case
    {
        const char* what;
        bool grid;
        double from;
        int dx;
        ModifierKeys keys;
        double rangeStart, rangeEnd, playhead;
    };
    const Case cases[] = {
        // A click: no range, the playhead at the grid line 6.5 s.
        { "click", true, 6.484375, 0, noKeys, 0.0, 0.0, 6.5 },
        { "2 px", true, 6.484375, 2, noKeys, 0.0, 0.0, 6.5 },
        { "3 px", false, 6.484375, 3, noKeys, 6.484375, 6.53125, 6.484375 },
        // Both ends on the grid: the press snaps to 6.5, the moving end to 7.0.
        { "to the grid", true, 6.484375, 30, noKeys, 6.5, 7.0, 6.5 },
        // Leftwards to the second piece's start; the release puts the playhead there.
        { "leftwards", true, 10.0, -126, noKeys, 8.0, 10.0, 8.0 },
        { "Shift", true, 6.484375, 64, shiftKey, 6.484375, 7.484375, 6.484375 },
    };
    for (const auto& c : cases)
    {
        setGrid (c.grid);
        view->setPlayhead (0.0);
        in().rangeStart = 2.0;
        in().rangeEnd = 3.0;
        const int x = xAt (c.from);
        mouse.press (x, 20, c.keys);
        EXPECT_FALSE (editgeometry::hasRange (in().rangeStart, in().rangeEnd)) << c.what;
        mouse.drag (x + c.dx, 20, c.keys);
        mouse.release (x + c.dx, 20, c.keys);
        EXPECT_NEAR (in().rangeStart, c.rangeStart, 1e-9) << c.what;
        EXPECT_NEAR (in().rangeEnd, c.rangeEnd, 1e-9) << c.what;
        EXPECT_NEAR (playhead(), c.playhead, 1e-9) << c.what;
        EXPECT_EQ (steps(), "") << c.what;
    }
}

TEST_F (TimelineMouse, ARangeEndSnapsToPieceEdgesAndStaysWithinTheTimeline)
{
    // From 6 s towards 8.06 s: the second piece's start at 8 s catches it.
    mouse.gesture (xAt (6.0), 30, xAt (8.0625), 30);
    EXPECT_NEAR (in().rangeStart, 6.0, 1e-9);
    EXPECT_NEAR (in().rangeEnd, 8.0, 1e-9);
    // Dragged left of the lanes the range starts at 0.
    mouse.gesture (xAt (6.0), 30, 20, 30, shiftKey);
    EXPECT_EQ (in().rangeStart, 0.0);
    EXPECT_NEAR (in().rangeEnd, 6.0, 1e-9);
    EXPECT_EQ (playhead(), 0.0);
    // Far right it ends with the timeline.
    in().pixelsPerSecond = view->fitZoom();
    view->setScroll (0.0);
    mouse.gesture (200, 30, 5000, 30, shiftKey);
    EXPECT_DOUBLE_EQ (in().rangeEnd, view->timelineLength());
}

TEST_F (TimelineMouse, EmptyLaneSpaceClearsThePieceSelectionAndScrubs)
{
    view->selectPiece (idOf (trackA), 1);
    const int x = xAt (6.0);
    mouse.press (x, bodyA);
    EXPECT_EQ (in().selectedPieceIndex, -1);
    EXPECT_NEAR (playhead(), 6.0, 1e-9);
    EXPECT_EQ (in().dragMode, EditView::Timeline::scrubPlayhead);
    for (const double t : { 6.5, 13.0, 0.25 })
    {
        mouse.drag (xAt (t), bodyA);
        EXPECT_NEAR (playhead(), t, 1e-9);
    }
    mouse.release (xAt (0.25), bodyA);
    EXPECT_TRUE (samePieces (piecesOf (trackA), { first, second }));
    EXPECT_EQ (steps(), "");

    // Below the last lane a press only clears the selection.
    view->selectPiece (idOf (trackA), 0);
    mouse.press (xAt (3.0), laneB + 120);
    mouse.release (xAt (3.0), laneB + 120);
    EXPECT_EQ (in().selectedPieceIndex, -1);
    EXPECT_NEAR (playhead(), 0.25, 1e-9);
}

TEST_F (TimelineMouse, CtrlWheelZoomsWithinFitAndMaximumAroundTheMouse)
{
    in().fitToWindow = true;
    const double fit = view->fitZoom();
    const int x = 700;
    struct Case
    {
        float deltaY;
        double factor;
    };
    for (const auto c : { Case { 1.0f, 2.0 }, Case { 0.5f, std::sqrt (2.0) }, Case { 5.0f, 2.0 },
                          Case { -1.0f, 0.5 }, Case { -0.25f, std::pow (2.0, -0.25) } })
    {
        in().pixelsPerSecond = 1000.0;
        view->setScroll (5.0);
        const double under = editgeometry::xToTime (view->geometry(), x);
        mouse.wheel (x, bodyA, 0.0f, c.deltaY, ctrlKey);
        EXPECT_NEAR (in().pixelsPerSecond, 1000.0 * c.factor, 1e-9) << c.deltaY;
        EXPECT_NEAR (editgeometry::xToTime (view->geometry(), x), under, 1e-9) << c.deltaY;
        EXPECT_FALSE (in().fitToWindow);
    }
    for (int i = 0; i < 30; ++i)
        mouse.wheel (x, bodyA, 0.0f, 1.0f, ctrlKey);
    EXPECT_EQ (in().pixelsPerSecond, 20000.0);
    for (int i = 0; i < 30; ++i)
        mouse.wheel (x, bodyA, 0.0f, -1.0f, ctrlKey);
    EXPECT_EQ (in().pixelsPerSecond, fit);
    EXPECT_EQ (in().scrollSeconds, 0.0);
    // Over the headers the lanes' left edge stays.
    in().pixelsPerSecond = 1000.0;
    view->setScroll (5.0);
    mouse.wheel (60, bodyA, 0.0f, 1.0f, ctrlKey);
    EXPECT_NEAR (in().scrollSeconds, 5.0, 1e-9);
}

TEST_F (TimelineMouse, ThePlainWheelScrollsDownOnlyWhileTheLanesDoNotFit)
{
    const double onScreen = editgeometry::visibleLanesWidth (timeline().getWidth()) / zoom;
    struct Case
    {
        const char* what;
        float deltaX, deltaY;
        ModifierKeys keys;
        double scroll;
    };
    // Two lanes fit: the wheel scrolls sideways, 0.3 of a screen per unit.
    for (const auto& c : { Case { "down", 0.0f, -0.5f, noKeys, 0.15 * onScreen },
                           Case { "sideways", -0.5f, 0.1f, noKeys, 0.15 * onScreen },
                           Case { "Shift", 0.0f, -0.5f, shiftKey, 0.15 * onScreen } })
    {
        view->setScroll (0.0);
        mouse.wheel (600, bodyA, c.deltaX, c.deltaY, c.keys);
        EXPECT_NEAR (in().scrollSeconds, c.scroll, 1e-9) << c.what;
        EXPECT_EQ (in().verticalScroll, 0) << c.what;
    }
    // A short page: the lanes do not fit, the wheel scrolls them up and down.
    view->setSize (1360, 200);
    view->setScroll (0.0);
    mouse.wheel (600, 60, 0.0f, -0.25f);
    EXPECT_EQ (in().verticalScroll, 55);
    EXPECT_EQ (in().scrollSeconds, 0.0);
    mouse.wheel (600, 60, 0.0f, -0.25f, shiftKey);
    EXPECT_EQ (in().verticalScroll, 55);
    EXPECT_GT (in().scrollSeconds, 0.0);
}

TEST_F (TimelineMouse, HeaderButtonsToggleMuteAndSoloAsTheirOwnSteps)
{
    selection.select (idOf (trackB));
    struct Case
    {
        int x, y;
        bool right;
        const char* step;
        bool mute, solo;
        const char* selected;
    };
    // The buttons of lane A at (14, 101, 30, 21) and (48, 101, 30, 21).
    for (const auto& c : { Case { 20, 110, false, "Mute track", true, false, "B" },
                           Case { 60, 110, false, "Solo track", true, true, "B" },
                           Case { 20, 110, false, "Mute track", false, true, "B" },
                           Case { 20, 110, true, "", false, true, "A" },
                           Case { 100, 60, false, "", false, true, "A" } })
    {
        selection.select (idOf (trackB));
        session.undoManager.clearUndoHistory();
        mouse.press (c.x, c.y, {}, c.right);
        mouse.release (c.x, c.y);
        EXPECT_EQ (steps(), c.step) << c.x;
        EXPECT_EQ ((bool) trackA.getProperty (ids::mute, false), c.mute) << c.x;
        EXPECT_EQ ((bool) trackA.getProperty (ids::solo, false), c.solo) << c.x;
        EXPECT_EQ (selection.selectedId, idOf (juce::String (c.selected) == "A" ? trackA : trackB)) << c.x;
    }
}

TEST_F (TimelineMouse, TheRightButtonSelectsWhatTheRegionMenuActsOn)
{
    mouse.press (xAt (10.0), bodyA, {}, true);
    mouse.release (xAt (10.0), bodyA);
    EXPECT_EQ (in().selectedPieceIndex, 1);
    EXPECT_EQ (in().dragMode, EditView::Timeline::none);
    mouse.press (xAt (6.0), bodyA, {}, true);
    mouse.release (xAt (6.0), bodyA);
    EXPECT_EQ (in().selectedPieceIndex, -1);
    EXPECT_EQ (playhead(), 0.0);
    // On the ruler it opens the ruler menu and leaves the range.
    in().rangeStart = 2.0;
    in().rangeEnd = 3.0;
    mouse.press (xAt (6.0), 20, {}, true);
    mouse.release (xAt (6.0), 20);
    EXPECT_EQ (in().rangeEnd, 3.0);
    EXPECT_EQ (steps(), "");
}

TEST_F (TimelineMouse, ADragWhoseTrackWentAwayWritesNothingMore)
{
    const int x = xAt (10.0);
    mouse.press (x, bodyA);
    mouse.drag (x + 64, bodyA);
    ASSERT_EQ (steps(), "Move piece");
    session.undoManager.beginNewTransaction ("Remove track");
    session.tree.removeChild (trackA, &session.undoManager);
    pumpMessagesUntil ([this]
                       { return in().lanes.size() == 1; });
    ASSERT_EQ (in().lanes.size(), 1u);
    const auto kept = trackA.createCopy();
    mouse.drag (x + 128, bodyA);
    mouse.release (x + 128, bodyA);
    EXPECT_TRUE (trackA.isEquivalentTo (kept));
    EXPECT_EQ (steps(), "Remove track|Move piece");
    EXPECT_FALSE (hasEditedPieces (trackB));
}

TEST_F (TimelineMouse, AMovedPieceIsDrawnWhereItGoesWithItsSnapGuideUntilTheRelease)
{
    // Scrolled half a pixel, so the one-pixel guide at 4 s covers a whole column.
    view->setScroll (0.5 / zoom);
    const auto column = [this] (double t)
    { return (int) std::floor (editgeometry::timeToX (view->geometry(), t)); };
    const auto snapshot = [this]
    {
        pumpPendingMessages();
        return timeline().createComponentSnapshot (timeline().getLocalBounds(), true, 1.0f);
    };
    const int y = laneA + 20;
    const juce::Colour guide (0xfff2c94c);

    // Empty lane space as drawn in each picture (the lane tints once its track is selected).
    auto image = snapshot();
    auto empty = image.getPixelAt (column (14.25), y);
    EXPECT_EQ (image.getPixelAt (column (6.25), y), empty);
    EXPECT_NE (image.getPixelAt (column (10.25), y), empty);

    // The second piece's start dragged to 4.06 s snaps to the first one's end.
    mouse.press (820, bodyA);
    mouse.drag (800, bodyA);
    mouse.drag (568, bodyA);
    ASSERT_EQ (in().snapGuide, 4.0);
    image = snapshot();
    ASSERT_TRUE (testing_support::writeScreenshot (image, "timeline-piece-move.png"));
    empty = image.getPixelAt (column (14.25), y);
    const int g = column (4.0);
    EXPECT_TRUE (testing_support::coloursNear (image.getPixelAt (g, 30), guide)) << "over the ruler";
    EXPECT_TRUE (testing_support::coloursNear (image.getPixelAt (g, bodyB), guide)) << "over the other lane";
    EXPECT_FALSE (testing_support::coloursNear (image.getPixelAt (g + 2, bodyB), guide)) << "one pixel wide";
    EXPECT_NE (image.getPixelAt (column (6.25), y), empty);
    EXPECT_EQ (image.getPixelAt (column (10.25), y), empty);

    mouse.release (568, bodyA);
    image = snapshot();
    ASSERT_TRUE (testing_support::writeScreenshot (image, "timeline-piece-moved.png"));
    EXPECT_FALSE (testing_support::coloursNear (image.getPixelAt (g, 30), guide)) << "gone at the release";
    EXPECT_NE (image.getPixelAt (column (6.25), y), empty);
}

TEST_F (TimelineMouse, InALineModeAPressSelectsTheTrackButNeverTouchesAPiece)
{
    in().laneMode = 1;
    selection.select (idOf (trackB));
    const int x = xAt (10.0);
    mouse.gesture (x, bodyA, x + 100, bodyA - 20);
    EXPECT_EQ (selection.selectedId, idOf (trackA));
    EXPECT_EQ (in().selectedPieceIndex, -1);
    EXPECT_TRUE (samePieces (piecesOf (trackA), { first, second }));
    EXPECT_FALSE (session.undoManager.getUndoDescriptions().contains ("Move piece"));
    EXPECT_EQ (in().dragMode, EditView::Timeline::none);
}

TEST_F (TimelineMouse, AnUndoUnderTheStillButtonEndsThePressWithoutWriting)
{
    // A pasted piece between the two, pressed; Ctrl+Z takes the paste away
    // before the mouse moves, so the press's index now holds the second piece.
    const Piece pasted { 5.0, 0.0, 1.0, 0.0, 0.0 };
    writePiecesAsTheView (trackA, { first, pasted, second }, "Paste");
    mouse.press (xAt (5.5), bodyA);
    session.undoManager.undo();
    ASSERT_TRUE (samePieces (piecesOf (trackA), { first, second }));
    for (int dx = 16; dx <= 64; dx += 16)
        mouse.drag (xAt (5.5) + dx, bodyA);
    mouse.release (xAt (5.5) + 64, bodyA);
    EXPECT_TRUE (samePieces (piecesOf (trackA), { first, second }));
    EXPECT_EQ (steps(), "");
}

TEST_F (TimelineMouse, TwoUndosDuringAMoveOverwriteNothingAndKeepTheRedo)
{
    // A paste before the first piece, then the first piece dragged a second
    // on; Ctrl+Z twice takes back the move and the paste under the held button.
    const Piece pasted { 0.0, 0.0, 0.5, 0.0, 0.0 };
    writePiecesAsTheView (trackA, { pasted, first, second }, "Paste");
    const int x = xAt (2.5);
    mouse.press (x, bodyA, shiftKey);
    mouse.drag (x + 64, bodyA, shiftKey);
    ASSERT_EQ (steps(), "Move piece|Paste");
    session.undoManager.undo();
    session.undoManager.undo();
    ASSERT_TRUE (samePieces (piecesOf (trackA), { first, second }));
    EXPECT_FALSE (view->isInPieceDrag());
    for (int dx = 96; dx <= 192; dx += 32)
        mouse.drag (x + dx, bodyA, shiftKey);
    mouse.release (x + 192, bodyA, shiftKey);

    EXPECT_TRUE (samePieces (piecesOf (trackA), { first, second }));
    EXPECT_EQ (steps(), "");
    EXPECT_EQ (session.undoManager.getRedoDescriptions().joinIntoString ("|"), "Paste|Move piece");
    session.undoManager.redo();
    session.undoManager.redo();
    Piece moved = first;
    moved.start = 2.0;
    EXPECT_TRUE (samePieces (piecesOf (trackA), { pasted, moved, second }));
}

TEST_F (TimelineMouse, SPressedDuringADragLeavesTheCutOffHalf)
{
    view->setPlayhead (2.5);
    const int x = xAt (10.0);
    mouse.press (x, bodyA, shiftKey);
    mouse.drag (x + 64, bodyA, shiftKey); // the second piece at 9..13 s
    ASSERT_EQ (selection.selectedId, idOf (trackA));
    view->splitAtPlayhead (false); // S cuts the first piece at the playhead
    const auto cut = piecesOf (trackA);
    ASSERT_EQ (cut.size(), 3u);
    EXPECT_NEAR (cut[1].start, 2.5, 1e-9);
    EXPECT_NEAR (cut[2].start, 9.0, 1e-9);
    mouse.drag (x + 128, bodyA, shiftKey);
    mouse.release (x + 128, bodyA, shiftKey);

    EXPECT_TRUE (samePieces (piecesOf (trackA), cut));
    EXPECT_EQ (steps(), "Cut|Move piece");
}

TEST_F (TimelineMouse, ATakeThatReplacesTheTrackDuringADragEndsIt)
{
    const int x = xAt (10.0);
    mouse.press (x, bodyA, shiftKey);
    mouse.drag (x + 64, bodyA, shiftKey);
    // Record again puts its take in as a new copy of the track.
    auto taken = trackA.createCopy();
    const Piece take { 5.0, 20.0, 2.0, 0.0, 0.0 };
    PieceList::write (taken, { first, take, second }, nullptr);
    ASSERT_TRUE (session.replaceTrack (trackA, taken, "Re-record"));
    pumpPendingMessages(); // the lanes follow the new node
    ASSERT_TRUE (view->findLane (idOf (taken)) != nullptr && view->findLane (idOf (taken))->track == taken);
    for (int dx = 96; dx <= 192; dx += 32)
        mouse.drag (x + dx, bodyA, shiftKey);
    mouse.release (x + 192, bodyA, shiftKey);

    EXPECT_TRUE (samePieces (piecesOf (taken), { first, take, second }));
    EXPECT_EQ (steps(), "Re-record|Move piece");
    EXPECT_FALSE (view->isInPieceDrag());
}
