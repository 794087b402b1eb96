/*
 * Checks how the edit page turns song length, zoom, scroll and playback position into what it
 * shows. The tests open the page through the fixture, act by a button, a setter or a direct timer
 * call, and read the result from the view's inner state through in(). The timer callback is called
 * by hand because the fit zoom, the followed scroll and the drawn playhead are brought up to date
 * there. Playback needs an open device first; without one the position stays at 0.
 */
#include "EditFixture.h"

#include "support/RepaintCounter.h"
#include "ui/Palette.h"

using testing_support::pumpMessagesUntil;
using testing_support::pumpPendingMessages;
using testing_support::settleMessages;

namespace
{
// Presses a toolbar button as a click would, and delivers the click.
void press (EditView& view, const juce::String& text)
{
    // A failed ASSERT leaves only this helper, so the calling test goes on and may report later
    // failures that follow from this one.
    ASSERT_TRUE (testing_support::pressButtonOf (&view, text));
    pumpPendingMessages();
}

// Pixels of lane on screen. Divided by seconds it gives a zoom, divided by a zoom it gives the
// seconds on screen.
int visibleWidth (EditView& view) { return editgeometry::visibleLanesWidth (EditViewTestAccess (view).timeline->getWidth()); }

} // namespace

TEST_F (EditFixture, AnEmptySessionShowsThirtySecondsAtTheFitZoom)
{
    show();
    EXPECT_TRUE (in().lanes.empty());
    // With no pieces the end is exactly 0, and the length falls back to 30 s, so the fit zoom
    // still has a length to divide by.
    EXPECT_EQ (view->songEnd(), 0.0);
    EXPECT_DOUBLE_EQ (view->timelineLength(), 30.0);
    EXPECT_DOUBLE_EQ (view->fitZoom(), visibleWidth (*view) / 30.0);
    EXPECT_DOUBLE_EQ (in().pixelsPerSecond, view->fitZoom());
    EXPECT_TRUE (in().fitToWindow);
    EXPECT_TRUE (in().modeTabs[0].getToggleState());
    EXPECT_TRUE (in().followButton.getToggleState());
    EXPECT_FALSE (in().deleteButton.isEnabled());
}

TEST_F (EditFixture, SongEndComesFromPiecesAndTheEngine)
{
    show();
    auto track = addLoadedTrack ("Ten", 10.0);
    EXPECT_NEAR (view->songEnd(), 10.0, 1e-3);
    // The timeline is longer than the song: 10 s gives 11, one second more, while 180 s below
    // gives 185.4, which is 3 % more.
    EXPECT_NEAR (view->timelineLength(), 11.0, 1e-3);
    // A piece moved to 3 minutes in makes the song end there: 185.4 s shown.
    PieceList pieces { Piece { 170.0, 0.0, 10.0, 0.0, 0.0 } };
    writePiecesAsTheView (track, pieces, "Move piece");
    EXPECT_NEAR (view->songEnd(), 180.0, 1e-9);
    EXPECT_NEAR (view->timelineLength(), 185.4, 1e-9);
    // The timer re-fits the whole song.
    view->timerCallback();
    EXPECT_DOUBLE_EQ (in().pixelsPerSecond, visibleWidth (*view) / 185.4);
}

TEST_F (EditFixture, ZoomButtonsStopAtTheFitZoomAndTheMaximum)
{
    show();
    addLoadedTrack ("Song", 20.0);
    view->timerCallback();
    const double fit = view->fitZoom();
    // The zoom is already at its lower limit, so the scale must not change, yet a press still
    // counts as zooming by hand and turns fitToWindow off.
    for (int i = 0; i < 5; ++i)
        press (*view, "-");
    EXPECT_DOUBLE_EQ (in().pixelsPerSecond, fit);
    EXPECT_FALSE (in().fitToWindow);
    for (int i = 0; i < 40; ++i)
        press (*view, "+");
    // Lands on the limit exactly: the step that would overshoot is cut to 20000 rather than
    // refused.
    EXPECT_DOUBLE_EQ (in().pixelsPerSecond, 20000.0);
    press (*view, "Fit");
    EXPECT_TRUE (in().fitToWindow);
    EXPECT_DOUBLE_EQ (in().pixelsPerSecond, fit);
    EXPECT_EQ (in().scrollSeconds, 0.0);
}

