#include "FlowFixture.h"
#include "MainWindowAccess.h"

#include <gtest/gtest.h>

// What the main window kept of a song goes with it: the timing box, the part
// to record again and the loop start clean in the song that takes its place.
class SongReplacedTest : public FlowFixture
{
protected:
    void setUpTheOldSong (MainComponent& m)
    {
        loadSong();
        const auto a = inside (m);
        a.selection().select (Session::getTrackId (a.session().tree.getChild (0)));
        ASSERT_TRUE (m.keyPressed (juce::KeyPress ('t')));
        ASSERT_TRUE (a.timingBar().isVisible());
        a.recordController().recordAgainTarget = { Session::getTrackId (a.session().tree.getChild (0)), 1.0, 2.0 };
        a.editView().rangeStart = 1.0;
        a.editView().rangeEnd = 3.0;
        ASSERT_TRUE (m.keyPressed (juce::KeyPress ('l')));
        ASSERT_TRUE (a.loopButton().getToggleState());
        ASSERT_DOUBLE_EQ (a.lastLoopStart(), 1.0);
        ASSERT_DOUBLE_EQ (a.lastLoopEnd(), 3.0);
    }

    static void expectClean (MainComponent& m, const char* how)
    {
        const auto a = inside (m);
        EXPECT_FALSE (a.timingBoxRequested()) << how;
        EXPECT_FALSE (a.timingBar().isVisible()) << how;
        EXPECT_TRUE (a.recordController().recordAgainTarget.trackId.isEmpty()) << how;
        EXPECT_FALSE (a.loopButton().getToggleState()) << how;
        EXPECT_FALSE (a.editView().getRange().loopOn) << how;
        EXPECT_DOUBLE_EQ (a.lastLoopStart(), 0.0) << how;
        EXPECT_DOUBLE_EQ (a.lastLoopEnd(), 0.0) << how;
    }
};

TEST_F (SongReplacedTest, AProjectOpenedOrStartedAfterwardsStartsClean)
{
    auto& m = openWindow();
    const auto other = home.dir.getChildFile ("Other song.tarvellin");
    other.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<SESSION formatVersion=\"1\" masterGainDb=\"0.0\"/>\n");

    setUpTheOldSong (m);
    m.loadProject (other);
    ASSERT_EQ (inside (m).session().file, other);
    expectClean (m, "opened");
    // A tick later the old range does not come back as a loop.
    m.timerCallback();
    EXPECT_DOUBLE_EQ (inside (m).lastLoopEnd(), 0.0);

    setUpTheOldSong (m);
    inside (m).session().startNewSong();
    expectClean (m, "started");
}
