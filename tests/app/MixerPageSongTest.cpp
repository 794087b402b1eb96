/*
 * Fills the mixer with sixteen old tracks, scrolls it, drives a meter into clipping and then
 * replaces the song, once by opening a file and once by starting a new one. The page is checked
 * right after the call and again once messages have run. Each round builds the old state afresh,
 * so the second way gains nothing from the first.
 */
#include "MainWindowFixture.h"

#include "model/Identifiers.h"
#include "views/mixer/MixerViewAccess.h"

using testing_support::pumpMessages;

// The Mixer page with another song: nothing of the old one stays on it, not
// for one message-loop turn.
TEST_F (MainWindowFixture, TheMixerPageStartsCleanWithAnotherSong)
{
    auto& m = openWindow();
    auto& session = inside (m).session();
    MixerViewTestAccess mixer (inside (m).mixerView());

    const auto project = home.dir.getChildFile ("Other song.tarvellin");
    project.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SESSION formatVersion=\"1\" masterGainDb=\"-3.0\">\n"
                             "  <TRACK id=\"0123456789abcdef0123456789abcdef\" isBus=\"1\" name=\"Bus 1\"/>\n</SESSION>\n");

    const struct
    {
        const char* how;
        std::function<void()> replace;
        int strips;
    } ways[] = {
        { "open", [&]
          { m.loadProject (project); },
          1 },
        { "new", [&]
          { session.dirty = false; m.newProject(); },
          0 },
    };
    for (const auto& way : ways)
    {
        session.startNewSong();
        for (int i = 0; i < 16; ++i)
        {
            juce::ValueTree node (ids::TRACK);
            // The hex number is padded to 32 digits, the length of the id in the file: the first
            // track gets 28 zeros and then 1000.
            node.setProperty (ids::id, juce::String::toHexString (0x1000 + i).paddedLeft ('0', 32), nullptr);
            node.setProperty (ids::name, "Old " + juce::String (i), nullptr);
            session.tree.appendChild (node, nullptr);
        }
        pumpMessages (50);
        ASSERT_EQ (mixer.rowSize(), 16u) << way.how;
        ASSERT_FALSE (mixer.strips().empty()) << way.how;
        // Far past the end on purpose: the viewport stops at its last position, so this scrolls
        // fully right whatever the width of the strips.
        mixer.viewport.setViewPosition (100000, 0);
        ASSERT_GT (mixer.viewport.getViewPositionX(), 0) << way.how;
        mixer.masterStrip.meter.setLevels (2.0f, 2.0f);
        mixer.delayStrip.meter.setLevels (0.5f, 0.5f);
        ASSERT_TRUE (mixer.masterStrip.meter.isClipping());

        way.replace();

        // At once, before any message is delivered.
        EXPECT_EQ ((int) mixer.rowSize(), way.strips) << way.how;
        EXPECT_EQ ((int) mixer.strips().size(), way.strips) << way.how;
        for (auto* strip : mixer.strips())
            EXPECT_TRUE (strip->track.isAChildOf (session.tree)) << way.how;
        EXPECT_EQ (mixer.dropHint.isVisible(), way.strips == 0) << way.how;
        EXPECT_EQ (mixer.viewport.getViewPositionX(), 0) << way.how;
        EXPECT_FALSE (mixer.masterStrip.meter.isClipping()) << way.how;
        for (auto* meter : { &mixer.masterStrip.meter, &mixer.delayStrip.meter })
            EXPECT_TRUE (meter->isAtRest()) << way.how;
        // Messages still pending from the old song must not bring its strips back.
        pumpMessages (50);
        EXPECT_EQ ((int) mixer.strips().size(), way.strips) << way.how;
    }
}
