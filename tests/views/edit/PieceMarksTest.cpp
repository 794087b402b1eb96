#include "views/edit/PieceMarks.h"

#include "ui/Palette.h"

#include <gtest/gtest.h>

using namespace piecemarks;

namespace
{
constexpr juce::uint32 ground = palette::laneOdd;
const FadeStyle fades { palette::withAlpha (palette::black, 0x4c), palette::withAlpha (palette::white, 0xa6), 1.2f };

juce::Image groundImage()
{
    juce::Image image (juce::Image::ARGB, 160, 100, false, juce::SoftwareImageType());
    image.clear (image.getBounds(), juce::Colour (ground));
    return image;
}

// The largest difference of a colour channel between the two pictures, and where.
struct Difference
{
    int most = 0;
    juce::Point<int> at;
};

Difference compare (const juce::Image& a, const juce::Image& b)
{
    Difference d;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            const int m = std::max ({ std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                      std::abs (p.getBlue() - q.getBlue()) });
            if (m > d.most)
                d = { m, { x, y } };
        }
    return d;
}

int inkIn (const juce::Image& image)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            n += image.getPixelAt (x, y) != juce::Colour (ground) ? 1 : 0;
    return n;
}
} // namespace

TEST (PieceMarks, PlacesRoundToASixteenthOfAPixel)
{
    const struct
    {
        float x;
        int column, step;
    } cases[] = { { 0.0f, 0, 0 }, { 0.03f, 0, 0 }, { 0.5f, 0, 8 }, { 0.97f, 1, 0 }, { 2.53125f, 2, 9 }, { -0.5f, -1, 8 }, { -0.01f, 0, 0 }, { 1.0e12f, 1000000000, 0 } };
    for (const auto& c : cases)
    {
        const auto p = place (c.x);
        EXPECT_EQ (p.column, c.column) << c.x;
        EXPECT_EQ (p.step, c.step) << c.x;
    }
}

TEST (PieceMarks, AFramesCornersAndStraightEdgesShareItsColumnsWithoutGapOrOverlap)
{
    for (const float x0 : { 0.0f, 0.03f, 0.5f, 0.97f, 10.25f, -20.6f })
        for (const float width : { 14.0f, 14.4f, 15.0f, 15.9f, 16.0f, 22.3f, 500.0f })
        {
            const auto f = frameColumns (x0, x0 + width);
            SCOPED_TRACE (juce::String (x0) + " + " + juce::String (width));
            EXPECT_EQ (f.leftImage, f.left.column - 1);
            EXPECT_EQ (f.rightImage, f.right.column - 7);
            EXPECT_EQ (f.leftColumns.getStart(), f.leftImage);
            EXPECT_EQ (f.leftColumns.getEnd(), f.between.getStart());
            EXPECT_EQ (f.between.getEnd(), f.rightColumns.getStart());
            EXPECT_EQ (f.rightColumns.getEnd(), f.rightImage + cornerImageSize);
            EXPECT_LE (f.leftColumns.getLength(), cornerImageSize);
            EXPECT_GE (f.rightColumns.getStart(), f.rightImage);
            // The left curve lies in the left image's columns; the right one
            // too, but for its flat start within a pixel where the two meet.
            EXPECT_GE ((float) f.leftColumns.getEnd(), f.left.x() + cornerSize);
            EXPECT_LE ((float) f.rightColumns.getStart(), f.right.x() - cornerSize + 1.0f);
        }
}

