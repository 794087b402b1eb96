/*
 * Draws a JUCE interface's knobs, sliders, labels, buttons, tooltips and alert boxes in the
 * palette's colours. The draw methods turn a component's state into plain numbers and colours and
 * hand these to free paint functions that know nothing of the component. Where picturesFor returns
 * a cache, the paint function runs once into a small image kept under a key of those numbers, and
 * later paints copy that image; where it returns null, the same function draws straight to the
 * screen. A value that a paint function reads therefore has to be part of the key or follow from
 * it, or an outdated picture would be shown. The cache has no lock, so picturesFor hands it out on
 * the message thread alone.
 */
#include "ui/TarvellinLook.h"

#include "ui/Palette.h"
#include "ui/Toolkit.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>

namespace
{
// Angles run clockwise from 12 o'clock, in radians. The track is symmetric about 0, so its end is
// -knobStartAngle, and a proportion of 0.5 gives 0.5 * 4.712389 - 2.3561945 = 0, straight up.
constexpr float knobStartAngle = -2.3561945f; // -135 degrees from 12 o'clock
constexpr float knobTravel = 4.712389f;       // 270 degrees
const juce::Colour accentColour (palette::accent);

// The finite test comes first because a NaN fails the comparisons inside jlimit and would come out
// unchanged. Infinities of either sign give 0 too, not the nearer end.
float limitedProportion (float proportion)
{
    return std::isfinite (proportion) ? juce::jlimit (0.0f, 1.0f, proportion) : 0.0f;
}

// Takes the angle clockwise from 12 o'clock, as addCentredArc does, with y growing downwards.
// Angle 0 gives the point straight above the centre and pi / 2 the point to its right, so a
// pointer placed with it lines up with the end of the value's arc.
juce::Point<float> pointOnCircle (juce::Point<float> centre, float radius, float angle)
{
    return { centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle) };
}

// Each colour channel moved towards white: c -> 255 - (255 - c) * factor.
juce::Colour lightened (juce::Colour c, float factor)
{
    // With a factor of 0.87, a channel of 55 becomes 255 - 200 * 0.87 = 81. A factor from 0 to 1
    // keeps the result between the old channel and 255, so the cast to a byte cannot overflow.
    const auto channel = [factor] (juce::uint8 v)
    { return (juce::uint8) juce::roundToInt (255.0f - (255.0f - (float) v) * factor); };
    return juce::Colour (channel (c.getRed()), channel (c.getGreen()), channel (c.getBlue()), c.getAlpha());
}

// The stroked outline of the 270-degree track, centred on the origin. Every
// knob of one size has the same one, so it is made once per size (per
// painting thread) instead of being stroked again for each knob.
const juce::Path& trackOutline (float radius, float strokeWidth)
{
    // The returned reference points into this map. Adding entries to a std::map leaves the others
    // where they are, but a later call may clear it, so a caller should use the path at once and
    // not keep the reference.
    thread_local std::map<std::pair<float, float>, juce::Path> outlines;
    // The floats are compared exactly. A NaN would break the map's ordering; the radius test in
    // drawKnobRing keeps it out, as a NaN stroke width makes the radius NaN as well.
    const auto key = std::make_pair (radius, strokeWidth);
    auto found = outlines.find (key);
    if (found == outlines.end())
    {
        // The test comes before the insertion, so the map can hold 65 outlines; the next new size
        // then empties it and starts again with one. This bounds the memory while a window is
        // resized through many knob sizes.
        if (outlines.size() > 64)
            outlines.clear();
        juce::Path arc;
        arc.addCentredArc (0.0f, 0.0f, radius, radius, 0.0f, knobStartAngle, -knobStartAngle, true);
        juce::Path outline;
        // The round caps reach half a stroke width past both ends of the arc. What is stored is
        // the filled shape of the stroke, so it has to be drawn with fillPath, not stroked again.
        juce::PathStrokeType (strokeWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded).createStrokedPath (outline, arc);
        found = outlines.emplace (key, std::move (outline)).first;
    }
    return found->second;
}

// A colour of a component as findColour gives it, without making the
// property's identifier again on every paint: its own colour, else the look's.
class ColourOf
{
public:
    explicit ColourOf (int colourId)
        : id (colourId)
        , property (propertyName (colourId))
    {
    }

    // Looks at the component itself and then at its look-and-feel. Colours set on a parent
    // component are not searched.
    juce::Colour operator() (const juce::Component& c) const
    {
        // The colour is stored as a signed int, so an opaque colour is negative there: 0xffffffff
        // is held as -1. The cast through int to uint32 gives the same 32 bits back.
        if (const auto* v = c.getProperties().getVarPointer (property))
            return juce::Colour ((juce::uint32) static_cast<int> (*v));
        return c.getLookAndFeel().findColour (id);
    }

private:
    // The name the framework stores a component's colour under.
    static juce::String propertyName (int colourId)
    {
        // This has to match the name that Component::setColour uses, letter for letter, or a
        // component's own colour would go unnoticed and the look's be used. The id is written in
        // hex without leading zeros: 0x1000100 gives "jcclr_1000100".
        return "jcclr_" + juce::String::toHexString ((juce::uint32) colourId);
    }

    int id;
    juce::Identifier property;
};

// ShapeKey holds its numbers as floats, so the on/off states go into it as 1 or 0.
float flag (bool b) { return b ? 1.0f : 0.0f; }

// The ring, the value's arc, the disc with its edge and the pointer of an
// enabled knob, shape by shape.
void paintKnob (juce::Graphics& g, juce::Rectangle<float> square, float proportion, bool bipolar,
                juce::Colour valueColour, float stroke, float disc)
{
    // The ring checks and limits the proportion by itself, but the pointer's angle below uses it
    // as given. The caller therefore has to pass a proportion already limited to 0..1, or the
    // pointer would leave the track.
    TarvellinLook::drawKnobRing (g, square, proportion, bipolar, valueColour, stroke);
    const auto centre = square.getCentre();
    // On a very small knob the disc radius shrinks to nothing or below zero; then the ring alone
    // is drawn.
    if (disc > 2.0f)
    {
        const auto discBounds = juce::Rectangle<float> (disc * 2.0f, disc * 2.0f).withCentre (centre);
        g.setColour (juce::Colour (palette::knobDisc));
        g.fillEllipse (discBounds);
        g.setColour (juce::Colour (palette::knobDiscEdge));
        g.drawEllipse (discBounds, 1.0f);

        const float angle = proportion * knobTravel + knobStartAngle;
        juce::Path pointer;
        pointer.startNewSubPath (centre);
        // The line runs from the centre to 80 % of the disc's radius, so that its round cap stays
        // inside the disc's edge on knobs of usual size.
        pointer.lineTo (pointOnCircle (centre, disc * 0.8f, angle));
        g.setColour (juce::Colour (palette::text));
        // The pointer is a little over half as thick as the ring but at least 1.6 px: a 6 px ring
        // gives 3.3 px, a 3 px ring 1.65 px.
        g.strokePath (pointer, juce::PathStrokeType (juce::jmax (stroke * 0.55f, 1.6f),
                                                     juce::PathStrokeType::curved,
                                                     juce::PathStrokeType::rounded));
    }
}

