#include "views/edit/LineShape.h"

#include "ui/EdgeSteps.h"
#include "ui/Palette.h"

#include <algorithm>
#include <array>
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

namespace
{
// Where two offset edges of the stroke meet, as PathStrokeType finds it for
// a mitred joint (the same arithmetic, for the same corners).
bool lineIntersection (float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, float& ix, float& iy,
                       float& beyondSquared) noexcept
{
    if (x2 == x3 && y2 == y3)
    {
        ix = x2;
        iy = y2;
        beyondSquared = 0.0f;
        return true;
    }
    const float dx1 = x2 - x1, dy1 = y2 - y1, dx2 = x4 - x3, dy2 = y4 - y3;
    const float divisor = dx1 * dy2 - dx2 * dy1;
    if (divisor == 0.0f)
    {
        if (! ((dx1 == 0.0f && dy1 == 0.0f) || (dx2 == 0.0f && dy2 == 0.0f)))
        {
            if (dy1 == 0.0f && dy2 != 0.0f)
            {
                const float along = (y1 - y3) / dy2;
                ix = x3 + along * dx2;
                iy = y1;
                beyondSquared = ix - x2;
                beyondSquared *= beyondSquared;
                if ((x2 > x1) == (ix < x2))
                    beyondSquared = -beyondSquared;
                return along >= 0 && along <= 1.0f;
            }
            if (dy2 == 0.0f && dy1 != 0.0f)
            {
                const float along = (y3 - y1) / dy1;
                ix = x1 + along * dx1;
                iy = y3;
                beyondSquared = (along - 1.0f) * dx1;
                beyondSquared *= beyondSquared;
                if (along < 1.0f)
                    beyondSquared = -beyondSquared;
                return along >= 0 && along <= 1.0f;
            }
            if (dx1 == 0.0f && dx2 != 0.0f)
            {
                const float along = (x1 - x3) / dx2;
                ix = x1;
                iy = y3 + along * dy2;
                beyondSquared = iy - y2;
                beyondSquared *= beyondSquared;
                if ((y2 > y1) == (iy < y2))
                    beyondSquared = -beyondSquared;
                return along >= 0 && along <= 1.0f;
            }
            if (dx2 == 0.0f && dx1 != 0.0f)
            {
                const float along = (x3 - x1) / dx1;
                ix = x3;
                iy = y1 + along * dy1;
                beyondSquared = (along - 1.0f) * dy1;
                beyondSquared *= beyondSquared;
                if (along < 1.0f)
                    beyondSquared = -beyondSquared;
                return along >= 0 && along <= 1.0f;
            }
        }
        ix = 0.5f * (x2 + x3);
        iy = 0.5f * (y2 + y3);
        beyondSquared = 0.0f;
        return false;
    }
    const float along1 = ((y1 - y3) * dx2 - (x1 - x3) * dy2) / divisor;
    ix = x1 + along1 * dx1;
    iy = y1 + along1 * dy1;
    if (along1 >= 0 && along1 <= 1.0f)
    {
        const float along2 = ((y1 - y3) * dx1 - (x1 - x3) * dy1) / divisor;
        if (along2 >= 0 && along2 <= 1.0f)
        {
            beyondSquared = 0.0f;
            return true;
        }
    }
    beyondSquared = along1 - 1.0f;
    beyondSquared *= beyondSquared;
    beyondSquared *= (dx1 * dx1 + dy1 * dy1);
    if (along1 < 1.0f)
        beyondSquared = -beyondSquared;
    return false;
}

// A segment of the line and its two offset edges, as PathStrokeType keeps them.
struct Section
{
    float x1, y1, x2, y2;
    float lx1, ly1, lx2, ly2;
    float rx1, ry1, rx2, ry2;
};

struct LineItem
{
    int x, level;
};

// A colour's pixels laid on pixels that hold nothing, at each level.
struct Tones
{
    bool made = false;
    juce::PixelARGB source, full;
    std::array<juce::PixelARGB, 256> single, run;
};

// Kept between tiles, so that making one allocates nothing once warm.
struct Scratch
{
    std::vector<Section> sections;
    std::vector<edgesteps::Edge> edges;
    Tones tones;
    std::vector<int> starts, at;
    std::vector<LineItem> items;
};
Scratch& scratch()
{
    static thread_local Scratch s;
    return s;
}
} // namespace

