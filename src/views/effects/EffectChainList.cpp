/*
 * Draws the list of numbered effects and turns mouse positions into selecting or pinning.
 * rowBounds, pinBox and onOffColumn hold geometry; rowAt and inPinBox use the same measures for
 * clicks, hover and tooltip. A click changes nothing here: it calls onPin or onSelect, and the
 * highlight follows when setSelected or setPinned is called. The setters compare with the stored
 * value first, except setRows, and repaint just the part that changed where that is known.
 */
#include "views/effects/EffectChainList.h"

#include "ui/IconButton.h"
#include "ui/Palette.h"
#include "ui/Toolkit.h"
#include "ui/Translation.h"

#include <algorithm>

juce::Rectangle<int> EffectChainList::rowBounds (int row, int width) noexcept
{
    return { 0, headingHeight + rowPitch * row, width, rowHeight };
}

juce::Range<int> EffectChainList::pinBox (int w) noexcept
{
    // The box starts 62 pixels from the right edge and is 26 wide: 188 to 214 at width 250. In a
    // list narrower than 62 it starts at 0.
    const int m = std::min (62, w);
    return { w - m, w - m + std::min (26, m) };
}

juce::Range<int> EffectChainList::onOffColumn (int w) noexcept
{
    // Keeps 28 pixels and a gap of 10 free before the column gets its share, up to 34: width 250
    // gives 216 to 250, width 60 gives 38 to 60. The outer max keeps the column from turning
    // negative.
    const int rest = std::max (w - 28, 0);
    const int column = std::max (std::min (34, rest - 10), 0);
    return { w - column, w };
}

void EffectChainList::setTitle (const juce::String& newTitle)
{
    if (newTitle == title)
        return;
    title = newTitle;
    repaint (0, 0, getWidth(), headingHeight);
}

void EffectChainList::setRows (const std::vector<Row>& newRows)
{
    rows = newRows;
    repaint();
}

void EffectChainList::setRowDetail (int row, const juce::String& detail)
{
    // Out-of-range rows are ignored. An unchanged text returns early, so frequent updates cost no
    // repaint.
    if (row < 0 || row >= (int) rows.size() || rows[(size_t) row].detail == detail)
        return;
    rows[(size_t) row].detail = detail;
    repaint (rowBounds (row, getWidth()));
}

void EffectChainList::setSelected (int row)
{
    if (row == selected)
        return;
    selected = row;
    // The old and the new row both change their look, so the whole list is repainted.
    repaint();
}

void EffectChainList::setPinned (int row)
{
    if (row == pinned)
        return;
    pinned = row;
    repaint();
}

int EffectChainList::rowAt (juce::Point<int> p) const noexcept
{
    // Positions above the first row must leave here: integer division rounds towards zero, so a
    // small negative distance would count as row 0.
    if (p.x < 0 || p.x >= getWidth() || p.y < headingHeight)
        return -1;
    const int row = (p.y - headingHeight) / rowPitch;
    // The second test rejects the strip between the end of a row and the start of the next, where
    // nothing reacts.
    if (row >= (int) rows.size() || p.y >= headingHeight + rowPitch * row + rowHeight)
        return -1;
    return row;
}

bool EffectChainList::inPinBox (int row, juce::Point<int> p) const noexcept
{
    // row must be valid; callers test the result of rowAt first. Where a row cannot be pinned, the
    // pin area counts as part of the row and selects it.
    const auto& r = rows[(size_t) row];
    return r.pinnable && r.available && pinBox (getWidth()).contains (p.x);
}

juce::String EffectChainList::getTooltip()
{
    const auto p = getMouseXYRelative();
    const int row = rowAt (p);
    if (row < 0)
        return {};
    if (inPinBox (row, p))
        return row == pinned ? "Unpin: stop showing this effect at the right"
                             : "Pin: keep this effect in view at the right of the panel while you work on another one";
    return "Show this effect. Numbered in the order the sound goes through them; the ring is lit while it is on.";
}

void EffectChainList::setHover (int row)
{
    // mouseMove arrives for each small movement; this limits repaints to changes of row.
    if (row == hover)
        return;
    hover = row;
    repaint();
}

void EffectChainList::mouseMove (const juce::MouseEvent& e) { setHover (rowAt (e.getPosition())); }

void EffectChainList::mouseExit (const juce::MouseEvent&)
{
    if (hover >= 0)
        setHover (-1);
}

void EffectChainList::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    const int row = rowAt (p);
    if (row < 0)
        return;
    // The pin is tested first and has its own branch, so a click on it never selects the row, even
    // when onPin is not set.
    if (inPinBox (row, p))
    {
        if (onPin)
            onPin (row);
    }
    else if (onSelect)
    {
        onSelect (row);
    }
}

