#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

// What a lane draws of its pieces (their frames, centre lines, waveform
// columns, fades and fade handles), laid on one strip of pixels and drawn
// on the page at once. Each mark costs the pixels it covers and no more:
// through the page's graphics context every small rectangle costs its
// clipping and every path its edge table, which on lanes of many pieces
// added up to most of the page. Marks are laid with the framework's own
// pixel arithmetic (the same fills and blends), so a strip gives the page
// what drawing each mark on it would.
//
// The curved parts (a frame's rounded corners, fades, handles) come from
// small images drawn once per shape with paths, for positions within a
// pixel rounded to a sixteenth of a pixel (and fades for widths rounded
// likewise), far below what an eye can tell apart.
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

// The pixels of an image that hold anything, row by row, so that laying it
// on a strip touches only those.
struct Sprite
{
    struct Row
    {
        int start = 0, count = 0; // columns of the image
        size_t first = 0;         // in pixels
    };
    std::vector<Row> rows;
    std::vector<juce::PixelARGB> pixels;
    std::vector<std::uint16_t> inverse; // 256 - alpha of each pixel, once for each of its bytes
    juce::Range<int> columns;           // all rows' columns together
    int x = 0, y = 0;                   // its top left, from the column and row it is placed by
    // A narrow sprite whole: blockWidth pixels a row (a multiple of four)
    // from columns.getStart(), transparent where the rows hold nothing.
    int blockWidth = 0;
    std::vector<juce::PixelARGB> block;
    std::vector<std::uint16_t> blockInverse;
};
Sprite spriteOf (const juce::Image& image, int x, int y);

// Lays the sprite placed at (column, row) over the pixels of an ARGB image
// given as bitmap data, as drawing its image there would; what falls outside
// the columns given (within the image's) and rows 0 .. height - 1 is left
// out. Returns the columns laid on.
juce::Range<int> lay (const juce::Image::BitmapData& pixels, juce::Range<int> columns, int height, const Sprite& sprite,
                      int column, int row);

// The columns inside each piece (given by its edges, in drawing order)
// that hold nothing of any other piece nor of its own edges and corners:
// there, a piece's body, top and bottom edges, centre line and waveform can
// be drawn on the page straight away, under everything laid on the strip
// (which there is only fades and handles, drawn last anyway).
std::vector<juce::Range<int>> openColumns (const std::vector<juce::Range<float>>& pieces);

// Open columns fewer than this are laid on the strip all the same: the
// strip is drawn over them with the corners beside them (or nearly so), and
// every fill on the page costs far more than the pixels it covers.
constexpr int leastDirectColumns = 24;

// What a lane left on the page under its pieces: one opaque colour, and
// lines of one column blended over it in their own colours.
class Ground
{
public:
    explicit Ground (juce::PixelARGB colour) noexcept
        : plain (colour)
    {
    }
    // A line blended over the column, after those given before.
    void addLine (int column, juce::PixelARGB colour);
    // The page's pixel in a column as the lane left it.
    juce::PixelARGB plainColour() const noexcept { return plain; }
    const std::vector<std::pair<int, juce::PixelARGB>>& lineColumns() const noexcept { return lines; }

private:
    juce::PixelARGB plain;
    std::vector<std::pair<int, juce::PixelARGB>> lines; // a column and its pixel, each column once
};

