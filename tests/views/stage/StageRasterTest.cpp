#include "views/stage/StageRaster.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// An RGB image with a ground that changes from pixel to pixel, so that every
// blend shows its rounding.
juce::Image ground (int w, int h)
{
    juce::Image image (juce::Image::RGB, w, h, false, juce::SoftwareImageType());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) (17 + (x * 7 + y * 3) % 200), (juce::uint8) (30 + (x * y) % 180), (juce::uint8) (200 - (x + 2 * y) % 150)));
    return image;
}

// The largest difference of a channel between the two images, and where.
struct Difference
{
    int largest = 0;
    juce::Point<int> at;
    int pixels = 0;
};

Difference compare (const juce::Image& a, const juce::Image& b)
{
    Difference d;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            const int most = std::max ({ std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                         std::abs (p.getBlue() - q.getBlue()) });
            d.pixels += most > 0 ? 1 : 0;
            if (most > d.largest)
                d = { most, { x, y }, d.pixels };
        }
    return d;
}

juce::Path ellipse (juce::Rectangle<float> r)
{
    juce::Path p;
    p.addEllipse (r);
    return p;
}

juce::Path ring (juce::Rectangle<float> r, float thickness)
{
    juce::Path p;
    p.addEllipse (r.expanded (thickness * 0.5f));
    p.addEllipse (r.reduced (thickness * 0.5f));
    p.setUsingNonZeroWinding (false);
    return p;
}

// Bars of every width from a few pixels to three times a 16-pixel block,
// at part pixels.
juce::Path bars()
{
    juce::Path p;
    for (int k = 0; k < 48; ++k)
        p.addRectangle (3.3f + 0.37f * (float) k, 4.0f + 3.0f * (float) k, 5.0f + (float) k, 2.0f);
    return p;
}

juce::Path stroked (juce::Rectangle<float> r, float thickness)
{
    juce::Path stroke;
    juce::PathStrokeType (thickness).createStrokedPath (stroke, ellipse (r), {}, 1.0f);
    return stroke;
}
} // namespace

// Shapes of every kind the stage fills, at whole and part pixels, in colours
// from nearly clear to opaque: the filler's pixels are the renderer's, bit
// for bit, within a clip of one area; within a clip of several areas at most
// a level apart where an area's edge cuts a row the shape covers only in part.
TEST (StageRaster, FillsAsTheRendererFills)
{
    const struct Case
    {
        const char* what;
        juce::Path path;
        juce::Colour colour;
    } cases[] = {
        { "a small circle at whole pixels", ellipse ({ 40.0f, 30.0f, 18.0f, 18.0f }), juce::Colour::fromFloatRGBA (0.79f, 0.8f, 0.83f, 0.1f) },
        { "a haze ring at part pixels", ellipse ({ 20.3f, 11.7f, 150.45f, 121.2f }), juce::Colour::fromFloatRGBA (0.79f, 0.8f, 0.83f, 0.05f) },
        { "a wide oval", ellipse ({ 7.61f, 52.13f, 230.9f, 60.33f }), juce::Colour::fromFloatRGBA (0.37f, 0.83f, 0.69f, 0.22f) },
        { "an opaque circle", ellipse ({ 60.5f, 40.25f, 81.0f, 81.0f }), juce::Colour::fromFloatRGBA (0.95f, 0.79f, 0.3f, 1.0f) },
        { "a circle's outline, even-odd", ring ({ 50.2f, 20.9f, 90.0f, 90.0f }, 1.4f), juce::Colour::fromFloatRGBA (0.79f, 0.8f, 0.83f, 0.55f) },
        { "an oval's outline, stroked", stroked ({ 30.37f, 44.81f, 150.2f, 70.06f }, 2.0f), juce::Colour::fromFloatRGBA (0.37f, 0.83f, 0.69f, 1.0f) },
        { "a nearly round oval's thin outline", stroked ({ 80.11f, 30.52f, 92.4f, 91.7f }, 1.0f), juce::Colour::fromFloatRGBA (0.95f, 0.79f, 0.3f, 0.35f) },
        { "bars of every width", bars(), juce::Colour::fromFloatRGBA (0.37f, 0.83f, 0.69f, 0.3f) },
        { "a circle past the clip", ellipse ({ -20.4f, 100.6f, 120.0f, 120.0f }), juce::Colour::fromFloatRGBA (0.79f, 0.8f, 0.83f, 0.3f) },
    };
    const juce::Rectangle<int> one (3, 5, 240, 170);
    juce::RectangleList<int> several;
    several.add ({ 10, 5, 100, 60 });
    several.add ({ 60, 40, 150, 90 });
    several.add ({ 0, 150, 250, 30 });

    stageraster::ShapeFiller filler;
    stageraster::SpanClip clip;
    for (const auto& c : cases)
    {
        for (bool many : { false, true })
        {
            const juce::RectangleList<int> areas = many ? several : juce::RectangleList<int> (one);
            auto expected = ground (256, 192);
            {
                juce::Graphics g (expected);
                g.reduceClipRegion (areas);
                g.setColour (c.colour);
                g.fillPath (c.path);
            }
            auto drawn = ground (256, 192);
            clip.set (areas);
            {
                const juce::Image::BitmapData data (drawn, juce::Image::BitmapData::readWrite);
                filler.fill (data, c.path, c.colour, areas.getBounds(), clip);
            }
            const auto d = compare (drawn, expected);
            EXPECT_LE (d.largest, many ? 1 : 0) << c.what << (many ? ", several areas" : ", one area") << ": " << d.pixels
                                                << " pixels differ, the most at " << d.at.toString();
            // Nothing outside the areas.
            const auto plain = ground (256, 192);
            int outside = 0;
            for (int y = 0; y < 192; ++y)
                for (int x = 0; x < 256; ++x)
                    outside += ! areas.containsPoint ({ x, y }) && drawn.getPixelAt (x, y) != plain.getPixelAt (x, y) ? 1 : 0;
            EXPECT_EQ (outside, 0) << c.what;
        }
    }
}