// A fader (the track and the cap with its line in the thumb colour) or a
// horizontal slider (the track filled in the track colour up to the thumb).
enum SliderParts
{
    // Single bits, so that a test with & picks out one part and both together make the whole
    // slider. A horizontal slider is drawn in one go and does not look at them.
    faderTrack = 1,
    faderCap = 2,
    wholeSlider = faderTrack | faderCap
};

// sliderPos is the thumb's centre in pixels, in the same coordinates as x and y, not a proportion.
// The ink must come with the opacity already applied, since it is used as it is; the palette
// colours are faded here.
void paintLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, bool vertical,
                        float opacity, juce::Colour ink, int parts = wholeSlider)
{
    const auto trackColour = juce::Colour (palette::well).withMultipliedAlpha (opacity);

    if (vertical)
    {
        const float centreX = (float) x + (float) width * 0.5f;
        if ((parts & faderTrack) != 0)
        {
            g.setColour (trackColour);
            // The track is 4 px wide and stops 4 px short of both ends: a height of 100 gives 92.
            // The jmax keeps a slider under 8 px from asking for a negative height.
            g.fillRoundedRectangle (centreX - 2.0f, (float) y + 4.0f, 4.0f, (float) juce::jmax (0, height - 8), 2.0f);
        }
        if ((parts & faderCap) == 0)
            return;

        // The cap leaves 1 px free at both sides up to a width of 34: a 20 px slider gets an 18 px
        // cap, a 60 px one the full 34.
        const float capWidth = (float) juce::jmin (width - 2, 34);
        const juce::Rectangle<float> cap (centreX - capWidth * 0.5f, sliderPos - 10.0f, capWidth, 20.0f);
        // The shadow is the cap's own shape 2 px lower, so it has to come before the cap that
        // covers most of it. It reaches 12 px below sliderPos, which the picture's area in
        // drawLinearSlider allows for.
        g.setColour (juce::Colours::black.withAlpha (0.4f * opacity));
        g.fillRoundedRectangle (cap.translated (0.0f, 2.0f), 7.0f);
        g.setColour (juce::Colour (palette::faderCap).withMultipliedAlpha (opacity));
        g.fillRoundedRectangle (cap, 7.0f);
        g.setColour (ink);
        // The line is 2 px high and starts 9 px down a 20 px cap, which puts its middle exactly at
        // sliderPos.
        g.fillRoundedRectangle (cap.getX() + 6.0f, cap.getY() + 9.0f, juce::jmax (0.0f, capWidth - 12.0f), 2.0f, 1.0f);
        return;
    }

    const float centreY = (float) y + (float) height * 0.5f;
    const float left = (float) x + 4.0f;
    const float trackWidth = (float) juce::jmax (0, width - 8);
    g.setColour (trackColour);
    g.fillRoundedRectangle (left, centreY - 2.0f, trackWidth, 4.0f, 2.0f);

    // Limiting the position to the track keeps the filled width between 0 and the track's width.
    // The thumb below is drawn at the unlimited position and can overhang the track's ends.
    const float filledTo = juce::jlimit (left, left + trackWidth, sliderPos);
    g.setColour (ink);
    g.fillRoundedRectangle (left, centreY - 2.0f, filledTo - left, 4.0f, 2.0f);

    g.setColour (juce::Colour (palette::text).withMultipliedAlpha (opacity));
    g.fillEllipse (juce::Rectangle<float> (11.0f, 11.0f).withCentre ({ sliderPos, centreY }));
}

// The number of a style goes into the picture's key, so two styles must not share one.
enum class ButtonStyle
{
    plain,
    tab,
    solid,
    accent,
    quiet
};

// The style is a property on the button, so any juce::Button can carry one without a class of its
// own. A button without the property, or with a name not in the list, is drawn as plain.
ButtonStyle buttonStyleOf (const juce::Button& button)
{
    const auto* name = button.getProperties().getVarPointer (buttonstyle::tvStyle);
    if (name == nullptr)
        return ButtonStyle::plain;
    const auto style = name->toString();
    // The pairs hold the addresses of the style names, so no name is copied for the comparison. A
    // new style needs an entry here as well as a branch in paintButtonBackground; without the
    // entry it comes out as plain.
    for (const auto& [text, kind] : { std::make_pair (&buttonstyle::tab, ButtonStyle::tab), std::make_pair (&buttonstyle::solid, ButtonStyle::solid),
                                      std::make_pair (&buttonstyle::accent, ButtonStyle::accent), std::make_pair (&buttonstyle::quiet, ButtonStyle::quiet) })
        if (style == *text)
            return kind;
    return ButtonStyle::plain;
}

// The face of a switched-on button of the default style can be drawn in
// two layers: its fill and its see-through outline.
enum ButtonLayers
{
    // Bits again, tested one by one in the toggled branch of paintButtonBackground; the other
    // branches draw the same whatever the layers are.
    buttonFill = 1,
    buttonOutline = 2,
    wholeButton = buttonFill | buttonOutline
};

