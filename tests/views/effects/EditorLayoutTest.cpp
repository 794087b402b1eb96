/*
 * Checks the pure geometry of an effects editor: functions that take a size or a body rectangle
 * and return the rectangles of its parts. frame splits the editor into list, main area and
 * optional pinned strip, and the body it yields is the kind of area that the functions for single
 * effects divide further. Expected numbers are written out, so a changed margin or gap shows up
 * here as a failed comparison. The limits where a layout switches form are tried on both sides.
 */
#include "views/effects/EditorLayout.h"

#include <gtest/gtest.h>

using Rect = juce::Rectangle<int>;

TEST (EditorLayout, ChainListSectionAndThePinnedStrip)
{
    // 700 wide with something pinned: 700 - 24 - 250 - 22 - 226 - 18 = 160.
    const auto pinned = editorlayout::frame (700, 330, true);
    // The margin is 12 on each side, which leaves 330 - 24 = 306 of the height.
    EXPECT_EQ (pinned.chainList, Rect (12, 12, 250, 306));
    EXPECT_EQ (pinned.main.getWidth(), 160);
    EXPECT_EQ (pinned.pinned, Rect (700 - 12 - 226, 12, 226, 306));
    EXPECT_EQ (pinned.main.getRight() + 18, pinned.pinned.getX());

    // Unpinned the main area grows by 244.
    const auto open = editorlayout::frame (700, 330, false);
    EXPECT_TRUE (open.pinned.isEmpty());
    // The 244 are the strip's 226 and the gap of 18, both given back: 160 + 244 = 404.
    EXPECT_EQ (open.main.getWidth(), 404);

    // Title, switch beside it, description, body.
    EXPECT_EQ (open.title, Rect (284, 12, 200, 30));
    // 24 high beside a title of 30, the switch is centred by starting 3 lower, at 15.
    EXPECT_EQ (open.onOff, Rect (484, 15, 56, 24));
    EXPECT_EQ (open.description, Rect (284, 46, 404, 22));
    EXPECT_EQ (open.body, Rect (284, 78, 404, 318 - 78));
    EXPECT_EQ (open.knobRowHeight, 112);
    // A description too long for one line takes a second one from the body.
    const auto twoLines = editorlayout::frame (700, 330, false, true);
    EXPECT_EQ (twoLines.description, Rect (284, 46, 404, 37));
    // The second line adds 37 - 22 = 15, so the body starts at 93 instead of 78 and its bottom
    // stays at 318.
    EXPECT_EQ (twoLines.body, Rect (284, 93, 404, 318 - 93));
    // Narrow: the title takes what there is, the switch what is left after it.
    const auto narrow = editorlayout::frame (24 + 250 + 22 + 150, 100, false);
    EXPECT_EQ (narrow.title.getWidth(), 150);
    EXPECT_EQ (narrow.onOff.getX(), narrow.main.getX() + 150 - 28);
    // The body runs from 78 to 100 - 12 = 88, just 10 pixels, so the knob row is cut from 112 to
    // that.
    EXPECT_EQ (narrow.knobRowHeight, narrow.body.getHeight());
    // Nothing below zero in a tiny editor.
    const auto tiny = editorlayout::frame (10, 10, true);
    EXPECT_GE (tiny.main.getWidth(), 0);
    EXPECT_GE (tiny.body.getHeight(), 0);
}

TEST (EditorLayout, PinnedPanelRule)
{
    // The arguments are the pinned effect, the shown effect and whether this is a bus. -1 means
    // nothing is pinned, and 8 is past the last of the eight effects.
    EXPECT_TRUE (editorlayout::pinnedPanelShows (5, 3, false));
    EXPECT_FALSE (editorlayout::pinnedPanelShows (5, 5, false)) << "pinned and shown: no panel";
    EXPECT_FALSE (editorlayout::pinnedPanelShows (-1, 3, false));
    EXPECT_FALSE (editorlayout::pinnedPanelShows (8, 3, false));
    EXPECT_FALSE (editorlayout::pinnedPanelShows (0, 3, true)) << "no noise reduction on a bus";
    EXPECT_TRUE (editorlayout::pinnedPanelShows (0, 3, false));
    EXPECT_TRUE (editorlayout::pinnedPanelShows (2, 3, true));
}

