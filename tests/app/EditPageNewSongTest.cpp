#include "FlowFixture.h"

#include "app/LoopRange.h"
#include "views/edit/EditAccess.h"

namespace
{
// The "Export the selected range" item of the File menu, enabled or not.
bool exportRangeEnabled (MainComponent& m)
{
    const auto menu = m.makeFileMenu();
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text.startsWith ("Export the selected range"))
            return it.getItem().isEnabled;
    ADD_FAILURE() << "no range export item";
    return false;
}
} // namespace

// What the Edit page kept of one song never reaches the next: a project
// opened after a range, a clipboard, a zoom and selections were set starts
// on a clean page, and the old range drives nothing of the window.
TEST_F (FlowFixture, AnOpenedProjectStartsOnACleanEditPage)
{
    auto& m = openWindow();
    loadSong();
    const auto project = home.dir.getChildFile ("Song.tarvellin");
    ASSERT_TRUE (inside (m).session().saveTo (project).wasOk());
    m.showView (1);
    testing_support::pumpPendingMessages();

    auto& page = inside (m).editView();
    EditViewTestAccess edit (page);
    const auto id = Session::getTrackId (inside (m).session().tree.getChild (0));
    inside (m).selection().select (id);
    page.selectPiece (id, 0);
    page.copySelectedPiece (false);
    ASSERT_TRUE (edit.hasClipboard);
    page.selectPoint (id, 0);
    page.zoomBy (editgeometry::zoomInFactor);
    page.setScroll (1.0);
    edit.rangeStart = 2.0;
    edit.rangeEnd = 4.0;
    page.updateRecordAgainBar();
    ASSERT_TRUE (edit.recordAgainBar.isVisible());
    inside (m).loopButton().triggerClick();
    testing_support::pumpPendingMessages();
    ASSERT_EQ (inside (m).lastLoopStart(), 2.0);
    ASSERT_TRUE (exportRangeEnabled (m));

    m.loadProject (project);
    ASSERT_TRUE (waitForLoads());
    testing_support::pumpPendingMessages();
    m.timerCallback();
    page.timerCallback();

    const auto range = page.getRange();
    EXPECT_FALSE (range.hasRange());
    EXPECT_EQ (range.selectedPiece, -1);
    EXPECT_EQ (range.selectedPoint, -1);
    EXPECT_FALSE (edit.hasClipboard);
    EXPECT_TRUE (edit.fitToWindow);
    EXPECT_DOUBLE_EQ (edit.pixelsPerSecond, page.fitZoom());
    EXPECT_EQ (edit.scrollSeconds, 0.0);
    EXPECT_FALSE (edit.recordAgainBar.isVisible());
    EXPECT_FALSE (edit.pieceBar.isVisible());
    EXPECT_FALSE (exportRangeEnabled (m));
    // Loop now plays the whole song (or nothing without a device), never 2..4 s.
    const auto wanted = looprange::wanted (true, 0.0, 0.0, inside (m).engineView().sampleRate(),
                                           inside (m).engineView().songLengthSamples());
    EXPECT_EQ (inside (m).lastLoopStart(), wanted.start);
    EXPECT_EQ (inside (m).lastLoopEnd(), wanted.end);

    // A paste finds no clipboard of the old song.
    inside (m).selection().select (id);
    page.pasteAtPlayhead();
    EXPECT_FALSE (inside (m).session().undoManager.canUndo());
}