// The order of the branches matters, as each of them returns. A quiet button that is on passes its
// own branch and gets the tinted look of a plain one, and a solid button that is off falls through
// to the ordinary face at the end. Only toggled plain and quiet buttons reach the branch with two
// layers, which drawButtonBackground relies on.
void paintButtonBackground (juce::Graphics& g, ButtonStyle style, float width, float height, bool enabled, bool toggled,
                            juce::Colour backgroundColour, bool hovered, bool pressed, int layers = wholeButton)
{
    const float opacity = enabled ? 1.0f : 0.45f;
    // The half-pixel inset puts a 1 px outline on whole pixels: centred on 0.5, it covers 0 to 1,
    // so it stays sharp and inside the button.
    const juce::Rectangle<float> shape (0.5f, 0.5f, juce::jmax (0.0f, width - 1.0f), juce::jmax (0.0f, height - 1.0f));
    // The corner grows with the height and stops at 8 px: a 20 px button gets 19 * 0.32 = 6.08 px,
    // and a 30 px one would get 9.28 px and is held at 8.
    const float corner = juce::jmin ((height - 1.0f) * 0.32f, 8.0f);

    if (style == ButtonStyle::tab)
    {
        if (toggled)
        {
            // The bar lies along the bottom of the same inset shape. For a height of 32 it runs
            // from 31 + 0.5 - 2 = 29.5 down to 31.5.
            const float barHeight = juce::jmin (height - 1.0f, 2.0f);
            g.setColour (accentColour);
            g.fillRoundedRectangle (6.5f, (height - 1.0f) + 0.5f - barHeight,
                                    juce::jmax (0.0f, (width - 1.0f) - 12.0f), barHeight, 1.0f);
        }
        else if (hovered)
        {
            // The wash behind a hovered tab is left out for the tab that is on, which has its bar
            // instead. Neither depends on the opacity, so a disabled tab's background is not
            // faded.
            g.setColour (juce::Colour (palette::withAlpha (palette::text, 0x0d)));
            g.fillRoundedRectangle (shape, 6.0f);
        }
        return;
    }

    if (style == ButtonStyle::accent)
    {
        // Pressed is tested before hovered, because a button held down normally has the mouse over
        // it as well. The button's own background colour plays no part in this style.
        const juce::Colour fill (pressed ? palette::accentPressed : hovered ? palette::accentHover
                                                                            : palette::accent);
        g.setColour (fill.withMultipliedAlpha (opacity));
        g.fillRoundedRectangle (shape, corner);
        return;
    }

    // A quiet button shows no face at rest, just a light wash of the text colour under the mouse.
    if (style == ButtonStyle::quiet && ! toggled)
    {
        if (pressed || hovered)
        {
            g.setColour (juce::Colour (palette::text).withAlpha (pressed ? 0.1f : 0.06f));
            g.fillRoundedRectangle (shape, corner);
        }
        return;
    }

    if (style == ButtonStyle::solid && toggled)
    {
        g.setColour (backgroundColour.withMultipliedAlpha (opacity));
        g.fillRoundedRectangle (shape, corner);
        return;
    }

    if (toggled)
    {
        if ((layers & buttonFill) != 0)
        {
            // A fifth of the button's on colour is mixed into the control colour, or 28 % under
            // the mouse. The pressed state makes no difference here.
            const auto fill = juce::Colour (palette::control).interpolatedWith (backgroundColour, hovered ? 0.28f : 0.2f);
            g.setColour (fill.withMultipliedAlpha (opacity));
            g.fillRoundedRectangle (shape, corner);
        }
        if ((layers & buttonOutline) != 0)
        {
            // This colour is see-through, so the fill beneath shows in the edge pixels. It has to
            // be drawn after the fill, and drawing it a second time would make the edge darker or
            // stronger.
            g.setColour (backgroundColour.withAlpha (0.7f * opacity));
            g.drawRoundedRectangle (shape, corner, 1.0f);
        }
        return;
    }

    // The lower factor moves the colour further towards white, so a press shows more than a hover:
    // a channel of 55 becomes 81 when pressed and 68 when hovered.
    auto fill = backgroundColour;
    if (pressed)
        fill = lightened (fill, 0.86956525f);
    else if (hovered)
        fill = lightened (fill, 0.9345794f);
    g.setColour (fill.withMultipliedAlpha (opacity));
    g.fillRoundedRectangle (shape, corner);
    g.setColour (juce::Colour (hovered ? palette::outlineHover : palette::outline).withMultipliedAlpha (opacity));
    g.drawRoundedRectangle (shape, corner, 1.0f);
}
} // namespace

namespace lookpictures
{
// What some drawing left in an image, cut to the pixels it touched, and
// where that image's top-left corner goes.
struct Picture
{
    // Stays null when the drawing touched no pixel or its area was empty. Such a picture is still
    // a proper cache entry, and drawing it does nothing.
    juce::Image image;
    // In the coordinates of the caller's drawing, not relative to the area that was asked for.
    juce::Point<int> at;
};

// Draws into a transparent image over the area (in the caller's
// coordinates) and keeps the pixels touched. Drawn onto a ground, it gives
// what the drawing gives there within a level of rounding.
template <typename Draw>
Picture take (juce::Rectangle<int> area, Draw&& draw)
{
    Picture picture;
    if (area.isEmpty())
        return picture;
    // The image starts cleared, because untouched pixels are recognised below by their zero alpha.
    // The software type keeps the pixels in ordinary memory, where they can be read and copied
    // directly.
    juce::Image image (juce::Image::ARGB, area.getWidth(), area.getHeight(), true, juce::SoftwareImageType());
    {
        // The inner block ends the Graphics object, and with it the drawing, before the pixels are
        // read.
        juce::Graphics g (image);
        // Moves the area's corner to the image's corner, so the drawing can use its usual
        // coordinates: for an area at (10, 20), what it draws at (10, 20) lands on pixel (0, 0).
        g.setOrigin (-area.getPosition());
        draw (g);
    }

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    // The box starts inside out, and right and bottom are exclusive. A single touched pixel at (3,
    // 5) gives left 3, right 4, top 5, bottom 6, a 1 by 1 picture. With no pixel touched, right
    // stays 0 and the test after the loop finds the box empty.
    int left = pixels.width, top = pixels.height, right = 0, bottom = 0;
    for (int y = 0; y < pixels.height; ++y)
        for (int x = 0; x < pixels.width; ++x)
            if (reinterpret_cast<const juce::PixelARGB*> (pixels.getPixelPointer (x, y))->getAlpha() != 0)
            {
                left = std::min (left, x);
                right = std::max (right, x + 1);
                top = std::min (top, y);
                bottom = y + 1;
            }
    if (right <= left)
        return picture;

    // The new image is not cleared first, since the loop below writes every row of it in full.
    picture.image = juce::Image (juce::Image::ARGB, right - left, bottom - top, false, juce::SoftwareImageType());
    juce::Image::BitmapData cut (picture.image, juce::Image::BitmapData::writeOnly);
    // Copied row by row because the two images differ in width, so their lines lie at different
    // distances in memory. Both are ARGB software images, so a pixel has the same size and layout
    // in each.
    for (int y = 0; y < cut.height; ++y)
        std::memcpy (cut.getLinePointer (y), pixels.getPixelPointer (left, top + y), (size_t) cut.width * sizeof (juce::PixelARGB));
    // An area at (10, 20) whose first touched column is 3 and row is 5 gives a picture placed at
    // (13, 25).
    picture.at = area.getPosition() + juce::Point<int> (left, top);
    return picture;
}

void draw (juce::Graphics& g, const Picture& picture)
{
    if (! picture.image.isValid())
        return;
    // An image is drawn at the opacity of the current colour.
    g.setOpacity (1.0f);
    // Placed at whole pixels and not scaled, so the pixels arrive as they were drawn. The opacity
    // set above changes the Graphics' current colour; a caller that draws on must set its colour
    // again.
    g.drawImageAt (picture.image, picture.at.x, picture.at.y);
}

// Part of the key, so that a knob and a button whose numbers happen to agree do not get each
// other's picture.
enum class Kind
{
    knob,
    linearSlider,
    button
};

// A shape's kind, its numbers and colours: everything its drawing reads.
struct ShapeKey
{
    // Each kind lays out the numbers in its own order, and slots it does not use stay 0. Two keys
    // that compare equal must stand for the same drawing, so a new input to a paint function needs
    // a place here.
    Kind kind;
    std::array<float, 8> numbers {};
    std::array<juce::uint32, 2> colours {};

