/*
 * Draws framed pieces with their fades and handles by laying small ready-made images on one strip
 * of pixels, which goes to the page in a few image draws. Cache draws a mark with the path
 * functions once per style, size and sub-pixel step, and spriteOf turns the image into runs of
 * pixels that lay blends quickly. A float x is split by place into a column and a step, and both
 * the images and their positions rest on that split. Strip needs begin first, then fills, sprites
 * or drawing, then flush; fills on its direct columns go to the page at once instead.
 */
#include "views/edit/PieceMarks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace piecemarks
{
namespace
{
constexpr int fadeRows = 78;           // from the fade's top to its bottom
constexpr size_t fadeBudget = 4 << 20; // bytes of fade images kept
constexpr int blockWidthLimit = 12;    // columns of a sprite kept whole

// Width and height are raised to at least 1, so there is always an image to draw on. It starts
// cleared, and the software type keeps its pixels in plain memory, where BitmapData can point
// straight at them.
juce::Image transparentImage (int width, int height)
{
    return juce::Image (juce::Image::ARGB, std::max (width, 1), std::max (height, 1), true, juce::SoftwareImageType());
}

using Filler = juce::RenderingHelpers::EdgeTableFillers::SolidColour<juce::PixelARGB, false>;

// Four premultiplied pixels laid over four others, each byte becoming
// s + d * (256 - alpha of s) / 256: what PixelARGB::blend gives (its
// clamping never acts on premultiplied pixels), four pixels at a time. The
// sprite keeps 256 - alpha for each of a pixel's bytes beside its pixels.
using Bytes = std::uint8_t __attribute__ ((vector_size (16)));
using Words = std::uint16_t __attribute__ ((vector_size (32)));

// Bytes are widened to 16 bits first: the largest product, 255 * 256 = 65280, still fits. The sum
// fits a byte again as long as no part of s is above its alpha: with s 128, alpha 128 and d 255 it
// is 128 + (255 * 128 >> 8) = 255. The cap on each part in spriteOf keeps that so.
inline void blendFour (juce::PixelARGB* d, const juce::PixelARGB* s, const std::uint16_t* inverse) noexcept
{
    static_assert (sizeof (juce::PixelARGB) == 4);
    Bytes dst, src;
    Words inv;
    // Copied with memcpy because neither the pixels nor the weights need start on a vector's
    // alignment.
    std::memcpy (&dst, static_cast<const void*> (d), sizeof dst);
    std::memcpy (&src, static_cast<const void*> (s), sizeof src);
    std::memcpy (&inv, inverse, sizeof inv);
    const Words sum = __builtin_convertvector(src, Words) + ((__builtin_convertvector(dst, Words) * inv) >> 8);
    const auto out = __builtin_convertvector(sum, Bytes);
    std::memcpy (static_cast<void*> (d), &out, sizeof out);
}
} // namespace

// Keeps for each row just the run from its first to its last pixel that is not fully transparent.
// x and y say where the image's top left lies, counted from the column and row later given to lay.
// The image must be ARGB, since its rows are read as PixelARGB.
Sprite spriteOf (const juce::Image& image, int x, int y)
{
    Sprite s;
    s.x = x;
    s.y = y;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    int left = image.getWidth(), right = 0;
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
        // Whole blocks of four, transparent where the image has nothing.
        const int count = last < first ? 0 : (last + 1 - first + 3) / 4 * 4;
        // A row with pixels from 3 to 7 has 5 of them and is stored as 8, the last 3 transparent.
        // A blank row is stored too, with count 0, so that an index in rows stays the row in the
        // image.
        s.rows.push_back ({ first, count, s.pixels.size() });
        for (int c = first; c < first + count; ++c)
        {
            auto pixel = c < image.getWidth() ? p[c] : juce::PixelARGB (0, 0, 0, 0);
            // Premultiplied as the renderer leaves it: no part above the alpha.
            const auto a = pixel.getAlpha();
            pixel.setARGB (a, std::min (pixel.getRed(), a), std::min (pixel.getGreen(), a), std::min (pixel.getBlue(), a));
            s.pixels.push_back (pixel);
            // One weight for each of the pixel's four bytes, so an index into inverse is 4 times
            // the index into pixels. A transparent pixel gets 256, which leaves what lies under it
            // as it was: d * 256 >> 8 is d.
            s.inverse.insert (s.inverse.end(), 4, (std::uint16_t) (256 - a));
        }
        if (count > 0)
        {
            left = std::min (left, first);
            right = std::max (right, first + count);
        }
    }
    // In a blank image left is still the width and right still 0; taking the lesser of the two
    // makes the range empty instead of reversed.
    s.columns = { std::min (left, right), right };
    // A narrow sprite is also kept whole, every row as wide as all of them,
    // laid without looking at rows one by one.
    if (s.columns.getLength() <= blockWidthLimit)
    {
        // Rounded up to whole fours for blendFour: 10 columns make a block 12 wide. A blank image
        // gives width 0, which lay tests for before it uses the block.
        s.blockWidth = (s.columns.getLength() + 3) / 4 * 4;
        s.block.assign ((size_t) (s.blockWidth * image.getHeight()), juce::PixelARGB (0, 0, 0, 0));
        // Cells that no row fills keep a transparent pixel and the weight 256, so blending them
        // changes nothing.
        s.blockInverse.assign (s.block.size() * 4, 256);
        for (size_t r = 0; r < s.rows.size(); ++r)
            for (int c = 0; c < s.rows[r].count; ++c)
            {
                const auto i = r * (size_t) s.blockWidth + (size_t) (s.rows[r].start + c - s.columns.getStart());
                if (i >= (r + 1) * (size_t) s.blockWidth)
                    break; // the row's padding past the block
                s.block[i] = s.pixels[s.rows[r].first + (size_t) c];
                std::fill_n (s.blockInverse.begin() + (std::ptrdiff_t) (4 * i), 4,
                             s.inverse[4 * (s.rows[r].first + (size_t) c)]);
            }
    }
    return s;
}

