/*
 * Drives a stage view with made-up mouse events, key presses and ticks, and checks both what it
 * shows and what it writes to the session tree. A test starts by adding tracks, then builds the
 * view, acts on it and reads its inner state through Access. Pan exists twice: the tree holds the
 * written value, and the view's items hold the shown one, which follows over several ticks.
 * Access::tick moves the picture on even in a view without a window, while Access::timerFires does
 * nothing as long as the view is hidden. Where a result arrives through the message queue,
 * settleMessages has to run before the check.
 */
#include "StageFixture.h"

#include "support/RepaintCounter.h"
#include "ui/MouseEvents.h"
#include "ui/UiTestSupport.h"

using uitest::MouseEvents;

namespace
{
// Adds a ready pair of tracks panned to opposite sides, so that a test can move one and see that
// the other stays put.
class StageViewTest : public StageFixture
{
protected:
    // Two tracks in the session (outside the undo history), a view of 800 x 500.
    StageView& viewWithTwoTracks()
    {
        // The order matters: the tests reach t1 as item 0 and t2 as item 1.
        addNode ("t1", "Guitar").setProperty (ids::pan, 0.5, nullptr);
        addNode ("t2", "Keys").setProperty (ids::pan, -0.5, nullptr);
        return makeView (800, 500);
    }

    // Reads the written pan from the tree, not the one shown. An unknown id gives an invalid child
    // and so 0.0, the same as a centred track, so a wrong id can pass a check for the middle.
    double panOf (const juce::String& id) { return session.tree.getChildWithProperty (ids::id, id).getProperty (ids::pan, 0.0); }
};
} // namespace

TEST_F (StageViewTest, PageLayout)
{
    auto& v = viewWithTwoTracks();
    EXPECT_TRUE (v.isOpaque());
    EXPECT_FALSE (v.getWantsKeyboardFocus());
    auto& pop = Access::popOutButton (v);
    EXPECT_EQ (pop.getParentComponent(), &v);
    EXPECT_TRUE (pop.isVisible());
    EXPECT_EQ (pop.getButtonText(), "Pop out");
    EXPECT_EQ (pop.getTooltip(), "Show the stage in its own small window, so it can be watched while mixing");
    EXPECT_FALSE (pop.getWantsKeyboardFocus());
    // The button ends at 678 + 90 = 768, which leaves 32 px to the right edge of 800, as much as
    // the title has on the left.
    EXPECT_EQ (pop.getBounds(), juce::Rectangle<int> (678, 7, 90, 30));
    EXPECT_EQ (Access::titleLabel (v).getText(), "Stage");
    EXPECT_EQ (Access::titleLabel (v).getBounds(), juce::Rectangle<int> (32, 6, 70, 32));
    // The legend fills the space up to the button: 332 + 346 = 678, where Pop out begins.
    EXPECT_EQ (Access::legendLabel (v).getBounds(), juce::Rectangle<int> (332, 6, 346, 32));
    EXPECT_FALSE (Access::eqButton (v).isVisible());

    int popped = 0;
    v.onPopOut = [&popped]
    { ++popped; };
    // triggerClick only posts the click, so the messages must be settled before the callback has
    // counted it.
    pop.triggerClick();
    testing_support::settleMessages();
    EXPECT_EQ (popped, 1);
    EXPECT_FALSE (v.keyPressed (juce::KeyPress (juce::KeyPress::tabKey))) << "keys go on to the parent";
}

TEST_F (StageViewTest, InAWindow)
{
    addNode ("t1", "Guitar");
    auto& v = makeView (560, 400, true);
    EXPECT_EQ (Access::popOutButton (v).getParentComponent(), nullptr) << "no Pop out in the window";
    EXPECT_TRUE (v.getWantsKeyboardFocus());
    EXPECT_EQ (Access::stageArea (v).getX(), 8.0f);
    EXPECT_EQ (Access::titleLabel (v).getX(), 24);

    EXPECT_FALSE (v.keyPressed (juce::KeyPress (juce::KeyPress::tabKey))) << "without onKey";
    std::vector<juce::KeyPress> keys;
    // The callback's answer decides what keyPressed returns: true for Tab, false for q. Both keys
    // must reach it, and the Tab sent before it was set is not among them.
    v.onKey = [&keys] (const juce::KeyPress& k)
    {
        keys.push_back (k);
        return k.getKeyCode() == juce::KeyPress::tabKey;
    };
    EXPECT_TRUE (v.keyPressed (juce::KeyPress (juce::KeyPress::tabKey)));
    EXPECT_FALSE (v.keyPressed (juce::KeyPress ('q')));
    EXPECT_EQ (keys.size(), 2u);
}