    // The floats are compared exactly, so a slightly different value is a picture of its own. A
    // NaN is not equal even to itself and would miss on every lookup; limitedProportion keeps it
    // out of the knobs' keys.
    bool operator== (const ShapeKey& o) const { return kind == o.kind && numbers == o.numbers && colours == o.colours; }
};

struct ShapeKeyHash
{
    size_t operator() (const ShapeKey& k) const
    {
        // Multiplying before each xor makes the order count, so a 20 by 30 shape and a 30 by 20
        // one normally hash apart. Fields that compare equal also hash equal, as the map requires;
        // std::hash gives 0 and -0 the same value.
        size_t h = (size_t) k.kind;
        for (const float n : k.numbers)
            h = h * 1000003u ^ std::hash<float>() (n);
        for (const auto c : k.colours)
            h = h * 1000003u ^ c;
        return h;
    }
};

// Everything that decides how a piece of text comes out. The area is in the component's own
// coordinates, so two labels with the same text, font, colour and inner layout share one picture
// wherever they stand in the window.
struct TextKey
{
    juce::String text;
    juce::Font font;
    juce::uint32 colour;
    juce::Rectangle<int> area;
    int justification, maxLines;
    float minimumScale;

    bool operator== (const TextKey& o) const
    {
        // The plain numbers are compared first, so that the text and the font are looked at just
        // when the rest agrees.
        return colour == o.colour && area == o.area && justification == o.justification && maxLines == o.maxLines && minimumScale == o.minimumScale && text == o.text && font == o.font;
    }
};

struct TextKeyHash
{
    size_t operator() (const TextKey& k) const
    {
        size_t h = k.text.hash();
        for (const int n : { k.area.getX(), k.area.getY(), k.area.getWidth(), k.area.getHeight(), k.justification, k.maxLines })
            h = h * 1000003u ^ (size_t) n;
        // Of the font just the height goes into the hash, and minimumScale is left out. Keys that
        // differ in those parts alone meet in one bucket, and operator== tells them apart.
        return (h * 1000003u ^ k.colour) * 1000003u ^ std::hash<float>() (k.font.getHeight());
    }
};

// Owns the pictures. A returned reference holds until the next lookup of the same sort, which may
// empty that map, so callers draw the picture at once. There is no lock: a cache must be used from
// one thread.
class Cache
{
public:
    template <typename Draw>
    const Picture& shape (const ShapeKey& key, juce::Rectangle<int> area, Draw&& draw)
    {
        // Shapes and text have separate maps and limits, so a flood of changing text cannot push
        // out the knobs and buttons.
        return find (shapes, 512, key, area, draw);
    }

    template <typename Draw>
    const Picture& text (const TextKey& key, juce::Rectangle<int> area, Draw&& draw)
    {
        return find (texts, 2048, key, area, draw);
    }

private:
    // A full cache starts again: what is shown is drawn again at the next paint.
    template <typename Map, typename Key, typename Draw>
    static const Picture& find (Map& map, size_t most, const Key& key, juce::Rectangle<int> area, Draw& draw)
    {
        // The draw callback runs on a miss and not at all on a hit. It must therefore not be
        // relied on for side effects, and the area matters just for the first drawing under a key.
        auto found = map.find (key);
        if (found != map.end())
            return found->second;
        // Tested before the insertion, so the map does not grow past its limit: with 512 shapes
        // held, the next new one empties the map and becomes its one entry.
        if (map.size() >= most)
            map.clear();
        // A std::unordered_map may rehash when it grows, but its elements stay in place, so the
        // reference remains good after this insertion.
        return map.emplace (key, take (area, draw)).first->second;
    }

    std::unordered_map<ShapeKey, Picture, ShapeKeyHash> shapes;
    std::unordered_map<TextKey, Picture, TextKeyHash> texts;
};
} // namespace lookpictures

namespace
{
// Text fitted into an area as the framework fits it, from its picture when
// there is a cache.
void drawText (juce::Graphics& g, lookpictures::Cache* cache, const juce::String& text, const juce::Font& font,
               juce::Colour colour, juce::Rectangle<int> area, juce::Justification justification, int maxLines,
               float minimumScale)
{
    // Set even when a picture is used, so the Graphics object ends with the same font either way.
    // The colour is set again at the end for the same reason, after draw has changed the current
    // colour through setOpacity.
    g.setFont (font);
    if (cache == nullptr || text.isEmpty())
    {
        g.setColour (colour);
        g.drawFittedText (text, area, justification, maxLines, minimumScale);
        return;
    }
    const lookpictures::TextKey key { text, font, colour.getARGB(), area, justification.getFlags(), maxLines, minimumScale };
    // Glyphs may reach a little past the area.
    const int margin = (int) std::ceil (font.getHeight()) + 4;
    // The callback captures by reference, which works because the cache runs it before this call
    // returns and does not store it.
    lookpictures::draw (g, cache->text (key, area.expanded (margin), [&] (juce::Graphics& pg)
                                        {
                                            pg.setFont (font);
                                            pg.setColour (colour);
                                            pg.drawFittedText (text, area, justification, maxLines, minimumScale); }));
    g.setColour (colour);
}

// Used both to size the tooltip and to draw it, so the lines break in the same places as long as
// the width handed in leaves room for them. A negative width is taken as 0.
juce::TextLayout layoutTooltip (const juce::String& text, float maxWidth)
{
    juce::AttributedString s;
    s.setJustification (juce::Justification::centredLeft);
    s.append (text, uiFont (13.0f, false), juce::Colour (palette::tooltipText));
    juce::TextLayout layout;
    layout.createLayout (s, juce::jmax (0.0f, maxWidth));
    return layout;
}
} // namespace

