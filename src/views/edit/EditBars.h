#pragma once

#include "views/edit/EditGeometry.h"

#include <optional>
#include <vector>

// Where the floating piece bar and record-again bar go over the timeline, in
// the timeline's coordinates, and the record-again button's text.
// EditView::updatePieceBar and updateRecordAgainBar call these on every tick.
namespace editbars
{
constexpr int barHeight = 34;
constexpr int leftLimit = editgeometry::headerWidth + 8; // 8 px into the lanes
constexpr int rightMargin = 8;

// The bar's buttons side by side from (4, 4), each its rounded text width
// + 18 while the bar has room, then cut (PieceBar::resized).
std::vector<juce::Rectangle<int>> buttonBounds (const std::vector<int>& textWidths, int width, int height);

// The width at which every button gets its full width (PieceBar::preferredWidth).
int preferredWidth (const std::vector<int>& textWidths);

// What besides geometry decides whether a bar shows.
struct BarState
{
    int laneMode = 0;
    bool pieceDrag = false; // moving, trimming or fading a piece
    bool showing = true;    // the view is on the screen
    bool recording = false;
    bool canRecordAgain = false; // onRecordAgain is set
};

// The piece bar next to a selected piece (laneIndex its lane): under the
// lane's lower edge, or over its upper edge near the timeline's bottom.
// None while the piece is off screen or the state hides the bar.
std::optional<juce::Rectangle<int>> pieceBarBounds (const BarState& state, const editgeometry::View& view,
                                                    const Piece& piece, int laneIndex, int verticalScroll,
                                                    int timelineWidth, int timelineHeight, int barWidth);

// The record-again bar under the ruler at the range.
bool recordAgainCandidate (const BarState& state, double rangeStart, double rangeEnd);
std::optional<juce::Rectangle<int>> recordAgainBounds (const BarState& state, const editgeometry::View& view,
                                                       double rangeStart, double rangeEnd, int timelineWidth,
                                                       int timelineHeight, int barWidth);

// "Record again: " and the selected track's name, cut to 23 characters and
// "..." when longer than 24; "Record again" without a name (the master, a
// bus).
juce::String recordAgainText (const juce::String& trackName);
} // namespace editbars
