/*
 * Checks editing automation lines with the mouse: adding, dragging, raising a range, removing,
 * snapping to the grid, undoing and drawing. The fixture class sets up tracks at a known scale, so
 * that a time and a value turn into a mouse position. A typical test picks a line mode, writes a
 * starting line outside the undo history, sends press, drag and release, then compares the stored
 * points and the list of undo steps. A gesture that changes the line leaves one step, and one that
 * changes nothing leaves none. Lines are read back from the track's value tree, not from the view.
 */
#include "EditFixture.h"

#include "ui/MouseEvents.h"
#include "ui/Palette.h"

using testing_support::pumpPendingMessages;

namespace
{
using Points = std::vector<AutomationPoint>;

// Times are compared to a microsecond, the precision they are stored with. The size check has to
// come first, since the loop indexes both lists; when it fails it leaves only this helper, and the
// test goes on.
void expectPoints (const Points& actual, const Points& expected, const std::string& where)
{
    ASSERT_EQ (actual.size(), expected.size()) << where;
    for (size_t i = 0; i < actual.size(); ++i)
    {
        EXPECT_NEAR (actual[i].time, expected[i].time, 1e-6) << where << ": point " << i;
        EXPECT_NEAR (actual[i].value, expected[i].value, 1e-4) << where << ": point " << i;
    }
}

const juce::ModifierKeys shift { juce::ModifierKeys::shiftModifier };
} // namespace

// Three tracks of 10 s at 120 pixels per second from time 0, so x = 180 + 120 t
// on the timeline; the undo history starts empty.
class LineLanes : public EditFixture
{
public:
    void SetUp() override
    {
        show();
        // From here on ticks come only from the tests; one arriving by itself while fitToWindow is
        // set could change the scale.
        view->stopTimer();
        for (const auto* name : { "Vocal", "Guitar", "Keys" })
            tracks.push_back (addLoadedTrack (name, 10.0, 1));
        view->rebuildLanes();
        view->timerCallback(); // the song's length
        // Has to be off for the 120 to last: with it on, the next timer call fits the whole song
        // into the window again.
        in().fitToWindow = false;
        view->setZoom (120.0, 0.0, editgeometry::headerWidth);
        // 180 + 120 * 2.5 = 480. This stops the test if xAt no longer agrees with the view, since
        // the mouse positions would then be wrong.
        ASSERT_FLOAT_EQ (editgeometry::timeToX (view->geometry(), 2.5), 480.0f);
        ASSERT_EQ (in().lanes.size(), 3u);
        // Comes last, so that nothing recorded while the tracks were added shows up in steps().
        session.undoManager.clearUndoHistory();
    }

    void setMode (int mode)
    {
        // triggerClick only posts the click, so laneMode changes once the messages are pumped.
        in().modeTabs[(size_t) mode].triggerClick();
        pumpPendingMessages();
        ASSERT_EQ (in().laneMode, mode);
    }

    static float xAt (double seconds) { return 180.0f + 120.0f * (float) seconds; }
    int top (int lane) const { return editgeometry::laneTop (lane, in().verticalScroll); }
    // Where a value of the current line lies in lane i.
    float yOf (int lane, double value) const
    {
        // Depends on the mode in force, so setMode has to come first: the value 0 lies 19.5 pixels
        // into the lane on a Volume line and 44 on a Pan line.
        return editmouse::valueY (editmouse::lineArea (top (lane), in().timeline->getWidth()), view->currentLineType(), value);
    }
    juce::Point<float> at (int lane, double seconds, double value) const
    {
        // The y is rounded as mouse positions are whole pixels. 0 dB at 19.5 becomes 20, still
        // close enough to hit the point.
        return { xAt (seconds), std::round (yOf (lane, value)) };
    }

    Points line (int lane, int type) const { return AutomationLine::parsePoints (tracks[(size_t) lane], type); }
    void setLine (int lane, int type, const Points& points)
    {
        // The nullptr keeps this write out of the undo history, so steps() shows only what the
        // mouse did.
        AutomationLine::writePoints (tracks[(size_t) lane], type, points, nullptr);
    }
    juce::String id (int lane) const { return Session::getTrackId (tracks[(size_t) lane]); }