// The colour scheme takes its colours by position, so their order has to stay as it is. The
// minimum horizontal scale set below belongs to juce::Font as a whole: it applies to the fitted
// text of the entire process, not just to this look.
TarvellinLook::TarvellinLook()
    : juce::LookAndFeel_V4 (juce::LookAndFeel_V4::ColourScheme (
          palette::page,     // window background
          palette::panel,    // widget background
          palette::raised,   // menu background
          palette::outline,  // outline
          palette::text,     // default text
          palette::knobDisc, // default fill
          palette::onAccent, // highlighted text
          palette::accent,   // highlighted fill: the accent
          palette::text))    // menu text
    , pictures (std::make_unique<lookpictures::Cache>())
{
    // Without a Hangul-capable family the framework's own default is kept:
    // a name that is not installed would draw no text at all.
    if (interfaceTypefaceName().isNotEmpty())
        setDefaultSansSerifTypefaceName (interfaceTypefaceName());

    // Fitted text is never squeezed sideways.
    juce::Font::setDefaultMinimumHorizontalScaleFactor (1.0f);

    // These are the look's defaults. ColourOf falls back on them when a component has no colour of
    // its own, so setColour on a single component still wins over this table.
    const std::pair<int, juce::uint32> colours[] = {
        { juce::ResizableWindow::backgroundColourId, palette::page },
        { juce::TextButton::buttonColourId, palette::control },
        { juce::TextButton::buttonOnColourId, palette::accent },
        { juce::TextButton::textColourOffId, palette::textSoft },
        { juce::TextButton::textColourOnId, palette::text },
        { juce::Label::textColourId, palette::text },
        { juce::Label::backgroundWhenEditingColourId, palette::well },
        { juce::Label::textWhenEditingColourId, palette::text },
        { juce::Label::outlineWhenEditingColourId, palette::accent },
        { juce::Slider::rotarySliderFillColourId, palette::accent },
        { juce::Slider::rotarySliderOutlineColourId, palette::outline },
        { juce::Slider::thumbColourId, palette::textSoft },
        { juce::Slider::trackColourId, palette::accent },
        { juce::Slider::backgroundColourId, palette::well },
        { juce::Slider::textBoxTextColourId, palette::text },
        { juce::Slider::textBoxBackgroundColourId, palette::transparent },
        { juce::Slider::textBoxOutlineColourId, palette::transparent },
        { juce::Slider::textBoxHighlightColourId, palette::withAlpha (palette::accent, 0x66) },
        { juce::ComboBox::backgroundColourId, palette::control },
        { juce::ComboBox::outlineColourId, palette::outline },
        { juce::ComboBox::textColourId, palette::textSoft },
        { juce::ComboBox::arrowColourId, palette::textDim },
        { juce::ComboBox::focusedOutlineColourId, palette::accent },
        { juce::PopupMenu::backgroundColourId, palette::raised },
        { juce::PopupMenu::textColourId, palette::text },
        { juce::PopupMenu::highlightedBackgroundColourId, palette::withAlpha (palette::accent, 0x38) },
        { juce::PopupMenu::highlightedTextColourId, palette::text },
        { juce::PopupMenu::headerTextColourId, palette::textMuted },
        { juce::TextEditor::backgroundColourId, palette::well },
        { juce::TextEditor::textColourId, palette::text },
        { juce::TextEditor::outlineColourId, palette::outline },
        { juce::TextEditor::focusedOutlineColourId, palette::accent },
        { juce::TextEditor::highlightColourId, palette::withAlpha (palette::accent, 0x59) },
        { juce::ScrollBar::thumbColourId, palette::outlineHover },
        { juce::ScrollBar::trackColourId, palette::transparent },
        { juce::TooltipWindow::backgroundColourId, palette::text },
        { juce::TooltipWindow::textColourId, palette::tooltipText },
        { juce::TooltipWindow::outlineColourId, palette::transparent },
        { juce::AlertWindow::backgroundColourId, palette::raised },
        { juce::AlertWindow::textColourId, palette::text },
        { juce::AlertWindow::outlineColourId, palette::outline },
    };
    for (const auto& [id, argb] : colours)
        setColour (id, juce::Colour (argb));
}

// Defined here and not inline, because destroying the pictures needs the complete Cache class,
// which is defined in this source file.
TarvellinLook::~TarvellinLook() = default;

// Null tells the caller to draw directly, so callers have to handle both answers. The look keeps
// ownership of the cache.
lookpictures::Cache* TarvellinLook::picturesFor (juce::Graphics& g) const
{
    // An image's pixels are the screen's only at one physical pixel per pixel.
    auto& context = g.getInternalContext();
    // A vector device such as a printer would get pixels in place of shapes, and at a scale such
    // as 1.5 the image would be stretched and blurred. The thread test protects the unlocked
    // cache: painting on another thread, or without a message manager, goes without pictures.
    if (! drawFromPictures || context.isVectorDevice() || context.getPhysicalPixelScaleFactor() != 1.0f || ! juce::MessageManager::existsAndIsCurrentThread())
        return nullptr;
    return pictures.get();
}

//==============================================================================
void TarvellinLook::drawKnobRing (juce::Graphics& g, juce::Rectangle<float> bounds, float proportion,
                                  bool bipolar, juce::Colour valueColour, float strokeWidth)
{
    // Half the stroke width is taken off so that the stroke's outer edge just touches the bounds:
    // 40 px bounds with a 4 px stroke give 20 - 2 = 18.
    const float radius = juce::jmin (bounds.getWidth(), bounds.getHeight()) * 0.5f - strokeWidth * 0.5f;
    // Written as a negation so that a NaN radius returns here too; radius <= 1.0f would let it
    // through.
    if (! (radius > 1.0f))
        return;

    g.setColour (juce::Colour (palette::outline));
    // The shared outline is centred on the origin, so it is moved to this knob's centre as it is
    // filled.
    g.fillPath (trackOutline (radius, strokeWidth), juce::AffineTransform::translation (bounds.getCentre()));
    drawKnobValue (g, bounds, proportion, bipolar, valueColour, strokeWidth);
}