// A name drawn with its layout kept, box after box as a circle moves and
// grows, against the framework's drawText in the same run: the same pixels
// when the text fits, when it is cut short with an ellipsis, and after the
// text or the font changed.
TEST (StageRaster, ALineOfTextDrawsAsTheFrameworkDraws)
{
    const auto bold = [] (float height)
    { return juce::Font (height, juce::Font::bold); };
    const struct Case
    {
        const char* what;
        juce::String text;
        juce::Font font;
        juce::Rectangle<float> box;
        juce::Justification justification;
    } cases[] = {
        { "fits", "Track 12", bold (12.25f), { 20.3f, 40.6f, 90.0f, 18.0f }, juce::Justification::centred },
        { "moved by part of a pixel", "Track 12", bold (12.25f), { 21.07f, 41.35f, 93.4f, 18.0f }, juce::Justification::centred },
        { "cut short", "Track 12", bold (12.25f), { 30.5f, 60.2f, 31.0f, 18.0f }, juce::Justification::centred },
        { "a box just wide enough", "Track 12", bold (12.25f), { 30.5f, 60.2f, 46.0f, 18.0f }, juce::Justification::centred },
        { "another height", "Track 12", bold (13.5f), { 25.0f, 20.0f, 120.0f, 18.0f }, juce::Justification::centred },
        { "another text", "Lead vocal, second take", bold (13.5f), { 25.0f, 20.0f, 120.0f, 18.0f }, juce::Justification::centred },
        { "below, regular", "Lead vocal, second take", juce::Font (12.0f), { 10.8f, 70.4f, 120.0f, 15.0f }, juce::Justification::centredTop },
        { "empty", "", juce::Font (12.0f), { 10.8f, 70.4f, 120.0f, 15.0f }, juce::Justification::centredTop },
    };
    stageraster::TextLine line;
    int cutShort = 0;
    for (const auto& c : cases)
    {
        auto expected = ground (200, 100);
        {
            juce::Graphics g (expected);
            g.setColour (juce::Colour::fromFloatRGBA (0.95f, 0.96f, 0.98f, 0.8f));
            g.setFont (c.font);
            g.drawText (c.text, c.box, c.justification, true);
        }
        auto drawn = ground (200, 100);
        {
            juce::Graphics g (drawn);
            g.setColour (juce::Colour::fromFloatRGBA (0.95f, 0.96f, 0.98f, 0.8f));
            line.draw (g, c.text, c.font, c.box, c.justification, true);
        }
        const auto d = compare (drawn, expected);
        EXPECT_EQ (d.largest, 0) << c.what << ": " << d.pixels << " pixels differ, the most at " << d.at.toString();
        cutShort += c.font.getStringWidthFloat (c.text) > c.box.getWidth() + 1.0f ? 1 : 0;
    }
    EXPECT_GE (cutShort, 2) << "the cases cut a text short";
}