// Blends the sprite onto the image, cut to columns and to the rows from 0 to height, and returns
// the columns it may have touched, or an empty range. Both limits must lie within the image, as
// the path that goes row by row checks against nothing else.
juce::Range<int> lay (const juce::Image::BitmapData& pixels, juce::Range<int> columns, int height, const Sprite& sprite,
                      int column, int row)
{
    const int x = column + sprite.x, y = row + sprite.y, rows = (int) sprite.rows.size();
    const auto laid = (sprite.columns + x).getIntersectionWith (columns);
    if (laid.isEmpty() || y >= height || y + rows <= 0)
        return {};
    // Blocks may pass the columns with their transparent padding, not the image.
    if (sprite.blockWidth > 0 && laid == sprite.columns + x && x + sprite.columns.getStart() + sprite.blockWidth <= pixels.width && y >= 0 && y + rows <= height)
    {
        const auto* s = sprite.block.data();
        const auto* inverse = sprite.blockInverse.data();
        const size_t w = (size_t) sprite.blockWidth;
        for (int r = 0; r < rows; ++r, s += w, inverse += 4 * w)
        {
            auto* d = reinterpret_cast<juce::PixelARGB*> (pixels.getLinePointer (y + r)) + x + sprite.columns.getStart();
            for (size_t c = 0; c < w; c += 4)
                blendFour (d + c, s + c, inverse + 4 * c);
        }
        return laid;
    }
    // Rows above the image or from height on are skipped: with y at -3 the first row laid is the
    // sprite's row 3.
    for (int r = std::max (0, -y); r < std::min (rows, height - y); ++r)
    {
        const auto& line = sprite.rows[(size_t) r];
        const int shift = x + line.start; // the column of the line's first pixel
        auto* d = reinterpret_cast<juce::PixelARGB*> (pixels.getLinePointer (y + r));
        const auto* s = sprite.pixels.data() + line.first;
        // With the row's first pixel at column -2 and columns starting at 0, c starts at 0 and
        // reads the row's third pixel. After the blocks of four, up to 3 pixels before the cut are
        // left for the loop below.
        int c = std::max (shift, columns.getStart());
        const int end = std::min (shift + line.count, columns.getEnd());
        for (; c + 4 <= end; c += 4)
            blendFour (d + c, s + (c - shift), sprite.inverse.data() + 4 * (line.first + (size_t) (c - shift)));
        for (; c < end; ++c)
            d[c].blend (s[c - shift]);
    }
    return laid;
}

// Rounds x to the nearest of the steps positions in a column. Taking the floor keeps the fraction
// positive left of 0 as well: -0.25 is column -1 with fraction 0.75. The clamp keeps the column
// within an int however far out x is.
Place place (float x)
{
    const double clamped = std::clamp ((double) x, -1.0e9, 1.0e9);
    const double whole = std::floor (clamped);
    const int step = (int) std::lround ((clamped - whole) * steps);
    // A fraction that rounds up to a full column belongs to the next one at step 0. So step stays
    // below steps, which Cache::corner relies on for its index.
    if (step == steps)
        return { (int) whole + 1, 0 };
    return { (int) whole, step };
}