    juce::StringArray steps() const { return session.undoManager.getUndoDescriptions(); }

    uitest::MouseEvents mouse() { return uitest::MouseEvents (*in().timeline); }

    // A ValueTree is a handle to shared data, so these see the edits made in the session and stay
    // readable after a track is taken out of it.
    std::vector<juce::ValueTree> tracks;
};

TEST_F (LineLanes, AClickAddsAPointOnTheLineAsOneLineStep)
{
    struct Case
    {
        int mode;
        Points before;
        juce::Identifier baseProperty;
        double baseValue;
        double t;
        Points after;
        int index;
    };
    const Case cases[] = {
        // Halfway between -6 and 0 dB, wherever the mouse is vertically.
        { 1, { { 1, -6 }, { 3, 0 } }, {}, 0, 2.0, { { 1, -6 }, { 2, -3 }, { 3, 0 } }, 1 },
        // Before the first point: its value.
        { 1, { { 1, -6 } }, {}, 0, 0.5, { { 0.5, -6 }, { 1, -6 } }, 0 },
        // No line yet: the knob's or the send's value.
        { 2, {}, ids::pan, 0.4, 4.0, { { 4, 0.4 } }, 0 },
        { 4, {}, ids::delaySend, -12.0, 1.5, { { 1.5, -12 } }, 0 },
    };
    for (const auto& c : cases)
    {
        const std::string where = "mode " + std::to_string (c.mode) + " at " + std::to_string (c.t);
        setMode (c.mode);
        // Modes 1 to 4 edit the line types 0 to 3.
        const int type = c.mode - 1;
        setLine (1, type, c.before);
        if (c.baseProperty.isValid())
            tracks[1].setProperty (c.baseProperty, c.baseValue, nullptr);
        session.undoManager.clearUndoHistory();

        auto m = mouse();
        // 12 pixels into the lane is above the 0 dB line at 19.5, yet the first case expects -3
        // dB: the click gives only the time, and the line as it stands gives the value.
        m.click ({ xAt (c.t), (float) top (1) + 12.0f });
        expectPoints (line (1, type), c.after, where);
        EXPECT_EQ (steps(), juce::StringArray ("Line")) << where;
        EXPECT_EQ (selection.selectedId, id (1)) << where;
        EXPECT_EQ (in().selectedPointTrack, id (1)) << where;
        EXPECT_EQ (in().selectedPointIndex, c.index) << where;

        session.undoManager.undo();
        expectPoints (line (1, type), c.before, where + ", undone");
        // Undo must also take away a property that the click created. A track without a line has
        // no property, rather than one with an empty text.
        EXPECT_EQ (tracks[1].hasProperty (AutomationLine::propertyFor (type)), ! c.before.empty()) << where;
    }
}

TEST_F (LineLanes, AnAddedPointFollowsTheDragInTheSameStep)
{
    setMode (1);
    setLine (0, AutomationLine::Volume, { { 1, -6 }, { 3, -6 } });
    auto m = mouse();
    // The press alone adds a point at 2 s and -6 dB. The drags then move that point, still within
    // the step begun here.
    m.press ({ xAt (2.0), (float) top (0) + 70.0f });
    m.drag ({ xAt (2.0) + 1.0f, (float) top (0) + 70.0f }); // under 2 pixels, but the point is already new
    m.drag ({ xAt (2.5), std::round (yOf (0, -10.0)) });
    EXPECT_EQ (in().dragValueText, "-10.0 dB");
    m.release ({ xAt (2.5), std::round (yOf (0, -10.0)) });
    expectPoints (line (0, AutomationLine::Volume), { { 1, -6 }, { 2.5, -10 }, { 3, -6 } }, "dragged on");
    EXPECT_EQ (steps(), juce::StringArray ("Line"));
}

