/*
 * Pins the layout arithmetic of the stage with plain numbers: its areas and side cards, the
 * ellipse of an item, hit testing, drag positions and name heights. The functions take sizes and
 * items and return values, so no view is needed. The plot rectangle of an 800 by 500 view comes
 * back in the hit and drag tests, where its centre (435, 243) is pan 0 at half height.
 */
#include "views/stage/StageGeometry.h"

#include <gtest/gtest.h>

using namespace stagegeometry;
using juce::Rectangle;

namespace
{
// Size comes first because it alone decides the draw order; the defaults put a circle in the
// middle with no extra width.
StageItem sized (float size, float pan = 0.0f, float height = 0.5f, float width = 0.0f)
{
    StageItem item;
    item.size = size;
    item.pan = pan;
    item.height = height;
    item.width = width;
    return item;
}
} // namespace

TEST (StageGeometry, AreasAt800By500)
{
    const auto stage = stageArea (800, 500, false);
    // Margins of 16 px left and right and 8 px below: 800 - 32 = 768 and 500 - 8 = 492.
    EXPECT_EQ (stage, Rectangle<float> (16, 0, 768, 492));
    const auto plot = plotArea (stage);
    EXPECT_EQ (plot, Rectangle<float> (126, 74, 618, 338));
    // 0.11 times the plot height of 338.
    EXPECT_FLOAT_EQ (baseRadius (plot), 37.18f);
    EXPECT_TRUE (panelArea (800, 500).isEmpty());

    const auto full = ellipseOf (sized (1.0f, 0.0f, 0.5f, 1.0f), plot);
    EXPECT_FLOAT_EQ (full.ry, 37.18f);
    // Full width stretches the circle to 2.4 times its height: 2.4 * 37.18 = 89.232.
    EXPECT_FLOAT_EQ (full.rx, 89.232f);
    EXPECT_FLOAT_EQ (full.cx, 126.0f + 309.0f);
    EXPECT_FLOAT_EQ (full.cy, 74.0f + 169.0f);
    const auto small = ellipseOf (sized (0.0f, -1.0f, 1.4f), plot);
    // An item of size 0 keeps a radius of 9 px, so it stays visible.
    EXPECT_FLOAT_EQ (small.ry, 9.0f);
    EXPECT_FLOAT_EQ (small.rx, 9.0f);
    EXPECT_FLOAT_EQ (small.cx, 126.0f);
    EXPECT_FLOAT_EQ (small.cy, 74.0f) << "heights above 1 stay at the top";

    // The radius is kept between 22 and 64.
    EXPECT_FLOAT_EQ (baseRadius ({ 0, 0, 100, 100 }), 22.0f);
    // The factor of 0.11 would give 110 here and 11 for the small plot above; both are brought
    // back to the limits.
    EXPECT_FLOAT_EQ (baseRadius ({ 0, 0, 2000, 1000 }), 64.0f);
}

TEST (StageGeometry, SidePanelFrom900Pixels)
{
    EXPECT_TRUE (panelArea (899, 600).isEmpty());
    EXPECT_EQ (stageArea (899, 600, false).getWidth(), 867.0f);
    EXPECT_EQ (panelArea (900, 600), Rectangle<int> (584, 0, 300, 592));
    // The panel takes 314 px from the stage: 900 - 32 - 314 = 554. In a window the margins add up
    // to 16, so 1000 - 16 - 314 = 670.
    EXPECT_EQ (stageArea (900, 600, false), Rectangle<float> (16, 0, 554, 592));

    // In a window the stage starts 8 px from the left.
    EXPECT_EQ (stageArea (560, 400, true), Rectangle<float> (8, 0, 544, 392));
    EXPECT_EQ (stageArea (1000, 400, true), Rectangle<float> (8, 0, 670, 392));

    // Small or negative sizes never give negative areas; the plot keeps 40 px.
    EXPECT_EQ (stageArea (-5, -5, false), Rectangle<float> (16, 0, 0, 0));
    EXPECT_EQ (plotArea (stageArea (10, 10, false)), Rectangle<float> (126, 74, 40, 40));
}

TEST (StageGeometry, SidePanelCards)
{
    struct Case
    {
        float height;
        bool advice, reading;
    };
    // The reading card needs 120 px below the others.
    const Case cases[] = { { 328, false, true }, { 327, false, false }, { 518, true, true }, { 517, true, false }, { 900, true, true } };
    for (const auto& c : cases)
    {
        // The selected card is 196 px high and the advice card 178, each followed by a gap of 12.
        // The reading card thus starts at 208, or at 398 with advice, and 120 more gives the
        // limits 328 and 518.
        const auto cards = sidePanelCards ({ 584, 0, 300, c.height }, c.advice);
        EXPECT_EQ (cards.selected, Rectangle<float> (584, 0, 300, 196)) << c.height;
        EXPECT_EQ (cards.advice.isEmpty(), ! c.advice) << c.height;
        if (c.advice)
        {
            EXPECT_EQ (cards.advice, Rectangle<float> (584, 208, 300, 178));
        }
        EXPECT_EQ (! cards.reading.isEmpty(), c.reading) << c.height << (c.advice ? " with advice" : "");
        if (c.reading)
        {
            // It takes the height that is left, up to 206 px: at 900 with advice, 502 px are free
            // and 206 are used.
            EXPECT_EQ (cards.reading.getHeight(), std::min (206.0f, c.height - (c.advice ? 398.0f : 208.0f)));
        }
    }
    // The selected card is cut to the 150 px there are, and the advice card would start below them
    // at 208.
    const auto low = sidePanelCards ({ 584, 0, 300, 150 }, true);
    EXPECT_EQ (low.selected.getHeight(), 150.0f);
    EXPECT_TRUE (low.advice.isEmpty()) << "no room left";
    EXPECT_TRUE (sidePanelCards ({}, true).selected.isEmpty());
}