void TarvellinLook::drawKnobValue (juce::Graphics& g, juce::Rectangle<float> bounds, float proportion,
                                   bool bipolar, juce::Colour valueColour, float strokeWidth)
{
    // The same radius as in drawKnobRing, so that the value's arc lies exactly over the track. The
    // two formulas have to change together.
    const float radius = juce::jmin (bounds.getWidth(), bounds.getHeight()) * 0.5f - strokeWidth * 0.5f;
    if (! (radius > 1.0f))
        return;

    const auto centre = bounds.getCentre();
    const juce::PathStrokeType stroke (strokeWidth, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    // A proportion of 0.75 gives 0.75 * 4.712389 - 2.3561945 = 1.178, or 67.5 degrees. The arc
    // then runs from -135 to 67.5 degrees, or from 0 to 67.5 if the knob is bipolar.
    const float value = limitedProportion (proportion) * knobTravel + knobStartAngle;
    const float start = bipolar ? 0.0f : knobStartAngle;
    // At its starting point a knob shows no arc, such as a bipolar one at 0.5. So short an arc
    // would be little more than its two round caps, a dot that looks like a value.
    if (std::abs (value - start) > 0.01f)
    {
        juce::Path arc;
        // Below the middle a bipolar value is negative, so the ends are put in order first and the
        // arc runs clockwise from the smaller angle to the larger.
        arc.addCentredArc (centre.x, centre.y, radius, radius, 0.0f,
                           juce::jmin (value, start), juce::jmax (value, start), true);
        g.setColour (valueColour);
        g.strokePath (arc, stroke);
    }
}

// sliderPos is a proportion of the travel here, unlike in drawLinearSlider, where it is a pixel
// position. The two unnamed parameters are the slider's own rotary angles; they are not used, so
// the track covers the same 270 degrees on each knob.
void TarvellinLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                      float sliderPos, float, float, juce::Slider& slider)
{
    const int side = juce::jmin (width, height);
    const float size = (float) juce::jmax (0, side - 4);
    // The largest square that fits, centred, with 2 px free all round. For 60 by 40 the side is 40
    // and the size 36, at x + 12 and y + 2.
    const juce::Rectangle<float> square ((float) x + (float) (width - side) * 0.5f + 2.0f,
                                         (float) y + (float) (height - side) * 0.5f + 2.0f, size, size);

    // Zero has to lie strictly inside the range: -12 to 12 is bipolar, 0 to 1 is not. The arc of a
    // bipolar knob starts from the middle of the travel.
    const bool bipolar = slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0;
    // A size of 20 gives 1.8 and is raised to 3, 50 gives 4.5, and 80 gives 7.2 and is held at 6.
    const float stroke = juce::jlimit (3.0f, 6.0f, size * 0.09f);
    const float proportion = limitedProportion (sliderPos);
    // The ring's inner edge lies one stroke width inside the square, so 2.2 strokes leave a gap of
    // 1.2 strokes round the disc. A size of 50 has a stroke of 4.5 and a disc radius of 25 - 9.9 =
    // 15.1.
    const float disc = size * 0.5f - stroke * 2.2f;
    static const ColourOf fillColour (juce::Slider::rotarySliderFillColourId);

    if (slider.isEnabled())
    {
        const auto valueColour = fillColour (slider);
        if (auto* cache = picturesFor (g))
        {
            // The stroke and the disc are not in the key because both are computed from the size
            // alone. If either came to depend on something else, that would have to be added.
            const lookpictures::ShapeKey key { lookpictures::Kind::knob,
                                               { square.getX(), square.getY(), size, proportion, flag (bipolar) },
                                               { valueColour.getARGB() } };
            // The extra 2 px leave room for the soft edges of the shapes at the square's border.
            // The callback draws in the same coordinates as the key, so picture and direct drawing
            // land in the same place.
            lookpictures::draw (g, cache->shape (key, square.getSmallestIntegerContainer().expanded (2), [&] (juce::Graphics& pg)
                                                 { paintKnob (pg, square, proportion, bipolar, valueColour, stroke, disc); }));
        }
        else
        {
            paintKnob (g, square, proportion, bipolar, valueColour, stroke, disc);
        }
        return;
    }

    // A disabled knob is drawn through a 40 % layer and with its value colours
    // at 40 % as well, so the track ring ends at 40 % and the rest at 16 %.
    const float opacity = 0.4f;
    g.saveState();
    // The ring, disc and pointer are put together inside the layer first and faded as one, so the
    // lower shapes do not show through the upper ones more than their own alpha allows. The layer
    // has to be closed before the state is restored.
    g.beginTransparencyLayer (opacity);
    drawKnobRing (g, square, proportion, bipolar, fillColour (slider).withMultipliedAlpha (opacity), stroke);
    // Repeats the disc and pointer of paintKnob with faded colours, so a change to the knob's
    // shape has to be made in both places.
    if (disc > 2.0f)
    {
        const auto centre = square.getCentre();
        const auto discBounds = juce::Rectangle<float> (disc * 2.0f, disc * 2.0f).withCentre (centre);
        g.setColour (juce::Colour (palette::knobDisc).withMultipliedAlpha (opacity));
        g.fillEllipse (discBounds);
        g.setColour (juce::Colour (palette::knobDiscEdge).withMultipliedAlpha (opacity));
        g.drawEllipse (discBounds, 1.0f);

        const float angle = proportion * knobTravel + knobStartAngle;
        juce::Path pointer;
        pointer.startNewSubPath (centre);
        pointer.lineTo (pointOnCircle (centre, disc * 0.8f, angle));
        g.setColour (juce::Colour (palette::text).withMultipliedAlpha (opacity));
        g.strokePath (pointer, juce::PathStrokeType (juce::jmax (stroke * 0.55f, 1.6f),
                                                     juce::PathStrokeType::curved,
                                                     juce::PathStrokeType::rounded));
    }
    g.endTransparencyLayer();
    g.restoreState();
}

void TarvellinLook::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                      float sliderPos, float minSliderPos, float maxSliderPos,
                                      juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // Bars, ranges with two or three thumbs and other styles are left to the framework, which also
    // needs the minimum and maximum positions that are not used below.
    if (style != juce::Slider::LinearVertical && style != juce::Slider::LinearHorizontal)
    {
        juce::LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos,
                                                maxSliderPos, style, slider);
        return;
    }

    const float opacity = slider.isEnabled() ? 1.0f : 0.4f;
    static const ColourOf thumbColour (juce::Slider::thumbColourId), trackColour (juce::Slider::trackColourId);
    // A fader's ink is the thumb colour, for the line on its cap; a horizontal slider's is the
    // track colour, for the filled part.
    const auto ink = (style == juce::Slider::LinearVertical ? thumbColour : trackColour) (slider).withMultipliedAlpha (opacity);
    const bool vertical = style == juce::Slider::LinearVertical;
    if (auto* cache = picturesFor (g))
    {
        // A fader's track and its cap are pictures of their own: the cap's
        // is small, and the track's is the same at any value.
        const int parts[] = { vertical ? (int) faderTrack : (int) wholeSlider, vertical ? (int) faderCap : 0 };
        for (const int part : parts)
        {
            // A horizontal slider is a single picture, so its second entry is 0 and is passed
            // over. For a fader the track comes first, because the cap is drawn over it.
            if (part == 0)
                continue;
            const bool cap = part == faderCap;
            // What a part does not read is put in as 0. The cap ignores y and height, the track
            // ignores the position and the ink, so moving a fader from 40 to 41 makes a new cap
            // but finds the same track.
            const lookpictures::ShapeKey key { lookpictures::Kind::linearSlider,
                                               { (float) x, cap ? 0.0f : (float) y, (float) width, cap ? 0.0f : (float) height,
                                                 part == faderTrack ? 0.0f : sliderPos, opacity, (float) part },
                                               { part == faderTrack ? 0u : ink.getARGB() } };
            // The cap and the thumb reach past the track's ends.
            const juce::Rectangle<int> bounds (x, y, width, height);
            // The cap and its shadow cover sliderPos - 10 to sliderPos + 12, and this box runs
            // from -12 to +14 before it is widened. The other pictures get 16 px round the track,
            // enough for the thumb's 5.5 px radius at either end.
            const auto area = cap ? juce::Rectangle<float> ((float) x, sliderPos - 12.0f, (float) width, 26.0f).getSmallestIntegerContainer().expanded (2)
                                  : slider.getLocalBounds().getUnion (bounds.expanded (16));
            lookpictures::draw (g, cache->shape (key, area, [&] (juce::Graphics& pg)
                                                 { paintLinearSlider (pg, x, y, width, height, sliderPos, vertical, opacity, ink, part); }));
        }
        return;
    }
    paintLinearSlider (g, x, y, width, height, sliderPos, vertical, opacity, ink);
}

namespace
{
// As the framework's own text box: the wheel over it does nothing, and
// accessibility reads the slider, not the box.
class SliderTextBox : public FittingLabel
{
public:
    // The base class would pass the wheel on to the parent, here the slider, and change its value;
    // an empty body ends it at the box.
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override {}
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override
    {
        return createIgnoredAccessibilityHandler (*this);
    }
};
} // namespace

