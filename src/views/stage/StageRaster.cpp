#include "views/stage/StageRaster.h"

#include "ui/EdgeSteps.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace stageraster
{
void SpanClip::set (const juce::RectangleList<int>& areas)
{
    bounds = areas.getBounds();
    const auto rows = (size_t) std::max (bounds.getHeight(), 0);
    starts.assign (rows + 1, 0);
    for (const auto& r : areas)
        for (int y = r.getY(); y < r.getBottom(); ++y)
            ++starts[(size_t) (y - bounds.getY() + 1)];
    for (size_t i = 1; i <= rows; ++i)
        starts[i] += starts[i - 1];
    spans.resize ((size_t) starts[rows]);
    next.assign (starts.begin(), starts.end() - 1);
    for (const auto& r : areas)
        for (int y = r.getY(); y < r.getBottom(); ++y)
            spans[(size_t) next[(size_t) (y - bounds.getY())]++] = { r.getX(), r.getRight() };

    // Sorted, and spans that touch or overlap made one.
    size_t out = 0;
    for (size_t row = 0; row < rows; ++row)
    {
        const auto begin = spans.begin() + starts[row], end = spans.begin() + starts[row + 1];
        std::sort (begin, end, [] (const Span& a, const Span& b)
                   { return a.x0 < b.x0; });
        const size_t first = out;
        for (auto s = begin; s != end; ++s)
        {
            if (out > first && s->x0 <= spans[out - 1].x1)
                spans[out - 1].x1 = std::max (spans[out - 1].x1, s->x1);
            else
                spans[out++] = *s;
        }
        starts[row] = (int) first;
    }
    starts[rows] = (int) out;
    spans.resize (out);
}

namespace
{
// What the renderer's solid colour fill does to a row of RGB pixels; the
// clip's spans are walked along with the row, left to right.
class RowFill
{
public:
    RowFill (const juce::Image::BitmapData& image, juce::PixelARGB colour)
        : data (image)
        , source (colour)
    {
    }

    void start (int y, const Span* begin, const Span* end)
    {
        line = data.getLinePointer (y);
        span = begin;
        spansEnd = end;
    }

    void pixelFull (int x)
    {
        if (inside (x))
            pixel (x)->blend (source);
    }

    void pixelLevel (int x, int level)
    {
        if (inside (x))
            pixel (x)->blend (source, (juce::uint32) level);
    }

    void run (int x, int width, int level)
    {
        auto p = source;
        p.multiplyAlpha (level);
        const int end = x + width;
        while (span != spansEnd && span->x1 <= x)
            ++span;
        for (auto s = span; s != spansEnd && s->x0 < end; ++s)
        {
            const int a = std::max (x, s->x0), b = std::min (end, s->x1);
            if (a < b)
                runWithin (a, b - a, p);
        }
    }

private:
    juce::PixelRGB* pixel (int x) const { return reinterpret_cast<juce::PixelRGB*> (line + x * data.pixelStride); }

    bool inside (int x)
    {
        while (span != spansEnd && span->x1 <= x)
            ++span;
        return span != spansEnd && span->x0 <= x;
    }

    void runWithin (int x, int width, juce::PixelARGB p)
    {
        auto* dest = pixel (x);
        if (p.getAlpha() >= 0xff)
        {
            for (int i = 0; i < width; ++i)
                dest[i].set (p);
            return;
        }
#if defined(__SSE2__)
        // Each byte becomes its colour's part plus the byte times (256 -
        // alpha) / 256, rounded down: the renderer's blend, 16 pixels a turn
        // (the last few through a buffer); a few pixels one by one.
        if (width < 6)
        {
            for (int i = 0; i < width; ++i)
                dest[i].blend (p);
            return;
        }
        if (p.getNativeARGB() != patternColour.getNativeARGB() || ! patternReady)
            makePattern (p);
        auto* bytePointer = reinterpret_cast<juce::uint8*> (dest);
        for (; width >= 16; width -= 16, bytePointer += 48)
            blend16 (bytePointer);
        // The rest by 16 bytes, then 8, then one at a time: each byte's sum
        // stands alone, so a slice of the pattern blends as the whole does
        // (where copying the rest out and back cost more than blending it).
        int rest = width * 3, k = 0;
        for (; rest >= 16; rest -= 16, bytePointer += 16, ++k)
        {
            auto* at = reinterpret_cast<__m128i*> (bytePointer);
            const __m128i v = _mm_loadu_si128 (at);
            const __m128i zero = _mm_setzero_si128();
            const __m128i low = _mm_add_epi16 (_mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpacklo_epi8 (v, zero), times), 8), lows[k]);
            const __m128i high = _mm_add_epi16 (_mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpackhi_epi8 (v, zero), times), 8), highs[k]);
            _mm_storeu_si128 (at, _mm_packus_epi16 (low, high));
        }
        int patternIndex = 16 * k;
        if (rest >= 8)
        {
            auto* at = reinterpret_cast<__m128i*> (bytePointer);
            const __m128i v = _mm_loadl_epi64 (at);
            const __m128i low = _mm_add_epi16 (_mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpacklo_epi8 (v, _mm_setzero_si128()), times), 8), lows[k]);
            _mm_storel_epi64 (at, _mm_packus_epi16 (low, low));
            rest -= 8;
            bytePointer += 8;
            patternIndex += 8;
        }
        for (int i = 0; i < rest; ++i)
            bytePointer[i] = (juce::uint8) std::min (255, patternBytes[patternIndex + i] + ((bytePointer[i] * factor) >> 8));
