/*
 * Checks the panel content that edits the effects of one track or bus: a chain list, one effect
 * shown in the main area and a strip for a pinned one. Each test adds nodes to the fixture's
 * session, builds an editor over one of them, drives it by direct calls, list callbacks or clicks,
 * and reads the outcome through Access. The shown and the pinned effect are static in Content, so
 * they outlive an editor and carry over to the next. Status texts are read after refreshStatus,
 * and chain rows follow a property change once the message loop has run.
 */
#include "EffectsFixture.h"

#include "model/ParamIds.h"
#include "ui/MouseEvents.h"

namespace
{
using Content = TrackEditorPanel::Content;

class EditorFixture : public EffectsFixture
{
protected:
    std::unique_ptr<Content> editorFor (const juce::ValueTree& node, int width = 1328, int height = 330)
    {
        auto editor = std::make_unique<Content> (node, session, controller, engineView);
        editor->setBounds (0, 0, width, height);
        editor->setVisible (true);
        return editor;
    }

    // Checks both directions: the switch and parts of the given kind must be visible and those of
    // the other kinds hidden. A kind of -1 matches no index, so it demands that none of them
    // shows.
    bool onlyThisSectionShows (Content& editor, int kind)
    {
        for (int i = 0; i < 8; ++i)
        {
            // Ducking, index 7, has no switch, so this pointer can be null; its parts are still
            // checked below.
            if (auto* onOff = Access::onOff (editor, i))
                if (onOff->isVisible() != (i == kind))
                    return false;
            for (auto* part : Access::parts (editor, i))
                if (part->isVisible() != (i == kind))
                    return false;
        }
        return true;
    }
};
} // namespace

using Editor = EditorFixture;

TEST_F (Editor, OpensOnTheEqualiserWithTheCompressorPinnedAndKeepsItForTheNextTrack)
{
    auto a = addNode ("a", "Vocal");
    auto b = addNode ("b", "Guitar");
    auto editor = editorFor (a);
    EXPECT_EQ (Content::shownEffect, 3);
    EXPECT_EQ (Content::pinnedEffect, 5);
    EXPECT_TRUE (onlyThisSectionShows (*editor, 3));
    EXPECT_EQ (Access::sectionTitle (*editor).getText(), "Equaliser");
    EXPECT_EQ (Access::sectionDescription (*editor).getSourceText(), "Shapes the tone. The grey area is what you hear now; the line is your setting.");
    EXPECT_EQ (Access::chainList (*editor).getSelected(), 3);
    EXPECT_EQ (Access::chainList (*editor).getPinned(), 5);
    EXPECT_FALSE (Access::pinnedArea (*editor).isEmpty()) << "the compressor's strip at the right";

    // The user opens the gate and pins the de-esser; the next track opens so.
    Access::chainList (*editor).onSelect (2);
    Access::chainList (*editor).onPin (4);
    EXPECT_TRUE (onlyThisSectionShows (*editor, 2));
    // The first editor is gone before the second exists, so the choice has to survive outside the
    // instance, in the static members.
    editor.reset();
    auto next = editorFor (b);
    EXPECT_EQ (Access::chainList (*next).getSelected(), 2);
    EXPECT_EQ (Access::chainList (*next).getPinned(), 4);
    EXPECT_TRUE (onlyThisSectionShows (*next, 2));

    // The pin mark of the pinned row unpins it; pinning the shown effect
    // leaves no strip.
    Access::chainList (*next).onPin (4);
    EXPECT_EQ (Content::pinnedEffect, -1);
    EXPECT_TRUE (Access::pinnedArea (*next).isEmpty());
    // Effect 2 already fills the main area, so the pin is stored but a strip would only repeat the
    // same section.
    Access::chainList (*next).onPin (2);
    EXPECT_EQ (Content::pinnedEffect, 2);
    EXPECT_TRUE (Access::pinnedArea (*next).isEmpty());
}

