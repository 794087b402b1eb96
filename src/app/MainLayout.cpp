/*
 * Divides the window by cutting strips from a shrinking remainder, so the order of the cuts
 * decides which part goes short when space runs out. Results depend on the arguments alone; no
 * state is kept. The timing box is handled apart from the strips: one function turns fractions of
 * the free space into a corner, the other turns a corner back into fractions.
 */
#include "app/MainLayout.h"

#include <algorithm>
#include <cmath>

namespace mainlayout
{
namespace
{
using Rect = juce::Rectangle<int>;

// A strip of the row, of the given height centred vertically in the bar of
// height t.
Rect inBar (Rect strip, int height, int t) { return { strip.getX(), (t - height) / 2, strip.getWidth(), height }; }

// A strip of the given width from the left of the row, or from its right.
Rect takeLeft (Rect& row, int width, int height, int t) { return inBar (row.removeFromLeft (width), height, t); }
Rect takeRight (Rect& row, int width, int height, int t) { return inBar (row.removeFromRight (width), height, t); }
} // namespace

// A height of 800 gives 395; below 743 the limit stays at 338, and from 965 it stays at 560.
int panelHeightLimit (int height) { return std::clamp (height - 405, minEffectsPanelHeight, maxEffectsPanelHeight); }

Layout compute (int w, int h, bool panelHidden, int wantedPanelHeight)
{
    Layout l;
    w = std::max (w, 0);
    h = std::max (h, 0);
    Rect area (0, 0, w, h);

    const int t = std::min (h, 66);
    l.topBarHeight = t;
    area.removeFromTop (t);
    const int c = std::max (w - 32, 0);

    Rect row (16, 0, c, t);
    const auto titleColumn = row.removeFromLeft (std::min (c, 124));
    l.title = { titleColumn.getX(), 11, titleColumn.getWidth(), std::min (std::max (t - 11, 0), 25) };
    l.project = { titleColumn.getX(), 36, titleColumn.getWidth(), std::min (std::max (t - 36, 0), 18) };

    row.removeFromLeft (6);
    l.file = takeLeft (row, 56, 32, t);
    row.removeFromLeft (6);
    l.addTracks = takeLeft (row, 114, 32, t);
    row.removeFromLeft (6);
    l.addBus = takeLeft (row, 84, 32, t);
    row.removeFromLeft (18);

    // The right-hand group is cut before the transport buttons, so in a narrow window those and
    // the slider lose their width first.
    l.redo = takeRight (row, 36, 36, t);
    row.removeFromRight (4);
    l.undo = takeRight (row, 36, 36, t);
    row.removeFromRight (14);
    l.stageTab = takeRight (row, 64, 34, t);
    l.editTab = takeRight (row, 54, 34, t);
    l.mixerTab = takeRight (row, 66, 34, t);
    row.removeFromRight (18);

    l.stop = takeLeft (row, 38, 38, t);
    row.removeFromLeft (8);
    l.play = takeLeft (row, 50, 50, t);
    row.removeFromLeft (8);
    l.record = takeLeft (row, 38, 38, t);
    row.removeFromLeft (8);
    l.loop = takeLeft (row, 38, 38, t);
    row.removeFromLeft (8);
    l.metronome = takeLeft (row, 38, 38, t);
    row.removeFromLeft (14);
    const int rest = row.getWidth();
    // The time keeps 132 to 172 pixels while they exist: a rest of 250 gives it 152 and the slider
    // 90, but a rest of 120 goes wholly to the time.
    l.time = takeLeft (row, std::min (rest, std::clamp (rest - 98, 132, 172)), 32, t);
    row.removeFromLeft (8);
    l.slider = takeLeft (row, row.getWidth(), 24, t);

    // Bottom bar.
    l.bottomBar = area.removeFromBottom (std::min (area.getHeight(), 30));
    const int b = l.bottomBar.getHeight();
    const int by = l.bottomBar.getY();
    const int hideWidth = std::min (c, 130);
    l.hideEffects = { 16 + c - hideWidth, by + 3, hideWidth, std::max (b - 6, 0) };
    const int s = c - hideWidth;
    const int x = std::min (s, 240);
    l.safetyCopy = { s - x + 22, by, std::max (x - 12, 0), b };
    l.status = { 20, by, std::max (s - x - 8, 0), b };

    // With height 800 and 500 wanted, the panel gets 395 of the 704 pixels between the bars, the
    // divider 9 and the views 300.
    const int effectsHeight = panelHidden ? summaryBarHeight
                                          : std::min (panelHeightLimit (h), wantedPanelHeight);
    l.effectsArea = area.removeFromBottom (std::max (effectsHeight, 0));
    l.divider = area.removeFromBottom (dividerHeight);
    l.views = area;
    return l;
}

juce::Point<int> timingBoxPosition (int w, int h, double xFraction, double yFraction, int mixerViewBottom)
{
    const int freeX = std::max (w - timingBoxWidth, 0);
    const int freeY = std::max (h - timingBoxHeight, 0);
    const double fx = std::isfinite (xFraction) ? std::clamp (xFraction, 0.0, 1.0) : 0.5;
    const int x = (int) std::lround (freeX * fx);
    // A NaN yFraction fails the comparison and so also takes the position above the mixer view's
    // bottom.
    int y = yFraction >= 0.0 ? (int) std::lround (freeY * std::min (yFraction, 1.0))
                             : mixerViewBottom - 182;
    y = std::clamp (y, 0, freeY);
    return { x, y };
}

juce::Point<double> timingBoxFractions (int w, int h, juce::Point<int> box)
{
    const int dx = w - timingBoxWidth;
    const int dy = h - timingBoxHeight;
    // Without free space the divisor becomes 1, which avoids dividing by zero. Both fractions end
    // within 0..1, so a stored y never selects the mixer-relative position.
    const double fx = std::clamp ((double) box.x / (dx < 2 ? 1 : dx), 0.0, 1.0);
    const double fy = std::clamp ((double) box.y / (dy < 2 ? 1 : dy), 0.0, 1.0);
    return { fx, fy };
}

DividerDrag dividerDrag (int dragStartHeight, int dragOffset, int height, int panelHeight)
{
    // Dragging down shrinks the panel. From 400, an offset of 100 gives 300, which is raised to
    // 338; an offset of 240 gives 160, which hides the panel and hands back panelHeight unchanged.
    const int d = dragStartHeight - dragOffset;
    if (d > 168)
        return { std::clamp (d, minEffectsPanelHeight, panelHeightLimit (height)), false };
    return { panelHeight, true };
}
} // namespace mainlayout
