/*
 * Pins down the mixer's layout arithmetic with plain numbers, without creating a component. The
 * functions under test take sizes and flags and return rectangles, so each test calls one and
 * compares the result with values worked out by hand. The rectsOf overloads flatten the layout
 * structs into lists, which lets one template look for negative sizes in all of them. Besides the
 * normal sizes, the tests cover areas too small for their contents, and the choice of visible
 * strips and scroll position.
 */
#include "views/mixer/MixerLayout.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

using mixerlayout::Rect;

namespace
{
// Makes a rectangle readable in the failure messages.
juce::String text (Rect r)
{
    return r.toString();
}

// This and the overloads below list the rectangles of one layout each. A rectangle added to a
// layout has to be added here too, or the test for tiny areas won't look at it.
std::vector<Rect> rectsOf (const mixerlayout::ChannelStripLayout& s)
{
    return { s.name, s.remove, s.info, s.chain, s.outputCaption, s.outputBox, s.pan,
             s.reverb, s.delay, s.mute, s.solo, s.fader, s.meter, s.panLine };
}

std::vector<Rect> rectsOf (const mixerlayout::PageLayout& p)
{
    return { p.viewport, p.delay, p.reverb, p.master };
}

std::vector<Rect> rectsOf (const mixerlayout::DelayStripLayout& d)
{
    return { d.title, d.on, d.pingPong, d.time, d.feedback, d.highCut, d.level, d.meter };
}

std::vector<Rect> rectsOf (const mixerlayout::ReverbStripLayout& r)
{
    return { r.title, r.on, r.decay, r.size, r.preDelay, r.damping, r.lowCut, r.level, r.meter };
}

std::vector<Rect> rectsOf (const mixerlayout::MasterStripLayout& m)
{
    return { m.title, m.outputLabel, m.loudness, m.eq, m.multiband, m.imager,
             m.limiter, m.genrePreset, m.matchLoudness, m.fader, m.meter };
}

// The layout's type picks the rectsOf overload. Width and height serve the message alone, to name
// the size that failed.
template <typename Layout>
void expectNoNegativeSizes (const Layout& layout, int width, int height)
{
    for (const auto& r : rectsOf (layout))
    {
        EXPECT_GE (r.getWidth(), 0) << text (r) << " at " << width << " x " << height;
        EXPECT_GE (r.getHeight(), 0) << text (r) << " at " << width << " x " << height;
    }
}
} // namespace

TEST (MixerLayout, NarrowStrip)
{
    // The margins are 8 px at each side: 92 - 16 = 76. The two texts under the name are indented
    // by 3, which leaves 73.
    const auto s = mixerlayout::channelStrip (92, 400, false);
    EXPECT_EQ (s.name, Rect (8, 10, 76, 22)) << "inner width 76";
    EXPECT_EQ (s.info, Rect (11, 32, 73, 16));
    EXPECT_EQ (s.chain, Rect (11, 48, 73, 17));
    EXPECT_EQ (s.panLine, Rect (12, 71, 68, 10));
    // Two buttons of 34 and a gap of 4 make 72, so they stand 2 px in from each side of the inner
    // 76. They end at 390, 10 above the strip's bottom.
    EXPECT_EQ (s.mute, Rect (10, 364, 34, 26));
    EXPECT_EQ (s.solo, Rect (48, 364, 34, 26));
    EXPECT_EQ (s.fader, Rect (8, 87, 58, 269));
    EXPECT_EQ (s.meter, Rect (68, 91, 16, 239)) << "22 px left under it for the fader's value box";
    EXPECT_EQ (s.fader.getRight() + 2, s.meter.getX());

    // A narrow strip has no room for these, and it marks them as hidden by leaving their
    // rectangles empty.
    for (const auto& hidden : { s.remove, s.outputCaption, s.outputBox, s.pan, s.reverb, s.delay })
        EXPECT_TRUE (hidden.isEmpty()) << text (hidden);
}