// Shares out the columns of a frame so that none is given to two parts, which would blend a
// translucent body there twice.
FrameColumns frameColumns (float x0, float x1)
{
    FrameColumns f;
    f.left = place (x0);
    f.right = place (x1);
    // The corner images hold the frame's left edge in column 1 and its right edge in column 7,
    // each plus the step's fraction. These offsets and the ones in Cache::corner must change
    // together.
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
    // The clamp holds split between the right image's start and the left image's end, so neither
    // corner is asked for a column its image does not have.
    f.leftColumns = { f.leftImage, split };
    f.between = { split, split };
    f.rightColumns = { split, rightEnd };
    return f;
}

// The stroke is centred on the edge of r, so half its thickness falls outside; Cache::frame places
// its straight edges by the same rule.
void drawFramePaths (juce::Graphics& g, juce::Rectangle<float> r, const FrameStyle& style)
{
    g.setColour (juce::Colour (style.body));
    g.fillRoundedRectangle (r, cornerSize);
    g.setColour (juce::Colour (style.outline));
    g.drawRoundedRectangle (r, cornerSize, style.thickness);
}

// The shade fills the part above the line: its upright side stands at edge from top to bottom, and
// its tip lies at end on the top. For a fade in, end is to the right of edge, for a fade out to
// the left.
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
std::vector<juce::Range<int>> openColumns (const std::vector<juce::Range<float>>& pieces)
{
    // What any piece can touch: its columns, and its outline and the
    // rounding of its columns on either side.
    const auto reach = [] (juce::Range<float> p)
    {
        return juce::Range<int> (place (p.getStart()).column - 2, place (p.getEnd()).column + 3);
    };
    // Indexes are sorted, not the pieces, so each result can go back to its piece's place in the
    // caller's order.
    std::vector<size_t> order (pieces.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort (order.begin(), order.end(), [&pieces] (size_t a, size_t b)
               { return pieces[a].getStart() < pieces[b].getStart(); });
    // By their starts, the furthest any piece before reaches and the least
    // any piece after starts from.
    std::vector<int> before (order.size()), after (order.size());
    // The lowest int stands for no piece before, and the highest int further down for no piece
    // after, so that side is then limited by the piece's own corners alone.
    int furthest = std::numeric_limits<int>::min();
    for (size_t k = 0; k < order.size(); ++k)
    {
        before[k] = furthest;
        furthest = std::max (furthest, reach (pieces[order[k]]).getEnd());
    }
    int least = std::numeric_limits<int>::max();
    for (size_t k = order.size(); k-- > 0;)
    {
        after[k] = least;
        least = std::min (least, reach (pieces[order[k]]).getStart());
    }
    // A range stays empty where a piece is narrower than leastCornerWidth or has no column free of
    // the others.
    std::vector<juce::Range<int>> open (pieces.size());
    for (size_t k = 0; k < order.size(); ++k)
    {
        const auto& p = pieces[order[k]];
        if (p.getLength() < leastCornerWidth)
            continue;
        const auto between = frameColumns (p.getStart(), p.getEnd()).between;
        // Pieces from 0 to 100 and 80 to 200 reach from -2 to 103 and from 78 to 203, so the first
        // is open no further than 78 and the second no earlier than 103. Two pieces in the same
        // place leave each other nothing.
        const int a = std::max (between.getStart(), before[k]), b = std::min (between.getEnd(), after[k]);
        if (a < b)
            open[order[k]] = { a, b };
    }
    return open;
}

// g must live until flush has run. direct and ground are reset here, so they have to be set after
// this call. The list of used columns is emptied without clearing their pixels, so marks not yet
// flushed would stay in the strip and show up later.
void Strip::begin (juce::Graphics& g, juce::Range<int> cols, int topRow, int rows)
{
    page = &g;
    pageColourSet = false;
    direct = {};
    ground = nullptr;
    columns = cols;
    top = topRow;
    height = rows;
    used.clear();
    context.reset();
    if (! strip.isValid() || strip.getWidth() < cols.getLength() || strip.getHeight() < rows)
    {
        // pixels points into the image's memory, so it goes before the image is replaced. The
        // image grows in either direction but never shrinks, which lets later paints of the same
        // size or smaller reuse it.
        pixels.reset();
        strip = transparentImage (std::max (cols.getLength(), strip.isValid() ? strip.getWidth() : 0),
                                  std::max (rows, strip.isValid() ? strip.getHeight() : 0));
    }
    if (pixels == nullptr)
        pixels = std::make_unique<juce::Image::BitmapData> (strip, juce::Image::BitmapData::readWrite);
}

// Takes columns counted from the strip's left edge and records them as page columns. A mark
// outside the recorded ranges would be neither shown nor cleared by flush.
void Strip::touch (juce::Range<int> stripColumns)
{
    // Columns apart by fewer than this are drawn as one: drawing an image
    // costs more per row than a few pixels more in each.
    constexpr int gap = 8;
    if (stripColumns.isEmpty())
        return;
    const auto laid = stripColumns + columns.getStart();
    // The latest range is tried first. If it ends at 20, a mark starting at 28 joins it and one
    // starting at 29 does not. A widened range may come to overlap another in the list; flush
    // merges those.
    for (auto it = used.rbegin(); it != used.rend(); ++it)
        if (it->getStart() <= laid.getEnd() + gap && laid.getStart() <= it->getEnd() + gap)
        {
            *it = it->getUnionWith (laid);
            return;
        }
    used.push_back (laid);
}

// With r from 10 to 50 and direct from 20 to 40, the strip takes 10 to 20 and 40 to 50, the page
// 20 to 40. The strip reaches the page only at flush, so in a column that has both, the strip's
// marks end up on top whatever the order of calls.
void Strip::fill (juce::Rectangle<int> r, juce::Colour colour)
{
    const auto onPage = direct.getIntersectionWith (r.getHorizontalRange());
    if (onPage.isEmpty() || page == nullptr)
    {
        lay (r, colour);
        return;
    }
    // If r begins inside direct, this part has no width and lay drops it.
    lay (r.withRight (onPage.getStart()), colour);
    setPageColour (colour);
    page->fillRect (r.withLeft (onPage.getStart()).withRight (onPage.getEnd()));
    lay (r.withLeft (onPage.getEnd()), colour);
}

void Strip::fill (juce::Rectangle<float> r, juce::Colour colour)
{
    // Cut at whole columns, each column of a rectangle fills as it would whole.
    const auto onPage = direct.getIntersectionWith ({ (int) std::floor (r.getX()), (int) std::ceil (r.getRight()) });
    if (onPage.isEmpty() || page == nullptr)
    {
        lay (r, colour);
        return;
    }
    // Both cuts are whole numbers, so they add no partial columns: 10.25 to 50.5 with direct from
    // 20 to 40 becomes 10.25 to 20, 20 to 40 and 40 to 50.5.
    const float a = (float) onPage.getStart(), b = (float) onPage.getEnd();
    if (r.getX() < a)
        lay (r.withRight (a), colour);
    setPageColour (colour);
    page->fillRect (r.withLeft (std::max (a, r.getX())).withRight (std::min (b, r.getRight())));
    if (r.getRight() > b)
        lay (r.withLeft (b), colour);
}

// Use this only where the page still shows just what ground describes, because the pixels are
// replaced by colours worked out from ground, not blended with what is there. An opaque colour
// hides the ground anyway and takes the plain way.
void Strip::fillOnGround (juce::Rectangle<int> r, juce::Colour colour)
{
    const auto onPage = direct.getIntersectionWith (r.getHorizontalRange());
    if (ground == nullptr || colour.isOpaque() || onPage.isEmpty() || page == nullptr)
    {
        fill (r, colour);
        return;
    }
    lay (r.withRight (onPage.getStart()), colour);
    fillGround (r.withLeft (onPage.getStart()).withRight (onPage.getEnd()), colour);
    lay (r.withLeft (onPage.getEnd()), colour);
}

void Strip::fillOnGround (juce::Rectangle<float> r, juce::Colour colour)
{
    const auto onPage = direct.getIntersectionWith ({ (int) std::floor (r.getX()), (int) std::ceil (r.getRight()) });
    const auto part = r.withLeft (std::max ((float) onPage.getStart(), r.getX())).withRight (std::min ((float) onPage.getEnd(), r.getRight()));
    // fillGround sets whole pixels, so part must have whole edges on all sides. For r from 10.25
    // to 50.5, direct from 20 to 40 gives a part that qualifies if its rows are whole too; direct
    // from 10 to 40 gives 10.25 to 40, and fill takes all of r.
    const auto whole = part.toNearestInt();
    // Partial pixels blend as before.
    if (ground == nullptr || colour.isOpaque() || onPage.isEmpty() || page == nullptr || whole.toFloat() != part)
    {
        fill (r, colour);
        return;
    }
    if (r.getX() < part.getX())
        lay (r.withRight (part.getX()), colour);
    fillGround (whole, colour);
    if (r.getRight() > part.getRight())
        lay (r.withLeft (part.getRight()), colour);
}

// The blend done once for the plain ground and once for each line's column,
// as PixelARGB::blend does it for every pixel when the page fills.
void Strip::fillGround (juce::Rectangle<int> area, juce::Colour colour)
{
    if (area.isEmpty())
        return;
    const auto source = colour.getPixelARGB();
    // The blended pixel is premultiplied and is read as a plain colour, which is the same thing
    // only when it is opaque. The test of plain below makes sure of that, and falls back to an
    // ordinary fill otherwise.
    const auto over = [&source] (juce::PixelARGB under)
    {
        under.blend (source);
        return juce::Colour (under.getInARGBMaskOrder());
    };
    const auto plain = over (ground->plainColour());
    if (! plain.isOpaque())
    {
        setPageColour (colour);
        page->fillRect (area);
        return;
    }
    // The plain result covers the whole area first, then each line's column is put over it; the
    // other order would wipe out the lines.
    setPageColour (plain);
    page->fillRect (area);
    for (const auto& [column, pixel] : ground->lineColumns())
        if (area.getHorizontalRange().contains (column))
        {
            setPageColour (over (pixel));
            page->fillRect (area.withX (column).withWidth (1));
        }
}

// There is one entry per column: a second line in a column blends over the first, so lines must be
// added in the order they are drawn. A new column starts from the plain ground.
void Ground::addLine (int column, juce::PixelARGB colour)
{
    for (auto& [c, pixel] : lines)
        if (c == column)
        {
            pixel.blend (colour);
            return;
        }
    auto pixel = plain;
    pixel.blend (colour);
    lines.emplace_back (column, pixel);
}

// Setting the page's colour costs a little: thousands of columns in one colour set it once.
void Strip::setPageColour (juce::Colour colour)
{
    // This holds only while nothing else sets the page's colour between two calls, so begin and
    // flush both forget the remembered one.
    if (pageColourSet && colour == pageColour)
        return;
    page->setColour (colour);
    pageColour = colour;
    pageColourSet = true;
}

// Moves r into the strip's own coordinates and cuts it there, as the filler writes pixels without
// checking bounds. A rectangle wholly outside is neither drawn nor recorded.
void Strip::lay (juce::Rectangle<int> r, juce::Colour colour)
{
    const auto area = r.translated (-columns.getStart(), -top).getIntersection ({ 0, 0, columns.getLength(), height });
    if (area.isEmpty() || pixels == nullptr)
        return;
    Filler filler (*pixels, colour.getPixelARGB());
    filler.handleEdgeTableRectangleFull (area.getX(), area.getY(), area.getWidth(), area.getHeight());
    touch (area.getHorizontalRange());
}

// The partial rows and columns of a rectangle with fractional edges, as the
// framework's renderer fills them within a rectangular clip.
void Strip::lay (juce::Rectangle<float> r, juce::Colour colour)
{
    if (pixels == nullptr)
        return;
    // Edges further out than a pixel change nothing on the strip; cut there,
    // a piece of an hour at the closest zoom stays within the arithmetic's range.
    const auto inStrip = r.translated ((float) -columns.getStart(), (float) -top);
    const auto cut = inStrip.getHorizontalRange().getIntersectionWith ({ -2.0f, (float) columns.getLength() + 2.0f });
    if (cut.isEmpty())
        return;
    // Splits the rectangle into whole and partial pixels. For x from 2.5 to 5.25, columns 3 and 4
    // are whole and 2 and 5 partial: left is 3, right 5, totalLeft 2 and totalRight 6.
    const juce::RenderingHelpers::FloatRectangleRasterisingInfo f (inStrip.withLeft (cut.getStart()).withRight (cut.getEnd()));
    const int clipRight = columns.getLength(), clipBottom = height;
    if (! (f.totalBottom > 0 && f.totalTop < clipBottom && f.totalRight > 0 && f.totalLeft < clipRight))
        return;
    Filler filler (*pixels, colour.getPixelARGB());
    // The whole columns are cut to the strip, and a partial column counts only if it lies on it,
    // so the filler is never sent outside. width can be 0 or less for a thin rectangle, hence the
    // tests before each use.
    const int left = std::max (f.left, 0), width = std::min (f.right, clipRight) - left;
    const bool leftEdge = f.leftAlpha != 0 && f.totalLeft >= 0, rightEdge = f.rightAlpha != 0 && f.right < clipRight;
    const bool onePixel = f.isOnePixelWide();
    const int y1 = std::max (0, f.top), y2 = std::min (f.bottom, clipBottom);
    // The upper partial row. That totalTop lies above clipBottom is already known from the test
    // before, so only the upper limit is checked.
    if (f.topAlpha != 0 && f.totalTop >= 0)
    {
        filler.setEdgeTableYPos (f.totalTop);
        if (onePixel)
            filler.handleEdgeTablePixel (f.left, f.topAlpha);
        else
        {
            if (leftEdge)
                filler.handleEdgeTablePixel (f.totalLeft, f.getTopLeftCornerAlpha());
            if (width > 0)
                filler.handleEdgeTableLine (left, width, f.topAlpha);
            if (rightEdge)
                filler.handleEdgeTablePixel (f.right, f.getTopRightCornerAlpha());
        }
    }
    if (y2 > y1)
    {
        if (onePixel)
            filler.handleEdgeTableRectangleFull (f.left, y1, 1, y2 - y1);
        else if (y2 - y1 == 1)
        {
            filler.setEdgeTableYPos (y1);
            if (leftEdge)
                filler.handleEdgeTablePixel (f.totalLeft, f.leftAlpha);
            if (width > 0)
                filler.handleEdgeTableLineFull (left, width);
            if (rightEdge)
                filler.handleEdgeTablePixel (f.right, f.rightAlpha);
        }
        else
        {
            if (leftEdge)
                filler.handleEdgeTableRectangle (f.totalLeft, y1, 1, y2 - y1, f.leftAlpha);
            if (width > 0)
                filler.handleEdgeTableRectangleFull (left, y1, width, y2 - y1);
            if (rightEdge)
                filler.handleEdgeTableRectangle (f.right, y1, 1, y2 - y1, f.rightAlpha);
        }
    }
    // The lower partial row. bottom cannot be negative here: with a partial row below it,
    // totalBottom is one more than bottom and was found to be above 0.
    if (f.bottomAlpha != 0 && f.bottom < clipBottom)
    {
        filler.setEdgeTableYPos (f.bottom);
        if (onePixel)
            filler.handleEdgeTablePixel (f.left, f.bottomAlpha);
        else
        {
            if (leftEdge)
                filler.handleEdgeTablePixel (f.totalLeft, f.getBottomLeftCornerAlpha());
            if (width > 0)
                filler.handleEdgeTableLine (left, width, f.bottomAlpha);
            if (rightEdge)
                filler.handleEdgeTablePixel (f.right, f.getBottomRightCornerAlpha());
        }
    }
    // Partial columns hold pixels too, so the outer edges are recorded, not those of the whole
    // columns.
    touch (juce::Range<int> (std::max (f.totalLeft, 0), std::min (f.totalRight, clipRight)));
}

void Strip::add (const Sprite& sprite, int column, int row, juce::Range<int> pageColumns)
{
    // pageColumns lets a caller show part of a sprite, as Cache::frame does for corners that would
    // meet. The cut and the position are both moved to strip coordinates, in which lay also
    // returns the columns touch expects.
    if (pixels != nullptr)
        touch (piecemarks::lay (*pixels, (pageColumns - columns.getStart()).getIntersectionWith ({ 0, columns.getLength() }),
                                height, sprite, column - columns.getStart(), row - top));
}

// Gives a context in page coordinates for marks drawn with paths, kept until the next flush or
// begin. touched must cover every column the caller will draw in.
juce::Graphics& Strip::draw (juce::Range<int> touched)
{
    if (context == nullptr)
    {
        context = std::make_unique<juce::Graphics> (strip);
        // Clipped before the origin moves, so these are the strip's own pixels. The limit is
        // needed because the image may be larger than this paint's columns and rows.
        context->reduceClipRegion (0, 0, columns.getLength(), height);
        context->setOrigin (-columns.getStart(), -top);
    }
    touch ((touched - columns.getStart()).getIntersectionWith ({ 0, columns.getLength() }));
    return *context;
}

void Strip::flush()
{
    // Ends any path drawing on the strip before its pixels are read.
    context.reset();
    pageColourSet = false;
    if (used.empty() || pixels == nullptr || page == nullptr)
        return;
    // Once sorted by start, ranges that overlap or touch follow each other and merge: 0 to 20, 15
    // to 30 and 40 to 50 go out as 0 to 30 and 40 to 50.
    std::sort (used.begin(), used.end(), [] (auto a, auto b)
               { return a.getStart() < b.getStart(); });
    page->setOpacity (1.0f); // images are drawn at the opacity of the colour set last
    juce::Range<int> run = used.front();
    const auto blit = [this] (juce::Range<int> r)
    {
        const auto area = r - columns.getStart();
        page->drawImageAt (strip.getClippedImage ({ area.getStart(), 0, area.getLength(), height }), r.getStart(), top);
        // Cleared only after the draw, since the clipped image shares these pixels. Left as they
        // are, they would be drawn again with the next marks in the same columns.
        for (int row = 0; row < height; ++row)
            std::memset (pixels->getPixelPointer (area.getStart(), row), 0, (size_t) area.getLength() * sizeof (juce::PixelARGB));
    };
    for (const auto& r : used)
    {
        if (r.getStart() <= run.getEnd())
            run = run.getUnionWith (r);
        else
        {
            blit (run);
            run = r;
        }
    }
    // A run is sent when a later range starts beyond it, so the last one is still waiting here.
    blit (run);
    used.clear();
}

//==============================================================================
Cache::Cache (const FadeStyle& fades)
    : fadeStyle (fades)
{
}

// Drops all fades and joins at once when their images pass the budget; corners and handles are not
// counted and stay. References returned by fade and join end here, so call it when none is in use.
void Cache::keepWithinBudget()
{
    if (fadeBytes > fadeBudget)
    {
        fades.clear();
        joins.clear();
        fadeBytes = 0;
    }
}

// which is 0 for the upper left corner, 1 upper right, 2 lower left and 3 lower right. The sprite
// is drawn at its first use for that style and step.
const Sprite& Cache::corner (const FrameStyle& style, int which, int step)
{
    auto found = std::find_if (corners.begin(), corners.end(), [&style] (const auto& c)
                               { return c->style == style; });
    if (found == corners.end())
    {
        // Each style's set sits behind its own pointer, so sprites already handed out stay where
        // they are when the list grows.
        corners.push_back (std::make_unique<Corners>());
        corners.back()->style = style;
        found = corners.end() - 1;
    }
    auto& c = **found;
    const auto index = (size_t) (which * steps + step);
    if (! c.made[index])
    {
        // A rectangle of the frame's height, wide enough for full corners,
        // with the wanted corner where the image's corner of the frame lies.
        const bool right = which == 1 || which == 3, lower = which >= 2;
        const float fraction = (float) step / (float) steps, w = 40.0f, h = (float) frameHeight;
        const float x = right ? 7.0f + fraction - w : 1.0f + fraction;
        // A lower corner's image has the frame's bottom edge one row above the image's end, an
        // upper one the top edge in row 1. The rows upper and lower in frame are worked out from
        // these.
        const float y = lower ? (float) (cornerImageSize - 1) - h : 1.0f;
        auto image = transparentImage (cornerImageSize, cornerImageSize);
        {
            // The context has its own scope so that drawing is over before spriteOf reads the
            // pixels.
            juce::Graphics ig (image);
            drawFramePaths (ig, { x, y, w, h }, style);
        }
        c.sprites[index] = spriteOf (image, 0, 0);
        c.made[index] = true;
    }
    return c.sprites[index];
}

// Reads only the left, right and top of r: the height drawn is always frameHeight, and the top is
// cut to a whole row.
void Cache::frame (Strip& strip, juce::Rectangle<float> r, const FrameStyle& style)
{
    const auto f = frameColumns (r.getX(), r.getRight());
    const int top = (int) r.getY();
    const int upper = top - 1, lower = top + frameHeight + 1 - cornerImageSize;
    const auto body = juce::Colour (style.body), outline = juce::Colour (style.outline);
    const float x0 = f.left.x(), x1 = f.right.x(), t = style.thickness, half = 0.5f * t;

    // Corners where the two would meet give only their own side's columns.
    const auto corner = [&] (int which, int step, int imageX, juce::Range<int> cols, int y)
    { strip.add (this->corner (style, which, step), imageX, y, cols); };

    // In the order the paths draw them, by rows: the upper corners and the
    // straight top between them, the sides, the lower corners and bottom.
    corner (0, f.left.step, f.leftImage, f.leftColumns, upper);
    corner (1, f.right.step, f.rightImage, f.rightColumns, upper);
    // The body's three bands meet without overlap, so a translucent body is blended once per
    // pixel: top + rows is sideTop, and top + frameHeight - rows is lower.
    const int rows = cornerImageSize - 1;
    if (! f.between.isEmpty())
    {
        const int n = f.between.getLength();
        strip.fillOnGround (juce::Rectangle<int> (f.between.getStart(), top, n, rows), body);
        // Laid after the body, since the lower half of this edge covers the body's first rows.
        strip.fill (juce::Rectangle<float> ((float) f.between.getStart(), (float) top - half, (float) n, t), outline);
        strip.fillOnGround (juce::Rectangle<int> (f.between.getStart(), top + frameHeight - rows, n, rows), body);
        strip.fill (juce::Rectangle<float> ((float) f.between.getStart(), (float) (top + frameHeight) - half, (float) n, t), outline);
    }
    const int sideTop = upper + cornerImageSize, sideRows = lower - sideTop;
    strip.fillOnGround (juce::Rectangle<float> (x0, (float) sideTop, x1 - x0, (float) sideRows), body);
    strip.fill (juce::Rectangle<float> (x0 - half, (float) sideTop, t, (float) sideRows), outline);
    strip.fill (juce::Rectangle<float> (x1 - half, (float) sideTop, t, (float) sideRows), outline);
    corner (2, f.left.step, f.leftImage, f.leftColumns, lower);
    corner (3, f.right.step, f.rightImage, f.rightColumns, lower);
}

// The width is rounded to steps, so fades of nearly the same width share a sprite. It is at least
// one step, and anything above widestFadeImage gives the fade of that width. Lay the sprite at
// edge.column and the fade's top row.
const Sprite& Cache::fade (bool fadeIn, Place edge, float width)
{
    const int sixteenths = std::max (1, (int) std::lround (std::min (width, widestFadeImage) * steps));
    const auto key = std::make_tuple (fadeIn, edge.step, sixteenths);
    if (const auto found = fades.find (key); found != fades.end())
        return found->second;
    // Two columns of room beside the fade for its line's ends.
    const float w = (float) sixteenths / steps, fraction = (float) edge.step / steps;
    const int whole = (int) std::ceil (w);
    // left is the image's first column counted from the edge's column. A fade out 10 wide with
    // fraction 0.5 has left -13, its edge at 13.5 and its end at 3.5 in the image; a fade in has
    // left -2 and runs from 2.5 to 12.5.
    const int left = fadeIn ? -2 : -(whole + 3);
    const float e = fraction - (float) left, end = fadeIn ? e + w : e - w;
    auto image = transparentImage ((int) std::ceil (fadeIn ? end : e) + 3, fadeRows + 3);
    {
        juce::Graphics ig (image);
        drawFadePaths (ig, fadeIn, e, end, 1.0f, 1.0f + fadeRows, fadeStyle);
    }
    fadeBytes += (size_t) (image.getWidth() * image.getHeight()) * sizeof (juce::PixelARGB);
    // The fade's top is drawn at row 1 of the image, so the sprite's offset of -1 brings it back
    // to the row given.
    return fades.emplace (key, spriteOf (image, left, -1)).first->second;
}

// A fade out and a fade in that share one edge, in a single sprite keyed by both widths, so that
// laying it blends each pixel once.
const Sprite& Cache::join (Place edge, float outWidth, float inWidth)
{
    const auto sixteenths = [] (float w)
    { return std::max (1, (int) std::lround (std::min (w, widestFadeImage) * steps)); };
    const auto key = std::make_tuple (edge.step, sixteenths (outWidth), sixteenths (inWidth));
    if (const auto found = joins.find (key); found != joins.end())
        return found->second;
    const float wOut = (float) std::get<1> (key) / steps, wIn = (float) std::get<2> (key) / steps;
    const int left = -((int) std::ceil (wOut) + 3);
    // Room on the left is set by the fade out, on the right by the fade in: widths 10 and 5 at
    // step 0 put the edge at 13 in an image 21 wide.
    const float e = (float) edge.step / steps - (float) left;
    auto image = transparentImage ((int) std::ceil (e + wIn) + 3, fadeRows + 3);
    {
        juce::Graphics ig (image);
        drawFadePaths (ig, false, e, e - wOut, 1.0f, 1.0f + fadeRows, fadeStyle);
        drawFadePaths (ig, true, e, e + wIn, 1.0f, 1.0f + fadeRows, fadeStyle);
    }
    fadeBytes += (size_t) (image.getWidth() * image.getHeight()) * sizeof (juce::PixelARGB);
    return joins.emplace (key, spriteOf (image, left, -1)).first->second;
}

// Kept per colour and step, so each colour in use adds at most steps sprites.
const Sprite& Cache::handle (Place left, juce::uint32 colour)
{
    const auto key = std::make_pair (colour, left.step);
    if (const auto found = handles.find (key); found != handles.end())
        return found->second;
    // The handle is 8 wide and starts at 1 plus a fraction below 1, so it ends before column 10 of
    // the 11; its rows are 1 to 8 of the 10.
    auto image = transparentImage (11, 10);
    {
        juce::Graphics ig (image);
        drawHandlePath (ig, 1.0f + (float) left.step / steps, 1.0f, juce::Colour (colour));
    }
    return handles.emplace (key, spriteOf (image, -1, -1)).first->second;
}
} // namespace piecemarks
