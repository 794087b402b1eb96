/*
 * Draws vector icons on a 16-unit grid and the buttons that show them. Painting starts in
 * paintButton, which sets the opacity and hands over to the flat or the round style; that style
 * picks the colours and a square for the icon, then calls drawIcon. drawIcon gets the scale and
 * position from placeIcon and the outlines from shapesOf, and draws them in one colour. The mouse
 * methods let a right click go to its own handler before juce::Button sees it.
 */
#include "ui/IconButton.h"

#include "ui/Palette.h"

#include <algorithm>

namespace icons
{
// The shorter side sets the scale and the square is centred along the longer one. An area of 42 x
// 20 at (0, 0) gives side 20, scale 1.25 and origin (11, 0).
Placement placeIcon (juce::Rectangle<float> area) noexcept
{
    const float side = std::min (area.getWidth(), area.getHeight());
    return { side / 16.0f, { area.getX() + area.getWidth() * 0.5f - side * 0.5f, area.getY() + area.getHeight() * 0.5f - side * 0.5f } };
}

// One and a half grid units, but at least 1.2 pixels so that small icons keep visible lines. The
// minimum takes over below scale 0.8: at 0.5 the product is 0.75 and 1.2 is returned.
float strokeWidth (float scale) noexcept
{
    return std::max (1.5f * scale, 1.2f);
}

// Keeps one pixel free around the disc and centres it. A 40 x 30 button leaves 38 x 28, so the
// disc is 28 wide at (6, 1). A button under two pixels in either direction gets a disc of size 0,
// not a negative one.
juce::Rectangle<float> roundDisc (int width, int height) noexcept
{
    const float w = (float) std::max (0, width - 2), h = (float) std::max (0, height - 2);
    const float d = std::min (w, h);
    return { (w - d) * 0.5f + 1.0f, (h - d) * 0.5f + 1.0f, d, d };
}
} // namespace icons