TEST (StageGeometry, DrawOrderAndHits)
{
    const std::vector<StageItem> items { sized (0.3f), sized (0.5f), sized (0.3f), sized (0.9f) };
    // Equal sizes must keep their order, or overlapping circles could swap places between
    // repaints.
    EXPECT_EQ (drawOrder (items), (std::vector<int> { 3, 1, 0, 2 })) << "largest first, equal sizes in order";

    const Rectangle<float> plot (126, 74, 618, 338);
    // Circles 0 and 2 lie on each other in the middle, drawn last: 2 is on top.
    EXPECT_EQ (circleAt (items, plot, { 435, 243 }), 2);

    const std::vector<StageItem> one { sized (1.0f, 0.0f, 0.5f, 0.0f) };
    const auto e = ellipseOf (one[0], plot);
    // The tolerance widens both radii of the ellipse; the hit area is not a box, as the corner
    // below shows.
    EXPECT_EQ (circleAt (one, plot, { e.cx + e.rx + 3.9f, e.cy }), 0) << "4 px of tolerance";
    EXPECT_EQ (circleAt (one, plot, { e.cx + e.rx + 4.1f, e.cy }), -1);
    EXPECT_EQ (circleAt (one, plot, { e.cx, e.cy - e.ry - 3.9f }), 0);
    EXPECT_EQ (circleAt (one, plot, { e.cx + e.rx, e.cy + e.ry }), -1) << "the corner of the box is outside";
    EXPECT_EQ (circleAt ({}, plot, { e.cx, e.cy }), -1);
}

TEST (StageGeometry, DragPans)
{
    const Rectangle<float> plot (126, 74, 618, 338);
    struct Case
    {
        float x, grab;
        bool shift;
        float pan;
    };
    // The pan is (x - grab - 435) / 309, kept within -1 and 1. Grabbing 10 px right of the centre
    // at x = 445 gives 0. Pans closer to 0 than about 0.04 snap to the middle unless shift is
    // held.
    const Case cases[] = {
        { 126, 0, false, -1.0f },
        { 744, 0, false, 1.0f },
        { 900, 0, false, 1.0f },
        { 0, 0, false, -1.0f },
        { 445, 10, false, 0.0f },
        { 435 + 0.039f * 309, 0, false, 0.0f },
        { 435 + 0.039f * 309, 0, true, 0.039f },
        { 435 + 0.041f * 309, 0, false, 0.041f },
        { 435 - 0.03f * 309, 0, false, 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (panForDrag (c.x, c.grab, plot, c.shift), c.pan, 1.0e-5f) << c.x << " shift " << c.shift;

    // Rounded to hundredths as a double: 0.374 becomes 0.37 itself, not a float widened to
    // something near it.
    EXPECT_DOUBLE_EQ (roundPan (0.374f), 0.37);
    EXPECT_DOUBLE_EQ (roundPan (-0.376f), -0.38);
    EXPECT_DOUBLE_EQ (roundPan (1.0f), 1.0);
}

TEST (StageGeometry, NameHeightsInQuarterPixels)
{
    const struct
    {
        float ry, height;
    } cases[] = {
        { 9.0f, 11.0f },   // below the least
        { 24.4f, 11.0f },  // 10.98
        { 25.0f, 11.25f }, // 11.25
        { 25.3f, 11.5f },  // 11.385
        { 26.1f, 11.75f }, // 11.745
        { 28.87f, 13.0f }, // 12.99
        { 31.0f, 14.0f },  // 13.95
        { 64.0f, 14.0f },  // above the most
    };
    // The height is 0.45 * ry within 11 to 14, rounded to quarters. For 25.3 that is 11.385, or
    // 45.54 quarters, which rounds to 46 and gives 11.5.
    for (const auto& c : cases)
    {
        EXPECT_FLOAT_EQ (nameFontHeight (c.ry), c.height) << c.ry;
        // Rounding to quarters may move a height by half a step at most.
        EXPECT_LE (std::abs (nameFontHeight (c.ry) - juce::jlimit (11.0f, 14.0f, 0.45f * c.ry)), 0.125f) << c.ry;
    }
}
