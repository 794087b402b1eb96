/*
 * Places the two floating bars over the timeline and lays out the buttons inside a bar, all as
 * plain calculations without stored state. Each placing function first checks the bar state and
 * then whether the piece or range is in view, and answers with no rectangle when either fails. The
 * horizontal position of both bars goes through one shared helper.
 */
#include "views/edit/EditBars.h"

#include <algorithm>
#include <cmath>

namespace editbars
{
using namespace editgeometry;

namespace
{
int barX (float x0, int offset, int timelineWidth, int barWidth)
{
    // A start scrolled off to the left counts as the header's edge, so the bar stays beside the
    // part still in view.
    const int x = juce::roundToInt (std::max (static_cast<float> (headerWidth), x0) + static_cast<float> (offset));
    // The inner max keeps the upper bound from dropping below leftLimit, which std::clamp
    // requires; a timeline too narrow for the bar pins it at leftLimit.
    return std::clamp (x, leftLimit, std::max (timelineWidth - barWidth - rightMargin, leftLimit));
}
} // namespace

std::vector<juce::Rectangle<int>> buttonBounds (const std::vector<int>& textWidths, int width, int height)
{
    std::vector<juce::Rectangle<int>> bounds;
    int x = 4, left = std::max (width - 8, 0);
    for (const int w : textWidths)
    {
        // With width 100 and text widths 40 and 50, 92 px are free: the first button gets 58, the
        // second only 34 of its 68, and later ones get 0.
        const int bw = std::min (w + 18, left);
        bounds.emplace_back (x, 4, bw, std::max (height - 10, 0));
        x += bw;
        left -= bw;
    }
    return bounds;
}

int preferredWidth (const std::vector<int>& textWidths)
{
    // The 8 here and the 18 per button must match buttonBounds, or the last button is cut.
    int w = 8;
    for (const int t : textWidths)
        w += t + 18;
    return w;
}

std::optional<juce::Rectangle<int>> pieceBarBounds (const BarState& state, const View& view, const Piece& piece,
                                                    int laneIndex, int verticalScroll, int timelineWidth,
                                                    int timelineHeight, int barWidth)
{
    if (state.laneMode != 0 || state.pieceDrag || ! state.showing || laneIndex < 0)
        return std::nullopt;
    const float x0 = timeToX (view, piece.start), x1 = timeToX (view, piece.end());
    const int top = laneTop (laneIndex, verticalScroll);
    if (! (x1 > static_cast<float> (headerWidth) && x0 < static_cast<float> (timelineWidth) && top + laneHeight > rulerHeight && top < timelineHeight))
        return std::nullopt;
    // The lower place ends at top + 78 + 34 = top + 112, so it is used only while that fits in the
    // timeline.
    const int y = timelineHeight < top + 112 ? top - 24 : top + 78;
    return juce::Rectangle<int> (barX (x0, 12, timelineWidth, barWidth), y, barWidth, barHeight);
}

bool recordAgainCandidate (const BarState& state, double rangeStart, double rangeEnd)
{
    return hasRange (rangeStart, rangeEnd) && state.laneMode == 0 && ! state.recording && state.canRecordAgain && ! state.pieceDrag && state.showing;
}

std::optional<juce::Rectangle<int>> recordAgainBounds (const BarState& state, const View& view, double rangeStart,
                                                       double rangeEnd, int timelineWidth, int timelineHeight,
                                                       int barWidth)
{
    if (! recordAgainCandidate (state, rangeStart, rangeEnd))
        return std::nullopt;
    const float x0 = timeToX (view, rangeStart), x1 = timeToX (view, rangeEnd);
    if (! (x1 > static_cast<float> (headerWidth) && x0 < static_cast<float> (timelineWidth) && timelineHeight > 82))
        return std::nullopt;
    return juce::Rectangle<int> (barX (x0, 6, timelineWidth, barWidth), rulerHeight + 4, barWidth, barHeight);
}

juce::String recordAgainText (const juce::String& trackName)
{
    if (trackName.isEmpty())
        return "Record again";
    const auto name = trackName.length() > 24 ? trackName.substring (0, 23) + "..." : trackName;
    return "Record again: " + name;
}
} // namespace editbars