namespace
{
using Point = juce::Point<float>;

// The list must hold at least one point, since the first is read without a check. Closing joins
// the last point to the first with a proper corner, where an open line would end in two caps.
void addPolyline (juce::Path& p, std::initializer_list<Point> points, bool closed = false)
{
    auto it = points.begin();
    p.startNewSubPath (*it);
    for (++it; it != points.end(); ++it)
        p.lineTo (*it);
    if (closed)
        p.closeSubPath();
}

void addTriangle (juce::Path& p, Point a, Point b, Point c)
{
    p.addTriangle (a, b, c);
}

// The icon's shapes on the 16-unit grid: what is filled and what is stroked.
void shapesOf (int kind, juce::Path& fill, juce::Path& stroke)
{
    // Shapes are added to the paths, so the caller passes empty ones. Coordinates run from 0 to 16
    // with y downwards. An icon may use both paths, as loop and metronome do, and an unknown kind
    // leaves both empty.
    switch (kind)
    {
        case icons::play:
            addTriangle (fill, { 4.5f, 2.5f }, { 4.5f, 13.5f }, { 13.5f, 8.0f });
            break;
        case icons::pause:
            fill.addRoundedRectangle (3.5f, 2.5f, 3.0f, 11.0f, 1.0f);
            fill.addRoundedRectangle (9.5f, 2.5f, 3.0f, 11.0f, 1.0f);
            break;
        case icons::stop:
            fill.addRoundedRectangle (3.0f, 3.0f, 10.0f, 10.0f, 2.0f);
            break;
        case icons::loop:
            stroke.addRoundedRectangle (2.5f, 4.5f, 11.0f, 7.0f, 3.0f);
            // The arrow head's tip lies at y 4.5, on the top edge of the rounded rectangle, so it
            // reads as the direction of travel.
            addTriangle (fill, { 9.0f, 2.2f }, { 12.0f, 4.5f }, { 9.0f, 6.8f });
            break;
        case icons::undo:
        case icons::redo:
        {
            // An arrow head and a hook back; Redo is Undo mirrored.
            juce::Path arrow;
            addPolyline (arrow, { { 5.0f, 3.0f }, { 2.0f, 6.0f }, { 5.0f, 9.0f } });
            // A new sub-path, so that the shaft is not joined to the lower end of the arrow head.
            arrow.startNewSubPath (2.5f, 6.0f);
            arrow.lineTo (10.0f, 6.0f);
            arrow.cubicTo (12.5f, 6.0f, 14.0f, 7.8f, 14.0f, 10.0f);
            arrow.cubicTo (14.0f, 12.2f, 12.2f, 14.0f, 10.0f, 14.0f);
            arrow.lineTo (7.0f, 14.0f);
            // Scaling by -1 puts x at -x, and the shift then brings it back onto the grid as 16 -
            // x: the arrow tip at 2 lands at 14.
            if (kind == icons::redo)
                arrow.applyTransform (juce::AffineTransform::scale (-1.0f, 1.0f).translated (16.0f, 0.0f));
            stroke.addPath (arrow);
            break;
        }
        case icons::plus:
            addPolyline (stroke, { { 8.0f, 2.5f }, { 8.0f, 13.5f } });
            addPolyline (stroke, { { 2.5f, 8.0f }, { 13.5f, 8.0f } });
            break;
        case icons::openInWindow:
            addPolyline (stroke, { { 9.0f, 2.0f }, { 14.0f, 2.0f }, { 14.0f, 7.0f } });
            addPolyline (stroke, { { 14.0f, 2.0f }, { 8.0f, 8.0f } });
            addPolyline (stroke, { { 12.0f, 9.5f }, { 12.0f, 14.0f }, { 2.0f, 14.0f }, { 2.0f, 4.0f }, { 6.5f, 4.0f } });
            break;
        case icons::pin:
            addPolyline (stroke, { { 5.5f, 2.0f }, { 10.5f, 2.0f }, { 9.8f, 6.5f }, { 12.5f, 9.3f }, { 3.5f, 9.3f }, { 6.2f, 6.5f } }, true);
            addPolyline (stroke, { { 8.0f, 9.3f }, { 8.0f, 14.0f } });
            break;
        case icons::chevronUp:
            addPolyline (stroke, { { 3.5f, 10.0f }, { 8.0f, 5.5f }, { 12.5f, 10.0f } });
            break;
        case icons::chevronDown:
            addPolyline (stroke, { { 3.5f, 6.0f }, { 8.0f, 10.5f }, { 12.5f, 6.0f } });
            break;
        case icons::record:
            fill.addEllipse (2.5f, 2.5f, 11.0f, 11.0f);
            break;
        case icons::metronome:
            addPolyline (stroke, { { 6.2f, 2.5f }, { 9.8f, 2.5f }, { 12.8f, 13.5f }, { 3.2f, 13.5f } }, true);
            addPolyline (stroke, { { 8.0f, 11.0f }, { 11.6f, 4.2f } });
            fill.addEllipse (9.0f, 6.2f, 2.6f, 2.6f);
            break;
        default:
            break;
    }
}

// Multiplies the alpha the colour already has, so a translucent colour stays translucent: alpha
// 0.6 at opacity 0.4 becomes 0.24.
juce::Colour opaqueAt (juce::uint32 argb, float opacity)
{
    const juce::Colour c (argb);
    return c.withMultipliedAlpha (opacity);
}

// 255 - f x n per channel for n = 232, 230, 227, f = 1 / (1 + hover), truncated.
juce::Colour neutralDisc (float hover)
{
    // Hover 0 gives f = 1 and the colour (23, 25, 28). Hover 0.08 gives f of about 0.926 and (40,
    // 42, 44), so a larger hover means a lighter disc.
    const float f = 1.0f / (1.0f + hover);
    auto channel = [f] (int n)
    { return (juce::uint8) (255.0f - f * (float) n); };
    return juce::Colour (channel (232), channel (230), channel (227));
}

juce::Rectangle<float> centredSquare (juce::Rectangle<float> around, float side)
{
    return juce::Rectangle<float> (side, side).withCentre (around.getCentre());
}

// A disc in its colour for the button's state, in a glow of its base colour.
void glowingDisc (juce::Graphics& g, juce::Rectangle<float> disc, juce::uint32 base, juce::uint32 hover,
                  juce::uint32 press, bool hovered, bool pressed, float opacity)
{
    // The glow goes down first and is two pixels wider on each side, so that the disc covers its
    // middle and a rim remains.
    g.setColour (juce::Colour (base).withAlpha (0.25f * opacity));
    g.fillEllipse (disc.expanded (2.0f));
    // Pressed is tested first because a pressed button is usually hovered as well.
    g.setColour (opaqueAt (pressed ? press : hovered ? hover
                                                     : base,
                           opacity));
    g.fillEllipse (disc);
}
} // namespace

void drawIcon (juce::Graphics& g, int kind, juce::Rectangle<float> area, juce::Colour colour)
{
    // The kind is a plain int that the button's owner can change, so it is checked at each draw.
    if (kind < 0 || kind >= icons::numKinds)
        return;
    const auto place = icons::placeIcon (area);
    // Written as a negation so that NaN is refused along with zero and negative scales. An icon
    // square of size 0 ends here.
    if (! (place.scale > 0.0f))
        return;

    juce::Path fill, stroke;
    shapesOf (kind, fill, stroke);
    // Scale first, then move: the origin is in the area's own units and must not be scaled. The
    // stroke's width is not affected by this transform, which is why strokeWidth takes the scale
    // itself.
    const auto toArea = juce::AffineTransform::scale (place.scale).translated (place.origin);
    g.setColour (colour);
    if (! fill.isEmpty())
        g.fillPath (fill, toArea);
    if (! stroke.isEmpty())
        g.strokePath (stroke, juce::PathStrokeType (icons::strokeWidth (place.scale), juce::PathStrokeType::curved, juce::PathStrokeType::rounded), toArea);
}

//==============================================================================
IconButton::IconButton (const juce::String& name, int iconKindToDraw, bool isRoundStyle)
    : juce::Button (name)
    , round (isRoundStyle)
    , iconKind (iconKindToDraw)
{
    // Neither the Tab key nor a click moves the keyboard here, so keys keep going to the component
    // that had them.
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
}

