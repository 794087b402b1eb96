/*
 * Lays texts out as glyphs and says in a short phrase why one does not fit its box; an empty
 * string means it fits. The misfit functions build a glyph arrangement for their way of drawing
 * and hand it to judge, which puts the same tests to each. Plain and fitted text is painted first
 * and judged afterwards, while a watcher is set. Wrapped text is judged before painting, since the
 * verdict picks how it is drawn. The watcher is one shared static, so it must be set before the
 * painting it should hear of.
 */
#include "ui/TextFit.h"

namespace textfit
{
namespace
{
constexpr float slack = 1.0f;
constexpr float smallestHeight = 9.0f;

juce::String printable (float v) { return juce::String (v, 1); }

// 0xa0 is the no-break space, counted as blank whatever isWhitespace says of it.
bool blank (juce::juce_wchar c) { return c == 0xa0 || juce::CharacterFunctions::isWhitespace (c); }

// What is wrong with the glyphs laid out for the text in the area.
juce::String judge (juce::GlyphArrangement& glyphs, const juce::String& text, const juce::Font& font,
                    juce::Rectangle<float> area)
{
    // drawn keeps the blanks for the message. drawnInk leaves them out for the comparison, because
    // a layout may drop blanks where it breaks a line, and that is not a cut.
    juce::String drawn, drawnInk;
    float smallest = font.getHeight();
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        const auto& glyph = glyphs.getGlyph (i);
        const auto c = glyph.getCharacter();
        drawn << juce::String::charToString (blank (c) ? ' ' : c);
        if (glyph.isWhitespace() || blank (c))
            continue;
        drawnInk << juce::String::charToString (c);
        smallest = std::min (smallest, glyph.getBounds().getHeight());
    }
    juce::String wanted;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (const auto c = p.getAndAdvance(); ! blank (c))
            wanted << juce::String::charToString (c);
    // "Reverb" laid out as "Rev..." has the ink "Rev...", which differs from "Reverb", so dots put
    // in by the framework count as a cut just as missing characters do.
    if (drawnInk != wanted)
        return "is cut to \"" + drawn.trim() + "\"";
    // A font that starts below 9 px is held to its own height: a 12 px font may shrink to 9, an 8
    // px font not at all. The 0.01 absorbs float rounding.
    if (smallest < std::min (smallestHeight, font.getHeight()) - 0.01f)
        return "is drawn " + printable (smallest) + " px high";

    // The edges are tested on the glyph outlines, which can reach past the space a layout reserves
    // for them. Glyphs without outlines leave an empty path, which counts as fitting.
    juce::Path ink;
    glyphs.createPath (ink);
    const auto inked = ink.getBounds();
    if (inked.isEmpty())
        return {};
    // For an area from x = 10 to 60, ink up to 61 passes; ink from 10 to 61.5 gives "is 51.5 px
    // wide in 50.0 (0.0 to 51.5)", with positions counted from the area's left edge.
    if (inked.getRight() > area.getRight() + slack || inked.getX() < area.getX() - slack)
        return "is " + printable (inked.getWidth()) + " px wide in " + printable (area.getWidth()) + " (" + printable (inked.getX() - area.getX()) + " to " + printable (inked.getRight() - area.getX()) + ")";
    if (inked.getBottom() > area.getBottom() + slack || inked.getY() < area.getY() - slack)
        return "is inked from " + printable (inked.getY() - area.getY()) + " to " + printable (inked.getBottom() - area.getY()) + " px in " + printable (area.getHeight()) + " px";
    return {};
}

// Returned by reference, so that setWatcher replaces the very object the draw functions call.
Watcher& watcher()
{
    static Watcher w;
    return w;
}
} // namespace

juce::String fittedMisfit (const juce::String& text, const juce::Font& font, juce::Rectangle<float> area,
                           juce::Justification justification, int maximumLines, float minimumHorizontalScale)
{
    // Blank text is settled before the box is looked at, so it fits even a box with no room.
    if (text.trim().isEmpty())
        return {};
    if (area.isEmpty())
        return "has no room";
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (font, text, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                          justification, maximumLines, minimumHorizontalScale);
    return judge (glyphs, text, font, area);
}