TEST_F (StageViewTest, ADragIsOnePanStep)
{
    auto& v = viewWithTwoTracks();
    MouseEvents mouse (v);
    auto track = session.tree.getChildWithProperty (ids::id, "t1");
    const auto centre = Access::centreOf (v, 0);
    const auto plot = Access::plotArea (v);
    // Pan runs from -1 to 1 across the plot, so half its width is one unit of pan.
    const float perPan = plot.getWidth() / 2.0f;

    // Pressing 5 px beside the centre shows that the circle keeps its distance to the pointer
    // instead of jumping under it. The drags below therefore measure from the plot's centre plus
    // 5.
    mouse.press (centre + juce::Point<float> (5.0f, 0.0f));
    EXPECT_EQ (selection.selectedId, "t1");
    EXPECT_EQ (Access::grabOffset (v), 5.0f);
    EXPECT_EQ (steps(), 0) << "a press writes nothing";

    // To 0.374 of the way: written as 0.37, shown at once.
    const float base = plot.getCentreX() + 5.0f;
    mouse.drag ({ base + 0.374f * perPan, centre.y });
    EXPECT_EQ (panOf ("t1"), 0.37);
    EXPECT_EQ (Access::items (v)[0].pan, 0.37f);
    Access::tick (v);
    EXPECT_EQ (Access::items (v)[0].pan, 0.37f) << "the dragged circle follows without smoothing";

    // Near the middle it snaps, unless Shift is held.
    mouse.drag ({ base + 0.03f * perPan, centre.y });
    EXPECT_EQ (panOf ("t1"), 0.0);
    mouse.drag ({ base + 0.03f * perPan, centre.y }, juce::ModifierKeys::shiftModifier);
    EXPECT_EQ (panOf ("t1"), 0.03);
    // Three half widths to the left is far outside the plot; the pan stops at -1.0.
    mouse.drag ({ base - 3.0f * perPan, centre.y });
    EXPECT_EQ (panOf ("t1"), -1.0);
    mouse.release ({ base - 3.0f * perPan, centre.y });

    EXPECT_EQ (steps(), 1);
    EXPECT_EQ (undoName(), "Pan");
    EXPECT_EQ (Access::dragIndex (Access::model (v)), -1);
    // One undo takes back all four drags, 0.37, 0.0, 0.03 and -1.0, and lands on the 0.5 from
    // before the press.
    session.undoManager.undo();
    EXPECT_EQ (panOf ("t1"), 0.5);
    EXPECT_EQ (panOf ("t2"), -0.5);

    // After an undo the circle goes back by itself.
    for (int tick = 0; tick < 40; ++tick)
        Access::tick (v);
    // The undo changes the tree at once, but the shown pan has to glide from -1.0 to 0.5; 40 ticks
    // bring it within 0.001.
    EXPECT_NEAR (Access::items (v)[0].pan, 0.5f, 0.001f);
}

TEST_F (StageViewTest, DoubleClickCentresInOneStep)
{
    auto& v = viewWithTwoTracks();
    MouseEvents mouse (v);
    mouse.doubleClick (Access::centreOf (v, 1));
    EXPECT_EQ (panOf ("t2"), 0.0);
    EXPECT_EQ (panOf ("t1"), 0.5);
    EXPECT_EQ (steps(), 1);
    EXPECT_EQ (undoName(), "Pan");
    session.undoManager.undo();
    EXPECT_EQ (panOf ("t2"), -0.5);
}

