#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

// Filling shapes into an RGB image as the framework's software renderer fills
// them: the same flattened outline, the same coverage of every pixel and the
// same blending arithmetic, so the pixels come out the same. It writes only
// within rows of spans and keeps its buffers between shapes, where the
// renderer builds and clips an edge table for every shape and blends a pixel
// at a time (the stage fills five or six shapes for each circle every tick).
// And a line of text drawn as drawText draws it, laid out once.
namespace stageraster
{
struct Span
{
    int x0 = 0, x1 = 0;
};

// The pixels a fill may change: in each row, sorted spans apart from each
// other.
class SpanClip
{
public:
    void set (const juce::RectangleList<int>& areas);
    juce::Rectangle<int> getBounds() const { return bounds; }
    const Span* rowBegin (int y) const { return spans.data() + starts[(size_t) (y - bounds.getY())]; }
    const Span* rowEnd (int y) const { return spans.data() + starts[(size_t) (y - bounds.getY() + 1)]; }

private:
    juce::Rectangle<int> bounds;
    std::vector<int> starts, next;
    std::vector<Span> spans;
};

class ShapeFiller
{
public:
    // Fills the path (in the image's pixels, one per unit) in the colour as
    // the renderer does with a clip whose bounds are limit (they matter at
    // their right edge), changing only pixels within clip. The image is RGB.
    void fill (const juce::Image::BitmapData& image, const juce::Path& path, juce::Colour colour,
               juce::Rectangle<int> limit, const SpanClip& clip);

private:
    struct Point
    {
        int x = 0, level = 0;
    };
    struct RowPoint
    {
        int row = 0, x = 0, level = 0;
    };
    std::vector<RowPoint> raw;
    std::vector<Point> points;
    std::vector<int> starts, next;
};
// A line of text drawn in a box as Graphics::drawText draws it, its glyphs
// laid out again only when the text or font change. The framework keeps its
// layouts by the box too, which moves with a circle every tick.
class TextLine
{
public:
    void draw (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Rectangle<float> area,
               juce::Justification justification, bool useEllipses);

private:
    juce::String text;
    juce::Font font;
    // At 0, 0 and not cut short; the furthest right a glyph ends.
    juce::GlyphArrangement whole;
    float right = 0.0f;
    bool laidOut = false;
};
} // namespace stageraster
