/*
 * Checks that the edit view fills its three context menus from its current state and that chosen
 * items act on the view, the session or the main window's callbacks. Tests start with twoTracks,
 * put the view into a state, ask rulerMenuFor, regionMenuFor or lineMenuFor for a menu, then read
 * it with enabledItems or describe and run items with choose. The menus are values that can be
 * kept, so some tests change or delete the view between building a menu and choosing from it. One
 * test opens a real menu window.
 */
#include "EditFixture.h"

#include "MenuText.h"

using menutext::choose;
using menutext::describe;
using menutext::enabledItems;
using testing_support::pumpPendingMessages;
using testing_support::settleMessages;

namespace
{
// The first two are the same item, whose text depends on whether there is a range. The strings
// must match the menu's text exactly, including the spaces before the shortcut, but carry no [off]
// or [x].
const juce::String repeatRange ("Repeat the range   (L)"), repeatSong ("Repeat the whole song   (L)"),
    exportRange ("Export the range..."), recordRange ("Record the range again on the selected track..."),
    clearRange ("Clear the range   (Esc)"), earlier ("Bar 1: one beat earlier"), later ("Bar 1: one beat later");
const juce::String splitHere ("Split here"), copy ("Copy   (Ctrl+C)"), cut ("Cut   (Ctrl+X)"),
    paste ("Paste at the playhead   (Ctrl+V)"), duplicate ("Duplicate   (Ctrl+D)"), removeFades ("Remove the fades"),
    deletePiece ("Delete   (Delete)"), timing ("Timing of this track: earlier / later...   (T)");
} // namespace

// Two loaded tracks: A with a plain piece and a faded one, B whole. The
// main window's callbacks are set and record their calls.
class EditMenusView : public EditFixture
{
public:
    // Track A ends up with pieces at 0 to 3 s and 5 to 8 s, so the tests use 1.5 for the plain
    // piece, 6.0 for the faded one and 4.0 for the empty space between them.
    void twoTracks()
    {
        openDevice();
        show();
        view->stopTimer();
        a = addLoadedTrack ("A", 10.0);
        b = addLoadedTrack ("B", 10.0);
        settleMessages();
        writePiecesAsTheView (a, { { 0, 0, 3 }, { 5, 5, 3, 0.0, 0.5 } }, "Move piece");
        // Setting up the pieces leaves undo steps. They are dropped here so that a later canUndo()
        // tells whether a menu item made one.
        session.undoManager.clearUndoHistory();
        settleMessages();
        // An item whose callback is not set is disabled, so these must be in place before a menu
        // is built. They log to calls in the order they run.
        view->onToggleLoop = [this]
        { calls.add ("loop"); };
        view->onExportRange = [this]
        { calls.add ("export"); };
        view->onRecordAgain = [this] (double s, double e)
        { calls.add ("record " + juce::String (s) + ".." + juce::String (e)); };
        view->onShowTiming = [this] (const juce::String& id)
        { calls.add ("timing " + id); };
    }

    juce::String idA() const { return Session::getTrackId (a); }

    // A ValueTree is a handle on shared data, so a and b see what the view writes to their tracks.
    juce::ValueTree a, b;
    juce::StringArray calls;
};