TEST_F (LineLanes, VolumeAndPanPointsArePulledToZeroWithinFivePixels)
{
    struct Case
    {
        int mode;
        double start; // the point's value before the drag
        float offset; // mouse y below the 0 line, in pixels
        bool pulled;
    };
    // The 0 dB line lies at 19.5 pixels into the lane, the Pan centre at 44;
    // the mouse y is whole pixels.
    const Case cases[] = {
        { 1, -30.0, 4.5f, true },
        { 1, -30.0, -4.5f, true },
        { 1, -30.0, 5.5f, false },
        { 1, -30.0, -5.5f, false },
        { 2, -0.8, 5.0f, true },
        { 2, -0.8, -5.0f, true },
        { 2, -0.8, 6.0f, false },
        { 3, -30.0, 0.5f, false },
        { 4, -30.0, -0.5f, false },
    };
    for (const auto& c : cases)
    {
        const std::string where = "mode " + std::to_string (c.mode) + " offset " + std::to_string (c.offset);
        setMode (c.mode);
        const int type = c.mode - 1;
        setLine (2, type, { { 3.0, c.start } });
        session.undoManager.clearUndoHistory();

        // For Volume, 19.5 + 4.5 = 24, a whole pixel. A new offset in the table has to land on one
        // too, or the next line stops the test.
        const float y = yOf (2, 0.0) + c.offset;
        ASSERT_EQ (y, std::round (y)) << where;
        auto m = mouse();
        m.press (at (2, 3.0, c.start));
        m.drag ({ xAt (3.0), y });
        m.release ({ xAt (3.0), y });

        // Height 0 lies 79 pixels below the lane's top and height 1 lies 70 above that. For Pan 6
        // pixels below the centre this gives (79 - 50) / 70 = 0.414, under the 0.5 of the centre.
        const double unpulled = AutomationLine::heightToValue (type, (top (2) + 79.0 - y) / 70.0);
        const double expected = c.pulled ? 0.0 : unpulled;
        // A case without a pull proves something only if its free value is clearly different from
        // 0.
        if (! c.pulled)
        {
            EXPECT_GT (std::abs (unpulled), 1e-3) << where;
        }
        expectPoints (line (2, type), { { 3.0, expected } }, where);
        EXPECT_EQ (in().dragValueText, juce::String (AutomationLine::formatValue (type, expected))) << where;
        EXPECT_EQ (steps(), juce::StringArray ("Line")) << where;
    }
}

TEST_F (LineLanes, NeighboursBoundAPointAndShiftKeepsItsTime)
{
    setMode (1);
    const Points before { { 1, 0 }, { 2, -6 }, { 3, 0 } };
    setLine (0, AutomationLine::Volume, before);
    struct Case
    {
        int index;
        double from, to; // times
        bool withShift;
        double landed;
    };
    const Case cases[] = {
        { 1, 2.0, 5.0, false, 3.0 },  // stops at the next point
        { 1, 2.0, 0.2, false, 1.0 },  // and at the previous one
        { 1, 2.0, 2.6, true, 2.0 },   // Shift: only up and down
        { 0, 1.0, -0.5, false, 0.0 }, // the first stops at 0 (the mouse over the header)
        { 2, 3.0, 9.0, false, 9.0 },  // the last is free to the right
    };
    for (const auto& c : cases)
    {
        const std::string where = "point " + std::to_string (c.index) + " to " + std::to_string (c.to);
        session.undoManager.clearUndoHistory();
        auto m = mouse();
        m.press (at (0, c.from, before[(size_t) c.index].value));
        EXPECT_EQ (in().selectedPointIndex, c.index) << where;
        const juce::Point<float> target { xAt (c.to), std::round (yOf (0, -10.0)) };
        const auto mods = c.withShift ? shift : juce::ModifierKeys();
        // Goes halfway first, so that two drag events share one step. In the first case halfway is
        // 3.5 s, already beyond the neighbour at 3.
        m.drag ({ (target.x + xAt (c.from)) / 2.0f, target.y }, mods);
        m.drag (target, mods);
        // Released without Shift, and the Shift case still expects 2.0: the release itself must
        // not move the point.
        m.release (target);

        auto expected = before;
        // A point stopped by a neighbour takes its time but keeps its place in the list: the first
        // case leaves { 3, -10 } at index 1 and { 3, 0 } at index 2.
        expected[(size_t) c.index] = { c.landed, -10.0 };
        expectPoints (line (0, AutomationLine::Volume), expected, where);
        EXPECT_EQ (steps(), juce::StringArray ("Line")) << where << ": two drag events, one step";
        session.undoManager.undo();
        expectPoints (line (0, AutomationLine::Volume), before, where + ", undone");
    }
}

