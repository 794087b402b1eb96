#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

// What a lane draws on each of its pieces, made once and then placed as
// small images: the rounded corners of a piece's frame, its fades and its
// fade handles. Filling paths costs tens of microseconds a piece; a small
// image, a plain fill or a few copied pixels cost a fraction of that. The
// images are made for positions within a pixel rounded to a sixteenth of a
// pixel (and fades for widths rounded likewise), far below what an eye can
// tell apart; the straight parts between the corners are plain fills.
namespace piecemarks
{
constexpr int steps = 16; // positions within a pixel

// x as a whole column and the sixteenths after it: x is about column + step / 16.
struct Place
{
    int column = 0;
    int step = 0; // 0 .. steps - 1
    float x() const noexcept { return (float) column + (float) step / (float) steps; }
};
Place place (float x);

// A piece's frame: a rounded rectangle of corner 7, 80 high with its top on
// a whole row, filled and outlined along its edge; drawn this way from 14
// pixels wide.
constexpr float cornerSize = 7.0f;
constexpr int frameHeight = 80;
constexpr float leastCornerWidth = 14.0f;
constexpr int cornerImageSize = 9; // the rows and columns a corner can touch

// Where a frame from x0 to x1 (at least 14 pixels apart) goes by columns:
// the left corners' images start at leftImage, the right ones' at
// rightImage; of each, the columns in leftColumns and rightColumns are
// drawn (all nine unless the two would meet), and the straight top and
// bottom edges fill the columns in between. The three ranges follow each
// other without gap or overlap. Rows: the upper corners' images start a row
// above the frame, the lower ones 72 rows below its top; the rows between
// them are straight on both sides.
struct FrameColumns
{
    Place left, right; // the frame's edges as drawn
    int leftImage = 0, rightImage = 0;
    juce::Range<int> leftColumns, between, rightColumns;
};
FrameColumns frameColumns (float x0, float x1);

struct FrameStyle
{
    juce::uint32 body = 0, outline = 0; // ARGB
    float thickness = 1.0f;             // of the outline, centred on the edge

    bool operator== (const FrameStyle& o) const noexcept
    {
        return body == o.body && outline == o.outline && thickness == o.thickness;
    }
};

// The fades' colours: the shaded triangle and the line along its slope.
struct FadeStyle
{
    juce::uint32 shade = 0, line = 0;
    float lineThickness = 1.2f;
};

// The frame of a piece in r (at least 14 wide, 80 high, y whole) as
// fillRoundedRectangle and drawRoundedRectangle draw it, with paths.
void drawFramePaths (juce::Graphics& g, juce::Rectangle<float> r, const FrameStyle& style);

// A fade of a piece with paths: the triangle between the piece's edge at
// x = edge, the fade's end at x = end on the top row and the edge at the
// bottom row, shaded, and the line from the bottom of the edge to the top
// of the end. fadeIn says which edge of the piece it is (the order of the
// points differs).
void drawFadePaths (juce::Graphics& g, bool fadeIn, float edge, float end, float top, float bottom, const FadeStyle& style);

// A fade handle: a rounded square of 8 with corner 2, its left at x and top at y.
void drawHandlePath (juce::Graphics& g, float x, float y, juce::Colour colour);

// An image and, per row, the columns that hold anything, so that laying it
// on a strip touches only those.
struct Sprite
{
    juce::Image image;
    std::vector<juce::Range<int>> rows;
    int x = 0, y = 0; // its top left, from the column and row it is placed by
};

// Marks laid over each other on a transparent strip, in the order given, and
// drawn on the page where something was laid: one image for many marks, in
// place of an image or a path each. A strip of marks that meet draws as
// they would one after another over the page (the compositing is the same).
class Layer
{
public:
    // A strip over these columns of the page and rows top .. top + height - 1;
    // what falls outside is left out.
    void begin (juce::Range<int> columns, int top, int height);
    // Lays the sprite placed at (column, row) over what is there.
    void add (const Sprite& sprite, int column, int row);
    // Draws what was laid on the page and empties the strip for more
    // marks: something drawn on the page between two flushes keeps its
    // place in the order of the marks.
    void flush (juce::Graphics& g);

private:
    juce::Image strip;
    std::unique_ptr<juce::Image::BitmapData> pixels;
    juce::Range<int> columns;
    int top = 0, height = 0;
    std::vector<juce::Range<int>> runs; // columns laid on, in the page's columns
};

// The images a lane's pieces are drawn from, made when first asked for and
// kept: the corners of each frame style, and the fades and handles of the
// fade style given. The fades' images are dropped all at once when they
// pass a few megabytes (many fades of different widths).
class Cache
{
public:
    explicit Cache (const FadeStyle& fades);

    // The frame of a piece in r, as drawFramePaths draws it (r at least 14
    // wide, 80 high, y whole).
    void drawFrame (juce::Graphics& g, juce::Rectangle<float> r, const FrameStyle& style);

    // Fades up to this wide come from images; wider ones cost less as paths.
    static constexpr float widestFadeImage = 32.0f;

    // The image of a fade whose edge lies at `edge` and which is `width`
    // pixels wide (at most widestFadeImage), from the top row to 78 rows
    // below; placed by edge.column and the top row.
    const Sprite& fade (bool fadeIn, Place edge, float width);

    // The image of a fade handle with its left at `left`, placed by
    // left.column and its top row.
    const Sprite& handle (Place left, juce::uint32 colour);

private:
    struct Corners
    {
        FrameStyle style;
        std::array<juce::Image, 4 * steps> images; // upper left, upper right, lower left, lower right
    };
    const juce::Image& corner (const FrameStyle& style, int which, int step);

    FadeStyle fadeStyle;
    std::vector<Corners> corners;
    std::map<std::tuple<bool, int, int>, Sprite> fades; // fade in, step, width in sixteenths
    size_t fadeBytes = 0;
    std::map<std::pair<juce::uint32, int>, Sprite> handles; // colour, step
};
} // namespace piecemarks