TEST_F (StageViewTest, AClickOutsideDoesNothing)
{
    auto& v = viewWithTwoTracks();
    // With t2 selected beforehand, a click that cleared or changed the selection would show.
    selection.select ("t2");
    testing_support::settleMessages();
    // Counted beside the undo steps, because a write made without an undo manager leaves no step.
    uitest::WriteCounter writes (session.tree.getChildWithProperty (ids::id, "t1"), ids::pan);
    MouseEvents mouse (v);
    const juce::Point<float> empty (Access::plotArea (v).getCentreX(), Access::plotArea (v).getBottom() - 5.0f);
    // Makes sure the point hits no circle; otherwise the rest would test a drag of a track.
    ASSERT_EQ (stagegeometry::circleAt (Access::items (v), Access::plotArea (v), empty), -1);
    mouse.press (empty);
    mouse.drag (empty + juce::Point<float> (100.0f, 0.0f));
    mouse.release (empty + juce::Point<float> (100.0f, 0.0f));
    mouse.doubleClick (empty);
    EXPECT_EQ (selection.selectedId, "t2");
    EXPECT_EQ (steps(), 0);
    EXPECT_EQ (writes.writes, 0);
    EXPECT_FALSE (Access::gestureHeld (v));
}

TEST_F (StageViewTest, ARemovedTrackEndsTheDrag)
{
    auto& v = viewWithTwoTracks();
    MouseEvents mouse (v);
    const auto centre = Access::centreOf (v, 0);
    mouse.press (centre);
    mouse.drag (centre + juce::Point<float> (40.0f, 0.0f));
    ASSERT_EQ (steps(), 1);
    const auto written = panOf ("t1");
    // The track removed is not the one being dragged. The drag is held by index, and removing a
    // track rebuilds the items, so the drag ends even though t1 is still there.
    session.tree.removeChild (session.tree.getChildWithProperty (ids::id, "t2"), nullptr);
    testing_support::settleMessages();
    EXPECT_EQ (Access::items (v).size(), 1u);
    EXPECT_EQ (Access::dragIndex (Access::model (v)), -1);
    mouse.drag (centre + juce::Point<float> (120.0f, 0.0f));
    mouse.release (centre + juce::Point<float> (120.0f, 0.0f));
    EXPECT_EQ (panOf ("t1"), written) << "the drag ended with the rebuild";
}

TEST_F (StageViewTest, AdviceAboutTwoDeepTracks)
{
    addNode ("bass", "Bass");
    addNode ("kick", "Kick");
    auto& v = makeView (1000, 600);
    juce::StringArray asked;
    v.onShowEqualiser = [&asked] (const juce::String& id)
    { asked.add (id); };
    auto& items = Access::items (v);
    // Both heights have to be low for the advice on deep sounds: 0.12 with 0.15 counts, while 0.12
    // with 0.25 further down does not.
    items[0].height = 0.12f;
    items[1].height = 0.15f;
    items[0].levelDb = -18.0f;
    items[1].levelDb = -24.0f;
    Access::showPair (v, "bass", "kick");

    // The flag chooses the wording: false leaves the names out, true puts both in.
    EXPECT_EQ (Access::adviceText (v, false), "Both are deep sounds. Deep sounds belong in the middle: give each its own range with the EQ instead of moving them apart.");
    EXPECT_EQ (Access::adviceText (v, true), "Bass and Kick are both deep sounds in the same spot. Deep sounds belong in the middle: give each its own range with the EQ instead of moving them apart.");
    auto& eq = Access::eqButton (v);
    EXPECT_TRUE (eq.isVisible());
    EXPECT_EQ (eq.getButtonText(), "Open EQ for Kick") << "the quieter one";
    // The card ends at 684 + 300 = 984, 16 px from the right edge of 1000. The button lies inside
    // it, 14 px in from its left edge and 12 px above its bottom.
    EXPECT_EQ (Access::adviceCardArea (v), juce::Rectangle<int> (684, 208, 300, 178));
    EXPECT_EQ (eq.getBounds(), juce::Rectangle<int> (698, 344, 180, 30));
    EXPECT_EQ (eq.getTooltip(), "Select this track and show its equaliser");
    EXPECT_FALSE (eq.getWantsKeyboardFocus());
    eq.triggerClick();
    testing_support::settleMessages();
    EXPECT_EQ (asked, juce::StringArray ("kick"));

    // Not deep: the other texts.
    items[1].height = 0.25f;
    EXPECT_EQ (Access::adviceText (v, false), "They may cover each other. Move one of them left or right, or give each its own range with the EQ.");
    EXPECT_EQ (Access::adviceText (v, true), "Bass and Kick sit in the same spot and may cover each other. Move one of them left or right, or give each its own range with the EQ.");

    // The louder second: the first one is offered.
    items[1].levelDb = -10.0f;
    // The text follows the items when it is asked for, but the button is brought up to date here
    // by hand. Bass at -18 dB is now quieter than Kick at -10 dB.
    Access::updateAdvicePanel (v);
    EXPECT_EQ (eq.getButtonText(), "Open EQ for Bass");

    // A removed track: no advice drawn, the button hides.
    session.tree.removeChild (session.tree.getChildWithProperty (ids::id, "kick"), nullptr);
    testing_support::settleMessages();
    EXPECT_EQ (Access::adviceText (v, false), "");
    EXPECT_FALSE (eq.isVisible());
    EXPECT_EQ (Access::eqTargetId (v), "");
}

