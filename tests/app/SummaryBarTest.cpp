#include "app/EffectsSummaryBar.h"
#include "model/Session.h"
#include "offline/MixerController.h"
#include "support/MessagePump.h"
#include "ui/TrackSelection.h"
#include "views/effects/TrackEditorPanel.h"

#include <gtest/gtest.h>

#include <random>

TEST (SummaryBar, ChipsStopBeforeTheStatusRoomDropsBelow160)
{
    struct Case
    {
        const char* what;
        float freeWidth;
        std::vector<float> widths;
        size_t shown;
    };
    const Case cases[] = {
        { "all fit", 600.0f, { 20.0f, 30.0f, 40.0f }, 3 },
        // 56 + 5 + 56 + 5 leave 278; a 100-pixel label needs 116 and leaves 162, then 157
        // after its gap, too little for the next 40-pixel one.
        { "stops at the first that does not fit", 400.0f, { 40.0f, 40.0f, 100.0f, 40.0f, 1.0f }, 3 },
        // A later, smaller label is not shown once one has stopped the row.
        { "no gaps in the row", 300.0f, { 200.0f, 1.0f }, 0 },
        { "nothing in a narrow bar", 170.0f, { 1.0f }, 0 },
        { "exactly 160 left", 216.0f, { 40.0f }, 1 },
    };
    for (const auto& c : cases)
    {
        const auto chips = summarybar::layoutChips (100.0f, c.freeWidth, c.widths, 40.0f);
        ASSERT_EQ (chips.boxes.size(), c.shown) << c.what;
        float x = 100.0f;
        for (size_t i = 0; i < chips.boxes.size(); ++i)
        {
            // Never cut: the text and 8 pixels each side, 22 high, centred in the panel.
            EXPECT_FLOAT_EQ (chips.boxes[i].getWidth(), c.widths[i] + 16.0f) << c.what;
            EXPECT_FLOAT_EQ (chips.boxes[i].getHeight(), 22.0f) << c.what;
            EXPECT_FLOAT_EQ (chips.boxes[i].getY(), 9.0f) << c.what;
            EXPECT_GE (chips.boxes[i].getX(), x) << c.what;
            x = chips.boxes[i].getRight();
        }
        EXPECT_LE (x, 100.0f + c.freeWidth) << c.what;
        EXPECT_FLOAT_EQ (chips.endX + chips.freeWidth, 100.0f + c.freeWidth) << c.what;
    }

    // Whatever the labels, what stays free before the status is never under
    // 160 less the last gap.
    std::mt19937 random (3);
    std::uniform_real_distribution<float> width (5.0f, 120.0f), room (0.0f, 900.0f);
    for (int i = 0; i < 500; ++i)
    {
        std::vector<float> widths (8);
        for (auto& w : widths)
            w = width (random);
        const float f = room (random);
        const auto chips = summarybar::layoutChips (0.0f, f, widths, 40.0f);
        if (! chips.boxes.empty())
        {
            EXPECT_GE (chips.freeWidth, 155.0f - 1e-3f);
        }
        if (chips.boxes.size() < widths.size())
        {
            EXPECT_GT (widths[chips.boxes.size()] + 16.0f, chips.freeWidth - 160.0f);
        }
    }
}

TEST (SummaryBar, ShowButtonEndsInsideThePanel)
{
    EXPECT_EQ (summarybar::buttonBounds (1360, 46), juce::Rectangle<int> (1224, 8, 110, 24));
    EXPECT_EQ (summarybar::buttonBounds (100, 46), juce::Rectangle<int> (26, 8, 48, 24));
    EXPECT_EQ (summarybar::buttonBounds (10, 10), juce::Rectangle<int> (26, 8, 0, 0));
}

TEST (SummaryBar, NamesTheChannelAndTheOpenSectionsStatus)
{
    Session session;
    MixerEngine engine;
    MixerController controller (session, engine);
    EngineView view (engine, controller);
    TrackSelection selection;
    TrackEditorPanel panel (session, controller, view, selection);
    EffectsSummaryBar bar (panel);
    bar.setVisible (true);
    const int shown = TrackEditorPanel::Content::shownEffect;
    auto select = [&] (const juce::String& id)
    {
        selection.select (id);
        testing_support::settleMessages();
    };

    bar.refresh();
    EXPECT_TRUE (bar.getTitle().isEmpty());

    juce::ValueTree bus (ids::TRACK);
    bus.setProperty (ids::id, Session::newTrackId(), nullptr);
    bus.setProperty (ids::isBus, true, nullptr);
    bus.setProperty (ids::name, "Drums", nullptr);
    bus.setProperty (ids::compOn, true, nullptr);
    session.tree.appendChild (bus, nullptr);
    select (Session::getTrackId (bus));
    auto* editor = panel.getContent();
    ASSERT_NE (editor, nullptr);
    editor->refreshStatus();

    // A bus has no noise reduction or pitch correction: no status for them.
    editor->showEffect (0);
    bar.refresh();
    EXPECT_EQ (bar.getTitle(), "Drums");
    EXPECT_TRUE (bar.getStatus().isEmpty());
    // The section open, not the one pinned (the compressor).
    ASSERT_EQ (TrackEditorPanel::Content::pinnedEffect, 5);
    editor->showEffect (3);
    bar.refresh();
    EXPECT_EQ (bar.getStatus(), "Equaliser  No change yet");
    EXPECT_EQ (bar.getLabels(), juce::StringArray ("Comp"));
    // The panel is hidden and its tick rests: the bar's line is still live.
    bus.setProperty (ids::eqOn, false, nullptr);
    bar.refresh();
    EXPECT_EQ (bar.getStatus(), "Equaliser  ");
    bus.setProperty (ids::eqOn, true, nullptr);

    select (masterChannelId());
    bar.refresh();
    EXPECT_EQ (bar.getTitle(), "Master");
    EXPECT_TRUE (bar.getStatus().isEmpty());

    // Hidden (the effects panel shown), the ticks read nothing; shown again it
    // is up to date before its first paint.
    bar.setVisible (false);
    select (Session::getTrackId (bus));
    bar.refresh();
    EXPECT_EQ (bar.getTitle(), "Master");
    bar.setVisible (true);
    EXPECT_EQ (bar.getTitle(), "Drums");

    TrackEditorPanel::Content::shownEffect = shown;
}