TEST (MixerLayout, WideStrip)
{
    // The inner width of 208 splits into a left column of 134, a gap of 10 and a right column of
    // 64, which holds the fader (46), a gap of 2 and the meter (16).
    const auto s = mixerlayout::channelStrip (232, 400, true);
    EXPECT_EQ (s.name, Rect (12, 12, 112, 26));
    EXPECT_EQ (s.remove, Rect (124, 14, 22, 22));
    EXPECT_EQ (s.info, Rect (15, 38, 131, 17)) << "left column 134 less the indent";
    EXPECT_EQ (s.chain, Rect (15, 55, 131, 34));
    EXPECT_EQ (s.outputCaption, Rect (15, 93, 131, 17));
    EXPECT_EQ (s.outputBox, Rect (12, 110, 134, 26));
    EXPECT_EQ (s.pan, Rect (44, 144, 70, 76)) << "70 wide, centred in the column";
    // The two sends share the column, 134 / 2 = 67 each, in a second row right under the pan knob.
    EXPECT_EQ (s.reverb, Rect (12, 220, 67, 76));
    EXPECT_EQ (s.delay, Rect (79, 220, 67, 76));
    EXPECT_EQ (s.mute, Rect (14, 360, 63, 28));
    EXPECT_EQ (s.solo, Rect (81, 360, 63, 28));
    EXPECT_EQ (s.fader, Rect (156, 12, 46, 376));
    EXPECT_EQ (s.meter, Rect (204, 16, 16, 346));
    EXPECT_TRUE (s.panLine.isEmpty());

    // Rows of 60 px still leave each knob its name, dial and value.
    const auto middle = mixerlayout::channelStrip (232, 312, true);
    // At a height of 312 the buttons start at 272. From 144 to 8 px above them there are 120 px,
    // so two rows get 60 each.
    EXPECT_EQ (middle.pan, Rect (44, 144, 70, 60));
    EXPECT_EQ (middle.reverb, Rect (12, 204, 67, 60));

    // Shorter (the smallest window with the effects panel open): the three
    // stand side by side in one row of what is left, not in two rows of 34 px
    // that cut their values.
    const auto low = mixerlayout::channelStrip (232, 260, true);
    // At 260 just 68 px are left, from 144 to 212. A third of 134 is 44 in whole pixels, and the
    // last knob takes the remainder: 44 + 44 + 46.
    EXPECT_EQ (low.pan, Rect (12, 144, 44, 68));
    EXPECT_EQ (low.reverb, Rect (56, 144, 44, 68));
    EXPECT_EQ (low.delay, Rect (100, 144, 46, 68));
}

TEST (MixerLayout, NothingGetsANegativeSizeInTinyAreas)
{
    for (const int width : { 0, 1, 7, 20, 60, 92, 232 })
        for (const int height : { 0, 1, 9, 30, 80, 150 })
        {
            // Many of these sizes are smaller than the margins alone, where a plain subtraction
            // would go below 0. The page gets six times the width, so that its range reaches from
            // nothing to 1392 px, enough for all its columns.
            expectNoNegativeSizes (mixerlayout::channelStrip (width, height, false), width, height);
            expectNoNegativeSizes (mixerlayout::channelStrip (width, height, true), width, height);
            expectNoNegativeSizes (mixerlayout::page (width * 6, height), width * 6, height);
            expectNoNegativeSizes (mixerlayout::delayStrip (width, height), width, height);
            expectNoNegativeSizes (mixerlayout::reverbStrip (width, height), width, height);
            expectNoNegativeSizes (mixerlayout::masterStrip (width, height), width, height);
        }
}

TEST (MixerLayout, PanDotSitsAtItsShareOfTheLine)
{
    const Rect area (12, 71, 68, 10);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The dot's centre is 12 + 68 * (pan + 1) / 2, so 0.5 gives 12 + 51 = 63. Values beyond -1 and
    // 1 stop at the ends of the line, and a value that is not a number goes to the centre.
    const std::pair<double, float> cases[] = { { -1.0, 12.0f }, { 0.0, 46.0f }, { 0.5, 63.0f }, { 1.0, 80.0f }, { 3.0, 80.0f }, { -3.0, 12.0f }, { nan, 46.0f } };
    for (const auto& [pan, x] : cases)
    {
        const auto shapes = mixerlayout::panLineShapes (area, pan);
        EXPECT_FLOAT_EQ (shapes.dot.getCentreX(), x) << pan;
        EXPECT_FLOAT_EQ (shapes.dot.getCentreY(), 76.0f);
        EXPECT_FLOAT_EQ (shapes.dot.getWidth(), 8.0f);
    }
    const auto shapes = mixerlayout::panLineShapes (area, 0.0);
    // Line and tick are both centred on (46, 76), the middle of the area.
    EXPECT_EQ (shapes.line, juce::Rectangle<float> (12.0f, 75.0f, 68.0f, 2.0f));
    EXPECT_EQ (shapes.centreTick, juce::Rectangle<float> (45.5f, 72.0f, 1.0f, 8.0f));
}

