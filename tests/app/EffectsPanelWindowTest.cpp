#include "MainWindowAccess.h"
#include "MainWindowFixture.h"

#include "model/Identifiers.h"
#include "views/effects/EffectsAccess.h"
#include "views/stage/StageView.h"

// The effects panel in the main window: it shows the selected track's
// editor, ticks only while shown (the summary bar in its place stops it), and
// the stage view's request opens the equaliser.
TEST_F (MainWindowFixture, TheEffectsPanelFollowsTheSelectionAndTicksOnlyWhileShown)
{
    auto& m = openWindow();
    MainWindowTestAccess a { m };
    juce::ValueTree bus (ids::TRACK);
    bus.setProperty (ids::id, "b0000000000000000000000000000001", nullptr);
    bus.setProperty (ids::name, "Band", nullptr);
    bus.setProperty (ids::isBus, true, nullptr);
    a.session().tree.appendChild (bus, nullptr);
    a.selection().select ("b0000000000000000000000000000001");
    testing_support::pumpMessagesUntil ([&]
                                        { return a.effectsPanel().getContent() != nullptr; });
    auto* editor = a.effectsPanel().getContent();
    ASSERT_NE (editor, nullptr);
    ASSERT_EQ (a.currentView(), 0);
    ASSERT_TRUE (a.effectsPanel().isVisible());
    EXPECT_TRUE (EffectsTestAccess::ticking (a.effectsPanel()));
    testing_support::pumpMessagesUntil ([&]
                                        { return editor->getStatusText (3) == "No change yet"; });
    EXPECT_EQ (editor->getStatusText (3), "No change yet") << "the panel's tick wrote it";

    // Hidden, the summary bar names the open section; the panel's timer stops.
    a.setEffectsPanelHidden (true);
    EXPECT_FALSE (EffectsTestAccess::ticking (a.effectsPanel()));
    ASSERT_TRUE (a.summaryBar().isVisible());
    EXPECT_EQ (a.summaryBar().getTitle(), "Band");
    EXPECT_EQ (a.summaryBar().getStatus(), "Equaliser  No change yet");
    a.setEffectsPanelHidden (false);
    EXPECT_TRUE (EffectsTestAccess::ticking (a.effectsPanel()));

    // The stage view asks for a track's equaliser: it opens there.
    editor->showEffect (5);
    ASSERT_TRUE (a.stageView().onShowEqualiser);
    a.stageView().onShowEqualiser ("b0000000000000000000000000000001");
    EXPECT_EQ (TrackEditorPanel::Content::shownEffect, 3);
    EXPECT_EQ (EffectsTestAccess::chainList (*editor).getSelected(), 3);
}
