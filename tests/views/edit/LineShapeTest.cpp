#include "views/edit/LineShape.h"

#include "ui/Palette.h"

#include <gtest/gtest.h>

using namespace lineshape;

namespace
{
// A line that goes up and down at every point, a point every 1.5 pixels.
Shape zigzag (double pixelsPerSecond = 20.0)
{
    std::vector<AutomationPoint> points;
    juce::String text;
    for (int i = 0; i < 400; ++i)
    {
        points.push_back ({ 0.075 * i, -12.0 + 9.0 * std::sin (i * 1.7) });
        text << points.back().time << ":" << points.back().value << ";";
    }
    return build ({ text, AutomationLine::Volume, 0.0, pixelsPerSecond, 70.0f, 30.0 }, points, 0.0);
}

juce::Image blank (int width, int height)
{
    juce::Image image (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
    image.clear (image.getBounds(), palette::colour (palette::laneOdd));
    return image;
}

int mostDifferent (const juce::Image& a, const juce::Image& b, juce::Range<int> columns = { 0, 1 << 20 })
{
    int most = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = std::max (0, columns.getStart()); x < std::min (a.getWidth(), columns.getEnd()); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            most = std::max ({ most, std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                               std::abs (p.getBlue() - q.getBlue()) });
        }
    return most;
}
} // namespace

TEST (LineShape, DotsAndStrokeLieWhereTheLineIsAtThisZoom)
{
    const std::vector<AutomationPoint> points { { 1.0, 0.0 }, { 3.0, -60.0 } };
    const Key key { "1:0;3:-60", AutomationLine::Volume, -6.0, 10.0, 70.0f, 30.0 };
    const auto shape = build (key, points, 0.5);
    ASSERT_EQ (shape.dots.size(), 2u);
    // x from the origin at 10 pixels a second; y down from the area's top.
    const float y0 = (float) (70.0 - AutomationLine::valueToHeight (AutomationLine::Volume, 0.0) * 70.0);
    EXPECT_FLOAT_EQ (shape.dots[0].x, 5.0f);
    EXPECT_FLOAT_EQ (shape.dots[0].y, y0);
    EXPECT_FLOAT_EQ (shape.dots[1].x, 25.0f);
    EXPECT_FLOAT_EQ (shape.dots[1].y, 70.0f);
    EXPECT_FALSE (shape.empty);
    // From time 0 (before the origin) to a second past the song's length, 2 pixels thick.
    const auto stroke = strokeBetween (shape, -1.0e6f, 1.0e6f);
    const auto bounds = stroke.getBounds();
    EXPECT_LE (bounds.getX(), -5.0f);
    EXPECT_GE (bounds.getRight(), 305.0f);
    EXPECT_TRUE (stroke.contains (15.0f, (y0 + 70.0f) * 0.5f)) << "half way down between the points";
    EXPECT_FALSE (stroke.contains (15.0f, y0));

    // Without points a thinner flat line at the base value.
    const auto flat = build ({ "", AutomationLine::Volume, -6.0, 10.0, 70.0f, 30.0 }, {}, 0.0);
    EXPECT_TRUE (flat.empty);
    EXPECT_TRUE (flat.dots.empty());
    EXPECT_NEAR (strokeBetween (flat, -1.0e6f, 1.0e6f).getBounds().getHeight(), 1.2f, 0.01f);

    // A million pixels away at the most.
    EXPECT_FALSE (shape.tooFarFrom (0.5 + 99999.0));
    EXPECT_TRUE (shape.tooFarFrom (0.5 + 100001.0));
}

TEST (LineShape, ADotImageHoldsTheColourInItsMiddleAndNothingAtItsCorners)
{
    const auto image = dotImage (juce::Colour (0xff40c0a0), 4.0f);
    ASSERT_EQ (image.getWidth(), 12);
    EXPECT_EQ (image.getPixelAt (5, 5), juce::Colour (0xff40c0a0));
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (11, 11).getAlpha(), 0);
}

// The stroke of a part of the line draws, within that part, what the stroke
// of the whole line draws there: also across its start, its last point and
// its end (620), and past them.
TEST (LineShape, APartsStrokeDrawsWhatTheWholeStrokeDrawsWithinIt)
{
    const auto shape = zigzag();
    const auto whole = strokeBetween (shape, -1.0e6f, 1.0e6f);
    for (const float x0 : { -300.0f, -200.0f, 0.0f, 100.0f, 333.5f, 500.0f, 612.0f, 700.0f })
    {
        const float x1 = x0 + (float) tileWidth;
        const auto part = strokeBetween (shape, x0, x1);
        EXPECT_LT (part.getBounds().getWidth(), whole.getBounds().getWidth() / 2.0f) << "only the part near " << x0;
        auto a = blank (tileWidth, 90), b = blank (tileWidth, 90);
        for (auto* image : { &a, &b })
        {
            juce::Graphics g (*image);
            g.setOrigin ((int) -x0, 10);
            g.setColour (palette::colour (palette::lineOther));
            g.fillPath (image == &a ? whole : part);
        }
        EXPECT_LE (mostDifferent (a, b), 1) << x0;
    }
}