TEST (MixerLayout, PageGivesTheChannelStripsWhatTheFixedStripsLeave)
{
    const auto p = mixerlayout::page (1200, 600);
    EXPECT_EQ (p.viewport, Rect (16, 6, 534, 582)) << "1200 - 32 - 320 - 14 - 140 - 6 - 140 - 14";
    EXPECT_EQ (p.delay, Rect (564, 6, 140, 582));
    EXPECT_EQ (p.reverb, Rect (710, 6, 140, 582));
    EXPECT_EQ (p.master, Rect (864, 6, 320, 582));

    // Too narrow: the master first, then nothing is left for the others.
    const auto narrow = mixerlayout::page (300, 600);
    // 300 less the two margins of 16 is 268, under the master's usual 320, so it shrinks to what
    // there is.
    EXPECT_EQ (narrow.master, Rect (16, 6, 268, 582));
    EXPECT_EQ (narrow.viewport.getWidth(), 0);
    EXPECT_EQ (narrow.delay.getWidth(), 0);
}

TEST (MixerLayout, StripsSideBySideWithTheSelectedOneWide)
{
    // The strips are 92 wide, or 232 when selected, with gaps of 6 between them and none after the
    // last: 92 + 6 + 232 + 6 + 92 = 428. The 8 comes off the height.
    const auto row = mixerlayout::stripRow ({ false, true, false }, 500, 8);
    ASSERT_EQ (row.strips.size(), 3u);
    EXPECT_EQ (row.strips[0], Rect (0, 0, 92, 492));
    EXPECT_EQ (row.strips[1], Rect (98, 0, 232, 492));
    EXPECT_EQ (row.strips[2], Rect (336, 0, 92, 492));
    EXPECT_EQ (row.contentWidth, 428);

    // With no strips and a height of 4 - 8, both sizes stop at 1 instead of reaching 0 or less.
    const auto empty = mixerlayout::stripRow ({}, 4, 8);
    EXPECT_TRUE (empty.strips.empty());
    EXPECT_EQ (empty.contentWidth, 1);
    EXPECT_EQ (empty.height, 1);
}

// Strips at 0-92, 98-330 (wide), 336-428; a gap of 6 between them.
TEST (MixerLayout, OnlyTheStripsThatMeetTheVisiblePartAreShown)
{
    const auto row = mixerlayout::stripRow ({ false, true, false }, 500, 8);
    // The expected range is half open: first is the first strip shown and last is one past the
    // final one, so equal numbers mean that none is.
    const struct
    {
        const char* what;
        int left, width;
        size_t first, last;
    } cases[] = {
        { "all in view", 0, 500, 0, 3 },
        { "a pixel of the first", 91, 7, 0, 1 },
        { "only the gap after the first", 92, 6, 1, 1 },
        { "the wide one alone", 100, 200, 1, 2 },
        { "from the gap into the last", 330, 10, 2, 3 },
        { "past the end", 428, 300, 3, 3 },
        { "no width", 50, 0, 0, 0 },
    };
    for (const auto& c : cases)
    {
        // Right edges are exclusive. A view from 91 to 98 meets the last pixel of the first strip
        // but not the wide one, which starts at 98; a view from 330 misses the wide one, which
        // ends there.
        const auto range = mixerlayout::visibleStrips (row, c.left, c.width);
        EXPECT_EQ (range.first, c.first) << c.what;
        EXPECT_EQ (range.last, c.last) << c.what;
    }
    const auto none = mixerlayout::visibleStrips (mixerlayout::stripRow ({}, 500, 8), 0, 500);
    EXPECT_EQ (none.first, none.last);
}

