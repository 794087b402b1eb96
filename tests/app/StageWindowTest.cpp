#include "MainWindowAccess.h"
#include "MainWindowFixture.h"

#include "model/Identifiers.h"
#include "views/effects/EffectsAccess.h"
#include "views/stage/StageView.h"

// The Stage page and the stage window hold the real stage view; the window's
// advice button opens the equaliser in the main window as the page's does.
TEST_F (MainWindowFixture, TheStageWindowsViewOpensTheEqualiserInTheMainWindow)
{
    auto& m = openWindow();
    MainWindowTestAccess a { m };
    juce::ValueTree track (ids::TRACK);
    track.setProperty (ids::id, "c0000000000000000000000000000001", nullptr);
    track.setProperty (ids::name, "Kick", nullptr);
    a.session().tree.appendChild (track, nullptr);
    testing_support::settleMessages();

    auto& page = a.stageView();
    EXPECT_TRUE (page.onPopOut);
    EXPECT_TRUE (page.onShowEqualiser);
    EXPECT_EQ (testing_support::buttonOf (page, "Open in a window"), nullptr) << "the placeholder is gone";
    ASSERT_NE (testing_support::buttonOf (page, "Pop out"), nullptr);

    m.openStageWindow();
    ASSERT_NE (inside (m).stageWindow(), nullptr);
    auto* view = inside (m).stageWindow()->getStageView();
    ASSERT_NE (view, nullptr);
    EXPECT_EQ (testing_support::buttonOf (*view, "Pop out"), nullptr);
    EXPECT_TRUE (view->getWantsKeyboardFocus());
    ASSERT_TRUE (view->onShowEqualiser);
    EXPECT_FALSE (view->onPopOut);

    a.setEffectsPanelHidden (true);
    view->onShowEqualiser ("c0000000000000000000000000000001");
    EXPECT_EQ (a.selection().selectedId, "c0000000000000000000000000000001");
    EXPECT_FALSE (inside (m).effectsHidden());
    EXPECT_EQ (TrackEditorPanel::Content::shownEffect, 3);
}
