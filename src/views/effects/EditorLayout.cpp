/*
 * Computes the rectangles of the effect editor by cutting strips off a shrinking area. frame()
 * makes the outer division, and its body and knobRowHeight are meant for the section functions,
 * which place their own parts and get their knobs from knobSlots. The functions keep no state and
 * take their rectangles by value, so the caller's stay unchanged. The order of the cuts is the
 * layout: a part cut earlier keeps its size when space runs out, and the last one gets the
 * remainder.
 */
#include "views/effects/EditorLayout.h"

#include <algorithm>

namespace editorlayout
{
bool pinnedPanelShows (int pinnedEffect, int shownEffect, bool bus) noexcept
{
    // A negative pinnedEffect means that nothing is pinned.
    return pinnedEffect >= 0 && pinnedEffect <= 7 && ! (bus && pinnedEffect < 2) && pinnedEffect != shownEffect;
}

Frame frame (int width, int height, bool pinnedShows, bool twoLineDescription)
{
    Frame f;
    auto area = Rect (margin, margin, std::max (width - 2 * margin, 0), std::max (height - 2 * margin, 0));
    // With width 1000 the area is 976 wide. The list and its gap leave 704 from x = 284, and the
    // pinned strip with its gap leaves 460 for main.
    f.chainList = area.removeFromLeft (chainListWidth);
    area.removeFromLeft (chainListGap);
    if (pinnedShows)
    {
        f.pinned = area.removeFromRight (pinnedWidth);
        area.removeFromRight (pinnedGap);
    }
    f.main = area;

    const int titleRow = std::min (30, area.getHeight());
    const int titleWidth = std::min (200, area.getWidth());
    f.title = { area.getX(), margin, titleWidth, titleRow };
    const int slot = std::min (56, area.getWidth() - titleWidth);
    // The switch keeps its size of 56 by 24 and is centred on its slot. In a slot narrower than 56
    // the negative difference moves it left, so it sticks out on both sides.
    f.onOff = { area.getX() + titleWidth + (slot - 56) / 2, margin + (titleRow - 24) / 2, 56, 24 };

    area.removeFromTop (titleRow);
    area.removeFromTop (4);
    f.description = area.removeFromTop (twoLineDescription ? 37 : 22);
    area.removeFromTop (10);
    f.body = area;
    // At most 112, less when the body is lower.
    f.knobRowHeight = std::min (112, area.getHeight());
    return f;
}

std::vector<Rect> knobSlots (Rect area, int rowY, int rowHeight, int count)
{
    std::vector<Rect> knobs;
    for (int i = 0; i < count; ++i)
    {
        // The result has count entries even when the area runs out, which callers rely on when
        // they index it. A width of 150 gives slots of 96, 54 and 0, and knobs 88, 46 and 0 wide.
        const auto slot = area.removeFromLeft (knobSlotWidth);
        knobs.push_back ({ slot.getX() + 4, rowY, std::max (slot.getWidth() - 8, 0), rowHeight });
    }
    return knobs;
}

MeterAtRight meterAtRight (Rect body)
{
    MeterAtRight m;
    m.meter = body.removeFromRight (44);
    body.removeFromRight (16);
    m.rest = body;
    return m;
}

std::array<Rect, 6> compressorKnobs (Rect body, int knobRowHeight)
{
    const auto rest = meterAtRight (body).rest;
    std::array<Rect, 6> knobs;
    std::vector<Rect> first, second;
    // Six slots of 96 and the gap of 24 need exactly 600 pixels, so from that width on one row
    // fits without narrowing a knob.
    if (rest.getWidth() < 600)
    {
        const int half = rest.getHeight() / 2;
        first = knobSlots (rest, rest.getY(), half, 3);
        // The second row takes the odd pixel: a height of 201 splits into 100 and 101.
        second = knobSlots (rest, rest.getY() + half, rest.getHeight() - half, 3);
    }
    else
    {
        first = knobSlots (rest, rest.getY(), knobRowHeight, 3);
        second = knobSlots (rest.withTrimmedLeft (3 * knobSlotWidth + 24), rest.getY(), knobRowHeight, 3);
    }
    for (size_t i = 0; i < 3; ++i)
    {
        knobs[i] = first[i];
        knobs[i + 3] = second[i];
    }
    return knobs;
}

NoiseReductionBody noiseReductionBody (Rect body, int knobRowHeight)
{
    NoiseReductionBody b;
    b.tip = body.removeFromBottom (34);
    body.removeFromBottom (6);
    // The right column takes half the body up to 260: a body of 704 gives 260 and leaves 428 for
    // knobs after the gap, while 460 gives 230 and leaves 214, so the third knob shrinks to 14.
    auto right = body.removeFromRight (std::min (std::min (body.getWidth() / 2, 260), body.getWidth()));
    b.hearRemoved = right.removeFromBottom (26);
    right.removeFromBottom (6);
    auto buttons = right.removeFromBottom (26);
    b.autoNoise = buttons.removeFromRight (56);
    buttons.removeFromRight (6);
    // The learn button has no width of its own; it fills what autoNoise and the gap leave.
    b.learnHere = buttons;
    right.removeFromBottom (6);
    b.status = right;
    body.removeFromRight (16);
    b.knobs = knobSlots (body, body.getY(), knobRowHeight, 3);
    return b;
}

PitchCorrectionBody pitchCorrectionBody (Rect body, int knobRowHeight)
{
    PitchCorrectionBody b;
    b.tip = body.removeFromBottom (34);
    body.removeFromBottom (6);
    // Built like the noise reduction body, but its column is filled from the top, and status gets
    // the height below the key row.
    auto right = body.removeFromRight (std::min (std::min (body.getWidth() / 2, 300), body.getWidth()));
    auto keyRow = right.removeFromTop (26);
    b.keyCaption = keyRow.removeFromLeft (36);
    b.keyBox = keyRow;
    right.removeFromTop (8);
    b.status = right;
    body.removeFromRight (16);
    b.knobs = knobSlots (body, body.getY(), knobRowHeight, 2);
    return b;
}

DuckingBody duckingBody (Rect body, int knobRowHeight)
{
    DuckingBody b;
    b.meter = body.removeFromRight (44);
    body.removeFromRight (16);
    // The half is taken after the meter and its gap are gone: a body of 460 has 400 left, so the
    // column is 200 wide.
    auto column = body.removeFromLeft (std::min (std::min (body.getWidth() / 2, 240), body.getWidth()));
    b.caption = column.removeFromTop (22);
    b.sourceBox = column.removeFromTop (28);
    column.removeFromTop (10);
    b.help = column;
    body.removeFromLeft (16);
    // front() is valid because knobSlots returns one entry for a count of 1, even in an area
    // without width.
    b.amount = knobSlots (body, body.getY(), knobRowHeight, 1).front();
    return b;
}

PinnedPanel pinnedPanel (Rect area, bool withMeter, int knobCount)
{
    PinnedPanel p;
    auto inner = area.reduced (12);
    auto header = inner.removeFromTop (18);
    // The button is higher than the header of 18, so it reaches 2 pixels above and below it.
    p.unpin = Rect (22, 22).withCentre (header.removeFromRight (22).getCentre());
    p.caption = header;
    inner.removeFromTop (6);
    auto titleRow = inner.removeFromTop (22);
    p.status = titleRow.removeFromRight (80);
    p.title = titleRow;
    inner.removeFromTop (8);
    if (withMeter)
    {
        p.meter = inner.removeFromTop (8);
        inner.removeFromTop (20);
    }
    // The bottom parts are cut before the knobs are placed, so the knobs are centred in the height
    // that remains.
    p.hint = inner.removeFromBottom (30);
    inner.removeFromBottom (6);
    p.open = inner.removeFromBottom (28);
    inner.removeFromBottom (8);

    const int h = std::min (inner.getHeight(), 84);
    const int y = inner.getY() + (inner.getHeight() - h) / 2;
    const int w = inner.getWidth();
    if (knobCount >= 2)
    {
        p.knobs[0] = { inner.getX() + 2, y, std::max (w / 2 - 4, 0), h };
        // Takes the odd pixel of the width. At w = 202 both knobs are 97 wide, at 2 and 103 from
        // the left.
        p.knobs[1] = { inner.getX() + 2 + w / 2, y, std::max (w - w / 2 - 4, 0), h };
    }
    else if (knobCount == 1)
    {
        const int kw = std::min (100, w);
        p.knobs[0] = { inner.getX() + (w - kw) / 2, y, kw, h };
    }
    return p;
}
} // namespace editorlayout