// The inside of a piece that only its own body, top and bottom edges,
// centre line and waveform reach: none in a narrow piece, the columns
// between its corners beside pieces that only touch it, less where another
// piece overlaps it.
TEST (PieceMarks, OpenColumnsAreThoseNoOtherPieceNorACornerReaches)
{
    const auto open = openColumns ({ { 10.5f, 60.25f }, { 60.25f, 100.0f }, { 100.0f, 110.0f }, { 130.0f, 200.0f }, { 180.0f, 240.0f }, { 300.0f, 400.0f } });
    ASSERT_EQ (open.size(), 6u);
    EXPECT_EQ (open[0], frameColumns (10.5f, 60.25f).between);
    EXPECT_EQ (open[1], frameColumns (60.25f, 100.0f).between);
    EXPECT_TRUE (open[2].isEmpty()) << "10 pixels: no corners to pass";
    EXPECT_EQ (open[3], juce::Range<int> (138, 178)) << "the next piece from 180 reaches 178";
    EXPECT_EQ (open[4], juce::Range<int> (203, 233)) << "the one before to 200 reaches 202";
    EXPECT_EQ (open[5], frameColumns (300.0f, 400.0f).between);
    // Out of order, the same.
    const auto shuffled = openColumns ({ { 300.0f, 400.0f }, { 180.0f, 240.0f }, { 130.0f, 200.0f } });
    EXPECT_EQ (shuffled[0], open[5]);
    EXPECT_EQ (shuffled[1], open[4]);
    EXPECT_EQ (shuffled[2], open[3]);
}

// The cached drawing against the paths it stands for, in the same run: at
// positions on a sixteenth the two differ only by rounding; elsewhere by
// less than a thirty-second of a pixel's edge.
TEST (PieceMarks, FramesFromCornerImagesMatchTheirPaths)
{
    Cache cache (fades);
    const auto accent = palette::colour (palette::accent);
    const FrameStyle styles[] = {
        { palette::pieceBody, palette::outline, 1.0f },
        { palette::colour (palette::pieceBody).withAlpha (0.4f).getARGB(), palette::colour (palette::outline).withAlpha (0.4f).getARGB(), 1.0f },
        { accent.withAlpha (0.12f).getARGB(), palette::accent, 2.0f },
    };
    for (const auto& style : styles)
        for (const float x0 : { 20.0f, 20.5625f, 21.3f })
            for (const float width : { 14.0f, 14.5f, 15.25f, 22.0f, 120.3125f })
            {
                const juce::Rectangle<float> r (x0, 10.0f, width, 80.0f);
                auto paths = groundImage(), cached = groundImage();
                {
                    juce::Graphics g (paths);
                    drawFramePaths (g, r, style);
                }
                {
                    juce::Graphics g (cached);
                    g.setColour (juce::Colours::white.withAlpha (0.3f)); // as a caller may leave it
                    Strip strip;
                    strip.begin (g, { 0, 160 }, 9, 82);
                    cache.frame (strip, r, style);
                    strip.flush();
                }
                const bool onStep = place (x0).x() == x0 && place (x0 + width).x() == x0 + width;
                const auto d = compare (paths, cached);
                EXPECT_LE (d.most, onStep ? 3 : 8) << juce::String::toHexString ((int) style.outline) << " at " << x0 << " + "
                                                   << width << ": " << d.at.x << ", " << d.at.y;
                EXPECT_GT (inkIn (cached), (int) (width * 70.0f));
            }
}

