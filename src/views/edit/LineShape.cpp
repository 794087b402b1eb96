#include "views/edit/LineShape.h"

#include "ui/Palette.h"

#include <algorithm>
#include <cmath>

namespace lineshape
{
Shape build (const Key& key, const std::vector<AutomationPoint>& points, double origin)
{
    Shape s;
    s.key = key;
    s.points = points;
    s.origin = origin;
    s.empty = points.empty();
    s.thickness = points.empty() ? 1.2f : 2.0f;
    const double f = key.areaHeight;
    const auto x = [&] (double t)
    { return static_cast<float> ((t - origin) * key.pixelsPerSecond); };
    const auto y = [&] (double v)
    { return static_cast<float> (f - AutomationLine::valueToHeight (key.type, v) * f); };

    double end = key.lengthSeconds;
    for (const auto& p : points)
        end = std::max (end, p.time);
    end += 1.0;

    s.corners.push_back ({ x (0.0), y (AutomationLine::valueAt (points, 0.0, key.baseValue)) });
    for (const auto& p : points)
    {
        s.corners.push_back ({ x (p.time), y (p.value) });
        s.dots.push_back ({ x (p.time), y (p.value) });
    }
    s.corners.push_back ({ x (end), y (AutomationLine::valueAt (points, end, key.baseValue)) });
    return s;
}

juce::Path strokeBetween (const Shape& shape, float x0, float x1)
{
    // A corner's mitre reaches at most three thicknesses from it: past the
    // last corner so far out, the stroke ends without touching x0 .. x1.
    // The corners run left to right: a tile of a long line finds its part
    // by halving, not by walking every corner before it.
    const float margin = 3.0f * shape.thickness + 4.0f;
    const auto& c = shape.corners;
    juce::Path line, stroke;
    if (c.empty())
        return stroke;
    const auto after = std::partition_point (c.begin() + 1, c.end(), [x0, margin] (const juce::Point<float>& p)
                                             { return p.x <= x0 - margin; });
    const size_t first = (size_t) (after - c.begin()) - 1;
    size_t last = c.size() - 1;
    if (first + 1 < last)
        last = (size_t) (std::partition_point (c.begin() + (std::ptrdiff_t) first + 1, c.end() - 1,
                                               [x1, margin] (const juce::Point<float>& p)
                                               { return p.x < x1 + margin; }) -
                         c.begin());
    line.startNewSubPath (c[first]);
    for (size_t i = first + 1; i <= last; ++i)
        line.lineTo (c[i]);
    juce::PathStrokeType (shape.thickness).createStrokedPath (stroke, line);
    return stroke;
}

juce::Range<int> tilesCovering (int x0, int x1)
{
    const auto tile = [] (int x)
    { return (int) std::floor ((double) x / tileWidth); };
    return x1 <= x0 ? juce::Range<int>() : juce::Range<int> (tile (x0), tile (x1 - 1) + 1);
}

namespace
{
// The tile's image over its columns in `made` (of 0 .. tileWidth - 1): the
// stroke and the dots that reach them, cut to the rows they reach.
Shape::Tile makeTile (const Shape& shape, int index, juce::Range<int> made, juce::Colour colour, const piecemarks::Sprite& dot)
{
    const int x0 = index * tileWidth + made.getStart(), x1 = index * tileWidth + made.getEnd();
    const auto stroke = strokeBetween (shape, (float) x0, (float) x1);
    auto rows = stroke.getBoundsTransformed ({}).getVerticalRange();
    // The dots run left to right too: only those that reach the columns are looked at.
    const auto& all = shape.dots;
    const auto firstDot = std::partition_point (all.begin(), all.end(), [&dot, x0] (const juce::Point<float>& d)
                                                { return juce::roundToInt (d.x) + dot.x + dot.columns.getEnd() <= x0; });
    const auto endDot = std::partition_point (firstDot, all.end(), [&dot, x1] (const juce::Point<float>& d)
                                              { return juce::roundToInt (d.x) + dot.x + dot.columns.getStart() < x1; });
    std::vector<juce::Point<int>> dots;
    for (auto d = firstDot; d != endDot; ++d)
    {
        const juce::Point<int> at (juce::roundToInt (d->x), juce::roundToInt (d->y));
        dots.push_back (at);
        rows = rows.getUnionWith ({ (float) (at.y + dot.y), (float) (at.y + dot.y + (int) dot.rows.size()) });
    }
    Shape::Tile t;
    t.index = index;
    t.made = made;
    t.top = (int) std::floor (rows.getStart()) - 1;
    const int height = std::max (1, (int) std::ceil (rows.getEnd()) + 1 - t.top);
    const int left = index * tileWidth;
    t.image = juce::Image (juce::Image::ARGB, tileWidth, height, true, juce::SoftwareImageType());
    {
        juce::Graphics g (t.image);
        g.reduceClipRegion (made.getStart(), 0, made.getLength(), height);
        g.setOrigin (-left, -t.top);
        g.setColour (colour);
        g.fillPath (stroke);
    }
    const juce::Image::BitmapData pixels (t.image, juce::Image::BitmapData::readWrite);
    for (const auto& at : dots)
        piecemarks::lay (pixels, made, height, dot, at.x - left, at.y - t.top);
    return t;
}
} // namespace

void drawTiles (juce::Graphics& g, Shape& shape, juce::Colour colour, const piecemarks::Sprite& dot, int dx, int dy,
                juce::Range<int> columns, juce::Range<int> keep)
{
    if (shape.tileColour != colour.getARGB())
    {
        shape.tiles.clear();
        shape.tileColour = colour.getARGB();
    }
    const auto kept = tilesCovering (keep.getStart() - dx, keep.getEnd() - dx);
    shape.tiles.erase (std::remove_if (shape.tiles.begin(), shape.tiles.end(), [kept] (const Shape::Tile& t)
                                       { return ! kept.contains (t.index); }),
                       shape.tiles.end());
    const auto wanted = tilesCovering (columns.getStart() - dx, columns.getEnd() - dx).getIntersectionWith (kept);
    // With no tiles yet (a new zoom, colour or line, or a lane scrolled
    // into view) those at the lane's ends are made over the columns shown
    // only: they are mostly out of view. A tile made later (the lane
    // scrolled sideways) or shown further is made whole, so that
    // scrolling makes each tile once, or twice at most.
    const bool fresh = shape.tiles.empty();
    g.setOpacity (1.0f); // images are drawn at the opacity of the colour set last
    for (int i = wanted.getStart(); i < wanted.getEnd(); ++i)
    {
        const auto shown = (columns - (dx + i * tileWidth)).getIntersectionWith ({ 0, tileWidth });
        auto found = std::find_if (shape.tiles.begin(), shape.tiles.end(), [i] (const Shape::Tile& t)
                                   { return t.index == i; });
        if (found == shape.tiles.end())
        {
            shape.tiles.push_back (makeTile (shape, i, fresh ? shown : juce::Range<int> (0, tileWidth), colour, dot));
            found = shape.tiles.end() - 1;
        }
        else if (! found->made.contains (shown))
            *found = makeTile (shape, i, { 0, tileWidth }, colour, dot);
        g.drawImageAt (found->image, i * tileWidth + dx, found->top + dy);
    }
}

juce::Image dotImage (juce::Colour colour, float radius)
{
    const int size = static_cast<int> (std::ceil (2.0f * radius)) + 4;
    juce::Image image (juce::Image::ARGB, size, size, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    const float c = static_cast<float> (size) * 0.5f;
    const juce::Rectangle<float> dot (c - radius, c - radius, 2.0f * radius, 2.0f * radius);
    g.setColour (colour);
    g.fillEllipse (dot);
    g.setColour (palette::colour (palette::withAlpha (palette::black, 0x99)));
    g.drawEllipse (dot, 1.0f);
    return image;
}

piecemarks::Sprite dotSprite (juce::Colour colour, float radius)
{
    const auto image = dotImage (colour, radius);
    const int half = image.getWidth() / 2;
    return piecemarks::spriteOf (image, -half, -half);
}
} // namespace lineshape
