#include "views/edit/PieceMarks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace piecemarks
{
namespace
{
constexpr int fadeRows = 78;           // from the fade's top to its bottom
constexpr size_t fadeBudget = 4 << 20; // bytes of fade images kept
constexpr int runGap = 16;             // columns between marks drawn as one

juce::Image transparentImage (int width, int height)
{
    return juce::Image (juce::Image::ARGB, std::max (width, 1), std::max (height, 1), true, juce::SoftwareImageType());
}

// The columns of each row that hold anything.
Sprite spriteOf (juce::Image image, int x, int y)
{
    Sprite s;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    for (int row = 0; row < image.getHeight(); ++row)
    {
        const auto* p = reinterpret_cast<const juce::PixelARGB*> (data.getLinePointer (row));
        int first = image.getWidth(), last = -1;
        for (int c = 0; c < image.getWidth(); ++c)
            if (p[c].getAlpha() != 0)
            {
                first = std::min (first, c);
                last = c;
            }
        s.rows.push_back (last < first ? juce::Range<int>() : juce::Range<int> (first, last + 1));
    }
    s.image = std::move (image);
    s.x = x;
    s.y = y;
    return s;
}
} // namespace

Place place (float x)
{
    const double clamped = std::clamp ((double) x, -1.0e9, 1.0e9);
    const double whole = std::floor (clamped);
    const int step = (int) std::lround ((clamped - whole) * steps);
    if (step == steps)
        return { (int) whole + 1, 0 };
    return { (int) whole, step };
}

FrameColumns frameColumns (float x0, float x1)
{
    FrameColumns f;
    f.left = place (x0);
    f.right = place (x1);
    f.leftImage = f.left.column - 1;
    f.rightImage = f.right.column - 7;
    const int leftEnd = f.leftImage + cornerImageSize, rightEnd = f.rightImage + cornerImageSize;
    if (f.rightImage >= leftEnd)
    {
        f.leftColumns = { f.leftImage, leftEnd };
        f.between = { leftEnd, f.rightImage };
        f.rightColumns = { f.rightImage, rightEnd };
        return f;
    }
    // The corners' images would overlap: each gives the columns on its side
    // of where the left corner's curve ends; the straight edge between the
    // two curves is too short there to tell the difference.
    const int split = std::clamp ((int) std::ceil (f.left.x() + cornerSize), f.rightImage, leftEnd);
    f.leftColumns = { f.leftImage, split };
    f.between = { split, split };
    f.rightColumns = { split, rightEnd };
    return f;
}

void drawFramePaths (juce::Graphics& g, juce::Rectangle<float> r, const FrameStyle& style)
{
    g.setColour (juce::Colour (style.body));
    g.fillRoundedRectangle (r, cornerSize);
    g.setColour (juce::Colour (style.outline));
    g.drawRoundedRectangle (r, cornerSize, style.thickness);
}

void drawFadePaths (juce::Graphics& g, bool fadeIn, float edge, float end, float top, float bottom, const FadeStyle& style)
{
    juce::Path triangle;
    if (fadeIn)
        triangle.addTriangle (edge, top, end, top, edge, bottom);
    else
        triangle.addTriangle (end, top, edge, top, edge, bottom);
    g.setColour (juce::Colour (style.shade));
    g.fillPath (triangle);
    g.setColour (juce::Colour (style.line));
    if (fadeIn)
        g.drawLine (edge, bottom, end, top, style.lineThickness);
    else
        g.drawLine (end, top, edge, bottom, style.lineThickness);
}

void drawHandlePath (juce::Graphics& g, float x, float y, juce::Colour colour)
{
    g.setColour (colour);
    g.fillRoundedRectangle (x, y, 8.0f, 8.0f, 2.0f);
}

//==============================================================================
void Layer::begin (juce::Range<int> cols, int topRow, int rows)
{
    columns = cols;
    top = topRow;
    height = rows;
    runs.clear();
    if (! strip.isValid() || strip.getWidth() < cols.getLength() || strip.getHeight() < rows)
    {
        pixels.reset();
        strip = transparentImage (std::max (cols.getLength(), strip.isValid() ? strip.getWidth() : 0), rows);
    }
    if (pixels == nullptr)
        pixels = std::make_unique<juce::Image::BitmapData> (strip, juce::Image::BitmapData::readWrite);
}

void Layer::add (const Sprite& sprite, int column, int row)
{
    if (pixels == nullptr || columns.isEmpty())
        return;
    const juce::Image::BitmapData source (sprite.image, juce::Image::BitmapData::readOnly);
    const int x = column + sprite.x - columns.getStart(), y = row + sprite.y - top;
    const juce::Range<int> inStrip (0, columns.getLength());
    int first = inStrip.getEnd(), last = inStrip.getStart();
    for (int r = 0; r < (int) sprite.rows.size(); ++r)
    {
        const int stripRow = y + r;
        if (stripRow < 0 || stripRow >= height)
            continue;
        const auto span = (sprite.rows[(size_t) r] + x).getIntersectionWith (inStrip);
        if (span.isEmpty())
            continue;
        auto* d = reinterpret_cast<juce::PixelARGB*> (pixels->getLinePointer (stripRow)) + span.getStart();
        const auto* s = reinterpret_cast<const juce::PixelARGB*> (source.getLinePointer (r)) + (span.getStart() - x);
        for (int i = 0; i < span.getLength(); ++i)
            d[i].blend (s[i]);
        first = std::min (first, span.getStart());
        last = std::max (last, span.getEnd());
    }
    if (first >= last)
        return;
    const juce::Range<int> run (first, last);
    if (! runs.empty() && runs.back().getEnd() + runGap >= first && runs.back().getStart() <= last + runGap)
        runs.back() = runs.back().getUnionWith (run);
    else
        runs.push_back (run);
}

void Layer::flush (juce::Graphics& g)
{
    if (runs.empty() || pixels == nullptr)
        return;
    std::sort (runs.begin(), runs.end(), [] (auto a, auto b)
               { return a.getStart() < b.getStart(); });
    std::vector<juce::Range<int>> merged;
    for (const auto& r : runs)
    {
        if (! merged.empty() && merged.back().getEnd() + runGap >= r.getStart())
            merged.back() = merged.back().getUnionWith (r);
        else
            merged.push_back (r);
    }
    g.setOpacity (1.0f); // images are drawn at the opacity of the colour set last
    for (const auto& r : merged)
    {
        g.drawImageAt (strip.getClippedImage ({ r.getStart(), 0, r.getLength(), height }), columns.getStart() + r.getStart(), top);
        for (int row = 0; row < height; ++row)
            std::memset (pixels->getPixelPointer (r.getStart(), row), 0, (size_t) r.getLength() * sizeof (juce::PixelARGB));
    }
    runs.clear();
}

//==============================================================================
Cache::Cache (const FadeStyle& fades)
    : fadeStyle (fades)
{
}

const juce::Image& Cache::corner (const FrameStyle& style, int which, int step)
{
    auto found = std::find_if (corners.begin(), corners.end(), [&style] (const Corners& c)
                               { return c.style == style; });
    if (found == corners.end())
    {
        corners.push_back ({ style, {} });
        found = corners.end() - 1;
    }
    auto& image = found->images[(size_t) (which * steps + step)];
    if (! image.isValid())
    {
        // A rectangle of the frame's height, wide enough for full corners,
        // with the wanted corner where the image's corner of the frame lies.
        const bool right = which == 1 || which == 3, lower = which >= 2;
        const float fraction = (float) step / (float) steps, w = 40.0f, h = (float) frameHeight;
        const float x = right ? 7.0f + fraction - w : 1.0f + fraction;
        const float y = lower ? (float) (cornerImageSize - 1) - h : 1.0f;
        image = transparentImage (cornerImageSize, cornerImageSize);
        juce::Graphics ig (image);
        drawFramePaths (ig, { x, y, w, h }, style);
    }
    return image;
}

void Cache::drawFrame (juce::Graphics& g, juce::Rectangle<float> r, const FrameStyle& style)
{
    const auto f = frameColumns (r.getX(), r.getRight());
    const int top = (int) r.getY();
    const int upper = top - 1, lower = top + frameHeight + 1 - cornerImageSize;
    const auto drawCorner = [&] (int which, int step, int imageX, juce::Range<int> cols, int y)
    {
        const auto& image = corner (style, which, step);
        if (cols.getLength() == cornerImageSize)
            g.drawImageAt (image, imageX, y);
        else if (! cols.isEmpty())
            g.drawImage (image, cols.getStart(), y, cols.getLength(), cornerImageSize, cols.getStart() - imageX, 0,
                         cols.getLength(), cornerImageSize);
    };
    // Images are drawn at the opacity of the colour set last.
    g.setOpacity (1.0f);
    drawCorner (0, f.left.step, f.leftImage, f.leftColumns, upper);
    drawCorner (1, f.right.step, f.rightImage, f.rightColumns, upper);
    drawCorner (2, f.left.step, f.leftImage, f.leftColumns, lower);
    drawCorner (3, f.right.step, f.rightImage, f.rightColumns, lower);

    const float x0 = f.left.x(), x1 = f.right.x(), t = style.thickness, half = 0.5f * t;
    const int sideTop = upper + cornerImageSize, sideRows = lower - sideTop;
    const auto body = juce::Colour (style.body), outline = juce::Colour (style.outline);
    if (! f.between.isEmpty())
    {
        const int n = f.between.getLength(), rows = cornerImageSize - 1;
        g.setColour (body);
        g.fillRect (f.between.getStart(), top, n, rows);
        g.fillRect (f.between.getStart(), top + frameHeight - rows, n, rows);
        g.setColour (outline);
        g.fillRect (juce::Rectangle<float> ((float) f.between.getStart(), (float) top - half, (float) n, t));
        g.fillRect (juce::Rectangle<float> ((float) f.between.getStart(), (float) (top + frameHeight) - half, (float) n, t));
    }
    g.setColour (body);
    g.fillRect (juce::Rectangle<float> (x0, (float) sideTop, x1 - x0, (float) sideRows));
    g.setColour (outline);
    g.fillRect (juce::Rectangle<float> (x0 - half, (float) sideTop, t, (float) sideRows));
    g.fillRect (juce::Rectangle<float> (x1 - half, (float) sideTop, t, (float) sideRows));
}

const Sprite& Cache::fade (bool fadeIn, Place edge, float width)
{
    const int sixteenths = std::max (1, (int) std::lround (std::min (width, widestFadeImage) * steps));
    const auto key = std::make_tuple (fadeIn, edge.step, sixteenths);
    if (const auto found = fades.find (key); found != fades.end())
        return found->second;
    if (fadeBytes > fadeBudget)
    {
        fades.clear();
        fadeBytes = 0;
    }
    // Two columns of room beside the fade for its line's ends.
    const float w = (float) sixteenths / steps, fraction = (float) edge.step / steps;
    const int whole = (int) std::ceil (w);
    const int left = fadeIn ? -2 : -(whole + 3);
    const float e = fraction - (float) left, end = fadeIn ? e + w : e - w;
    auto image = transparentImage ((int) std::ceil (fadeIn ? end : e) + 3, fadeRows + 3);
    {
        juce::Graphics ig (image);
        drawFadePaths (ig, fadeIn, e, end, 1.0f, 1.0f + fadeRows, fadeStyle);
    }
    fadeBytes += (size_t) (image.getWidth() * image.getHeight()) * sizeof (juce::PixelARGB);
    return fades.emplace (key, spriteOf (image, left, -1)).first->second;
}

const Sprite& Cache::handle (Place left, juce::uint32 colour)
{
    const auto key = std::make_pair (colour, left.step);
    if (const auto found = handles.find (key); found != handles.end())
        return found->second;
    auto image = transparentImage (11, 10);
    {
        juce::Graphics ig (image);
        drawHandlePath (ig, 1.0f + (float) left.step / steps, 1.0f, juce::Colour (colour));
    }
    return handles.emplace (key, spriteOf (image, -1, -1)).first->second;
}
} // namespace piecemarks