TEST_F (LineLanes, APressOnAPointWithoutMovingWritesNothing)
{
    setMode (2);
    setLine (1, AutomationLine::Pan, { { 2, 0.5 } });
    // Keeps the stored text itself, so that writing the same points again in a different form
    // would be noticed too.
    const auto text = tracks[1][AutomationLine::propertyFor (AutomationLine::Pan)].toString();
    auto m = mouse();
    const auto p = at (1, 2.0, 0.5);
    m.press (p);
    m.drag (p + juce::Point<float> (1.0f, -1.0f)); // under 2 pixels either way
    m.release (p + juce::Point<float> (1.0f, -1.0f));
    EXPECT_EQ (in().selectedPointIndex, 0);
    EXPECT_EQ (tracks[1][AutomationLine::propertyFor (AutomationLine::Pan)].toString(), text);
    EXPECT_TRUE (steps().isEmpty());
}

TEST_F (LineLanes, TheRightButtonSelectsAPointAndAddsNone)
{
    setMode (1);
    setLine (1, AutomationLine::Volume, { { 2, -6 } });
    const juce::ModifierKeys right { juce::ModifierKeys::rightButtonModifier };
    auto m = mouse();
    in().timeline->mouseDown (m.at (at (1, 2.0, -6.0), right));
    in().timeline->mouseUp (m.at (at (1, 2.0, -6.0), {}));
    EXPECT_EQ (in().selectedPointTrack, id (1));
    EXPECT_EQ (in().selectedPointIndex, 0);

    // Three seconds after the only point, where a left click would add one. The right button just
    // clears the selection.
    in().timeline->mouseDown (m.at ({ xAt (5.0), (float) top (1) + 30.0f }, right));
    in().timeline->mouseUp (m.at ({ xAt (5.0), (float) top (1) + 30.0f }, {}));
    EXPECT_EQ (in().selectedPointIndex, -1);
    expectPoints (line (1, AutomationLine::Volume), { { 2, -6 } }, "no point added");
    EXPECT_TRUE (steps().isEmpty());
    juce::PopupMenu::dismissAllActiveMenus(); // the line menus the presses opened
}