void outlineBetween (const Shape& shape, float x0, float x1, Outline& outline)
{
    auto& out = outline.corners;
    out.clear();
    outline.bounds = {};
    const auto& c = shape.corners;
    if (c.empty())
        return;
    // The corners strokeBetween strokes.
    const float margin = 3.0f * shape.thickness + 4.0f;
    const auto after = std::partition_point (c.begin() + 1, c.end(), [x0, margin] (const juce::Point<float>& p)
                                             { return p.x <= x0 - margin; });
    const size_t first = (size_t) (after - c.begin()) - 1;
    size_t last = c.size() - 1;
    if (first + 1 < last)
        last = (size_t) (std::partition_point (c.begin() + (std::ptrdiff_t) first + 1, c.end() - 1,
                                               [x1, margin] (const juce::Point<float>& p)
                                               { return p.x < x1 + margin; }) -
                         c.begin());

    // The offset edges of each segment long enough to count.
    const float width = 0.5f * shape.thickness;
    const float maxMitreSquared = 9.0f * shape.thickness * shape.thickness;
    auto& sections = scratch().sections;
    sections.clear();
    Section l {};
    l.x1 = c[first].x;
    l.y1 = c[first].y;
    for (size_t i = first + 1; i <= last; ++i)
    {
        l.x2 = c[i].x;
        l.y2 = c[i].y;
        float dx = l.x2 - l.x1, dy = l.y2 - l.y1;
        const float hypotSquared = dx * dx + dy * dy;
        if (! (hypotSquared > 0.0001f || i == last))
            continue;
        const float len = std::sqrt (hypotSquared);
        if (len == 0.0f)
        {
            l.rx1 = l.rx2 = l.lx1 = l.lx2 = l.x1;
            l.ry1 = l.ry2 = l.ly1 = l.ly2 = l.y1;
        }
        else
        {
            const float offset = width / len;
            dx *= offset;
            dy *= offset;
            l.rx2 = l.x1 - dy;
            l.ry2 = l.y1 + dx;
            l.lx1 = l.x1 + dy;
            l.ly1 = l.y1 - dx;
            l.lx2 = l.x2 + dy;
            l.ly2 = l.y2 - dx;
            l.rx1 = l.x2 - dy;
            l.ry1 = l.y2 + dx;
        }
        sections.push_back (l);
        l.x1 = l.x2;
        l.y1 = l.y2;
    }
    if (sections.empty())
        return;

    // Along the left edges and back along the right ones, with butt ends.
    out.reserve (4 * sections.size() + 4);
    const auto joint = [&out, maxMitreSquared] (float ax1, float ay1, float ax2, float ay2, float bx1, float by1, float bx2, float by2)
    {
        if ((bx1 == bx2 && by1 == by2) || (ax1 == ax2 && ay1 == ay2))
        {
            out.push_back ({ ax2, ay2 });
            out.push_back ({ bx1, by1 });
            return;
        }
        float jx, jy, beyondSquared;
        if (lineIntersection (ax1, ay1, ax2, ay2, bx1, by1, bx2, by2, jx, jy, beyondSquared) || (beyondSquared < maxMitreSquared && beyondSquared > 0.0f))
        {
            out.push_back ({ jx, jy });
            return;
        }
        out.push_back ({ ax2, ay2 });
        out.push_back ({ bx1, by1 });
    };
    const auto& firstLine = sections.front();
    out.push_back ({ firstLine.rx2, firstLine.ry2 });
    out.push_back ({ firstLine.lx1, firstLine.ly1 });
    for (size_t i = 1; i < sections.size(); ++i)
    {
        const auto &a = sections[i - 1], &b = sections[i];
        joint (a.lx1, a.ly1, a.lx2, a.ly2, b.lx1, b.ly1, b.lx2, b.ly2);
    }
    const auto& lastLine = sections.back();
    out.push_back ({ lastLine.lx2, lastLine.ly2 });
    out.push_back ({ lastLine.rx1, lastLine.ry1 });
    for (size_t i = sections.size() - 1; i-- > 0;)
    {
        const auto &a = sections[i + 1], &b = sections[i];
        joint (a.rx1, a.ry1, a.rx2, a.ry2, b.rx1, b.ry1, b.rx2, b.ry2);
    }
    out.push_back ({ firstLine.rx2, firstLine.ry2 });

    float left = out[0].x, right = left, top = out[0].y, bottom = top;
    for (const auto& p : out)
    {
        left = std::min (left, p.x);
        right = std::max (right, p.x);
        top = std::min (top, p.y);
        bottom = std::max (bottom, p.y);
    }
    outline.bounds = { left, top, right - left, bottom - top };
}