TEST_F (EditMenusView, TheRulerMenuReadsTheRangeTheRecorderAndTheGrid)
{
    twoTracks();
    struct Case
    {
        const char* what;
        std::function<void()> set;
        juce::StringArray enabled;
    };
    // Sets the view's range fields directly, without a mouse drag.
    const auto range = [this]
    {
        in().rangeStart = 2.0;
        in().rangeEnd = 4.0;
    };
    for (const auto& c : std::initializer_list<Case> {
             { "no range", [] {}, { repeatSong } },
             { "a range", range, { repeatRange, exportRange, recordRange, clearRange } },
             { "recording", [&]
               {
                   // Recording takes away only the item that would record again; compare the row
                   // above.
                   range();
                   engine.recording = true;
               },
               { repeatRange, exportRange, clearRange } },
             { "the grid on", [this]
               { session.tree.setProperty (ids::gridOn, true, nullptr); },
               { repeatSong, earlier, later } },
             { "no callbacks", [&]
               {
                   // Clearing the range is the view's own work, so it is the one item left when
                   // the main window offers nothing.
                   range();
                   view->onToggleLoop = nullptr;
                   view->onExportRange = nullptr;
                   view->onRecordAgain = nullptr;
               },
               { clearRange } },
         })
    {
        // Saved before c.set(), because the last case empties all three. The cleanup below puts
        // back the callbacks, range, recorder and grid, so no row depends on the one before it.
        const auto toggle = view->onToggleLoop;
        const auto exporter = view->onExportRange;
        const auto recorder = view->onRecordAgain;
        c.set();
        EXPECT_EQ (enabledItems (view->rulerMenuFor()), c.enabled) << c.what;
        view->clearRange();
        engine.recording = false;
        session.tree.removeProperty (ids::gridOn, nullptr);
        view->onToggleLoop = toggle;
        view->onExportRange = exporter;
        view->onRecordAgain = recorder;
    }
    // The range was cleared by the last pass of the loop, so the ticked item names the whole song.
    in().loopOn = true;
    EXPECT_EQ (describe (view->rulerMenuFor())[0], repeatSong + " [x]");

    // The items reach the view and the main window.
    range();
    // At 120 BPM a beat lasts 0.5 s and a bar of four beats 2 s. The grid is written without the
    // undo manager, so an undo step found below could come only from the items.
    session.tree.setProperty (ids::gridOn, true, nullptr);
    session.tree.setProperty (ids::gridBpm, 120.0, nullptr);
    session.tree.setProperty (ids::gridOffset, 0.2, nullptr);
    // One menu serves all the choices below. Its bar 1 items start from the grid as it is when
    // they are chosen, not from the 0.2 it had when the menu was built.
    const auto menu = view->rulerMenuFor();
    for (const auto& text : { repeatRange, exportRange, recordRange })
        choose (menu, text);
    EXPECT_EQ (calls, juce::StringArray ({ "loop", "export", "record 2..4" }));
    choose (menu, earlier); // 0.2 - 0.5 < 0: a bar later, 1.7 s
    EXPECT_NEAR (readGridSettings (session.tree).offset, 1.7, 1e-9);
    // 1.7 + 0.5 = 2.2 s. Going later is not wrapped, even though the offset is now longer than one
    // bar.
    choose (menu, later);
    EXPECT_NEAR (readGridSettings (session.tree).offset, 2.2, 1e-9);
    EXPECT_FALSE (session.undoManager.canUndo()) << "bar 1 leaves no undo step";
    choose (menu, clearRange);
    EXPECT_FALSE (view->getRange().hasRange());

    // A callback unset after the menu opened is not called.
    view->onExportRange = nullptr;
    calls.clear();
    // The item is still enabled in this older menu, so it has to look at the callback again when
    // it is chosen.
    choose (menu, exportRange);
    EXPECT_TRUE (calls.isEmpty());
}

TEST_F (EditMenusView, TheRegionMenuReadsThePieceTheClipboardAndItsLane)
{
    twoTracks();
    // In menu order, since the arrays are compared item by item. Paste is absent because nothing
    // has been copied yet.
    const juce::StringArray pieceItems { splitHere, copy, cut, duplicate, deletePiece, timing };
    auto withFades = pieceItems;
    // Position 4 is between duplicate and delete, where the menu shows the fades item.
    withFades.insert (4, removeFades);
    EXPECT_EQ (enabledItems (view->regionMenuFor (idA(), 0, 1.5)), pieceItems) << "a piece without fades";
    EXPECT_EQ (enabledItems (view->regionMenuFor (idA(), 1, 6.0)), withFades) << "the faded piece";
    // Index -1 stands for no piece under the mouse. Timing concerns the whole track, so it stays.
    EXPECT_EQ (enabledItems (view->regionMenuFor (idA(), -1, 4.0)), juce::StringArray (timing)) << "empty lane space";

    // Something copied: paste, also from empty space; not once its track is gone.
    view->selectPiece (Session::getTrackId (b), 0);
    view->copySelectedPiece (false);
    EXPECT_EQ (enabledItems (view->regionMenuFor (idA(), -1, 4.0)), juce::StringArray (paste, timing));
    // With timing gone too, paste is the only item left, and the empty list further down shows
    // that removing B took it away.
    view->onShowTiming = nullptr;
    EXPECT_EQ (enabledItems (view->regionMenuFor (idA(), -1, 4.0)), juce::StringArray (paste));
    session.tree.removeChild (b, &session.undoManager);
    // The view learns of the removed track through messages, so they must run before the next menu
    // is built.
    settleMessages();
    EXPECT_TRUE (enabledItems (view->regionMenuFor (idA(), -1, 4.0)).isEmpty());

    // "Split here" cuts the clicked track at the menu's time, not the playhead.
    view->setPlayhead (7.0);
    // The playhead at 7.0 lies in the second piece and the click at 1.5 in the first, so a split
    // at the wrong time would show in the pieces.
    view->selectPiece (idA(), 0);
    choose (view->regionMenuFor (idA(), 0, 1.5), splitHere);
    EXPECT_EQ (session.undoManager.getUndoDescription(), "Cut");
    const auto pieces = view->lanePieces (*view->findLane (idA()));
    // 0 to 3 becomes 0 to 1.5 and 1.5 to 3, and the piece at 5 stays: three in all. The end may be
    // off by one sample.
    ASSERT_EQ (pieces.size(), 3u);
    EXPECT_NEAR (pieces[0].end(), 1.5, 1.0 / rate);
    // The timing item passes the clicked track.
    view->onShowTiming = [this] (const juce::String& id)
    { calls.add ("timing " + id); };
    choose (view->regionMenuFor (idA(), -1, 4.0), timing);
    EXPECT_EQ (calls, juce::StringArray ("timing " + idA()));
}