TEST_F (LineLanes, DraggingInsideARangeRaisesItWithAnchorsAndLimits)
{
    struct Case
    {
        const char* what;
        int mode;
        Points before;
        double base, rangeStart, rangeEnd, pressTime;
        int dy;
        Points after;
        const char* label;
    };
    const Case cases[] = {
        // From +3 dB dragged up to the top (+6): +3 dB everywhere inside, the
        // point at +5 stops at +6, and the old value 0.05 s outside.
        { "volume up", 1, { { 1, 3 }, { 3, 3 }, { 3.2, 5 }, { 3.4, 3 } }, 0.0, 2.0, 4.0, 2.5, -7, { { 1, 3 }, { 1.95, 3 }, { 2, 6 }, { 3, 6 }, { 3.2, 6 }, { 3.4, 6 }, { 4, 6 }, { 4.05, 3 } }, "+3.0 dB" },
        // Down to the bottom: -40 dB, nothing below -60; the point at 4 is
        // inside the anchor's gap and goes.
        { "reverb down", 3, { { 3.98, -20 }, { 5, -20 }, { 6, -50 } }, -60.0, 4.0, 7.0, 4.5, 100, { { 3.95, -20 }, { 4, -60 }, { 5, -60 }, { 6, -60 }, { 7, -60 }, { 7.05, -50 } }, "-40.0 dB" },
        // A range from 0: no anchor before it; Pan stops at 1 and shows the
        // value at the press.
        { "pan from 0", 2, { { 1, 0.5 }, { 1.5, 0.9 } }, 0.0, 0.0, 2.0, 1.0, -14, { { 0, 0.9 }, { 1, 0.9 }, { 1.5, 1 }, { 2, 1 }, { 2.05, 0.9 } }, "Right 90" },
        // No line yet: flat at the send's value.
        { "delay without a line", 4, {}, -20.0, 1.0, 2.0, 1.5, -14, { { 0.95, -20 }, { 1, -12 }, { 2, -12 }, { 2.05, -20 } }, "+8.0 dB" },
    };
    for (const auto& c : cases)
    {
        setMode (c.mode);
        const int type = c.mode - 1;
        setLine (1, type, c.before);
        // This case has no points, so the height it starts from comes from the send property.
        if (type == AutomationLine::Delay)
            tracks[1].setProperty (ids::delaySend, c.base, nullptr);
        // The press time of each case lies between these two, which makes the drag raise the range
        // instead of adding a point.
        in().rangeStart = c.rangeStart;
        in().rangeEnd = c.rangeEnd;
        session.undoManager.clearUndoHistory();

        // Well away from the points: the press lies on no point.
        const juce::Point<float> press { xAt (c.pressTime), (float) top (1) + (c.dy < 0 ? 84.0f : 4.0f) };
        auto m = mouse();
        m.press (press);
        m.drag (press + juce::Point<float> (30.0f, 1.0f)); // sideways and 1 pixel: nothing yet
        EXPECT_TRUE (steps().isEmpty()) << c.what;
        m.drag (press + juce::Point<float> (0.0f, (float) (c.dy / 2)));
        // Both drags are measured from the press, so the second replaces the first. Adding them up
        // would give one and a half times the change.
        m.drag (press + juce::Point<float> (0.0f, (float) c.dy));
        EXPECT_EQ (in().dragValueText, c.label) << c.what;
        m.release (press + juce::Point<float> (0.0f, (float) c.dy));

        expectPoints (line (1, type), c.after, c.what);
        // Checks the limits apart from the expected points: -1 to 1 for Pan, -60 to 6 dB for the
        // other types.
        for (const auto& p : line (1, type))
        {
            EXPECT_TRUE (type == AutomationLine::Pan ? (p.value >= -1 && p.value <= 1) : (p.value >= -60 && p.value <= 6))
                << c.what;
        }
        EXPECT_EQ (steps(), juce::StringArray ("Line")) << c.what;
        in().rangeStart = in().rangeEnd = 0.0;
    }
}

TEST_F (LineLanes, ADoubleClickRemovesAPointAsRemovePoint)
{
    setMode (1);
    setLine (2, AutomationLine::Volume, { { 1, 0 }, { 2, -6 }, { 3, 0 } });
    auto m = mouse();
    // A double click also presses on the point. Those presses must not add a point, record a step
    // or leave a drag open, as the checks below show.
    m.doubleClick (at (2, 2.0, -6.0));
    expectPoints (line (2, AutomationLine::Volume), { { 1, 0 }, { 3, 0 } }, "middle removed");
    EXPECT_EQ (steps(), juce::StringArray ("Remove point"));
    EXPECT_EQ (in().selectedPointIndex, -1);
    EXPECT_EQ (in().selectedPointTrack, "");
    EXPECT_EQ (in().dragMode, EditView::Timeline::none);

    // The last ones: the line property goes.
    m.doubleClick (at (2, 3.0, 0.0));
    m.doubleClick (at (2, 1.0, 0.0));
    EXPECT_FALSE (tracks[2].hasProperty (AutomationLine::propertyFor (AutomationLine::Volume)));
    EXPECT_EQ (steps(), juce::StringArray ({ "Remove point", "Remove point", "Remove point" }));

    // Each removal is a step of its own, so one undo brings back only the point at 1 s, the last
    // to go, and the property with it.
    session.undoManager.undo();
    expectPoints (line (2, AutomationLine::Volume), { { 1, 0 } }, "undone");
}

