#include "EditFixture.h"

using testing_support::pumpMessagesUntil;
using testing_support::settleMessages;

namespace
{
// A clear beat found with bar 1 at 1 s of the audio.
tempodetect::Result found (double bpm)
{
    tempodetect::Result r;
    r.confidence = 2;
    r.bpm = bpm;
    r.barOne = 1.0;
    r.barOneSure = true;
    r.firstSound = 1.0;
    return r;
}

juce::StringArray buttonTexts (juce::Component& box)
{
    juce::StringArray texts;
    for (auto* child : box.getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (child))
            texts.add (b->getButtonText());
    return texts;
}
} // namespace

// The detection's answer reaching the page: its box, each button's tempo and
// bar 1 written to the session without an undo step. The track's only piece
// was moved 3 s later, so the audio's 1 s plays at 4 s on the timeline.
TEST_F (EditFixture, EachAnswerOfTheTempoBoxWritesItsTempoAndBarOneWithoutUndo)
{
    show();
    auto drums = addLoadedTrack ("Drums", 12.0);
    settleMessages();
    writePiecesAsTheView (drums, { { 3, 0, 12 } }, "Move piece");
    session.undoManager.clearUndoHistory();
    const auto id = Session::getTrackId (drums);

    const juce::StringArray at120 { "Use 120 BPM", "Double: 240", "Half: 60", "Cancel" };
    const juce::StringArray at160 { "Use 160 BPM", "Half: 80", "Cancel" };
    struct Case
    {
        double bpm;
        juce::StringArray buttons;
        juce::String press;
        double written; // 0: nothing
    };
    for (const auto& c : { Case { 120, at120, "Use 120 BPM", 120 }, Case { 120, at120, "Double: 240", 240 },
                           Case { 120, at120, "Half: 60", 60 }, Case { 120, at120, "Cancel", 0 },
                           Case { 160, at160, "Half: 80", 80 }, Case { 160, at160, "Use 160 BPM", 160 } })
    {
        for (const auto& p : { ids::gridOn, ids::gridBpm, ids::gridOffset })
            session.tree.removeProperty (p, nullptr);
        view->tempoDetected (id, found (c.bpm));
        auto* box = view->messageBox.get();
        ASSERT_NE (box, nullptr) << c.press;
        EXPECT_TRUE (box->isOnDesktop());
        EXPECT_EQ (box->getName(), "Tempo found");
        EXPECT_EQ (buttonTexts (*box), c.buttons) << c.bpm;

        ASSERT_TRUE (testing_support::pressButtonOf (box, c.press));
        pumpMessagesUntil ([this]
                           { return ! view->messageBox.isOpen(); });
        ASSERT_FALSE (view->messageBox.isOpen()) << c.press;

        const auto grid = readGridSettings (session.tree);
        EXPECT_FALSE (session.undoManager.canUndo()) << c.press;
        if (c.written == 0)
        {
            EXPECT_FALSE (session.tree.hasProperty (ids::gridBpm));
            EXPECT_FALSE (grid.on);
            continue;
        }
        EXPECT_EQ (grid.bpm, c.written) << c.press;
        EXPECT_TRUE (grid.on) << c.press;
        EXPECT_NEAR (grid.offset, 4.0, 1e-9) << c.press << ": bar 1 where the audio's first bar plays";
        EXPECT_EQ (view->tempoLabel.getText(), tempocontrols::tempoLabelText (c.written));
        EXPECT_TRUE (view->gridButton.getToggleState());
    }
}

TEST_F (EditFixture, AnAnswerArrivingAfterTheViewIsGoneWritesNothing)
{
    show();
    auto drums = addLoadedTrack ("Drums", 12.0);
    settleMessages();
    view->tempoDetected (Session::getTrackId (drums), found (120));
    ASSERT_TRUE (view->messageBox.isOpen());
    juce::Component::SafePointer<juce::AlertWindow> box (view->messageBox.get());
    ASSERT_TRUE (testing_support::pressButtonOf (box, "Double: 240")); // its answer is delivered later
    view.reset();
    EXPECT_EQ (box, nullptr) << "the page's box goes with it";
    settleMessages (5);
    EXPECT_FALSE (session.tree.hasProperty (ids::gridBpm));
    EXPECT_FALSE (session.tree.hasProperty (ids::gridOn));
}