TEST (EditorLayout, KnobSlotsAndTheCompressorsTwoRows)
{
    const auto slots = editorlayout::knobSlots (Rect (100, 50, 250, 200), 50, 112, 3);
    ASSERT_EQ (slots.size(), 3u);
    // Slots repeat every 96 pixels and lose 4 on each side, hence 88. The third has 250 - 192 = 58
    // left, which gives 50.
    EXPECT_EQ (slots[0], Rect (104, 50, 88, 112));
    EXPECT_EQ (slots[1], Rect (200, 50, 88, 112));
    EXPECT_EQ (slots[2], Rect (296, 50, 50, 112)) << "the last slot is what is left";

    // The 160-pixel main area of a pinned 700-pixel editor: the meter takes
    // 44 + 16 and the knobs go in two rows.
    const Rect body (284, 78, 160, 240);
    const auto meter = editorlayout::meterAtRight (body);
    EXPECT_EQ (meter.meter, Rect (400, 78, 44, 240));
    EXPECT_EQ (meter.rest.getWidth(), 100);
    const auto two = editorlayout::compressorKnobs (body, 112);
    EXPECT_EQ (two[0].getY(), 78);
    // In two rows the body's height is halved, 240 / 2 = 120, and the row height passed in is not
    // used.
    EXPECT_EQ (two[0].getHeight(), 120);
    EXPECT_EQ (two[3].getY(), 198);
    EXPECT_EQ (two[3].getX(), two[0].getX());

    // From 600 pixels after the meter: one row, the second three 312 right.
    const Rect wide (0, 0, 660, 240);
    const auto one = editorlayout::compressorKnobs (wide, 112);
    for (const auto& r : one)
        EXPECT_EQ (r.getY(), 0);
    EXPECT_EQ (one[0].getX(), 4);
    EXPECT_EQ (one[3].getX(), 312 + 4);
    EXPECT_EQ (one[5].getHeight(), 112);
    // One pixel less leaves 659 - 60 = 599 beside the meter, which is under the limit, so the
    // fourth knob drops to the second row.
    const auto justUnder = editorlayout::compressorKnobs (Rect (0, 0, 659, 240), 112);
    EXPECT_EQ (justUnder[3].getY(), 120);
}

TEST (EditorLayout, NoiseReductionPitchAndDuckingBodies)
{
    const Rect body (0, 0, 700, 240);
    const auto noise = editorlayout::noiseReductionBody (body, 112);
    // The right column is stacked from the bottom with gaps of 6: the tip starts at 206, the
    // button above it ends at 200, the next pair ends at 168, and the status gets the 136 that
    // remain.
    EXPECT_EQ (noise.tip, Rect (0, 206, 700, 34));
    EXPECT_EQ (noise.hearRemoved, Rect (440, 174, 260, 26));
    EXPECT_EQ (noise.autoNoise, Rect (644, 142, 56, 26));
    EXPECT_EQ (noise.learnHere, Rect (440, 142, 198, 26));
    EXPECT_EQ (noise.status, Rect (440, 0, 260, 136));
    EXPECT_EQ (noise.knobs[0], Rect (4, 0, 88, 112));

    const auto pitch = editorlayout::pitchCorrectionBody (body, 112);
    // Caption and box share one line of the 300-pixel column: 36 + 264.
    EXPECT_EQ (pitch.keyCaption, Rect (400, 0, 36, 26));
    EXPECT_EQ (pitch.keyBox, Rect (436, 0, 264, 26));
    EXPECT_EQ (pitch.status, Rect (400, 34, 300, 166));
    EXPECT_EQ (pitch.knobs.size(), 2u);

    const auto duck = editorlayout::duckingBody (body, 112);
    EXPECT_EQ (duck.meter, Rect (656, 0, 44, 240));
    EXPECT_EQ (duck.caption, Rect (0, 0, 240, 22));
    EXPECT_EQ (duck.sourceBox, Rect (0, 22, 240, 28));
    // Caption 22, box 28 and a gap of 10 put the help at 60, and it takes the rest down to 240.
    EXPECT_EQ (duck.help, Rect (0, 60, 240, 180));
    EXPECT_EQ (duck.amount, Rect (260, 0, 88, 112));
}