TEST_F (LineLanes, ALaneRemovedDuringADragEndsIt)
{
    setMode (1);
    setLine (0, AutomationLine::Volume, { { 2, -6 } });
    auto m = mouse();
    m.press (at (0, 2.0, -6.0));
    // Not recorded, so steps() can stay empty. tracks[0] still holds the tree, and its line can be
    // read at the end.
    session.tree.removeChild (tracks[0], nullptr);
    view->rebuildLanes();
    // Lane 0 now belongs to the former second track, so the drag has to end instead of carrying on
    // under the same lane number.
    m.drag ({ xAt (4.0), (float) top (0) + 20.0f });
    m.release ({ xAt (4.0), (float) top (0) + 20.0f });
    expectPoints (line (0, AutomationLine::Volume), { { 2, -6 } }, "untouched");
    EXPECT_TRUE (steps().isEmpty());
}

TEST_F (LineLanes, PictureOfVolumeLinesWithARaisedRange)
{
    using testing_support::coloursNear;
    const auto col = [] (juce::uint32 c)
    { return juce::Colour (c); };
    // c drawn with alpha a over an opaque ground.
    const auto over = [] (juce::Colour ground, juce::uint32 c, int a)
    { return ground.interpolatedWith (juce::Colour (c).withAlpha (1.0f), (float) a / 255.0f); };

    // The peaks are part of the picture, so they have to be there before the snapshot is taken.
    ASSERT_TRUE (waitForPeaks());
    setMode (1);
    setLine (0, AutomationLine::Volume, { { 0.5, -10 }, { 1.5, -10 }, { 8, -10 } });
    setLine (1, AutomationLine::Volume, { { 1, 2 }, { 6, 2 } });
    auto m = mouse();
    m.click (at (0, 1.5, -10.0)); // selects the Vocal track and its second point
    in().rangeStart = 3.0;
    in().rangeEnd = 5.0;
    // 80 pixels into the lane is just below the line area, which ends at 79, so this press lies
    // away from the line's points and starts raising the range.
    m.press ({ xAt (4.0), (float) top (0) + 80.0f });
    m.drag ({ xAt (4.0), (float) top (0) + 73.0f }); // 7 pixels up: +4 dB
    pumpPendingMessages();
    // Taken in the middle of the drag, while the value stands beside the press.
    const auto image = view->createComponentSnapshot (view->getLocalBounds(), true, 1.0f);
    m.release ({ xAt (4.0), (float) top (0) + 73.0f });
    ASSERT_TRUE (testing_support::writeScreenshot (image, "edit-volume-lines-raised-range.png"));
    // Still the second point: the new points of the raised range start at 2.95 s, after it, and
    // don't shift its index.
    ASSERT_EQ (in().selectedPointIndex, 1);
    EXPECT_EQ (in().dragValueText, "+4.0 dB");
    expectPoints (line (0, AutomationLine::Volume),
                  { { 0.5, -10 }, { 1.5, -10 }, { 2.95, -10 }, { 3, -6 }, { 5, -6 }, { 5.05, -10 }, { 8, -10 } }, "raised");

    // Lines at -10, -6 and +2 dB lie on whole pixels (y 37, 30 and 16 in
    // their lanes), so the two rows above are fully covered by a 2-pixel
    // stroke. Plain samples lie off the range and the one-second columns.
    const auto origin = in().timeline->getPosition();
    // Turns timeline coordinates into those of the snapshot, which covers the whole view.
    const auto pixel = [&] (float x, int y)
    { return image.getPixelAt (origin.x + (int) x, origin.y + y); };
    struct Sample
    {
        const char* what;
        float x;
        int y;
        juce::Colour expected;
    };
    // 102 of 255 is an alpha of 0.4. The sample without points lays its two white lines over this
    // colour in drawing order, the lowest first.
    const juce::Colour plainEven = over (col (palette::control), palette::pieceBody, 102);
    // A 2-pixel stroke around a whole y covers the rows y - 1 and y, so -10 dB at 37 is read on
    // row 36, -6 at 30 on row 29 and +2 at 16 on row 15. The 0 dB line at 19.5 covers row 19
    // fully.
    const Sample samples[] = {
        { "selected track's line", xAt (2.0), top (0) + 36, col (palette::lineSelected) },
        { "its raised part under the range", xAt (4.0), top (0) + 29,
          over (col (palette::lineSelected), palette::accent, 0x1a) },
        { "the selected point", xAt (1.5), top (0) + 37, col (palette::white) },
        { "another track's line", xAt (2.5), top (1) + 15, col (palette::lineOther) },
        // 0.4 white over the 0 dB reference line over a dimmed piece.
        { "the dim line without points", xAt (7.5), top (2) + 19,
          over (over (plainEven, palette::white, 0x1a), palette::white, 0x66) },
    };
    for (const auto& s : samples)
        EXPECT_TRUE (coloursNear (pixel (s.x, s.y), s.expected, 3)) << s.what;

    // The labels: "+4.0 dB" beside the press, and the hint of the line
    // without points.
    const auto ink = [&] (juce::Rectangle<int> area)
    {
        // Counts light pixels instead of comparing letters, so the limits of 15 and 100 only tell
        // a drawn text from an empty area, whatever the font.
        return testing_support::countInk (image, area.translated (origin.x, origin.y),
                                          [] (juce::Colour c)
                                          { return testing_support::lighterThan (c, 0.6f); });
    };
    EXPECT_GT (ink ({ (int) xAt (4.0) + 12, top (0) + 6, 50, 16 }), 15);
    EXPECT_GT (ink ({ 190, top (2) + 6, 350, 16 }), 100);
}