// Marks laid over each other on a transparent strip of the page, in the
// order given, then drawn on the page where something was laid. Positions
// are the page's (the graphics context's) pixels. Fills of the columns set
// as direct go on the page at once: filling the page costs less than
// laying pixels on the strip and drawing them again, where nothing laid on
// the strip comes under them.
class Strip
{
public:
    // A strip of the page over these columns and the rows top .. top +
    // height - 1; what falls outside is left out.
    void begin (juce::Graphics& page, juce::Range<int> columns, int top, int height);
    // Columns whose fills go on the page, until set again.
    void setDirect (juce::Range<int> pageColumns) noexcept { direct = pageColumns; }
    // As Graphics::fillRect with this colour.
    void fill (juce::Rectangle<int> r, juce::Colour colour);
    void fill (juce::Rectangle<float> r, juce::Colour colour);
    // The page under the strip's rows, until begin() again (none at first):
    // kept by the caller.
    void setGround (const Ground* g) noexcept { ground = g; }
    // As fill, for a fill on pixels that hold nothing but the ground: in
    // the direct columns a translucent colour goes on the page already
    // blended over the ground, in the opaque colours that gives, which the
    // page fills many times faster than it blends each pixel.
    void fillOnGround (juce::Rectangle<int> r, juce::Colour colour);
    void fillOnGround (juce::Rectangle<float> r, juce::Colour colour);
    // Lays the sprite placed at (column, row) over what is there; the
    // second only in the page's columns given.
    void add (const Sprite& sprite, int column, int row) { add (sprite, column, row, columns); }
    void add (const Sprite& sprite, int column, int row, juce::Range<int> pageColumns);
    // A context drawing on the strip, for what has no quicker way; it may
    // touch the given columns.
    juce::Graphics& draw (juce::Range<int> touched);
    // Draws what was laid on the page and empties the strip for more.
    void flush();

private:
    juce::Graphics* page = nullptr;
    juce::Colour pageColour; // as last set on the page, when pageColourSet
    bool pageColourSet = false;
    juce::Range<int> direct;
    const Ground* ground = nullptr;
    juce::Image strip;
    std::unique_ptr<juce::Image::BitmapData> pixels;
    std::unique_ptr<juce::Graphics> context;
    juce::Range<int> columns;
    int top = 0, height = 0;
    std::vector<juce::Range<int>> used; // the page's columns laid on since the last flush

    void touch (juce::Range<int> stripColumns);
    void fillGround (juce::Rectangle<int> pageArea, juce::Colour colour);
    void setPageColour (juce::Colour colour);
    void lay (juce::Rectangle<int> r, juce::Colour colour);
    void lay (juce::Rectangle<float> r, juce::Colour colour);
};

// The images a lane's pieces are drawn from, made when first asked for and
// kept: the corners of each frame style, and the fades and handles of the
// fade style given.
class Cache
{
public:
    explicit Cache (const FadeStyle& fades);

    // Drops the fades' images all at once when they pass a few megabytes
    // (many fades of different widths); not while a strip holds some.
    void keepWithinBudget();

    // Lays the frame of a piece in r on the strip as drawFramePaths draws
    // it (r at least 14 wide, 80 high, y whole).
    void frame (Strip& strip, juce::Rectangle<float> r, const FrameStyle& style);

    // Fades up to this wide come from images; wider ones cost less as paths.
    static constexpr float widestFadeImage = 32.0f;

    // The image of a fade whose edge lies at `edge` and which is `width`
    // pixels wide (at most widestFadeImage), from the top row to 78 rows
    // below; placed by edge.column and the top row.
    const Sprite& fade (bool fadeIn, Place edge, float width);

    // The image of a piece's fade-out and the next piece's fade-in, both
    // with their edge at `edge`, one over the other as drawn in turn; placed
    // as a fade.
    const Sprite& join (Place edge, float outWidth, float inWidth);

    // The image of a fade handle with its left at `left`, placed by
    // left.column and its top row.
    const Sprite& handle (Place left, juce::uint32 colour);

private:
    struct Corners
    {
        FrameStyle style;
        std::array<Sprite, 4 * steps> sprites; // upper left, upper right, lower left, lower right
        std::array<bool, 4 * steps> made {};
    };
    const Sprite& corner (const FrameStyle& style, int which, int step);

    FadeStyle fadeStyle;
    std::vector<std::unique_ptr<Corners>> corners;
    std::map<std::tuple<bool, int, int>, Sprite> fades; // fade in, step, width in sixteenths
    std::map<std::tuple<int, int, int>, Sprite> joins;  // step, widths out and in in sixteenths
    size_t fadeBytes = 0;
    std::map<std::pair<juce::uint32, int>, Sprite> handles; // colour, step
};
} // namespace piecemarks