TEST_F (StageViewTest, AdviceNamesTracksAsNamed)
{
    // Names that look like placeholders must come out unchanged in the finished sentence.
    addNode ("a", "Take %1");
    addNode ("b", "Take %2");
    auto& v = makeView (800, 500);
    Access::items (v)[0].height = 0.5f;
    Access::showPair (v, "a", "b");
    EXPECT_EQ (Access::adviceText (v, true), "Take %1 and Take %2 sit in the same spot and may cover each other. Move one of them left or right, or give each its own range with the EQ.");
}

TEST_F (StageViewTest, NoEqualiserButtonWithoutItsCallbackOrRoom)
{
    addNode ("bass", "Bass");
    addNode ("kick", "Kick");
    auto& v = makeView (1000, 600);
    Access::showPair (v, "bass", "kick");
    EXPECT_FALSE (Access::eqButton (v).isVisible()) << "nobody to open it";
    v.onShowEqualiser = [] (const juce::String&) {};
    // Refreshes the panel so that the callback just set counts; the pair itself is still the one
    // shown above.
    Access::updateAdvicePanel (v);
    EXPECT_TRUE (Access::eqButton (v).isVisible());
    // One pixel below the limit of 900 is enough to take away both the card and its button.
    v.setSize (899, 600);
    EXPECT_FALSE (Access::eqButton (v).isVisible()) << "below 900 px the advice is in the hint line";
    EXPECT_TRUE (Access::adviceCardArea (v).isEmpty());
}

TEST_F (StageViewTest, TicksOnlyWhileShowing)
{
    // A gain of -40 dB makes the circle shrink from its starting size of 0.3, so the size tells
    // whether a tick did any work.
    addNode ("t1", "Guitar").setProperty (ids::gainDb, -40.0, nullptr);
    auto& v = makeView (800, 500);
    v.setVisible (true);
    EXPECT_FALSE (Access::ticking (v)) << "not on screen";
    // Calls the timer's work directly, so this checks the guard inside it and not just that the
    // timer is off.
    Access::timerFires (v);
    EXPECT_EQ (Access::items (v)[0].size, 0.3f) << "a hidden view does no work";

    // Inside a window that is shown later, as the stage window's content.
    juce::Component window;
    window.setBounds (0, 0, 800, 500);
    window.addToDesktop (0);
    window.addAndMakeVisible (v);
    EXPECT_FALSE (Access::ticking (v));
    // Nothing is called on the view here: it has to notice that its parent became visible.
    window.setVisible (true);
    EXPECT_TRUE (Access::ticking (v));
    Access::timerFires (v);
    EXPECT_LT (Access::items (v)[0].size, 0.3f);

    // The page hidden, the window hidden: no timer.
    v.setVisible (false);
    EXPECT_FALSE (Access::ticking (v));
    v.setVisible (true);
    EXPECT_TRUE (Access::ticking (v));
    window.setVisible (false);
    EXPECT_FALSE (Access::ticking (v));
    // The window is a local and does not own the view, so the view is taken out before the window
    // goes.
    window.removeChildComponent (&v);
}