// Returns a raw pointer that the slider takes over and deletes. The framework's own box serves as
// a model and is deleted when this function returns.
juce::Label* TarvellinLook::createSliderTextBox (juce::Slider& slider)
{
    // The framework's box gives the settings; ours keeps a value whole.
    std::unique_ptr<juce::Label> framework (juce::LookAndFeel_V4::createSliderTextBox (slider));
    auto* label = new SliderTextBox();
    label->setJustificationType (framework->getJustificationType());
    label->setKeyboardType (juce::TextInputTarget::decimalKeyboard);
    // Only colours set on the framework's box itself are copied, so the rest still come from the
    // look. The casts are there because the ids belong to different enums and the list needs one
    // type.
    for (const int id : { (int) juce::Label::textColourId, (int) juce::Label::backgroundColourId, (int) juce::Label::outlineColourId,
                          (int) juce::TextEditor::textColourId, (int) juce::TextEditor::backgroundColourId,
                          (int) juce::TextEditor::outlineColourId, (int) juce::TextEditor::highlightColourId })
        if (framework->isColourSpecified (id))
            label->setColour (id, framework->findColour (id));
    // The framework's 5 px at the sides would cut a value of a narrow knob,
    // such as "3.00 kHz", where the whole width holds it.
    label->setBorderSize (juce::BorderSize<int> (1));
    label->setPreferredFont (uiFont (11.5f, false));
    return label;
}

//==============================================================================
void TarvellinLook::drawLabel (juce::Graphics& g, juce::Label& label)
{
    static const ColourOf background (juce::Label::backgroundColourId), textColour (juce::Label::textColourId),
        outlineColour (juce::Label::outlineColourId);
    g.fillAll (background (label));

    // While the label is being edited its text editor shows the text, so drawing it here as well
    // would put the old text behind the new.
    if (! label.isBeingEdited())
    {
        const float alpha = label.isEnabled() ? 1.0f : 0.5f;
        const auto font = getLabelFont (label);
        const auto textArea = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
        // As many lines as fit the height, at least one: 30 px with a 12 px font gives 2, and 10
        // px with the same font still gives 1.
        drawText (g, picturesFor (g), label.getText(), font, textColour (label).withMultipliedAlpha (alpha), textArea,
                  label.getJustificationType(), juce::jmax (1, (int) ((float) textArea.getHeight() / font.getHeight())),
                  label.getMinimumHorizontalScale());
        // Set after drawText, which leaves the text's colour as the current one; the outline below
        // is drawn in whatever colour is current.
        g.setColour (outlineColour (label).withMultipliedAlpha (alpha));
    }
    else if (label.isEnabled())
    {
        g.setColour (outlineColour (label));
    }

    // Most labels have none; drawing it would still blend every pixel of the edge.
    if (! outlineColour (label).isTransparent())
        g.drawRect (label.getLocalBounds());
}

void TarvellinLook::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    static const ColourOf on (juce::TextButton::textColourOnId), off (juce::TextButton::textColourOffId);
    const auto font = getTextButtonFont (button, button.getHeight());
    const auto colour = (button.getToggleState() ? on : off) (button).withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f);

    // The gap above and below is 4 px or 30 % of the height if that is less, so a low button keeps
    // some room for its text.
    const int yIndent = juce::jmin (4, button.proportionOfHeight (0.3f));
    const int cornerSize = juce::jmin (button.getHeight(), button.getWidth()) / 2;
    const int fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
    // A side joined to another button gets a smaller indent. At 80 by 24 with a 12 px font,
    // fontHeight is 7 and cornerSize 12: a free side gets min (7, 8) = 7, a joined one min (7, 5)
    // = 5.
    const int leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnLeft() ? 4 : 2));
    const int rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button.isConnectedOnRight() ? 4 : 2));
    const int textWidth = button.getWidth() - leftIndent - rightIndent;

    // On a very narrow button the indents use up the width, and nothing is drawn. The last
    // argument of 0 asks for the default minimum scale, which the constructor set to 1, so the
    // text is not squeezed.
    if (textWidth > 0)
        drawText (g, picturesFor (g), button.getButtonText(), font, colour,
                  { leftIndent, yIndent, textWidth, button.getHeight() - yIndent * 2 }, juce::Justification::centred, 2, 0.0f);
}

//==============================================================================
void TarvellinLook::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                          const juce::Colour& backgroundColour,
                                          bool hovered, bool pressed)
{
    // Reads all of the button's state up front, so that the paint function gets values and the key
    // can list the very same ones.
    const auto style = buttonStyleOf (button);
    const float width = (float) button.getWidth(), height = (float) button.getHeight();
    const bool enabled = button.isEnabled(), toggled = button.getToggleState();
    if (auto* cache = picturesFor (g))
    {
        // A see-through outline is drawn over the fill's picture as it is:
        // from a picture too, its pixels would be rounded twice.
        const bool ownOutline = toggled && (style == ButtonStyle::plain || style == ButtonStyle::quiet);
        // This condition has to name exactly the cases that reach the two-layer branch of
        // paintButtonBackground. With a case too few the outline would be rounded twice; with a
        // case too many the second call below would paint that button's whole face again.
        const int layers = ownOutline ? (int) buttonFill : (int) wholeButton;
        // A button uses all eight numbers of the key, so one more input needs a larger array in
        // ShapeKey.
        const lookpictures::ShapeKey key { lookpictures::Kind::button,
                                           { (float) style, width, height, flag (enabled), flag (toggled), flag (hovered), flag (pressed), (float) layers },
                                           { backgroundColour.getARGB() } };
        // The bounds need no margin, because the half-pixel inset keeps the face and its outline
        // inside them.
        lookpictures::draw (g, cache->shape (key, button.getLocalBounds(), [&] (juce::Graphics& pg)
                                             { paintButtonBackground (pg, style, width, height, enabled, toggled, backgroundColour, hovered, pressed, layers); }));
        if (ownOutline)
            paintButtonBackground (g, style, width, height, enabled, toggled, backgroundColour, hovered, pressed, buttonOutline);
        return;
    }
    paintButtonBackground (g, style, width, height, enabled, toggled, backgroundColour, hovered, pressed);
}

juce::Font TarvellinLook::getTextButtonFont (juce::TextButton& button, int buttonHeight)
{
    // A tab's font follows its on/off state and is not fitted to the width, unlike the other
    // buttons'.
    if (button.getProperties()[buttonstyle::tvStyle].toString() == buttonstyle::tab)
        return uiFont (14.5f, button.getToggleState());
    // The text's room as the framework's button drawing leaves it.
    const auto font = uiFont (juce::jmin ((float) buttonHeight * 0.55f, 12.5f), false);
    // The same indent as drawButtonText gives a side that is not joined: a quarter of the shorter
    // side there comes from halving twice. The two have to stay in step, or the font would be
    // fitted to a width the text does not get.
    const int indent = juce::jmin (juce::roundToInt (font.getHeight() * 0.6f), 2 + juce::jmin (buttonHeight, button.getWidth()) / 4);
    return fontFittingWidth (font, button.getButtonText(), (float) (button.getWidth() - 2 * indent));
}

