#include "MainWindowFixture.h"
#include "recording/RecordingAccess.h"

#include "app/MainLayout.h"
#include "model/Identifiers.h"
#include "recording/RecordingStrip.h"
#include "recording/TimingBar.h"
#include "ui/PeerMouse.h"

namespace
{
// T shows and hides the box; dragged by the mouse it stays inside the main
// window, and the place it was let go at comes back at the next start.
TEST_F (MainWindowFixture, TimingBoxOpensWithTAndKeepsItsPlaceAcrossARestart)
{
    auto& main = openWindow();
    auto* box = findChild<TimingBar> (main);
    ASSERT_NE (box, nullptr);
    EXPECT_FALSE (box->isVisible());
    EXPECT_EQ (box->getBounds().getWidth(), mainlayout::timingBoxWidth);
    EXPECT_EQ (box->getBounds().getHeight(), mainlayout::timingBoxHeight);

    EXPECT_TRUE (main.keyPressed (juce::KeyPress ('t')));
    ASSERT_TRUE (box->isVisible());
    EXPECT_EQ (main.getIndexOfChildComponent (box), main.getNumChildComponents() - 1) << "in front";
    // The default place: above the bottom bar, centred.
    EXPECT_EQ (box->getPosition(), mainlayout::timingBoxPosition (main.getWidth(), main.getHeight(), 0.5, -1.0,
                                                                  mainlayout::compute (main.getWidth(), main.getHeight(), false, 338).views.getBottom()));
    EXPECT_FALSE (settings->containsKey ("timingBoxX"));

    uitest::PeerMouse mouse (main);
    const auto grab = box->getPosition().toFloat() + juce::Point<float> (60.0f, 32.0f); // the title
    mouse.move (grab);
    mouse.press (grab);
    mouse.drag (grab + juce::Point<float> (-4000.0f, 3000.0f));
    mouse.release (grab + juce::Point<float> (-4000.0f, 3000.0f));
    EXPECT_EQ (box->getPosition(), juce::Point<int> (0, main.getHeight() - mainlayout::timingBoxHeight)) << "inside the window";
    EXPECT_EQ (settings->getDoubleValue ("timingBoxX", -5.0), 0.0);
    EXPECT_EQ (settings->getDoubleValue ("timingBoxY", -5.0), 1.0);

    const auto from = box->getPosition().toFloat() + juce::Point<float> (60.0f, 32.0f);
    mouse.move (from);
    mouse.press (from);
    mouse.drag (from + juce::Point<float> (301.0f, -207.0f));
    mouse.release (from + juce::Point<float> (301.0f, -207.0f));
    mouse.leave();
    const auto place = box->getPosition();
    EXPECT_EQ (place, juce::Point<int> (301, main.getHeight() - mainlayout::timingBoxHeight - 207));

    // A resize of the window, such as hiding the effects panel, keeps it there.
    main.setEffectsPanelHidden (true);
    EXPECT_EQ (box->getPosition(), place);

    EXPECT_TRUE (main.keyPressed (juce::KeyPress ('t')));
    EXPECT_FALSE (box->isVisible());

    closeWindow();
    auto& again = openWindow();
    auto* next = findChild<TimingBar> (again);
    ASSERT_NE (next, nullptr);
    EXPECT_TRUE (again.keyPressed (juce::KeyPress ('T')));
    EXPECT_TRUE (next->isVisible());
    EXPECT_EQ (next->getPosition(), place) << "the stored fractions put it back";

    // Its close button hides it as T does.
    ASSERT_TRUE (testing_support::pressButtonOf (next, juce::String::charToString (0x00d7)));
    testing_support::pumpMessagesUntil ([next]
                                        { return ! next->isVisible(); });
    EXPECT_FALSE (next->isVisible());
}

// The strip takes the status line's place, and the status line comes back.
// The shown box rests while nothing changes; a microphone's correction
// stored elsewhere (the recording set-up dialog stores one too) is a setting
// the box does not hear itself, and still shows.
TEST_F (MainWindowFixture, TheRestingTimingBoxShowsACorrectionStoredElsewhere)
{
    auto& main = openWindow();
    auto& session = inside (main).session();
    juce::ValueTree take (ids::TRACK);
    take.setProperty (ids::id, Session::newTrackId(), nullptr);
    take.setProperty (ids::name, "Take", nullptr);
    take.setProperty (ids::recordedWith, "Mic -> Out", nullptr);
    take.setProperty (ids::recordCorrection, 20.0, nullptr);
    session.tree.appendChild (take, nullptr);
    inside (main).selection().select (Session::getTrackId (take));
    auto* box = findChild<TimingBar> (main);
    ASSERT_NE (box, nullptr);
    ASSERT_TRUE (main.keyPressed (juce::KeyPress ('t')));
    testing_support::pumpMessagesUntil ([&]
                                        { return box->keepButton.isEnabled() && ! box->isRefreshing(); });
    ASSERT_TRUE (box->keepButton.isEnabled());
    ASSERT_FALSE (box->isRefreshing()) << "at rest";

    inside (main).recordController().setCorrectionMs ("Mic -> Out", 20.0);
    testing_support::pumpMessagesUntil ([&]
                                        { return ! box->keepButton.isEnabled(); });
    EXPECT_FALSE (box->keepButton.isEnabled());
    EXPECT_EQ (box->keepButton.getButtonText(), "Kept for next recordings");
}

TEST_F (MainWindowFixture, TheRecordingStripSitsWhereTheStatusLineIs)
{
    auto& main = openWindow();
    auto* strip = findChild<RecordingStrip> (main);
    ASSERT_NE (strip, nullptr);
    EXPECT_FALSE (strip->isVisible());
    const auto l = mainlayout::compute (main.getWidth(), main.getHeight(), false, 338);
    EXPECT_EQ (strip->getBounds(), l.status);
    EXPECT_EQ (strip->getHeight(), 30);

    // What the main window does when a take starts and ends.
    RecordControllerTestAccess::recording (strip->controller) = true;
    main.updateTimingBox();
    EXPECT_TRUE (strip->isVisible());
    EXPECT_TRUE (strip->isTimerRunning());
    EXPECT_TRUE (main.keyPressed (juce::KeyPress ('t')));
    EXPECT_FALSE (findChild<TimingBar> (main)->isVisible()) << "no timing box during a take";
    RecordControllerTestAccess::recording (strip->controller) = false;
    main.updateTimingBox();
    EXPECT_FALSE (strip->isVisible());
    EXPECT_FALSE (strip->isTimerRunning());
}
} // namespace
