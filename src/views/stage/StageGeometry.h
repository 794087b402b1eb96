#pragma once

#include "views/stage/StageModel.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

// Where the stage view puts things: its areas for a size, each item's
// ellipse, the order circles are drawn in, hits and drags.
namespace stagegeometry
{
// From this view width on the side panel shows.
constexpr int panelFromWidth = 900;

// The side panel; empty below panelFromWidth.
juce::Rectangle<int> panelArea (int width, int height);
juce::Rectangle<float> stageArea (int width, int height, bool inWindow);
// Inside the stage: room for the height labels, header, axis titles and hint.
juce::Rectangle<float> plotArea (juce::Rectangle<float> stage);
float baseRadius (juce::Rectangle<float> plot);

// The side panel's cards, stacked from its top 12 px apart: the selected
// track, the advice (when there is some), the reading help (when more than
// 119 px are left for it). Empty where a card is not shown.
struct SidePanelCards
{
    juce::Rectangle<float> selected, advice, reading;
};
SidePanelCards sidePanelCards (juce::Rectangle<float> panel, bool withAdvice);

struct Ellipse
{
    float cx = 0.0f, cy = 0.0f, rx = 0.0f, ry = 0.0f;
};
Ellipse ellipseOf (const StageItem& item, juce::Rectangle<float> plot);

// Everything drawn for an item with this ellipse and haze: the haze rings,
// the outline, the advice ring and the name below a small circle, with a
// pixel or two for anti-aliasing. A repaint of this area redraws the item.
juce::Rectangle<int> drawnArea (const Ellipse& e, float haze);

// The five value rows of the side panel's selected card.
std::array<juce::Rectangle<float>, 5> selectedCardRows (juce::Rectangle<float> card);

// Indices by size, largest first (drawn below the small ones); equal sizes
// keep their order.
std::vector<int> drawOrder (const std::vector<StageItem>& items);

// The topmost item within 4 px of its ellipse, or -1.
int circleAt (const std::vector<StageItem>& items, juce::Rectangle<float> plot, juce::Point<float> p);

// The pan a drag asks for with the mouse at x: -1..1, the middle snapping
// within 0.04 unless shift is held.
float panForDrag (float mouseX, float grabOffset, juce::Rectangle<float> plot, bool shift);

// A pan as written: to 0.01.
double roundPan (float pan);
} // namespace stagegeometry