void fillOutline (const juce::Image::BitmapData& pixels, juce::Rectangle<int> area, const Outline& outline,
                  juce::Point<float> offset, juce::Colour colour)
{
    const auto& v = outline.corners;
    if (v.size() < 2 || area.isEmpty())
        return;
    constexpr int scale = 256;
    const int leftLimit = scale * area.getX(), topLimit = scale * area.getY();
    const int rightLimit = scale * area.getRight(), heightLimit = scale * area.getHeight();
    const int lines = area.getHeight();
    auto& s = scratch();
    auto& edges = s.edges;
    edges.clear();
    auto& starts = s.starts;
    starts.assign ((size_t) lines + 1, 0);

    // Each edge as EdgeTable's constructor takes it: a point for each line
    // it crosses (or more for a shallow edge), at its x half way down its
    // part of the line. The points of each line are counted first, so that
    // they go straight to their places.
    const auto edge = [&] (juce::Point<float> a, juce::Point<float> b)
    {
        edgesteps::Edge e;
        if (! edgesteps::make (a.x + offset.x, a.y + offset.y, b.x + offset.x, b.y + offset.y, topLimit, heightLimit, e))
            return;
        edges.push_back (e);
        const int y1 = e.y1, y2 = e.y2, stepSize = e.stepSize;
        if (stepSize == scale)
        {
            ++starts[(size_t) (y1 / scale)];
            --starts[(size_t) ((y2 - 1) / scale + 1)];
            return;
        }
        for (int y = y1; y < y2;)
        {
            ++starts[(size_t) (y / scale)];
            --starts[(size_t) (y / scale + 1)];
            y += std::min ({ stepSize, y2 - y, 256 - (y & 255) });
        }
    };
    // The outline goes right along one side of the line and back along
    // the other: its edges are taken from both ends at once, leftmost
    // first, so that each line's points come nearly sorted.
    const size_t n = v.size();
    if (v.back() != v.front())
        edge (v.back(), v.front());
    size_t i = 1, j = n - 1; // the next edges: v[i - 1] to v[i], v[j - 1] to v[j]
    while (i <= j)
    {
        const float xi = std::min (v[i - 1].x, v[i].x), xj = std::min (v[j - 1].x, v[j].x);
        if (xi <= xj)
        {
            edge (v[i - 1], v[i]);
            ++i;
        }
        else
        {
            edge (v[j - 1], v[j]);
            --j;
        }
    }
    if (edges.empty())
        return;

    // Counts from their changes, then where each line's points start.
    int count = 0, total = 0;
    for (int y = 0; y < lines; ++y)
    {
        count += starts[(size_t) y];
        starts[(size_t) y] = total;
        total += count;
    }
    starts[(size_t) lines] = total;
    auto& items = s.items;
    items.resize ((size_t) total);
    auto& at = s.at;
    at.assign (starts.begin(), starts.end() - 1);
    for (const auto& e : edges)
        edgesteps::walk (e, leftLimit, rightLimit, [&items, &at] (int y, int x, int level)
                         { items[(size_t) at[(size_t) (y / scale)]++] = { x, level }; });

    // The pixels the framework's filler gives on pixels that hold nothing,
    // at each level: one pixel alone, and a run of pixels.
    auto& tone = s.tones;
    const auto source = colour.getPixelARGB();
    if (! tone.made || tone.source.getNativeARGB() != source.getNativeARGB())
    {
        tone.source = source;
        for (int level = 0; level < 256; ++level)
        {
            juce::PixelARGB single (0, 0, 0, 0), run (0, 0, 0, 0), p = source;
            single.blend (source, (juce::uint32) level);
            p.multiplyAlpha (level);
            if (p.getAlpha() >= 0xff)
                run = p;
            else
                run.blend (p);
            tone.single[(size_t) level] = single;
            tone.run[(size_t) level] = run;
        }
        tone.full = juce::PixelARGB (0, 0, 0, 0);
        tone.full.blend (source);
        tone.made = true;
    }

    for (int y = 0; y < lines; ++y)
    {
        auto* const begin = items.data() + starts[(size_t) y];
        auto* const end = items.data() + starts[(size_t) y + 1];
        if (begin == end)
            continue;
        // Points come nearly sorted: each moves a few places at most, but
        // for an outline of another form, which the full sort takes.
        size_t moves = 0;
        const size_t allowed = 8 * (size_t) (end - begin);
        for (auto* p = begin + 1; p < end && moves <= allowed; ++p)
        {
            const auto item = *p;
            auto* q = p;
            for (; q > begin && (q - 1)->x > item.x; --q)
                *q = *(q - 1);
            *q = item;
            moves += (size_t) (p - q);
        }
        if (moves > allowed)
            std::sort (begin, end, [] (const LineItem& p, const LineItem& q)
                       { return p.x < q.x; });
        auto* const out = edgesteps::levelRow (begin, end, true);
        if (out - begin < 2)
            continue;
        auto* const row = reinterpret_cast<juce::PixelARGB*> (pixels.getLinePointer (area.getY() + y));
        edgesteps::walkRow (
            begin, out, [row, &tone] (int x, int alpha)
            { row[x] = alpha >= 255 ? tone.full : tone.single[(size_t) alpha]; },
            [row, &tone] (int x, int count, int level)
            { std::fill (row + x, row + x + count, tone.run[(size_t) level]); });
    }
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
    static thread_local Outline outline;
    outlineBetween (shape, (float) x0, (float) x1, outline);
    auto rows = outline.bounds.transformedBy ({}).getVerticalRange();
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
    const juce::Image::BitmapData pixels (t.image, juce::Image::BitmapData::readWrite);
    fillOutline (pixels, { made.getStart(), 0, made.getLength(), height }, outline, { (float) -left, (float) -t.top }, colour);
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
