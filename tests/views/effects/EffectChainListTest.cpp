/*
 * Checks a list of eight effects by clicking it, asking it for tips, recording its repaint
 * requests and looking at pixels of a snapshot. A click ends in one of two callbacks, select or
 * pin, which the fixture logs in arrays; a pin box that cannot pin passes its click on as a
 * selection. Positions follow one grid: a heading of 30 pixels, then rows 32 high with 2 between
 * them. The fixture gives the list its bounds and rows before each test, and tests that need a bus
 * or a detail text replace the rows.
 */
#include "EffectsFixture.h"

#include "ui/MouseEvents.h"
#include "ui/Palette.h"

namespace
{
std::vector<EffectChainList::Row> trackRows (bool bus = false)
{
    std::vector<EffectChainList::Row> rows;
    const char* names[8] = { "Noise reduction", "Pitch correction", "Noise gate", "Equaliser",
                             "De-esser", "Compressor", "Saturation", "Ducking" };
    for (int i = 0; i < 8; ++i)
        rows.push_back ({ names[i], {}, i == 3 || i == 5, ! (bus && i < 2), i != 3 });
    return rows;
}

// Every area a component asks to repaint.
struct RepaintAreas : juce::CachedComponentImage
{
    static RepaintAreas& attachTo (juce::Component& c)
    {
        // The component takes ownership of this object, so the returned reference is good only as
        // long as the component keeps it.
        auto* areas = new RepaintAreas();
        // A hidden component drops its repaints, so it has to be visible first. Showing it and
        // installing the recorder may themselves ask for a repaint, which is why the record is
        // emptied afterwards.
        c.setVisible (true);
        c.setCachedComponentImage (areas);
        areas->asked.clear();
        return *areas;
    }
    void paint (juce::Graphics&) override {}
    // A request for the whole component carries no rectangle, so it is logged as a huge one that
    // cannot be mistaken for a row. Returning true lets the repaint go on as usual.
    bool invalidateAll() override { return asked.add (juce::Rectangle<int> (0, 0, 1 << 20, 1 << 20)), true; }
    bool invalidate (const juce::Rectangle<int>& r) override { return asked.add (r), true; }
    void releaseResources() override {}
    juce::Array<juce::Rectangle<int>> asked;
};

struct ListFixture : EffectsFixture
{
    ListFixture()
    {
        list.setBounds (0, 0, 250, 310);
        list.setRows (trackRows());
        list.onSelect = [this] (int row)
        { selected.add (row); };
        list.onPin = [this] (int row)
        { pinned.add (row); };
    }

    // The middle of a row: row 5 gives y = 30 + 170 + 16 = 216.
    juce::Point<float> inRow (int row, int x) const { return { (float) x, (float) (30 + 34 * row + 16) }; }

    EffectChainList list;
    juce::Array<int> selected, pinned;
};
} // namespace

using ChainList = ListFixture;

TEST_F (ChainList, RowsHeadingAndBelowTheRows)
{
    EXPECT_EQ (list.rowAt ({ 10, 0 }), -1);
    EXPECT_EQ (list.rowAt ({ 10, 29 }), -1) << "the heading";
    EXPECT_EQ (list.rowAt ({ 10, 30 }), 0);
    EXPECT_EQ (list.rowAt ({ 10, 61 }), 0);
    EXPECT_EQ (list.rowAt ({ 10, 62 }), -1) << "the 2 px between rows";
    EXPECT_EQ (list.rowAt ({ 249, 64 }), 1);
    EXPECT_EQ (list.rowAt ({ 250, 64 }), -1);
    EXPECT_EQ (list.rowAt ({ -1, 64 }), -1);
    // The last row covers 268 to 299, so this is its bottom pixel.
    EXPECT_EQ (list.rowAt ({ 10, 30 + 34 * 7 + 31 }), 7);
    EXPECT_EQ (list.rowAt ({ 10, 30 + 34 * 8 }), -1) << "below the rows";
    EffectChainList empty;
    empty.setBounds (0, 0, 250, 310);
    // Without rows, a point where row 0 would be hits nothing.
    EXPECT_EQ (empty.rowAt ({ 10, 40 }), -1);

    // A click there does nothing, and there is no tip.
    uitest::MouseEvents mouse (list);
    mouse.click ({ 10.0f, 10.0f });
    mouse.click ({ 10.0f, 300.0f });
    EXPECT_TRUE (selected.isEmpty());
    EXPECT_TRUE (pinned.isEmpty());
    // The tip depends on where the mouse is, so the pointer is moved off the list first.
    juce::Desktop::getInstance().getMainMouseSource().setScreenPosition ({ -100.0f, -100.0f });
    EXPECT_TRUE (list.getTooltip().isEmpty());
}