// Without a handler this is false, and a right click then works the button like any other click.
bool IconButton::rightClickTakesOver (const juce::MouseEvent& e) const
{
    return onRightClick != nullptr && e.mods.isRightButtonDown();
}

void IconButton::mouseDown (const juce::MouseEvent& e)
{
    if (rightClickTakesOver (e))
    {
        // A copy: the handler may replace itself or close what owns this button.
        auto handler = onRightClick;
        // The handler may have deleted this button, so no member may be used after this call.
        handler();
        return;
    }
    juce::Button::mouseDown (e);
}

// The base class did not see the right press, so its drag and release are kept from it too.
void IconButton::mouseDrag (const juce::MouseEvent& e)
{
    if (! rightClickTakesOver (e))
        juce::Button::mouseDrag (e);
}

void IconButton::mouseUp (const juce::MouseEvent& e)
{
    if (! rightClickTakesOver (e))
        juce::Button::mouseUp (e);
}

void IconButton::paintButton (juce::Graphics& g, bool hovered, bool pressed)
{
    const float opacity = isEnabled() ? 1.0f : 0.4f;
    if (round)
        paintRound (g, hovered, pressed, opacity);
    else
        paintFlat (g, hovered, pressed, opacity);
}

void IconButton::paintFlat (juce::Graphics& g, bool hovered, bool pressed, float opacity)
{
    const float w = (float) std::max (0, getWidth() - 2), h = (float) std::max (0, getHeight() - 2);
    const bool toggled = getToggleState();

    // The background ignores the opacity: a disabled button is never hovered.
    juce::Colour background;
    // The toggled background wins over hover and press, which therefore do not show on a toggled
    // flat button.
    if (toggled)
        background = juce::Colour (palette::withAlpha (palette::accent, 0x29));
    else if (hovered || pressed)
        background = juce::Colour (palette::text).withAlpha (pressed ? 0.1f : 0.06f);
    // A button that is neither toggled, hovered nor pressed still has the default transparent
    // colour and gets no background.
    if (! background.isTransparent())
    {
        g.setColour (background);
        g.fillRoundedRectangle (1.0f, 1.0f, w, h, 8.0f);
    }

    // Three pixels of room on each side, and at most 16 so that the icon is not enlarged. A 28 x
    // 28 button has 26 inside and gets 16; a 20 x 20 one has 18 and gets 12; an 8 x 8 one gets 0
    // and shows no icon.
    const float size = std::max (0.0f, std::min (std::min (w, h) - 6.0f, 16.0f));
    drawIcon (g, iconKind, { (w - size) * 0.5f + 1.0f, (h - size) * 0.5f + 1.0f, size, size },
              opaqueAt (toggled ? palette::accent : palette::textSoft, opacity));
}

void IconButton::paintRound (juce::Graphics& g, bool hovered, bool pressed, float opacity)
{
    const auto disc = icons::roundDisc (getWidth(), getHeight());
    const float d = disc.getWidth();
    const bool toggled = getToggleState();
    const auto neutral = neutralDisc (hovered ? 0.08f : 0.0f);
    const auto iconArea = centredSquare (disc, d * 0.42f);
    // Half a pixel inwards, so that the one-pixel outline stays within the disc's edge.
    const auto outline = disc.reduced (0.5f);

    // The order of the cases matters: record is handled before accent, so a record button looks
    // the same whether accent is set or not.
    if (iconKind == icons::record && toggled)
    {
        glowingDisc (g, disc, palette::danger, palette::dangerHover, palette::dangerPressed, hovered, pressed, opacity);
        g.setColour (opaqueAt (palette::white, opacity));
        // While toggled, a rounded square replaces the record dot: on a disc of 40 it is 12 wide
        // with corners of 2.
        g.fillRoundedRectangle (centredSquare (disc, d * 0.3f), d * 0.05f);
        return;
    }

    if (iconKind == icons::record)
    {
        g.setColour (neutral.withMultipliedAlpha (opacity));
        g.fillEllipse (disc);
        g.setColour (opaqueAt (palette::outline, opacity));
        g.drawEllipse (outline, 1.0f);
        drawIcon (g, iconKind, iconArea, opaqueAt (palette::danger, opacity));
        return;
    }

    if (accent)
    {
        glowingDisc (g, disc, palette::accent, palette::accentHover, palette::accentPressed, hovered, pressed, opacity);
        drawIcon (g, iconKind, iconArea, opaqueAt (palette::onAccent, opacity));
        return;
    }

    // Only the neutral disc carries the hover tint; a toggled one keeps its fixed mix with 16 % of
    // the accent.
    const auto discColour = toggled ? juce::Colour (palette::control).interpolatedWith (juce::Colour (palette::accent), 0.16f) : neutral;
    g.setColour (discColour.withMultipliedAlpha (opacity));
    g.fillEllipse (disc);
    g.setColour (opaqueAt (toggled ? palette::withAlpha (palette::accent, 0x99) : palette::outline, opacity));
    g.drawEllipse (outline, 1.0f);
    drawIcon (g, iconKind, iconArea, opaqueAt (toggled ? palette::accent : palette::textSoft, opacity));
}