// A piece ending at `edge` and the next starting there, both faded, with
// the handles of the second: laid fade by fade, as one joined image, and cut
// by the strip's end, against the paths.
TEST (PieceMarks, FadesAndHandlesOnAStripMatchTheirPaths)
{
    Cache cache (fades);
    const auto white = palette::colour (palette::white);
    for (const float edge : { 30.0f, 30.4375f, 31.7f, 152.3f })
        for (const float width : { 1.3f, 6.0f, 20.5f, 31.9f })
            for (const bool joined : { false, true })
            {
                const float top = 11.0f, handleX = edge + 5.0f, other = width * 0.5f + 1.0f;
                auto paths = groundImage(), laid = groundImage();
                {
                    juce::Graphics g (paths);
                    g.reduceClipRegion (0, 0, 155, 100);
                    drawFadePaths (g, false, edge, edge - width, top, top + 78.0f, fades);
                    drawFadePaths (g, true, edge, edge + other, top, top + 78.0f, fades);
                    drawHandlePath (g, handleX, top + 1.0f, white.withAlpha (0.35f));
                }
                {
                    juce::Graphics g (laid);
                    g.setColour (juce::Colours::white.withAlpha (0.3f)); // as a caller may leave it
                    g.reduceClipRegion (0, 0, 155, 100);
                    Strip strip;
                    strip.begin (g, { 0, 155 }, 10, 81);
                    const auto at = place (edge), h = place (handleX);
                    if (joined)
                        strip.add (cache.join (at, width, other), at.column, (int) top);
                    else
                    {
                        strip.add (cache.fade (false, at, width), at.column, (int) top);
                        strip.add (cache.fade (true, at, other), at.column, (int) top);
                    }
                    strip.add (cache.handle (h, white.withAlpha (0.35f).getARGB()), h.column, (int) top + 1);
                    strip.flush();
                }
                const auto onStep = [] (float x)
                { return std::abs (x * 16.0f - std::round (x * 16.0f)) < 1e-4f; };
                const bool exact = onStep (edge) && onStep (width) && onStep (other);
                const auto d = compare (paths, laid);
                EXPECT_LE (d.most, exact ? 3 : 12) << edge << " + " << width << (joined ? " joined" : "") << ": " << d.at.x
                                                   << ", " << d.at.y;
                EXPECT_GT (inkIn (laid), (int) (width * 35.0f)) << "at least the fade-out's triangle";
            }
}