TEST_F (ChainList, PinBoxAndOnOffColumnAtWidth250)
{
    // The on/off column takes the last 34 pixels and the pin box the 26 before it, with 2 between:
    // 250 - 34 - 2 - 26 = 188.
    EXPECT_EQ (EffectChainList::pinBox (250), juce::Range<int> (188, 214));
    EXPECT_EQ (EffectChainList::onOffColumn (250), juce::Range<int> (216, 250));
    // 40 - 62 would be negative, so the box stops at 0 and keeps its width.
    EXPECT_EQ (EffectChainList::pinBox (40), juce::Range<int> (0, 26));

    uitest::MouseEvents mouse (list);
    // A range's end is exclusive, so 188 and 213 are the outermost pixels that pin. 187 and 214,
    // the latter in the gap before the on/off column, select instead.
    mouse.click (inRow (5, 188));
    mouse.click (inRow (5, 213));
    EXPECT_EQ (pinned, juce::Array<int> ({ 5, 5 }));
    mouse.click (inRow (5, 187));
    mouse.click (inRow (5, 214));
    EXPECT_EQ (selected, juce::Array<int> ({ 5, 5 }));

    // The equaliser cannot be pinned: its pin box selects it.
    mouse.click (inRow (3, 200));
    EXPECT_EQ (selected.getLast(), 3);
    EXPECT_EQ (pinned.size(), 2);
}

TEST_F (ChainList, OnABusNoiseReductionAndPitchCorrectionAreForTracksOnly)
{
    list.setRows (trackRows (true));
    uitest::MouseEvents mouse (list);
    // x 200 lies in the pin box, yet on a bus this row can only be selected.
    mouse.click (inRow (0, 200));
    mouse.click (inRow (1, 60));
    EXPECT_EQ (selected, juce::Array<int> ({ 0, 1 }));
    EXPECT_TRUE (pinned.isEmpty());

    // "-" and "Tracks only", no pin mark even under the mouse.
    list.setSelected (3);
    mouse.press (inRow (0, 100)); // the press selects; hover comes from moving
    list.mouseMove (mouse.at (inRow (0, 100), {}));
    // Without a hovered row the check for a missing pin mark would pass for the wrong reason, so
    // the test stops here if the move was not noticed.
    ASSERT_EQ (Access::hover (list), 0);
    const auto image = list.createComponentSnapshot (list.getLocalBounds(), true, 1.0f);
    EXPECT_TRUE (testing_support::writeScreenshot (image, "effects-chain-list-bus.png"));
    // Counts pixels that are mostly opaque and not dark, so that text and marks count and a dark
    // row background does not.
    const auto dim = [] (juce::Colour c)
    { return c.getAlpha() > 128 && c.getBrightness() > 0.3f; };
    // No pin drawn in the pin slot of the hovered bus row (190..216).
    EXPECT_EQ (testing_support::countInk (image, { 190, 30 + 9, 26, 14 }, dim), 0);
    // Text in the on/off column and in the detail line.
    EXPECT_GT (testing_support::countInk (image, { 230, 30, 20, 32 }, dim), 0) << "the \"-\"";
    EXPECT_GT (testing_support::countInk (image, { 38, 30 + 18, 100, 14 }, dim), 0) << "\"Tracks only\"";
}

