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
                    cache.drawFrame (g, r, style);
                }
                const bool onStep = place (x0).x() == x0 && place (x0 + width).x() == x0 + width;
                const auto d = compare (paths, cached);
                EXPECT_LE (d.most, onStep ? 3 : 8) << juce::String::toHexString ((int) style.outline) << " at " << x0 << " + "
                                                   << width << ": " << d.at.x << ", " << d.at.y;
                EXPECT_GT (inkIn (cached), (int) (width * 70.0f));
            }
}

TEST (PieceMarks, FadesAndHandlesLaidOnALayerMatchTheirPaths)
{
    Cache cache (fades);
    const auto white = palette::colour (palette::white);
    for (const float edge : { 30.0f, 30.4375f, 31.7f })
        for (const float width : { 1.3f, 6.0f, 20.5f, 31.9f })
        {
            auto paths = groundImage(), laid = groundImage();
            // A piece ending at `edge` and the next starting there, both faded,
            // with the handles of the second.
            const float top = 11.0f, handleX = edge + 5.0f;
            {
                juce::Graphics g (paths);
                drawFadePaths (g, false, edge, edge - width, top, top + 78.0f, fades);
                drawFadePaths (g, true, edge, edge + width, top, top + 78.0f, fades);
                drawHandlePath (g, handleX, top + 1.0f, white.withAlpha (0.35f));
            }
            {
                juce::Graphics g (laid);
                g.setColour (juce::Colours::white.withAlpha (0.3f)); // as a caller may leave it
                Layer layer;
                layer.begin ({ 0, 160 }, 10, 81);
                const auto at = place (edge), h = place (handleX);
                layer.add (cache.fade (false, at, width), at.column, (int) top);
                layer.add (cache.fade (true, at, width), at.column, (int) top);
                layer.add (cache.handle (h, white.withAlpha (0.35f).getARGB()), h.column, (int) top + 1);
                layer.flush (g);
            }
            const bool onStep = place (edge).x() == edge && std::abs (width * 16.0f - std::round (width * 16.0f)) < 1e-4f;
            const auto d = compare (paths, laid);
            EXPECT_LE (d.most, onStep ? 3 : 12) << edge << " + " << width << ": " << d.at.x << ", " << d.at.y;
            EXPECT_GT (inkIn (laid), (int) (width * 78.0f));
        }
}

// A layer empties itself when drawn: marks laid after a flush are drawn
// alone, and nothing is drawn where nothing was laid.
TEST (PieceMarks, ALayerDrawsOnlyWhatWasLaidSinceItsLastFlush)
{
    Cache cache (fades);
    Layer layer;
    layer.begin ({ 0, 160 }, 0, 81);
    auto first = groundImage(), second = groundImage();
    {
        juce::Graphics g (first);
        layer.add (cache.fade (true, place (10.0f), 8.0f), 10, 1);
        layer.flush (g);
    }
    {
        juce::Graphics g (second);
        layer.add (cache.fade (true, place (100.0f), 8.0f), 100, 1);
        layer.flush (g);
    }
    EXPECT_NE (first.getPixelAt (11, 10), juce::Colour (ground));
    EXPECT_EQ (second.getPixelAt (11, 10), juce::Colour (ground));
    EXPECT_NE (second.getPixelAt (101, 10), juce::Colour (ground));
    EXPECT_EQ (inkIn (first), inkIn (second));
}