TEST (MixerLayout, SelectingAStripOutOfViewScrollsItsRightEdgeIn)
{
    struct Case
    {
        const char* what;
        int left, right, visibleLeft;
        // No value means that the view stays where it is, which differs from 0, a scroll to the
        // very start.
        std::optional<int> scroll;
    };
    // The view is 534 wide. A strip that isn't fully visible is scrolled to its right edge less
    // 534, but not below 0: 832 - 534 = 298, while 330 - 534 gives 0. The same holds for a strip
    // to the left of the view: 1132 - 534 = 598.
    const Case cases[] = {
        { "fully visible", 98, 330, 0, std::nullopt },
        { "touching the right edge", 302, 534, 0, std::nullopt },
        { "past the right edge", 600, 832, 0, 298 },
        { "one pixel past", 303, 535, 0, 1 },
        { "left of the view", 98, 330, 300, 0 },
        { "partly left of the view", 250, 482, 300, 0 },
        { "left of a view scrolled far", 900, 1132, 1200, 598 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (mixerlayout::scrollForSelection (c.left, c.right, c.visibleLeft, 534), c.scroll) << c.what;
}

TEST (MixerLayout, DelayStrip)
{
    // The inner width is 120. The meter takes 18 and a gap of 4, and two knob columns share the
    // other 98, 49 each. Rows could be 260 high here but are capped at 78.
    const auto d = mixerlayout::delayStrip (140, 600);
    EXPECT_EQ (d.title, Rect (10, 12, 120, 22));
    EXPECT_EQ (d.on, Rect (10, 38, 46, 22));
    EXPECT_EQ (d.pingPong, Rect (60, 38, 70, 22));
    EXPECT_EQ (d.meter, Rect (112, 68, 18, 520));
    EXPECT_EQ (d.time, Rect (10, 68, 49, 78)) << "rows stop at 78";
    EXPECT_EQ (d.feedback, Rect (59, 68, 49, 78));
    EXPECT_EQ (d.highCut, Rect (10, 146, 49, 78));
    EXPECT_EQ (d.level, Rect (59, 146, 49, 78));
}

TEST (MixerLayout, ReverbStrip)
{
    const auto r = mixerlayout::reverbStrip (140, 600);
    EXPECT_EQ (r.on, Rect (35, 38, 70, 22)) << "centred";
    EXPECT_EQ (r.decay, Rect (10, 68, 49, 78));
    EXPECT_EQ (r.size, Rect (59, 68, 49, 78));
    EXPECT_EQ (r.preDelay, Rect (10, 146, 49, 78));
    EXPECT_EQ (r.lowCut, Rect (10, 224, 49, 78));
    EXPECT_EQ (r.level, Rect (59, 224, 49, 78));
    EXPECT_EQ (r.meter, Rect (112, 68, 18, 520));

    // No room for the toggle's row: it moves up by half the shortfall.
    EXPECT_EQ (mixerlayout::reverbStrip (140, 40).on.getY(), 28 - 11);
}

TEST (MixerLayout, LowReturnStripsKeepTheirRowsBelowTheHeader)
{
    // From the header's end at 68 to the margin at 138 there are 70 px: two rows of 35 for the
    // delay, three of 23 for the reverb with one pixel left over.
    const auto d = mixerlayout::delayStrip (140, 150);
    const auto r = mixerlayout::reverbStrip (140, 150);
    const Rect delayKnobs[] = { d.time, d.feedback, d.highCut, d.level };
    const Rect reverbKnobs[] = { r.decay, r.size, r.preDelay, r.damping, r.lowCut, r.level };
    for (const auto& knob : delayKnobs)
    {
        EXPECT_EQ (knob.getHeight(), 35) << text (knob);
        EXPECT_GE (knob.getY(), 68);
        EXPECT_LE (knob.getBottom(), 138) << "inside the strip's margin";
    }
    for (const auto& knob : reverbKnobs)
    {
        EXPECT_EQ (knob.getHeight(), 23) << text (knob);
        EXPECT_GE (knob.getY(), 68);
        EXPECT_LE (knob.getBottom(), 138);
    }
}

TEST (MixerLayout, MasterStrip)
{
    const auto m = mixerlayout::masterStrip (200, 500);
    EXPECT_EQ (m.fader, Rect (130, 12, 38, 476)) << "right column 58: fader 38, gap 2, meter 18";
    EXPECT_EQ (m.meter, Rect (170, 16, 18, 446));
    EXPECT_EQ (m.title, Rect (12, 12, 54, 22)) << "left area 108";
    EXPECT_EQ (m.outputLabel, Rect (66, 12, 54, 22));
    EXPECT_EQ (m.matchLoudness, Rect (12, 458, 108, 30));
    EXPECT_EQ (m.genrePreset, Rect (12, 422, 108, 30));
    EXPECT_EQ (m.eq, Rect (12, 360, 51, 25));
    EXPECT_EQ (m.multiband, Rect (69, 360, 51, 25));
    EXPECT_EQ (m.imager, Rect (12, 389, 51, 25));
    EXPECT_EQ (m.limiter, Rect (69, 389, 51, 25));
    // Takes up the rest between header and switches: 352 - 40 = 312.
    EXPECT_EQ (m.loudness, Rect (12, 40, 108, 312));

    // A low strip: the loudness ring goes first, the buttons stay.
    const auto low = mixerlayout::masterStrip (200, 150);
    EXPECT_EQ (low.matchLoudness, Rect (12, 108, 108, 30));
    EXPECT_EQ (low.genrePreset, Rect (12, 72, 108, 30));
    // The buttons keep their full 30 px, which leaves 24 from 40 to 64. The upper row of switches
    // takes all of it, and nothing remains for the lower row or the ring.
    EXPECT_EQ (low.eq, Rect (12, 40, 51, 24));
    EXPECT_EQ (low.imager.getHeight(), 0);
    EXPECT_EQ (low.loudness.getHeight(), 0);
}