TEST_F (ChainList, TipsFollowThePinBoxAndThePin)
{
    list.setPinned (5);
    auto tipAt = [this] (juce::Point<int> p)
    {
        // The tip reads where the mouse is: put it there.
        juce::Desktop::getInstance().getMainMouseSource().setScreenPosition (list.localPointToGlobal (p).toFloat());
        return list.getTooltip();
    };
    // Tips are found through screen coordinates, so the list needs a place on the desktop before
    // the pointer can be put over it.
    list.addToDesktop (0);
    list.setVisible (true);
    EXPECT_EQ (tipAt ({ 200, 30 + 34 * 5 + 10 }), "Unpin: stop showing this effect at the right");
    EXPECT_EQ (tipAt ({ 200, 30 + 34 * 4 + 10 }),
               "Pin: keep this effect in view at the right of the panel while you work on another one");
    // The equaliser has no pin, so its pin box shows the tip of the row.
    EXPECT_EQ (tipAt ({ 200, 30 + 34 * 3 + 10 }),
               "Show this effect. Numbered in the order the sound goes through them; the ring is lit while it is on.");
    EXPECT_EQ (tipAt ({ 200, 20 }), "");
    list.removeFromDesktop();
}

TEST_F (ChainList, ADetailRepaintsOnlyItsRow)
{
    auto& areas = RepaintAreas::attachTo (list);
    list.setRowDetail (4, "-3.3 dB");
    ASSERT_EQ (areas.asked.size(), 1);
    // The whole row at full width, y = 30 + 136 = 166, without the gap below it.
    EXPECT_EQ (areas.asked[0], juce::Rectangle<int> (0, 30 + 34 * 4, 250, 32));
    list.setRowDetail (4, "-3.3 dB");
    // 9 and -1 are outside the rows 0 to 7 and are ignored.
    list.setRowDetail (9, "x");
    list.setRowDetail (-1, "x");
    EXPECT_EQ (areas.asked.size(), 1) << "no change, no repaint";
    list.setSelected (2);
    list.setSelected (2);
    list.setTitle ("Vocal");
    list.setTitle ("Vocal");
    // One request each from the detail, the first selection and the first title. The repeated
    // calls add none, and a new selection asks once, not once per row.
    EXPECT_EQ (areas.asked.size(), 3);
}

TEST_F (ChainList, SelectedRowRingsAndPin)
{
    auto rows = trackRows();
    rows[5].detail = "-3.3 dB";
    list.setRows (rows);
    list.setTitle ("Lead vocal");
    list.setSelected (3);
    list.setPinned (5);
    const auto image = list.createComponentSnapshot (list.getLocalBounds(), true, 1.0f);
    EXPECT_TRUE (testing_support::writeScreenshot (image, "effects-chain-list.png"));

    auto pixel = [&image] (int x, int y)
    { return image.getPixelAt (x, y); };
    const int eq = 30 + 34 * 3;
    EXPECT_TRUE (testing_support::coloursNear (pixel (150, eq + 2), juce::Colour (palette::chainSelectedRow)));
    EXPECT_TRUE (testing_support::coloursNear (pixel (1, eq + 16), juce::Colour (palette::accent))) << "the accent bar";
    // The snapshot keeps transparency, so an unselected row must leave its pixels clear for
    // whatever lies behind the list.
    EXPECT_TRUE (testing_support::coloursNear (pixel (150, 30 + 34 * 2 + 2), juce::Colour (0, 0, 0).withAlpha (0.0f), 3, true))
        << "nothing behind an unselected row";
    // Rings: centred at x 18, 18.5 px across with a 1.5 px stroke: its top
    // covers the row 6 px below the row's top.
    EXPECT_TRUE (testing_support::coloursNear (pixel (18, eq + 6), juce::Colour (palette::chainRingLit), 12)) << "equaliser on";
    EXPECT_TRUE (testing_support::coloursNear (pixel (18, 30 + 34 * 2 + 6), juce::Colour (palette::chainRingDim), 12)) << "gate off";
    // The pinned compressor's pin in the accent.
    const int comp = 30 + 34 * 5;
    // Much green and little red tells the accent from grey or white ink, where red is as strong as
    // green.
    const auto accentInk = [] (juce::Colour c)
    { return c.getAlpha() > 128 && c.getGreen() > 150 && c.getRed() < 140; };
    EXPECT_GT (testing_support::countInk (image, { 190, comp + 9, 26, 14 }, accentInk), 4);
    EXPECT_EQ (testing_support::countInk (image, { 190, 30 + 34 * 4 + 9, 26, 14 }, accentInk), 0) << "no pin on other rows";
}