TEST_F (Editor, ShowEffectClampsAndLaysOutTheSectionsSwitchBesideTheTitle)
{
    auto editor = editorFor (addNode ("a", "Vocal"), 700, 330);
    // Numbers outside 0 to 7 go to the nearest end: -3 shows effect 0, and 12 further down shows
    // effect 7.
    editor->showEffect (-3);
    EXPECT_EQ (Content::shownEffect, 0);
    EXPECT_TRUE (onlyThisSectionShows (*editor, 0));
    editor->showEffect (12);
    EXPECT_EQ (Content::shownEffect, 7);
    EXPECT_TRUE (onlyThisSectionShows (*editor, 7));
    EXPECT_EQ (Access::sectionTitle (*editor).getText(), "Ducking");

    // 700 wide with the compressor pinned: a 160-pixel main area, the
    // compressor's meter at its right.
    editor->showEffect (4);
    const auto& meter = Access::deEssMeter (*editor);
    // The main area starts at 12 + 250 + 22 = 284 and is 160 wide, so the meter ends at 444, flush
    // with the area's right edge. Effect 4 is shown, so this is the de-esser's meter.
    EXPECT_EQ (meter.getRight(), 12 + 250 + 22 + 160);
    EXPECT_EQ (meter.getWidth(), 44);
    EXPECT_EQ (Access::onOff (*editor, 4)->getBounds(), juce::Rectangle<int> (284 + 160 - 28, 15, 56, 24));
    // The text follows the node's settings: a new node has the de-esser off and the equaliser on.
    EXPECT_EQ (Access::onOff (*editor, 4)->getButtonText(), "Off");
    EXPECT_EQ (Access::onOff (*editor, 3)->getButtonText(), "On");
    EXPECT_EQ (Access::onOff (*editor, 7), nullptr) << "ducking has no switch";

    // The equaliser fills the body, below a description that takes two
    // lines in so narrow an area.
    editor->showEffect (3);
    EXPECT_EQ (Access::sectionDescription (*editor).getHeight(), 37);
    // The section keeps the main area's left edge and width. From y 93 it runs 225 pixels down to
    // 318, which leaves 12 of the 330 free below it.
    EXPECT_EQ (Access::eqSection (*editor).getBounds(), juce::Rectangle<int> (284, 93, 160, 225));
}

TEST_F (Editor, ABusShowsOnlyTheNoticeForNoiseReductionAndPitchCorrection)
{
    auto bus = addNode ("bus", "Drums", true);
    auto editor = editorFor (bus);
    editor->showEffect (0);
    EXPECT_TRUE (Access::busNotice (*editor).isVisible());
    EXPECT_TRUE (onlyThisSectionShows (*editor, -1)) << "no switch, no control";
    EXPECT_TRUE (Access::sectionTitle (*editor).isVisible());
    EXPECT_EQ (Access::sectionTitle (*editor).getText(), "Noise reduction");
    EXPECT_TRUE (Access::sectionDescription (*editor).isVisible());
    editor->showEffect (1);
    EXPECT_TRUE (Access::busNotice (*editor).isVisible());
    // The gate works on a bus too, so moving to it must take the notice away and bring the normal
    // section back.
    editor->showEffect (2);
    EXPECT_FALSE (Access::busNotice (*editor).isVisible());
    EXPECT_TRUE (onlyThisSectionShows (*editor, 2));

    const auto& rows = Access::rows (Access::chainList (*editor));
    ASSERT_EQ (rows.size(), 8u);
    EXPECT_FALSE (rows[0].available);
    EXPECT_FALSE (rows[1].available);
    EXPECT_TRUE (rows[2].available);
    EXPECT_FALSE (rows[3].pinnable);

    // With noise reduction pinned a bus has no pinned strip.
    editor->setPinnedEffect (0);
    EXPECT_TRUE (Access::pinnedArea (*editor).isEmpty());
}

// Each part changes the node or a meter, calls refreshStatus and reads the text by effect index.
// Effects that are off give an empty text; the equaliser is on in a new node and so reports that
// nothing has changed.
TEST_F (Editor, StatusLines)
{
    auto track = addNode ("a", "Vocal");
    auto editor = editorFor (track);
    editor->refreshStatus();
    EXPECT_EQ (editor->getStatusText (3), "No change yet");
    for (int kind : { 0, 1, 2, 4, 5, 6, 7 })
        EXPECT_TRUE (editor->getStatusText (kind).isEmpty()) << kind;
    // Indexes just outside 0 to 7 must give an empty text too.
    EXPECT_TRUE (editor->getStatusText (-1).isEmpty());
    EXPECT_TRUE (editor->getStatusText (8).isEmpty());

    // The high-pass and one dynamic bell changed by 3 dB.
    track.setProperty (ParamIds::trackEqBand (0)[ParamIds::eqOn], true, nullptr);
    // Band 2 counts through its gain; its on flag is not set here. Together with band 0 that makes
    // 2 bands, of which band 2 is the dynamic one.
    track.setProperty (ParamIds::trackEqBand (2)[ParamIds::eqGain], 3.0, nullptr);
    track.setProperty (ParamIds::trackEqBand (2)[ParamIds::eqDyn], true, nullptr);
    editor->refreshStatus();
    EXPECT_EQ (editor->getStatusText (3), "2 bands, 1 dynamic");
    EXPECT_EQ (Access::rows (Access::chainList (*editor))[3].detail, "2 bands, 1 dynamic");
    // Switching the whole equaliser off empties the text although the band settings stay in the
    // node.
    track.setProperty (ids::eqOn, false, nullptr);
    editor->refreshStatus();
    EXPECT_TRUE (editor->getStatusText (3).isEmpty());

    // Meters: the value they show, to one decimal.
    track.setProperty (ids::compOn, true, nullptr);
    track.setProperty (ids::deEssOn, true, nullptr);
    // 0.04 rounds to 0.0 and is shown without a minus sign; 3.26 rounds to 3.3 and gets one.
    Access::compMeter (*editor).setReduction (0.04f);
    Access::deEssMeter (*editor).setReduction (3.26f);
    editor->refreshStatus();
    EXPECT_EQ (editor->getStatusText (5), "0.0 dB");
    EXPECT_EQ (editor->getStatusText (4), "-3.3 dB");

    track.setProperty (ids::gateOn, true, nullptr);
    track.setProperty (ids::gateThreshold, -40.5, nullptr);
    track.setProperty (ids::satOn, true, nullptr);
    editor->refreshStatus();
    EXPECT_EQ (editor->getStatusText (2), "Below -40.5 dB");
    // Only the saturation switch was set, so +12.0 is the drive a node has by default.
    EXPECT_EQ (editor->getStatusText (6), "Drive +12.0 dB");

    // Ducking names its source while it exists.
    auto kick = addNode ("k", "Kick");
    track.setProperty (ids::duckSource, "k", nullptr);
    editor->refreshStatus();
    EXPECT_EQ (editor->getStatusText (7), "For Kick  0.0 dB");
    session.tree.removeChild (kick, nullptr);
    // duckSource still holds "k" at this point, but no node in the session has that id, so the
    // text must go empty instead of keeping the old name.
    editor->refreshStatus();
    EXPECT_TRUE (editor->getStatusText (7).isEmpty());

    // A track with noise reduction on but no audio yet is being worked out.
    track.setProperty (ids::nrOn, true, nullptr);
    editor->refreshStatus();
    EXPECT_EQ (editor->getStatusText (0), "Working 0 %");
}