#else
        for (int i = 0; i < width; ++i)
            dest[i].blend (p);
#endif
    }

#if defined(__SSE2__)
    void blend16 (juce::uint8* bytes) const
    {
        const __m128i zero = _mm_setzero_si128();
        for (int k = 0; k < 3; ++k)
        {
            auto* at = reinterpret_cast<__m128i*> (bytes + 16 * k);
            const __m128i v = _mm_loadu_si128 (at);
            const __m128i low = _mm_add_epi16 (_mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpacklo_epi8 (v, zero), times), 8), lows[k]);
            const __m128i high = _mm_add_epi16 (_mm_srli_epi16 (_mm_mullo_epi16 (_mm_unpackhi_epi8 (v, zero), times), 8), highs[k]);
            _mm_storeu_si128 (at, _mm_packus_epi16 (low, high));
        }
    }

    // The colour's bytes as 16 pixels lie in memory, widened, and the factor
    // of what lies below.
    void makePattern (juce::PixelARGB p)
    {
        juce::PixelRGB one;
        one.set (p);
        juce::uint8 bytes[3];
        std::memcpy (bytes, &one, 3);
        alignas (16) juce::uint8 pattern[48];
        for (int k = 0; k < 48; ++k)
            pattern[k] = bytes[k % 3];
        const __m128i zero = _mm_setzero_si128();
        for (int k = 0; k < 3; ++k)
        {
            const __m128i v = _mm_load_si128 (reinterpret_cast<const __m128i*> (pattern + 16 * k));
            lows[k] = _mm_unpacklo_epi8 (v, zero);
            highs[k] = _mm_unpackhi_epi8 (v, zero);
        }
        std::memcpy (patternBytes, pattern, sizeof (patternBytes));
        factor = 256 - p.getAlpha();
        times = _mm_set1_epi16 ((short) factor);
        patternColour = p;
        patternReady = true;
    }

    __m128i lows[3] {}, highs[3] {}, times {};
    juce::uint8 patternBytes[48] {};
    int factor = 0;
    juce::PixelARGB patternColour { 0, 0, 0, 0 };
    bool patternReady = false;
#endif

    const juce::Image::BitmapData& data;
    const juce::PixelARGB source;
    juce::uint8* line = nullptr;
    const Span* span = nullptr;
    const Span* spansEnd = nullptr;
};
} // namespace