TEST_F (StageViewTest, TheTickRestsOnceStoppedAndSettledAndWakesForChanges)
{
    addNode ("t1", "Guitar");
    addNode ("t2", "Keys");
    auto& v = makeView (1000, 600);
    juce::Component window;
    window.setBounds (0, 0, 1000, 600);
    window.addToDesktop (0);
    window.addAndMakeVisible (v);
    window.setVisible (true);
    ASSERT_TRUE (Access::ticking (v));
    const auto ticksToRest = [&v]
    {
        int ticks = 0;
        // The limit of 1000 keeps a view that never rests from hanging the test; it fails the
        // check for fewer than 600 instead.
        for (; Access::ticking (v) && ticks < 1000; ++ticks)
            Access::timerFires (v);
        return ticks;
    };
    const int ticks = ticksToRest();
    // 90 ticks for 3 s means 30 ticks a second.
    EXPECT_GE (ticks, 90) << "3 s of settled ticks first, longer than advice takes to come or go";
    EXPECT_LT (ticks, 600);

    const struct
    {
        const char* what;
        std::function<void()> wake;
    } wakers[] = {
        { "a change", [&]
          { session.tree.getChild (1).setProperty (ids::mute, true, nullptr); } },
        { "a selection", [&]
          {
              selection.select ("t1");
              testing_support::settleMessages();
          } },
        { "another track", [&]
          { addNode ("t3", "Bass"); } },
        { "a press", [&]
          { uitest::MouseEvents (v).press ({ 5.0f, 5.0f }); } },
        { "playback", [&]
          {
              engine.playing.store (true);
              v.transportTick();
              // Playback is switched off again at once, or the view would not come to rest before
              // the next case.
              engine.playing.store (false);
          } },
    };
    for (const auto& w : wakers)
    {
        // Each case must begin at rest, otherwise a timer still running from the one before would
        // pass as woken.
        ASSERT_FALSE (Access::ticking (v)) << w.what;
        w.wake();
        EXPECT_TRUE (Access::ticking (v)) << w.what;
        ticksToRest();
    }
    ASSERT_FALSE (Access::ticking (v));
    v.transportTick();
    EXPECT_FALSE (Access::ticking (v)) << "stopped, the playhead where it was";

    // While the song plays it never rests.
    v.transportTick();
    engine.playing.store (true);
    v.transportTick();
    // 300 ticks are 10 s, well past the 3 s of settled ticks that come before a rest.
    for (int i = 0; i < 300; ++i)
        Access::timerFires (v);
    EXPECT_TRUE (Access::ticking (v));
    engine.playing.store (false);
    window.removeChildComponent (&v);
}

TEST_F (StageViewTest, ASettledPictureIsNotRepainted)
{
    addNode ("t1", "Guitar");
    addNode ("t2", "Keys");
    auto& v = makeView (1000, 600);
    auto& repaints = testing_support::RepaintCounter::attachTo (v);
    for (int tick = 0; tick < 120; ++tick)
        Access::tick (v);
    // The 120 ticks before this let the circles reach their places; their repaints must not count.
    repaints = 0;
    for (int tick = 0; tick < 30; ++tick)
        Access::tick (v);
    EXPECT_EQ (repaints, 0) << "settled, stopped, nothing selected";

    session.tree.getChild (1).setProperty (ids::mute, true, nullptr);
    Access::tick (v);
    EXPECT_GE (repaints, 1) << "a mute shows at the next tick";
    for (int tick = 0; tick < 60; ++tick)
        Access::tick (v);
    repaints = 0;
    selection.select ("t1");
    testing_support::settleMessages();
    // No tick runs between the selection and this check, so the repaint has to come from the
    // selection's own message, unlike the mute, which is checked after a tick.
    EXPECT_GE (repaints, 1) << "the selection shows";
}