juce::Font TarvellinLook::getPopupMenuFont()
{
    return uiFont (14.0f, false);
}

juce::Font TarvellinLook::getComboBoxFont (juce::ComboBox& box)
{
    // Follows the rule for buttons, so a combo box and a button of one height start from the same
    // size: 20 px gives 11, and from 23 px on it stays at 12.5.
    return uiFont (juce::jmin ((float) box.getHeight() * 0.55f, 12.5f), false);
}

//==============================================================================
juce::Rectangle<int> TarvellinLook::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                      juce::Rectangle<int> parentArea)
{
    // Text longer than 380 px wraps onto further lines.
    const auto layout = layoutTooltip (tipText, 380.0f);
    // The 22 px here and the 20 px that drawTooltip takes off leave at least 2 px to spare, so
    // rounding cannot push a word onto another line. A layout 100.4 px wide gives 123, and
    // drawTooltip lays it out in 103. The height has the same 2 px, from 16 and 14.
    const int w = (int) std::ceil (layout.getWidth() + 22.0f);
    const int h = (int) std::ceil (layout.getHeight() + 16.0f);
    // The tip goes to the side of the mouse that has more room. In an area 1000 px wide, a 200 px
    // tip for a mouse at 900 starts at 900 - 200 - 12 = 688; for a mouse at 100 it starts at 124.
    const int left = screenPos.x > parentArea.getCentreX() ? screenPos.x - w - 12 : screenPos.x + 24;
    const int top = screenPos.y > parentArea.getCentreY() ? screenPos.y - h - 6 : screenPos.y + 6;
    return juce::Rectangle<int> (left, top, w, h).constrainedWithin (parentArea);
}

void TarvellinLook::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    // The colours come from the palette here and, for the text, in layoutTooltip, so changing the
    // TooltipWindow colours in the constructor's table does not reach this drawing.
    g.setColour (juce::Colour (palette::text));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 8.0f);

    const float innerWidth = (float) juce::jmax (0, width - 20);
    const float innerHeight = (float) juce::jmax (0, height - 14);
    layoutTooltip (text, innerWidth).draw (g, { 10.0f, 7.0f, innerWidth, innerHeight });
}

//==============================================================================
juce::Rectangle<int> TarvellinLook::alertIconBounds (juce::Rectangle<int> box)
{
    // The framework keeps the box's first 80 pixels for the icon and starts
    // the text 30 pixels down; the icon sits in that column beside the title.
    constexpr int column = 80, top = 24, margin = 12, largest = 48;
    // A box 100 px high allows min (48, 56, 64) = 48, one of 60 px allows 24, and at 36 px or less
    // the icon has no size at all.
    const int side = std::max (0, std::min ({ largest, column - 2 * margin, box.getHeight() - top - margin }));
    return { box.getX() + (column - side) / 2, box.getY() + top, side, side };
}

void TarvellinLook::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>& textArea,
                                  juce::TextLayout& textLayout)
{
    juce::ignoreUnused (textArea);
    constexpr float cornerSize = 4.0f;
    // The outline is 2 px thick, and the background drawn next starts 1 px in and covers its inner
    // part. In the other order the full outline would show.
    g.setColour (alert.findColour (juce::AlertWindow::outlineColourId));
    g.drawRoundedRectangle (alert.getLocalBounds().toFloat(), cornerSize, 2.0f);

    const auto bounds = alert.getLocalBounds().reduced (1);
    // Stays in force for the rest of this function, so the icon and the text cannot run over the
    // outline either.
    g.reduceClipRegion (bounds);
    g.setColour (alert.findColour (juce::AlertWindow::backgroundColourId));
    g.fillRoundedRectangle (bounds.toFloat(), cornerSize);

    int iconSpaceUsed = 0;
    const auto type = alert.getAlertType();
    if (type != juce::MessageBoxIconType::NoIcon)
    {
        // The framework's shapes and colours, only placed inside the box.
        const auto area = alertIconBounds (bounds).toFloat();
        juce::Path icon;
        juce::Colour colour;
        char character = '!';
        if (type == juce::MessageBoxIconType::WarningIcon)
        {
            // The points are the middle of the top edge and the two lower corners; the corners are
            // then rounded by 3 px.
            icon.addTriangle (area.getCentreX(), area.getY(), area.getRight(), area.getBottom(), area.getX(), area.getBottom());
            icon = icon.createPathWithRoundedCorners (3.0f);
            colour = juce::Colour (palette::danger).withAlpha (0.45f);
        }
        else
        {
            icon.addEllipse (area);
            colour = accentColour.withAlpha (0.4f);
            character = type == juce::MessageBoxIconType::InfoIcon ? 'i' : '?';
        }
        juce::GlyphArrangement glyph;
        // A triangle is narrow at the top, so its sign starts a fifth of the way down, where there
        // is more width for it.
        const float glyphTop = type == juce::MessageBoxIconType::WarningIcon ? area.getY() + area.getHeight() * 0.2f : area.getY();
        glyph.addFittedText (juce::Font (area.getHeight() * 0.7f, juce::Font::bold), juce::String::charToString ((juce::juce_wchar) (juce::uint8) character),
                             area.getX(), glyphTop, area.getWidth(), area.getBottom() - glyphTop, juce::Justification::centred, 1);
        // The character joins the same path as the shape behind it. With non-zero winding switched
        // off, an area covered by both counts as outside, so the sign is cut out of the shape and
        // the background shows through it.
        glyph.createPath (icon);
        icon.setUsingNonZeroWinding (false);
        g.setColour (colour);
        g.fillPath (icon);
        // The same 80 px as the column in alertIconBounds; if one changes, the other has to
        // follow, or the text would run into the icon.
        iconSpaceUsed = 80;
    }

    g.setColour (alert.findColour (juce::AlertWindow::textColourId));
    const juce::Rectangle<int> textBounds (bounds.getX() + iconSpaceUsed, 30, bounds.getWidth(),
                                           bounds.getHeight() - getAlertWindowButtonHeight() - 20);
    textLayout.draw (g, textBounds.toFloat());
}

// Sets up a label for plain, still text. With no border and the text at the top left, it starts
// right at the label's corner, and a minimum scale of 1 keeps it from being squeezed.
void styleLabel (juce::Label& label, float size, juce::Colour colour)
{
    label.setFont (uiFont (size, false));
    label.setColour (juce::Label::textColourId, colour);
    label.setJustificationType (juce::Justification::topLeft);
    label.setMinimumHorizontalScale (1.0f);
    label.setBorderSize (juce::BorderSize<int> (0));
    // Clicks on the label go through to whatever lies behind it, and both flags are off so that
    // its child components do not take them either.
    label.setInterceptsMouseClicks (false, false);
}