TEST_F (EditMenusView, TheLineMenuNamesTheCurrentLineAndNeedsItsPoints)
{
    twoTracks();
    // The menu is about the line whose tab is pressed, so the press has to be handled before the
    // menu is built. Index -1 means no point under the mouse.
    ASSERT_TRUE (testing_support::pressButtonOf (view.get(), "Volume"));
    pumpPendingMessages();
    EXPECT_EQ (describe (view->lineMenuFor (idA(), -1)),
               juce::StringArray ({ "Remove this point   (Delete) [off]",
                                    "Remove the whole volume line of this track [off]" }));

    // Only the volume line gets points, which lets the pan check below show that another line's
    // points do not count.
    AutomationLine::writePoints (a, AutomationLine::Volume, { { 1.0, -6.0 }, { 4.0, 0.0 } }, nullptr);
    EXPECT_EQ (enabledItems (view->lineMenuFor (idA(), 1)),
               juce::StringArray ({ "Remove this point   (Delete)", "Remove the whole volume line of this track" }));
    ASSERT_TRUE (testing_support::pressButtonOf (view.get(), "Pan"));
    pumpPendingMessages();
    EXPECT_EQ (describe (view->lineMenuFor (idA(), -1))[1], "Remove the whole pan line of this track [off]")
        << "the pan line has no points";

    ASSERT_TRUE (testing_support::pressButtonOf (view.get(), "Volume"));
    pumpPendingMessages();
    view->selectPoint (idA(), 1);
    choose (view->lineMenuFor (idA(), 1), "Remove this point   (Delete)");
    EXPECT_EQ (AutomationLine::parsePoints (a, AutomationLine::Volume).size(), 1u);
    // Works with no point under the mouse: one point is left, and that is enough for the line to
    // be removable.
    choose (view->lineMenuFor (idA(), -1), "Remove the whole volume line of this track");
    EXPECT_FALSE (AutomationLine::hasPoints (a, AutomationLine::Volume));
    EXPECT_EQ (session.undoManager.getUndoDescription(), "Remove line");
}

// The setup gives the items what they need to be enabled: a range, the grid, a copied piece with a
// fade, and a point. That way the loop at the end tries as many as possible.
TEST_F (EditMenusView, ItemsChosenAfterTheViewIsGoneDoNothing)
{
    twoTracks();
    in().rangeStart = 2.0;
    in().rangeEnd = 4.0;
    session.tree.setProperty (ids::gridOn, true, nullptr);
    AutomationLine::writePoints (a, AutomationLine::Volume, { { 1.0, -6.0 } }, nullptr);
    view->selectPiece (idA(), 1);
    view->copySelectedPiece (false);
    const auto ruler = view->rulerMenuFor();
    const auto region = view->regionMenuFor (idA(), 1, 6.0);
    // The ruler and region menus are built before this press, since changing the lane mode clears
    // the piece and point selections. For the same reason the point is selected after it.
    ASSERT_TRUE (testing_support::pressButtonOf (view.get(), "Volume"));
    pumpPendingMessages();
    view->selectPoint (idA(), 0);
    const auto line = view->lineMenuFor (idA(), 0);
    // Taken after the setup, so a later difference could come only from the chosen items.
    const auto before = session.tree.toXmlString();

    view.reset();
    for (const auto* menu : { &ruler, &region, &line })
        for (const auto& text : enabledItems (*menu))
            choose (*menu, text);
    EXPECT_EQ (session.tree.toXmlString(), before);
    EXPECT_FALSE (session.undoManager.canUndo());
    // The callbacks write to the fixture, which outlives the view, so a call made after the view's
    // end would be seen here.
    EXPECT_TRUE (calls.isEmpty());
}

TEST_F (EditMenusView, AMenuOpensAtTheMouse)
{
    twoTracks();
    auto& desktop = juce::Desktop::getInstance();
    const int before = desktop.getNumComponents();
    view->showRulerMenu();
    // The menu's window appears only once messages run, so wait for the desktop to gain a
    // component.
    testing_support::pumpMessagesUntil ([&]
                                        { return desktop.getNumComponents() > before; });
    ASSERT_EQ (desktop.getNumComponents(), before + 1);
    // The newest window is the last one on the desktop. The two pixels added around it allow for a
    // menu placed right beside the mouse.
    const auto* menuWindow = desktop.getComponent (desktop.getNumComponents() - 1);
    EXPECT_TRUE (menuWindow->getScreenBounds().expanded (2).contains (desktop.getMainMouseSource().getScreenPosition().roundToInt()))
        << menuWindow->getScreenBounds().toString();
    // Closing needs messages as well. Waiting for the old count keeps the menu from staying open
    // into the next test.
    juce::PopupMenu::dismissAllActiveMenus();
    testing_support::pumpMessagesUntil ([&]
                                        { return desktop.getNumComponents() == before; });
    EXPECT_EQ (desktop.getNumComponents(), before);
}
