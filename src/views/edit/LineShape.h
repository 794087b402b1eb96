#pragma once

#include "model/Automation.h"
#include "views/edit/PieceMarks.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// An automation line as the Volume, Pan, Reverb and Delay lanes draw it,
// built once per line and zoom: its corners and the dots' centres in pixels
// from the time origin (x = (t - origin) x zoom) and from the top of the
// line area (y). It is drawn in tiles 256 pixels wide, each made once for
// the line, its colour and zoom, with the stroke of the part of the line
// that reaches it and the dots on it; a paint places the tiles it needs on
// whole pixels, so its cost does not grow with the points' count.
namespace lineshape
{
struct Key
{
    juce::String text; // the line as stored
    int type = -1;
    double baseValue = 0.0;
    double pixelsPerSecond = 0.0;
    float areaHeight = 0.0f;
    double lengthSeconds = 0.0; // drawn at least this far

    bool operator== (const Key& o) const
    {
        return text == o.text && type == o.type && baseValue == o.baseValue && pixelsPerSecond == o.pixelsPerSecond && areaHeight == o.areaHeight && lengthSeconds == o.lengthSeconds;
    }
};

constexpr int tileWidth = 256;

struct Shape
{
    Key key;
    std::vector<AutomationPoint> points; // as read from key.text
    double origin = 0.0;                 // seconds at x 0
    bool empty = true;                   // no points: the base value's flat line
    float thickness = 2.0f;
    std::vector<juce::Point<float>> corners; // the line from time 0 to past its end
    std::vector<juce::Point<float>> dots;

    // Tiles as last drawn, in one colour: tile i covers x from i x
    // tileWidth, its image's top row is `top`; it holds the line in the
    // columns `made` of it, and nothing in the others.
    struct Tile
    {
        int index = 0, top = 0;
        juce::Range<int> made;
        juce::Image image;
    };
    std::vector<Tile> tiles;
    juce::uint32 tileColour = 0;

    // Far enough from the origin that single precision would blur the line.
    bool tooFarFrom (double scrollSeconds) const noexcept
    {
        return std::abs (scrollSeconds - origin) * key.pixelsPerSecond > 1.0e6;
    }
};

// The line from time 0 to past the last point and lengthSeconds, to be
// stroked 2 pixels wide (1.2 without points).
Shape build (const Key& key, const std::vector<AutomationPoint>& points, double origin);

// The stroke of the part of the line that can touch x from x0 to x1: the
// whole line's stroke there, without the cost of the rest.
juce::Path strokeBetween (const Shape& shape, float x0, float x1);

// The same stroke as the corners of its one closed outline, in the order
// the path holds them, and their bounds; made without the path's costs.
struct Outline
{
    std::vector<juce::Point<float>> corners;
    juce::Rectangle<float> bounds;
};
void outlineBetween (const Shape& shape, float x0, float x1, Outline& outline);

// Fills the outline moved by offset on an ARGB image's pixels within area,
// which hold nothing (a new tile), in colour: the pixels Graphics::fillPath
// gives there for the path of the outline's corners (clipped to area,
// non-zero winding), from the same edge table, sorted and levelled the same
// way, and the pixels the framework's filler lays at each level.
void fillOutline (const juce::Image::BitmapData& pixels, juce::Rectangle<int> area, const Outline& outline,
                  juce::Point<float> offset, juce::Colour colour);

// The indexes of the tiles that cover x from x0 to x1 - 1.
juce::Range<int> tilesCovering (int x0, int x1);

// Draws the line and its dots in colour on g with x offset dx and the line
// area's top at dy, in the columns given (tiles are made over those only);
// tiles of the shape outside the columns in keep are dropped. `dot` is a dot, placed by its rounded centre.
void drawTiles (juce::Graphics& g, Shape& shape, juce::Colour colour, const piecemarks::Sprite& dot, int dx, int dy,
                juce::Range<int> columns, juce::Range<int> keep);

// A dot of the line, radius r, filled in colour with a dark outline, centred
// in its image; drawn with its top left at the rounded centre less half the size.
juce::Image dotImage (juce::Colour colour, float radius);
// The same dot to lay on tiles, placed by its rounded centre.
piecemarks::Sprite dotSprite (juce::Colour colour, float radius);
} // namespace lineshape