TEST_F (LineLanes, AClickNearAGridLineAddsThePointOnItUnlessShiftIsHeld)
{
    // Beats at 120 BPM every 0.5 s; 8 pixels reach 1/15 s at this zoom. Times are
    // stored to the microsecond.
    session.tree.setProperty (ids::gridOn, true, nullptr);
    session.tree.setProperty (ids::gridBpm, 120.0, nullptr);
    session.tree.setProperty (ids::gridDivision, 2, nullptr);
    setMode (1);
    struct Case
    {
        double t;
        bool shift;
        double expected;
    };
    // 5 pixels are 5 / 120 = 0.042 s, within the reach of 0.067 s. 12 pixels are 0.1 s, outside
    // it, and still 0.4 s short of the next beat.
    const Case cases[] = {
        { 2.0 + 5.0 / 120.0, false, 2.0 },                 // 5 px after a beat: on it
        { 2.0 + 5.0 / 120.0, true, 2.0 + 5.0 / 120.0 },    // Shift: where clicked
        { 2.0 + 12.0 / 120.0, false, 2.0 + 12.0 / 120.0 }, // 12 px: too far
    };
    for (const auto& c : cases)
    {
        // Empties the line, so that each round ends with exactly one point to check.
        setLine (0, 0, {});
        auto m = mouse();
        const juce::Point<float> p { xAt (c.t), (float) top (0) + 30.0f };
        // Shift is passed with the press only. The point's time is settled there, and the release
        // without Shift must not snap it afterwards.
        m.press (p, 1, c.shift ? shift : juce::ModifierKeys());
        m.release (p);
        const auto points = line (0, 0);
        ASSERT_EQ (points.size(), 1u) << c.t;
        EXPECT_NEAR (points[0].time, c.expected, 1e-6) << c.t << (c.shift ? " with Shift" : "");
    }
}