TEST (LineShape, TilesCoverTheColumnsAskedFor)
{
    EXPECT_EQ (tilesCovering (0, 256), juce::Range<int> (0, 1));
    EXPECT_EQ (tilesCovering (0, 257), juce::Range<int> (0, 2));
    EXPECT_EQ (tilesCovering (-1, 1), juce::Range<int> (-1, 1));
    EXPECT_EQ (tilesCovering (300, 300), juce::Range<int>());
    EXPECT_EQ (tilesCovering (-513, -512), juce::Range<int> (-3, -2));
}

// Tiles drawn at any whole-pixel offset give the line and its dots as
// drawn whole at that offset; those outside the kept columns go, and
// another colour makes them again.
TEST (LineShape, TilesDrawTheLineAndDotsAsTheyAreDrawnWhole)
{
    auto shape = zigzag();
    const auto colour = palette::colour (palette::lineSelected);
    const auto dot = dotImage (colour, 4.0f);
    const auto sprite = dotSprite (colour, 4.0f);
    const juce::Range<int> lane (180, 1000);
    for (const int dx : { 180, 37, -301 })
    {
        auto plain = blank (1000, 100), tiled = blank (1000, 100);
        {
            juce::Graphics g (plain);
            g.reduceClipRegion (lane.getStart(), 0, lane.getLength(), 100);
            g.setColour (colour);
            g.fillPath (strokeBetween (shape, -1.0e6f, 1.0e6f), juce::AffineTransform::translation ((float) dx, 15.0f));
            for (const auto& d : shape.dots)
                g.drawImageAt (dot, juce::roundToInt (d.x) + dx - 6, juce::roundToInt (d.y) + 15 - 6);
        }
        {
            juce::Graphics g (tiled);
            g.reduceClipRegion (lane.getStart(), 0, lane.getLength(), 100);
            drawTiles (g, shape, colour, sprite, dx, 15, lane, lane);
        }
        EXPECT_LE (mostDifferent (plain, tiled), 3) << dx; // rounding of the tile's own compositing
        EXPECT_LE (shape.tiles.size(), 5u) << "only those over the lane";
        EXPECT_GE (shape.tiles.size(), 4u);
    }
    auto again = blank (1000, 100);
    juce::Graphics g (again);
    drawTiles (g, shape, palette::colour (palette::lineOther), dotSprite (palette::colour (palette::lineOther), 4.0f), 180, 15,
               { 180, 300 }, lane);
    EXPECT_EQ (shape.tileColour, palette::lineOther);
    EXPECT_EQ (shape.tiles.size(), 1u) << "made again in the new colour, as needed";
}

// A tile first shown in part (at a lane's end, or in a strip being
// repainted) holds the line there only; shown further, it is drawn whole.
TEST (LineShape, TilesShownInPartFillInWhenShownFurther)
{
    const auto colour = palette::colour (palette::lineOther);
    const auto sprite = dotSprite (colour, 4.0f);
    const auto dot = dotImage (colour, 4.0f);
    const juce::Range<int> lane (180, 1000);
    const int dx = 37;
    auto plain = blank (1000, 100);
    {
        juce::Graphics g (plain);
        g.setColour (colour);
        g.fillPath (strokeBetween (zigzag(), -1.0e6f, 1.0e6f), juce::AffineTransform::translation ((float) dx, 15.0f));
        for (const auto& d : zigzag().dots)
            g.drawImageAt (dot, juce::roundToInt (d.x) + dx - 6, juce::roundToInt (d.y) + 15 - 6);
    }
    // The columns of each paint in turn: within one tile, across two, then
    // the whole lane.
    const std::vector<std::vector<juce::Range<int>>> paints {
        { { 300, 310 }, lane },
        { { 300, 310 }, { 305, 320 }, { 250, 330 } },
        { { 500, 700 }, { 400, 800 }, lane },
    };
    for (const auto& columns : paints)
    {
        auto shape = zigzag();
        for (const auto& shown : columns)
        {
            auto tiled = blank (1000, 100);
            juce::Graphics g (tiled);
            g.reduceClipRegion (shown.getStart(), 0, shown.getLength(), 100);
            drawTiles (g, shape, colour, sprite, dx, 15, shown, lane);
            EXPECT_LE (mostDifferent (plain, tiled, shown), 3) << shown.getStart() << " .. " << shown.getEnd();
        }
    }
}

