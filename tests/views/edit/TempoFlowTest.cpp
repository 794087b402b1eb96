#include "EditFixture.h"

#include "ClickTrack.h"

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

// The click track as a 24-bit WAV file.
juce::File writeClickTrack (const juce::File& file, double rate)
{
    const auto audio = clickTrack (rate);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 1, 24, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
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
        auto* box = in().messageBox.get();
        ASSERT_NE (box, nullptr) << c.press;
        EXPECT_TRUE (box->isOnDesktop());
        EXPECT_EQ (box->getName(), "Tempo found");
        EXPECT_EQ (buttonTexts (*box), c.buttons) << c.bpm;

        ASSERT_TRUE (testing_support::pressButtonOf (box, c.press));
        pumpMessagesUntil ([this]
                           { return ! in().messageBox.isOpen(); });
        ASSERT_FALSE (in().messageBox.isOpen()) << c.press;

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
        EXPECT_EQ (in().tempoLabel.getText(), tempocontrols::tempoLabelText (c.written));
        EXPECT_TRUE (in().gridButton.getToggleState());
    }
}

TEST_F (EditFixture, AnAnswerArrivingAfterTheViewIsGoneWritesNothing)
{
    show();
    auto drums = addLoadedTrack ("Drums", 12.0);
    settleMessages();
    view->tempoDetected (Session::getTrackId (drums), found (120));
    ASSERT_TRUE (in().messageBox.isOpen());
    juce::Component::SafePointer<juce::AlertWindow> box (in().messageBox.get());
    ASSERT_TRUE (testing_support::pressButtonOf (box, "Double: 240")); // its answer is delivered later
    view.reset();
    EXPECT_EQ (box, nullptr) << "the page's box goes with it";
    settleMessages (5);
    EXPECT_FALSE (session.tree.hasProperty (ids::gridBpm));
    EXPECT_FALSE (session.tree.hasProperty (ids::gridOn));
}

// Detect on the page: the job on the view's pool finds the generated click
// track's tempo and its answer lines bar 1 up with an accented click.
TEST_F (EditFixture, DetectFindsTheTempoOfAClickTrackAndUseWritesIt)
{
    show();
    auto clicks = addTrack ("Clicks", writeClickTrack (temp.dir.getChildFile ("clicks.wav"), rate));
    ASSERT_TRUE (waitForPeaks());
    session.undoManager.clearUndoHistory();
    selection.select (Session::getTrackId (clicks));
    ASSERT_TRUE (testing_support::pressButtonOf (view.get(), "Detect"));
    pumpMessagesUntil ([this]
                       { return in().messageBox.isOpen(); });
    ASSERT_TRUE (in().messageBox.isOpen());
    EXPECT_TRUE (in().detectButton.isEnabled()) << "enabled again with the answer";
    ASSERT_TRUE (testing_support::pressButtonOf (in().messageBox.get(), "Use 120 BPM"));
    pumpMessagesUntil ([this]
                       { return ! in().messageBox.isOpen(); });
    const auto grid = readGridSettings (session.tree);
    EXPECT_EQ (grid.bpm, 120.0);
    EXPECT_TRUE (grid.on);
    const double fromBar = std::fmod (grid.offset - 0.25 + 10.0, 2.0);
    EXPECT_LT (std::min (fromBar, 2.0 - fromBar), 0.03) << grid.offset;
    EXPECT_FALSE (session.undoManager.canUndo());
}

// Typed into the real tempo label: what is no tempo leaves the old one
// showing, a tempo is rounded to hundredths and turns the grid on.
TEST_F (EditFixture, TheTempoLabelTakesOnlyATempo)
{
    show();
    auto& label = in().tempoLabel;
    struct Case
    {
        const char* typed;
        double bpm;
        bool gridOn;
        const char* shown;
    };
    const Case cases[] = {
        { "abc", 120.0, false, "120 BPM" },
        { "15", 120.0, false, "120 BPM" },
        { "95.555", 95.56, true, "95.56 BPM" },
        { "400", 95.56, true, "95.56 BPM" },
    };
    for (const auto& c : cases)
    {
        label.showEditor();
        auto* editor = label.getCurrentTextEditor();
        ASSERT_NE (editor, nullptr) << c.typed;
        editor->setText (c.typed, true);
        label.hideEditor (false); // as Return does
        testing_support::pumpPendingMessages();
        const auto grid = readGridSettings (session.tree);
        EXPECT_NEAR (grid.bpm, c.bpm, 1e-9) << c.typed;
        EXPECT_EQ (grid.on, c.gridOn) << c.typed;
        EXPECT_EQ (label.getText(), c.shown) << c.typed;
    }
    EXPECT_FALSE (session.undoManager.canUndo());
}