TEST_F (EditFixture, ZoomInKeepsThePlayheadOrElseTheMiddleInPlace)
{
    openDevice();
    show();
    addLoadedTrack ("Song", 20.0);
    view->timerCallback();

    // Playhead on screen: its x stays.
    view->setPlayhead (7.25);
    const int before = in().playheadX;
    press (*view, "+");
    // Computes playheadX again from the new zoom. It is a whole pixel, hence the tolerance of 1.
    view->updatePlayhead();
    EXPECT_NEAR (in().playheadX, before, 1);

    // Off screen: the time in the middle of the lanes stays there.
    for (int i = 0; i < 8; ++i)
        press (*view, "+");
    // A scroll of 12 s leaves the playhead at 7.25 s to the left of the lanes, so it can't be the
    // fixed point any more.
    view->setScroll (12.0);
    const int middle = editgeometry::headerWidth + visibleWidth (*view) / 2;
    const double timeAtMiddle = editgeometry::xToTime (view->geometry(), middle);
    press (*view, "+");
    // The allowed drift is one pixel, expressed in seconds.
    EXPECT_NEAR (editgeometry::xToTime (view->geometry(), middle), timeAtMiddle, 1.0 / in().pixelsPerSecond);
}

TEST_F (EditFixture, ScrollLimits)
{
    show();
    for (int i = 0; i < 6; ++i)
        addTrack ("Lane " + juce::String (i), temp.dir.getChildFile ("none.wav"));
    settleMessages();
    ASSERT_EQ (in().lanes.size(), 6u);
    view->timerCallback();
    in().pixelsPerSecond = 100.0;
    // The largest scroll puts the end of the timeline at the right edge. If 1000 pixels were
    // visible, they would hold 10 s, and a 30 s timeline would scroll to 20 at most.
    const double lastScreen = view->timelineLength() - visibleWidth (*view) / 100.0;
    struct Case
    {
        double asked, expected;
    };
    // NaN compares false with everything, so a plain clamp can let it through; here it has to end
    // at 0 like a negative value.
    for (const auto c : { Case { -5.0, 0.0 }, Case { 2.0, 2.0 }, Case { 1e9, lastScreen }, Case { std::nan (""), 0.0 } })
    {
        view->setScroll (c.asked);
        EXPECT_NEAR (in().scrollSeconds, c.expected, 1e-9) << c.asked;
        EXPECT_NEAR (in().horizontalBar.getCurrentRangeStart(), c.expected, 1e-9);
    }
    // Low enough that six lanes don't fit and there is something to scroll; the ASSERT_GT below
    // makes sure of it.
    view->setSize (1360, 400);
    const int lanesHeight = editgeometry::visibleLanesHeight (in().timeline->getHeight());
    const int lastLanes = std::max (6 * editgeometry::laneHeight - lanesHeight, 0);
    // The min keeps the middle case valid if the lanes overflow by fewer than 30 pixels.
    for (const auto c : { Case { -3, 0 }, Case { 30, (double) std::min (30, lastLanes) }, Case { 100000, (double) lastLanes } })
    {
        view->setVerticalScroll ((int) c.asked);
        EXPECT_EQ (in().verticalScroll, (int) c.expected) << c.asked;
    }
    ASSERT_GT (in().verticalScroll, 0);
    // A taller page has room for every lane: the scroll goes back to 0.
    view->setSize (1360, 860);
    EXPECT_EQ (in().verticalScroll, 0);
    EXPECT_EQ (in().verticalBar.getCurrentRangeStart(), 0.0);
}

TEST_F (EditFixture, FollowJumpsPastNinetyFivePercentAndLeavesThePlayheadAtFive)
{
    auto* device = openDevice();
    ASSERT_NE (device, nullptr);
    show();
    addLoadedTrack ("Song", 60.0, 1);
    // Stops the view's own timer, so the scroll changes only in the calls below and a jump can be
    // checked right after the call that made it.
    view->stopTimer();
    pumpMessagesUntil ([&]
                       { return in().engine.songLengthSamples() > 0; });
    view->timerCallback();
    for (int i = 0; i < 3; ++i)
        press (*view, "+");
    const double onScreen = visibleWidth (*view) / in().pixelsPerSecond;
    // With less than 30 s on screen the 95 % mark lies before 28.5 s, so playing to 40 s has to
    // cross it at least once.
    ASSERT_LT (onScreen, 30.0);
    engine.play();
    ASSERT_TRUE (in().engine.isPlaying());

    double lastScroll = in().scrollSeconds;
    int jumps = 0;
    while (in().engine.position() < 40.0)
    {
        device->pump (2400);
        view->timerCallback();
        const double t = in().engine.position();
        if (in().scrollSeconds != lastScroll)
        {
            ++jumps;
            // The playhead now sits at 5 % of the lanes.
            EXPECT_NEAR (t, in().scrollSeconds + 0.05 * onScreen, 1e-6);
            lastScroll = in().scrollSeconds;
        }
        EXPECT_GE (t, in().scrollSeconds);
        // Holds after each tick, because the call that finds the playhead past the mark also makes
        // the jump.
        EXPECT_LE (t, in().scrollSeconds + 0.95 * onScreen + 1e-9);
    }
    EXPECT_GE (jumps, 1);

    // Follow off: the view stays.
    press (*view, "Follow");
    EXPECT_FALSE (in().followButton.getToggleState());
    const double kept = in().scrollSeconds;
    // 200 times the step used above, so the playhead moves far while the scroll has to stay.
    device->pump (48000 * 10);
    view->timerCallback();
    EXPECT_EQ (in().scrollSeconds, kept);
}