// Rectangles laid on a strip give what the graphics context's fills give,
// whole or with fractional edges, opaque or not, over other marks and cut
// by the strip's ends; a strip empties itself when drawn.
TEST (PieceMarks, RectanglesOnAStripMatchTheContextsFillsAndAStripEmptiesWhenDrawn)
{
    const juce::Colour colours[] = { palette::colour (palette::pieceBody), palette::colour (palette::waveform).withAlpha (0.9f),
                                     palette::colour (palette::accent).withAlpha (0.12f) };
    const juce::Rectangle<float> rects[] = { { 10.0f, 20.0f, 1.0f, 30.4f }, { 11.0f, 20.3f, 1.0f, 0.5f }, { 12.0f, 21.7f, 1.0f, 1.0f }, { 20.25f, 12.0f, 30.5f, 64.0f }, { 19.5f, 30.5f, 1.0f, 20.0f }, { 40.0f, 9.5f, 60.0f, 1.0f }, { 30.3f, 40.6f, 0.4f, 10.7f }, { -5.5f, 30.0f, 10.0f, 5.25f }, { 150.5f, 3.25f, 20.0f, 9.5f }, { 60.7f, 88.4f, 5.0f, 20.0f } };
    auto direct = groundImage();
    {
        juce::Graphics g (direct);
        g.reduceClipRegion (0, 5, 155, 85);
        for (const auto& c : colours)
            for (const auto& r : rects)
            {
                g.setColour (c);
                g.fillRect (r);
                g.fillRect (r.toNearestInt().translated (3, 2));
            }
    }
    // Laid whole, and with columns 25 to 44 filled on the page at once.
    for (const auto split : { juce::Range<int>(), juce::Range<int> (25, 45) })
    {
        auto laid = groundImage();
        {
            juce::Graphics g (laid);
            g.reduceClipRegion (0, 5, 155, 85);
            Strip strip;
            strip.begin (g, { 0, 155 }, 5, 85);
            strip.setDirect (split);
            for (const auto& c : colours)
                for (const auto& r : rects)
                {
                    strip.fill (r, c);
                    strip.fill (r.toNearestInt().translated (3, 2), c);
                }
            strip.flush();
        }
        const auto d = compare (direct, laid);
        EXPECT_LE (d.most, 2) << d.at.x << ", " << d.at.y << " with " << split.getStart() << " .. " << split.getEnd();
    }

    // Fills on nothing but the ground (with lines over it, two in one
    // column) give what blending them there gives: translucent or opaque,
    // whole or with fractional edges, across and beside the direct columns.
    {
        const std::pair<int, juce::Colour> lines[] = { { 30, juce::Colour (0x0bffffff) }, { 30, juce::Colour (0x1affffff) }, { 44, juce::Colour (0x0bffffff) }, { 100, juce::Colour (0x0bffffff) } };
        Ground under (juce::Colour (ground).getPixelARGB());
        for (const auto& [column, colour] : lines)
            under.addLine (column, colour.getPixelARGB());
        // In bands of rows, one for each colour.
        const juce::Rectangle<float> bodies[] = { { 20.0f, 0.0f, 40.0f, 12.0f }, { 27.5f, 13.0f, 30.0f, 8.0f }, { 26.0f, 22.0f, 10.0f, 7.5f } };
        const juce::Rectangle<int> plain (80, 0, 50, 30);
        auto blended = groundImage(), onGround = groundImage();
        for (auto* image : { &blended, &onGround })
        {
            juce::Graphics g (*image);
            for (const auto& [column, colour] : lines)
            {
                g.setColour (colour);
                g.fillRect (column, 0, 1, 100);
            }
            Strip strip;
            strip.begin (g, { 0, 160 }, 0, 100);
            const bool grounded = image == &onGround;
            if (grounded)
                strip.setGround (&under);
            for (int k = 0; k < 3; ++k)
            {
                const auto colour = colours[k];
                strip.setDirect ({ 25, 50 });
                for (const auto& r : bodies)
                    grounded ? strip.fillOnGround (r.translated (0.0f, 32.0f * (float) k), colour)
                             : strip.fill (r.translated (0.0f, 32.0f * (float) k), colour);
                strip.setDirect ({ 85, 120 });
                grounded ? strip.fillOnGround (plain.translated (0, 32 * k), colour) : strip.fill (plain.translated (0, 32 * k), colour);
            }
            strip.flush();
        }
        const auto d = compare (blended, onGround);
        EXPECT_EQ (d.most, 0) << d.at.x << ", " << d.at.y;
    }

    // A piece of an hour at the closest zoom (72 million pixels) starting 14
    // minutes before the view: 256 times its x is past an int.
    {
        auto huge = groundImage(), cut = groundImage();
        const auto colour = palette::colour (palette::pieceBody).withAlpha (0.4f);
        {
            juce::Graphics g (huge);
            Strip strip;
            strip.begin (g, { 0, 160 }, 0, 100);
            strip.fill (juce::Rectangle<float> (-16777166.0f, 20.25f, 7.2e7f, 30.5f), colour);
            strip.flush();
        }
        {
            juce::Graphics g (cut);
            g.setColour (colour);
            g.fillRect (juce::Rectangle<float> (-10.0f, 20.25f, 180.0f, 30.5f));
        }
        EXPECT_LE (compare (huge, cut).most, 1);
    }

    Cache cache (fades);
    Strip strip;
    auto first = groundImage(), second = groundImage();
    {
        juce::Graphics g (first);
        strip.begin (g, { 0, 160 }, 0, 81);
        strip.add (cache.fade (true, place (10.0f), 8.0f), 10, 1);
        strip.flush();
    }
    {
        juce::Graphics g (second);
        strip.begin (g, { 0, 160 }, 0, 81);
        strip.add (cache.fade (true, place (100.0f), 8.0f), 100, 1);
        strip.flush();
    }
    EXPECT_NE (first.getPixelAt (11, 10), juce::Colour (ground));
    EXPECT_EQ (second.getPixelAt (11, 10), juce::Colour (ground));
    EXPECT_NE (second.getPixelAt (101, 10), juce::Colour (ground));
    EXPECT_EQ (inkIn (first), inkIn (second));
}
