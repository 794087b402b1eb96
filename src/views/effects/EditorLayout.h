#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

// Where the track effect editor puts what: plain arithmetic over its size.
// "Take n from a side" removes min(n, what is left) from that side, as
// juce::Rectangle::removeFromLeft and its siblings do.
namespace editorlayout
{
using Rect = juce::Rectangle<int>;

constexpr int margin = 12;
constexpr int chainListWidth = 250;
constexpr int chainListGap = 22;
constexpr int pinnedWidth = 226;
constexpr int pinnedGap = 18;
constexpr int knobSlotWidth = 96;

// The parts every section shares.
struct Frame
{
    Rect chainList;
    Rect main;   // right of the chain list, less the pinned strip
    Rect pinned; // empty unless the pinned panel shows
    Rect title;
    Rect onOff; // the section's switch beside its title
    Rect description;
    Rect body;
    int knobRowHeight = 0;
};

// The pinned panel shows for an effect 0 to 7 other than the one shown; on a
// bus not for noise reduction or pitch correction.
bool pinnedPanelShows (int pinnedEffect, int shownEffect, bool bus) noexcept;

// The description is one line of 22 pixels; a description too long for the
// main area's width takes two lines (37 pixels) from the body.
Frame frame (int width, int height, bool pinnedShows, bool twoLineDescription = false);

// Knobs in slots of 96 pixels (or what is left) from the area's left, each
// 4 pixels in from its slot's sides, count of them in one row.
std::vector<Rect> knobSlots (Rect area, int rowY, int rowHeight, int count);

// A gain-reduction meter at the body's right (44 wide, full height) and the
// room left for knobs after a 16-pixel gap.
struct MeterAtRight
{
    Rect meter, rest;
};
MeterAtRight meterAtRight (Rect body);

// The six compressor knobs: three and three in two rows where the room after
// the meter is under 600 pixels, else one row with a 24-pixel gap after the
// third.
std::array<Rect, 6> compressorKnobs (Rect body, int knobRowHeight);

// Noise reduction on a track: status, tip and buttons, three knobs.
struct NoiseReductionBody
{
    Rect tip, hearRemoved, autoNoise, learnHere, status;
    std::vector<Rect> knobs;
};
NoiseReductionBody noiseReductionBody (Rect body, int knobRowHeight);

// Pitch correction on a track: key row, status and tip, two knobs.
struct PitchCorrectionBody
{
    Rect tip, keyCaption, keyBox, status;
    std::vector<Rect> knobs;
};
PitchCorrectionBody pitchCorrectionBody (Rect body, int knobRowHeight);

// Ducking: meter, the choice of the track with its caption and help, the
// Amount knob.
struct DuckingBody
{
    Rect meter, caption, sourceBox, help, amount;
};
DuckingBody duckingBody (Rect body, int knobRowHeight);

// Inside the pinned panel: header with the unpin button, title row with the
// status at its right, the bar for the effects that have one, the knobs in
// the middle, "Open" and the hint at the bottom.
struct PinnedPanel
{
    Rect caption, unpin, title, status, meter, knobs[2], open, hint;
};
PinnedPanel pinnedPanel (Rect area, bool withMeter, int knobCount);
} // namespace editorlayout