TEST_F (EditFixture, WithoutADeviceThePlayheadStaysAtZero)
{
    show();
    addLoadedTrack ("Song", 5.0);
    view->setPlayhead (3.0); // no rate: the song has no length in seconds
    EXPECT_EQ (in().engine.position(), 0.0);
    // At scroll 0, time 0 lies at the left edge of the lanes, right after the header.
    EXPECT_EQ (in().playheadX, editgeometry::headerWidth);
}

TEST_F (EditFixture, TheTimerRepaintsOnlyThePlayheadStripsAndNothingWhenStopped)
{
    auto* device = openDevice();
    show();
    addLoadedTrack ("Song", 30.0);
    view->stopTimer();
    // One tick and a pump beforehand, so that repaints caused by loading are over when the counter
    // is attached.
    view->timerCallback();
    pumpPendingMessages();

    // A reference to the live count, so later requests show up in it without asking again.
    int& requests = testing_support::RepaintCounter::attachTo (*in().timeline);
    for (int i = 0; i < 10; ++i)
        view->timerCallback();
    EXPECT_EQ (requests, 0) << "stopped";

    engine.play();
    ASSERT_TRUE (in().engine.isPlaying());
    device->pump (48000);
    view->timerCallback();
    EXPECT_EQ (requests, 2) << "the strips around the old and the new playhead";
}

TEST_F (EditFixture, ThePagesTickRunsOnlyWhilePlayingAndShown)
{
    auto* device = openDevice();
    show();
    addLoadedTrack ("Song", 30.0);
    view->transportTick();
    EXPECT_FALSE (view->isTimerRunning()) << "stopped";

    engine.play();
    device->pump (4800);
    view->transportTick(); // the main window's tick
    EXPECT_TRUE (view->isTimerRunning()) << "playing";
    view->setVisible (false);
    EXPECT_FALSE (view->isTimerRunning()) << "hidden";
    view->transportTick();
    EXPECT_FALSE (view->isTimerRunning()) << "hidden while playing";
    // No tick comes in between: becoming visible must start the timer by itself while the engine
    // plays.
    view->setVisible (true);
    EXPECT_TRUE (view->isTimerRunning()) << "shown again while playing";
}

TEST_F (EditFixture, LayoutAt1360AndInANarrowPage)
{
    show (1360, 860);
    const auto l = editgeometry::pageLayout (1360, 860);
    EXPECT_EQ (in().timeline->getBounds(), l.timeline);
    // Fixed numbers beside the computed layout, since a comparison with pageLayout alone would
    // follow a change made there.
    EXPECT_EQ (in().timeline->getBounds(), juce::Rectangle<int> (16, 60, 1316, 762));
    // Starts at the timeline's right edge, 16 + 1316 = 1332, and ends at its bottom, 60 + 762 =
    // 822.
    EXPECT_EQ (in().verticalBar.getBounds(), juce::Rectangle<int> (1332, 100, 12, 722));
    // Starts after the 180 pixel header, 16 + 180 = 196, and ends at 1332, where the vertical bar
    // begins.
    EXPECT_EQ (in().horizontalBar.getBounds(), juce::Rectangle<int> (196, 822, 1136, 12));
    EXPECT_EQ (in().hint.getBounds(), juce::Rectangle<int> (20, 836, 1324, 24));
    EXPECT_EQ (in().followButton.getBounds(), juce::Rectangle<int> (1262, 10, 70, 34));
    EXPECT_EQ (in().title.getBounds(), juce::Rectangle<int> (28, 10, 36, 34));
    EXPECT_EQ (in().modeTabs[0].getBounds(), juce::Rectangle<int> (71, 10, 62, 34));
    EXPECT_EQ (in().separators.size(), 2);

    view->setSize (200, 500);
    juce::Component* controls[] = { &in().zoomOutButton, &in().zoomInButton, &in().fitButton, &in().followButton,
                                    &in().splitButton, &in().deleteButton, &in().gridButton, &in().tempoLabel,
                                    &in().tapButton, &in().detectButton, &in().divisionBox, &in().barOneButton };
    int used = 0;
    for (auto* c : controls)
    {
        EXPECT_GE (c->getWidth(), 0);
        // 28 pixels stay free on either side: of 200, a control may reach x 172, and together they
        // may take 144.
        EXPECT_LE (c->getRight(), 200 - 28) << c->getName();
        used += c->getWidth();
    }
    EXPECT_LE (used, 200 - 56);
    // The title and the first tabs take the row; what comes later gets nothing.
    EXPECT_EQ (in().title.getWidth(), 36);
    EXPECT_EQ (in().barOneButton.getWidth(), 0);
    EXPECT_EQ (in().followButton.getWidth(), 0);
}