// Fresh tiles at the lane's ends hold only the columns shown; a tile that
// comes into view as the lane scrolls is made whole at once, so that the
// next steps of the scroll do not make it again.
TEST (LineShape, ScrollingMakesEachNewTileOnce)
{
    auto shape = zigzag();
    const auto colour = palette::colour (palette::lineOther);
    const auto sprite = dotSprite (colour, 4.0f);
    const juce::Range<int> lane (180, 1000);
    auto image = blank (1000, 100);
    const auto draw = [&] (int dx)
    {
        juce::Graphics g (image);
        drawTiles (g, shape, colour, sprite, dx, 15, lane, lane);
    };
    const auto tile = [&] (int index) -> const Shape::Tile*
    {
        for (const auto& t : shape.tiles)
            if (t.index == index)
                return &t;
        return nullptr;
    };
    draw (180); // tiles 0 .. 3, the last over 52 of its columns
    ASSERT_NE (tile (3), nullptr);
    EXPECT_EQ (tile (3)->made, juce::Range<int> (0, 52));
    draw (180 - 60); // tile 3 shown further
    EXPECT_EQ (tile (3)->made, juce::Range<int> (0, tileWidth));
    draw (-44); // tile 4 comes into view by 20 columns
    ASSERT_NE (tile (4), nullptr);
    EXPECT_EQ (tile (4)->made, juce::Range<int> (0, tileWidth));
    const auto* pixels = juce::Image::BitmapData (tile (4)->image, juce::Image::BitmapData::readOnly).data;
    draw (-104);
    EXPECT_EQ (juce::Image::BitmapData (tile (4)->image, juce::Image::BitmapData::readOnly).data, pixels) << "not made again";
}

// The stroke filled from its outline gives the pixels the framework's
// stroke and fill gave (as tiles were made before), bit for bit: for lines
// of points far apart, a pixel apart and closer than the stroke keeps, with
// steps, flat runs and no points, in opaque and translucent colours, over a
// whole tile, a part of one and columns past the line's ends.
TEST (LineShape, TheOutlineFillsThePixelsOfTheFrameworksStroke)
{
    const auto shapeOf = [] (const std::vector<AutomationPoint>& points, double pixelsPerSecond)
    {
        juce::String text;
        for (const auto& p : points)
            text << p.time << ":" << p.value << ";";
        return build ({ text, AutomationLine::Volume, -6.0, pixelsPerSecond, 70.0f, 30.0 }, points, 0.0);
    };
    std::vector<AutomationPoint> steps, crowded;
    for (int i = 0; i < 60; ++i)
    {
        // Steps up and down (two points at one time), then flat for a while.
        steps.push_back ({ 0.5 * i, -30.0 + 5.0 * (i % 7) });
        steps.push_back ({ 0.5 * i, -30.0 + 5.0 * ((i + 3) % 7) });
        steps.push_back ({ 0.5 * i + 0.3, -30.0 + 5.0 * ((i + 3) % 7) });
    }
    for (int i = 0; i < 3000; ++i) // a thousandth of a pixel apart, nearly level
        crowded.push_back ({ 0.00005 * i, -12.0 + 0.0001 * (i % 5) });
    const std::vector<Shape> shapes {
        zigzag (20.0),
        zigzag (3.0),
        zigzag (200.0),
        zigzag (0.4),
        shapeOf (steps, 20.0),
        shapeOf (steps, 2.0),
        shapeOf (crowded, 20.0),
        shapeOf ({}, 20.0),
    };
    struct Area
    {
        int index;
        juce::Range<int> made;
    };
    const std::vector<Area> areas { { 0, { 0, 256 } }, { 1, { 0, 256 } }, { 2, { 37, 200 } }, { -1, { 0, 256 } }, { 3, { 255, 256 } }, { 40, { 0, 256 } } };
    for (const auto colour : { palette::colour (palette::lineOther), palette::colour (palette::withAlpha (palette::white, 0x66)) })
        for (size_t k = 0; k < shapes.size(); ++k)
            for (const auto& a : areas)
            {
                const auto& shape = shapes[k];
                const int left = a.index * tileWidth;
                const float x0 = (float) (left + a.made.getStart()), x1 = (float) (left + a.made.getEnd());
                const auto stroke = strokeBetween (shape, x0, x1);
                Outline outline;
                outlineBetween (shape, x0, x1, outline);
                ASSERT_EQ (outline.bounds, stroke.getBounds()) << k;
                const int top = (int) std::floor (stroke.getBounds().getY()) - 1;
                const int height = std::max (1, (int) std::ceil (stroke.getBounds().getBottom()) + 1 - top);

                juce::Image before (juce::Image::ARGB, tileWidth, height, true, juce::SoftwareImageType());
                {
                    juce::Graphics g (before);
                    g.reduceClipRegion (a.made.getStart(), 0, a.made.getLength(), height);
                    g.setOrigin (-left, -top);
                    g.setColour (colour);
                    g.fillPath (stroke);
                }
                juce::Image now (juce::Image::ARGB, tileWidth, height, true, juce::SoftwareImageType());
                fillOutline (juce::Image::BitmapData (now, juce::Image::BitmapData::readWrite),
                             { a.made.getStart(), 0, a.made.getLength(), height }, outline, { (float) -left, (float) -top }, colour);
                int differing = 0, inked = 0;
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < tileWidth; ++x)
                    {
                        differing += before.getPixelAt (x, y) != now.getPixelAt (x, y) ? 1 : 0;
                        inked += before.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
                    }
                EXPECT_EQ (differing, 0) << "shape " << k << ", tile " << a.index << ", colour " << colour.toString();
                if (k == 0 && (a.index == 0 || a.index == 1))
                {
                    EXPECT_GT (inked, 4 * a.made.getLength()) << "the zigzag crosses it";
                }
            }
}