TEST_F (LineLanes, APointDragMovesOnlyItsPointAndStopsWhenAnUndoBringsOneBack)
{
    setMode (1);
    setLine (0, AutomationLine::Volume, { { 1, -6 }, { 2, -3 }, { 3, -6 } });
    session.undoManager.beginNewTransaction ("Remove point");
    // Recorded, unlike the lines written by setLine, because the test needs a step to undo in the
    // middle of a drag.
    AutomationLine::writePoints (tracks[0], AutomationLine::Volume, { { 1, -6 }, { 3, -6 } }, &session.undoManager);

    // Pressed on the point at 3 s; Ctrl+Z brings back the point at 2 s before the mouse moves.
    auto m = mouse();
    m.press (at (0, 3.0, -6.0));
    // The point at 3 s had index 1 when it was pressed. With the point at 2 s back, index 1 means
    // that one, so a drag that went on writing by index would move the wrong point.
    session.undoManager.undo();
    for (double t : { 3.2, 3.5 })
        m.drag ({ xAt (t), std::round (yOf (0, -10.0)) });
    m.release ({ xAt (3.5), std::round (yOf (0, -10.0)) });
    expectPoints (line (0, AutomationLine::Volume), { { 1, -6 }, { 2, -3 }, { 3, -6 } }, "as the undo left it");
    EXPECT_TRUE (steps().isEmpty());
    // A recorded write during the drag would have discarded the redo step, so its presence shows
    // that the drag wrote nothing through the undo manager.
    EXPECT_TRUE (session.undoManager.canRedo());

    // The next drag moves that point alone.
    auto again = mouse();
    // A new press looks the point up again and finds it at its present index, 2.
    again.press (at (0, 3.0, -6.0));
    for (double t : { 3.2, 3.5 })
        again.drag ({ xAt (t), std::round (yOf (0, -10.0)) });
    again.release ({ xAt (3.5), std::round (yOf (0, -10.0)) });
    expectPoints (line (0, AutomationLine::Volume), { { 1, -6 }, { 2, -3 }, { 3.5, -10 } }, "dragged");
    EXPECT_EQ (steps(), juce::StringArray ("Line"));
}

TEST_F (LineLanes, ALineWrittenAgainWithTheSameTextIsNotReadOrComparedAgainOnEachPaint)
{
    setMode (1);
    // 2000 points 0.005 s apart, 0.6 pixels at this zoom, make a text long enough that reading or
    // comparing it on each paint would be costly.
    Points points;
    for (int i = 0; i < 2000; ++i)
        points.push_back ({ 0.005 * i, -12.0 + 6.0 * std::sin (i * 1.7) });
    setLine (0, AutomationLine::Volume, points);
    const auto paint = [this]
    {
        juce::Image image (juce::Image::ARGB, in().timeline->getWidth(), in().timeline->getHeight(), true);
        juce::Graphics g (image);
        in().timeline->paintEntireComponent (g, false);
        return image;
    };
    const auto before = paint();
    // A reference into the lane, used again after the second paint, so the lane object has to live
    // on until then.
    const auto& shape = in().lanes[0].drawn().line;
    // The address of the corner data marks this build of the shape and is compared after the
    // second paint.
    const auto* built = shape.corners.data();

    // Gone and back without a paint between: the same text, another string.
    tracks[0].removeProperty (AutomationLine::propertyFor (AutomationLine::Volume), nullptr);
    setLine (0, AutomationLine::Volume, points);
    const auto text = tracks[0][AutomationLine::propertyFor (AutomationLine::Volume)].toString();
    // Copies of a juce::String share one buffer, so different pointers prove that the second write
    // made a string of its own. With a shared one the checks below would show nothing.
    ASSERT_NE (shape.key.text.getCharPointer(), text.getCharPointer());

    const auto after = paint();
    EXPECT_EQ (shape.corners.data(), built) << "built again for the same line";
    // The paint has to take over the new string as its key even though the text is equal, so that
    // later comparisons can end at the same pointer.
    EXPECT_EQ (shape.key.text.getCharPointer(), text.getCharPointer()) << "the next paint compares the whole text again";
    int differ = 0;
    for (int y = 0; y < after.getHeight(); ++y)
        for (int x = 0; x < after.getWidth(); ++x)
            differ += after.getPixelAt (x, y) != before.getPixelAt (x, y) ? 1 : 0;
    // Keeping the built shape must not be visible: the two pictures agree in each pixel.
    EXPECT_EQ (differ, 0);
}