TEST_F (Editor, FollowsItsTrack)
{
    auto track = addNode ("a", "Vocal");
    auto editor = editorFor (track);
    auto& list = Access::chainList (*editor);
    EXPECT_EQ (Access::title (list), "Vocal");
    session.undoManager.beginNewTransaction ("Rename");
    track.setProperty (ids::name, "Lead vocal", &session.undoManager);
    EXPECT_EQ (Access::title (list), "Lead vocal") << "at once";

    // The rows follow once per turn of the message loop.
    EXPECT_FALSE (Access::rows (list)[5].on);
    session.undoManager.beginNewTransaction();
    track.setProperty (ids::compOn, true, &session.undoManager);
    // The switch follows the property at once, while the chain row waits for the message loop;
    // hence the settling before the row is read again.
    EXPECT_TRUE (Access::onOff (*editor, 5)->getToggleState());
    testing_support::settleMessages();
    EXPECT_TRUE (Access::rows (list)[5].on);
    session.undoManager.undo();
    testing_support::settleMessages();
    EXPECT_FALSE (Access::rows (list)[5].on);
    EXPECT_EQ (Access::onOff (*editor, 5)->getButtonText(), "Off");

    // Another track's change is not this one's.
    auto other = addNode ("b", "Bass");
    // If the editor took its title from whichever node changed, the list would now read "Bass 2".
    other.setProperty (ids::name, "Bass 2", nullptr);
    EXPECT_EQ (Access::title (list), "Lead vocal");
}

TEST_F (Editor, HearRemovedEndsWithTheEditor)
{
    auto track = addFileTrack (writeTone ("vocal.wav", 440.0, 0.5));
    const auto id = Session::getTrackId (track);
    const auto* runtime = controller.findRuntime (id);
    ASSERT_NE (runtime, nullptr);
    ASSERT_NE (runtime->engineTrack, nullptr);
    auto editor = editorFor (track);
    // The flag sits in the engine track, not in the editor, so it would stay set after the editor
    // is gone unless the editor's end clears it.
    controller.setHearRemoved (id, true);
    ASSERT_TRUE (runtime->engineTrack->hearRemoved.load());
    editor.reset();
    EXPECT_FALSE (runtime->engineTrack->hearRemoved.load());
}

TEST_F (Editor, ASwitchIsOneStepAndStopsWhenTheTrackIsGone)
{
    auto track = addNode ("a", "Vocal");
    auto editor = editorFor (track);
    editor->showEffect (5);
    auto* onOff = Access::onOff (*editor, 5);
    const int before = steps();
    uitest::MouseEvents (*onOff).click (onOff->getLocalBounds().getCentre().toFloat());
    EXPECT_TRUE ((bool) track[ids::compOn]);
    EXPECT_EQ (steps(), before + 1);
    EXPECT_EQ (onOff->getButtonText(), "On");

    session.undoManager.beginNewTransaction ("Remove");
    // The local ValueTree still refers to the node after its removal, so a write by the button
    // would show up in the checks below.
    session.tree.removeChild (track, &session.undoManager);
    uitest::MouseEvents (*onOff).click (onOff->getLocalBounds().getCentre().toFloat());
    EXPECT_TRUE ((bool) track[ids::compOn]) << "a removed track is not written";
    EXPECT_EQ (onOff->getButtonText(), "On");
}