void EffectChainList::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const float wf = (float) w;

    g.setColour (juce::Colour (palette::chainTitle));
    g.setFont (uiFont (14.5f, true));
    g.drawText (title, juce::Rectangle<float> (8.0f, 0.0f, (float) std::max (w - 106, 0), 30.0f),
                juce::Justification::centredLeft, true);
    const float b = std::max (wf - 16.0f, 0.0f);
    // The caption and its arrow share up to 100 pixels at the right, 12 of them for the arrow. At
    // width 250 the arrow is drawn at x = 230.5 and the caption runs from 142 to 227.
    const float d = std::min (b, 100.0f);
    const float s = std::min (d, 12.0f);
    drawIcon (g, icons::chevronDown, { 8.0f + b - s + (s - 11.0f) / 2.0f, 9.5f, 11.0f, 11.0f }, juce::Colour (palette::chainHeading));
    g.setColour (juce::Colour (palette::chainHeading));
    g.setFont (uiFont (11.5f, false));
    g.drawText (translation::tr ("Signal order"), juce::Rectangle<float> (8.0f + b - d, 0.0f, std::max (d - s - 3.0f, 0.0f), 30.0f),
                juce::Justification::centredRight, true);

    // After setRowDetail the clip may cover a single row, and the others are then skipped.
    const auto clip = g.getClipBounds();
    for (int i = 0; i < (int) rows.size(); ++i)
        if (clip.intersects (rowBounds (i, w)))
            paintRow (g, i);
}

void EffectChainList::paintRow (juce::Graphics& g, int i) const
{
    const auto& row = rows[(size_t) i];
    const int w = getWidth();
    const float wf = (float) w;
    const float y0 = (float) (headingHeight + rowPitch * i);
    // An effect that is switched on but not available is drawn dim, like one that is off.
    const bool lit = row.on && row.available;

    // Selection comes before hover, so the selected row does not change under the mouse.
    if (i == selected)
    {
        g.setColour (juce::Colour (palette::chainSelectedRow));
        g.fillRoundedRectangle ({ 0.0f, y0, wf, 32.0f }, 9.0f);
        g.setColour (juce::Colour (palette::chainSelectedBar));
        g.fillRoundedRectangle ({ 0.0f, y0 + 6.0f, std::min (wf, 3.0f), 20.0f }, 1.5f);
    }
    else if (i == hover)
    {
        g.setColour (juce::Colour (palette::chainHoverRow));
        g.fillRoundedRectangle ({ 0.0f, y0, wf, 32.0f }, 9.0f);
    }

    // The ring with the row's number.
    const float boxX = 8.0f + (std::min (20.0f, wf - 8.0f) - 20.0f) / 2.0f;
    g.setColour (juce::Colour (lit ? palette::chainRingLit : palette::chainRingDim));
    // The line is 1.5 wide and centred on the ellipse, so 18.5 inset by 0.75 fills the 20-pixel
    // box exactly.
    g.drawEllipse ({ boxX + 0.75f, y0 + 6.75f, 18.5f, 18.5f }, 1.5f);
    g.setColour (juce::Colour (lit ? palette::chainNumberLit : palette::chainNumberDim));
    g.setFont (uiFont (10.5f, true));
    g.drawText (juce::String (i + 1), juce::Rectangle<float> (boxX, y0 + 6.0f, 20.0f, 20.0f), juce::Justification::centred, false);

    // "On", "Off" or "-" at the right.
    const int rest = w - 28;
    const int column = std::max (std::min (34, rest - 10), 0);
    g.setColour (juce::Colour (lit ? palette::chainOnText : palette::chainOffText));
    g.setFont (uiFont (11.0f, true));
    // Availability is tested first, so the dash wins over the on state.
    const char* state = ! row.available ? "-" : row.on ? "On"
                                                       : "Off";
    g.drawText (state, juce::Rectangle<float> ((float) (w - column), y0, (float) column, 32.0f), juce::Justification::centredRight, false);

    // Name and detail, with the pin slot at the end of their room.
    const float x0 = 38.0f;
    // At width 250 this is 222 - 10 - 34 = 178, of which 26 go to the pin and 152 to the text. The
    // slot is reserved even without a pin, so the texts do not move when it appears on hover.
    const float middle = (float) std::max (rest - 10 - column, 0);
    const float pinSlot = std::min (26.0f, middle);
    const float textWidth = middle - pinSlot;
    if (row.pinnable && row.available && (i == pinned || i == hover))
        drawIcon (g, icons::pin, { x0 + textWidth + (pinSlot - 13.0f) / 2.0f, y0 + 9.5f, 13.0f, 13.0f },
                  juce::Colour (i == pinned ? palette::chainPinPinned : palette::chainPinHover));

    g.setColour (juce::Colour (i == selected ? palette::chainNameSelected : lit ? palette::chainNameLit
                                                                                : palette::chainNameDim));
    g.setFont (uiFont (13.0f, i == selected));
    g.drawText (row.name, juce::Rectangle<float> (x0, y0 + 2.0f, textWidth, 16.0f), juce::Justification::bottomLeft, true);

    // The stored detail is left alone, so it shows again once the row is available.
    const auto detail = row.available ? row.detail : translation::tr ("Tracks only");
    if (detail.isNotEmpty())
    {
        g.setColour (juce::Colour (lit ? palette::chainDetailLit : palette::chainDetailDim));
        g.setFont (uiFont (11.0f, false));
        g.drawText (detail, juce::Rectangle<float> (x0, y0 + 18.0f, textWidth, 14.0f), juce::Justification::topLeft, true);
    }
}