void ShapeFiller::fill (const juce::Image::BitmapData& image, const juce::Path& path, juce::Colour colour,
                        juce::Rectangle<int> limit, const SpanClip& clip)
{
    jassert (image.pixelFormat == juce::Image::RGB);
    limit = limit.getIntersection ({ image.width, image.height });
    const auto area = limit.getIntersection (clip.getBounds()).getIntersection (path.getBounds().getSmallestIntegerContainer());
    if (area.isEmpty() || limit.getX() < 0)
        return;

    // The renderer's edge table, step for step: each line of the flattened
    // outline adds a point to each row it crosses, at its x in 256ths of a
    // pixel halfway down each step of at most a row (shorter for flat lines),
    // weighted by the step's height.
    constexpr int scale = 256;
    const int top = area.getY(), rows = area.getHeight();
    const int leftLimit = scale * limit.getX(), rightLimit = scale * limit.getRight();
    const int topLimit = scale * top, heightLimit = scale * rows;
    size_t used = 0;
    juce::PathFlatteningIterator iter (path);
    while (iter.next())
    {
        edgesteps::Edge e;
        if (! edgesteps::make (iter.x1, iter.y1, iter.x2, iter.y2, topLimit, heightLimit, e))
            continue;
        edgesteps::walk (e, leftLimit, rightLimit, [this, &used] (int y, int x, int level)
                         {
                             if (used == raw.size())
                                 raw.resize (2 * used + 256);
                             raw[used++] = { y / scale, x, level }; });
    }
    if (used == 0)
        return;

    // The points by row.
    starts.assign ((size_t) rows + 1, 0);
    for (size_t i = 0; i < used; ++i)
        ++starts[(size_t) raw[i].row + 1];
    for (size_t i = 1; i < starts.size(); ++i)
        starts[i] += starts[i - 1];
    if (points.size() < used)
        points.resize (used);
    next.assign (starts.begin(), starts.end() - 1);
    for (size_t i = 0; i < used; ++i)
    {
        auto& point = points[(size_t) next[(size_t) raw[i].row]++];
        point.x = raw[i].x;
        point.level = raw[i].level;
    }

    const bool nonZero = path.isUsingNonZeroWinding();
    RowFill filler (image, colour.getPixelARGB());
    for (int row = 0; row < rows; ++row)
    {
        const int y = top + row;
        const auto* spanBegin = clip.rowBegin (y);
        const auto* spanEnd = clip.rowEnd (y);
        auto* begin = points.data() + starts[(size_t) row];
        auto* end = points.data() + starts[(size_t) row + 1];
        if (end - begin < 2 || spanBegin == spanEnd)
            continue;

        // Sorted by x; points at one x made one; the winding turned into a
        // level of 0..255 by the rule of the path.
        // A row of a few points: an insertion sort. A flat stretch of an
        // outline leaves many, the one side's after the other's, which an
        // insertion sort would move past each other one by one. Points at
        // one x are summed, so their order does not matter.
        if (end - begin > 12)
        {
            std::sort (begin, end, [] (const Point& a, const Point& b)
                       { return a.x < b.x; });
        }
        else
        {
            for (auto* p = begin + 1; p < end; ++p)
            {
                const auto moved = *p;
                auto* q = p;
                for (; q > begin && (q - 1)->x > moved.x; --q)
                    *q = *(q - 1);
                *q = moved;
            }
        }
        auto* const out = edgesteps::levelRow (begin, end, nonZero);
        if (out - begin < 2)
            continue;

        // The renderer's walk along the row.
        filler.start (y, spanBegin, spanEnd);
        edgesteps::walkRow (
            begin, out,
            [&filler] (int x, int level)
            {
                if (level >= 255)
                    filler.pixelFull (x);
                else
                    filler.pixelLevel (x, level);
            },
            [&filler] (int x, int count, int level)
            { filler.run (x, count, level); });
    }
}

void TextLine::draw (juce::Graphics& g, const juce::String& newText, const juce::Font& newFont, juce::Rectangle<float> area,
                     juce::Justification justification, bool useEllipses)
{
    if (newText.isEmpty() || ! g.clipRegionIntersects (area.getSmallestIntegerContainer()))
        return;
    if (! laidOut || newText != text || newFont != font)
    {
        text = newText;
        font = newFont;
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        font.getGlyphPositions (text, glyphs, offsets);
        right = 0.0f;
        for (int i = 1; i < offsets.size(); ++i)
            right = std::max (right, offsets.getUnchecked (i));
        whole.clear();
        whole.addCurtailedLineOfText (font, text, 0.0f, 0.0f, right + 2.0f, false);
        laidOut = true;
    }
    // The framework cuts a line short where a glyph ends more than a pixel
    // past the box; a line that fits comes out as laid out.
    juce::GlyphArrangement line;
    if (right <= area.getWidth() + 1.0f)
        line = whole;
    else
        line.addCurtailedLineOfText (font, text, 0.0f, 0.0f, area.getWidth(), useEllipses);
    line.justifyGlyphs (0, line.getNumGlyphs(), area.getX(), area.getY(), area.getWidth(), area.getHeight(), justification);
    line.draw (g);
}
} // namespace stageraster