juce::String labelMisfit (const juce::Label& label)
{
    const auto font = label.getFont();
    const auto area = label.getBorderSize().subtractedFrom (label.getLocalBounds());
    // The cast drops the fraction: 30 px of room and a 14 px font give 2 lines. A label lower than
    // its font gives 0, which max raises to 1.
    return fittedMisfit (label.getText(), font, area.toFloat(), label.getJustificationType(),
                         std::max (1, (int) ((float) area.getHeight() / font.getHeight())), label.getMinimumHorizontalScale());
}

juce::String lineMisfit (const juce::String& text, const juce::Font& font, juce::Rectangle<float> area,
                         juce::Justification justification)
{
    if (text.trim().isEmpty())
        return {};
    juce::GlyphArrangement glyphs;
    // Laid out from the origin and without an ellipsis; characters past the width are left out,
    // which judge sees as a cut. justifyGlyphs then moves the line into the area, because judge
    // measures in the area's coordinates.
    glyphs.addCurtailedLineOfText (font, text, 0.0f, 0.0f, area.getWidth(), false);
    glyphs.justifyGlyphs (0, glyphs.getNumGlyphs(), area.getX(), area.getY(), area.getWidth(), area.getHeight(), justification);
    return judge (glyphs, text, font, area);
}

juce::GlyphArrangement wrappedLayout (const juce::String& text, const juce::Font& font, juce::Rectangle<float> area,
                                      juce::Justification justification)
{
    juce::GlyphArrangement glyphs;
    // The y passed here is the first line's baseline, hence the added ascent. The vertical flags
    // are applied to the whole block below.
    glyphs.addJustifiedText (font, text, area.getX(), area.getY() + font.getAscent(), area.getWidth(),
                             juce::Justification (justification.getOnlyHorizontalFlags()));
    const auto block = glyphs.getBoundingBox (0, -1, true);
    float dy = 0.0f;
    if (justification.testFlags (juce::Justification::verticallyCentred))
        dy = (area.getHeight() - block.getHeight()) * 0.5f;
    else if (justification.testFlags (juce::Justification::bottom))
        dy = area.getHeight() - block.getHeight();
    // A 28 px block in a 40 px box moves down 6 px when centred and 12 px at the bottom. A block
    // taller than the box would get a negative shift; it stays at the top instead and overflows
    // downwards.
    glyphs.moveRangeOfGlyphs (0, -1, 0.0f, std::max (dy, 0.0f));
    return glyphs;
}

juce::String wrappedMisfit (const juce::String& text, const juce::Font& font, juce::Rectangle<float> area,
                            juce::Justification justification)
{
    if (text.trim().isEmpty())
        return {};
    if (area.isEmpty())
        return "has no room";
    auto glyphs = wrappedLayout (text, font, area, justification);
    return judge (glyphs, text, font, area);
}

void drawText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
               juce::Justification justification, bool useEllipses, Shortening shortening)
{
    g.drawText (text, area, justification, useEllipses);
    // The layout is repeated for the verdict only while someone listens, so ordinary painting does
    // not pay for it.
    if (auto& w = watcher(); w && shortening == Shortening::never)
        if (const auto why = lineMisfit (text, g.getCurrentFont(), area, justification); why.isNotEmpty())
            w (text, why);
}

void drawFittedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                     juce::Justification justification, int maximumLines, float minimumHorizontalScale,
                     Shortening shortening)
{
    g.drawFittedText (text, area, justification, maximumLines, minimumHorizontalScale);
    if (auto& w = watcher(); w && shortening == Shortening::never)
        if (const auto why = fittedMisfit (text, g.getCurrentFont(), area.toFloat(), justification, maximumLines, minimumHorizontalScale);
            why.isNotEmpty())
            w (text, why);
}

void drawWrappedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                      juce::Justification justification)
{
    if (text.isEmpty() || area.isEmpty())
        return;
    const auto font = g.getCurrentFont();
    auto glyphs = wrappedLayout (text, font, area.toFloat(), justification);
    // Judged with or without a watcher, because the verdict decides between the two ways of
    // drawing.
    const auto why = judge (glyphs, text, font, area.toFloat());
    if (why.isEmpty())
    {
        glyphs.draw (g);
        return;
    }
    // The watcher hears why the wrapped lines failed, even if this fitted drawing then shows the
    // whole text.
    g.drawFittedText (text, area, justification, std::max (1, (int) ((float) area.getHeight() / font.getHeight())));
    if (auto& w = watcher())
        w (text, why);
}

void setWatcher (Watcher w)
{
    watcher() = std::move (w);
}
} // namespace textfit
