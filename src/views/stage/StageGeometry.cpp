/*
 * Computes the stage view's geometry from sizes and item values, with no state kept between calls.
 * The view size gives the panel and stage areas, the stage gives the plot, and the plot scales the
 * ellipses. Drawing order and hit testing share drawOrder, and panForDrag reverses ellipseOf's
 * horizontal mapping, so a change to either one must be made in its partner as well.
 */
#include "views/stage/StageGeometry.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace stagegeometry
{
juce::Rectangle<int> panelArea (int width, int height)
{
    width = std::max (width, 0);
    height = std::max (height, 0);
    if (width < panelFromWidth)
        return {};
    // At 1000 x 600 this is x 684, width 300 and height 592, leaving 16 px at the right edge.
    return { width - 316, 0, 300, std::max (height - 8, 0) };
}

juce::Rectangle<float> stageArea (int width, int height, bool inWindow)
{
    width = std::max (width, 0);
    height = std::max (height, 0);
    float w = (float) (inWindow ? width - 16 : width - 32);
    // Leaves room for the panel: at width 1000 the embedded stage is 654 wide and ends at 670, 14
    // px before the panel at 684.
    if (width >= panelFromWidth)
        w -= 314.0f;
    return { inWindow ? 8.0f : 16.0f, 0.0f, std::max (w, 0.0f), std::max ((float) height - 8.0f, 0.0f) };
}

juce::Rectangle<float> plotArea (juce::Rectangle<float> stage)
{
    // The 40 px minimum keeps the plot from vanishing in a tiny view, and keeps the division by
    // its width in panForDrag away from zero.
    return { stage.getX() + 110.0f, stage.getY() + 74.0f, std::max (stage.getWidth() - 150.0f, 40.0f),
             std::max (stage.getHeight() - 154.0f, 40.0f) };
}

float baseRadius (juce::Rectangle<float> plot)
{
    // A plot of 504 x 438 gives 0.11 * 438, about 48 px; the limits hold circles readable in very
    // small and very large views.
    return juce::jlimit (22.0f, 64.0f, 0.11f * std::min (plot.getWidth(), plot.getHeight()));
}

SidePanelCards sidePanelCards (juce::Rectangle<float> panel, bool withAdvice)
{
    SidePanelCards cards;
    if (panel.isEmpty())
        return cards;
    auto rest = panel;
    cards.selected = rest.removeFromTop (std::min (rest.getHeight(), 196.0f));
    rest.removeFromTop (12.0f);
    if (withAdvice && rest.getHeight() > 0.0f)
    {
        cards.advice = rest.removeFromTop (std::min (rest.getHeight(), 178.0f));
        rest.removeFromTop (12.0f);
    }
    // The card may be cut short: 592 px of panel with advice leave 194, and removeFromTop takes
    // just that. At 119 or less it is dropped.
    if (std::min (rest.getHeight(), 206.0f) > 119.0f)
        cards.reading = rest.removeFromTop (206.0f);
    return cards;
}

Ellipse ellipseOf (const StageItem& item, juce::Rectangle<float> plot)
{
    const float r = baseRadius (plot);
    Ellipse e;
    // Pan -1 lands on the plot's left edge, 0 in its middle and 1 on the right. Unlike height and
    // size, pan is not clamped here.
    e.cx = plot.getX() + (item.pan + 1.0f) / 2.0f * plot.getWidth();
    e.cy = plot.getBottom() - juce::jlimit (0.0f, 1.0f, item.height) * plot.getHeight();
    // Size 0 still gives a 9 px radius, and size 1 the full base radius.
    e.ry = 9.0f + (r - 9.0f) * juce::jlimit (0.0f, 1.0f, item.size);
    e.rx = (1.0f + 1.4f * item.width) * e.ry;
    return e;
}

juce::Rectangle<int> drawnArea (const Ellipse& e, float haze)
{
    // The outer haze ring, or the advice ring 5 px outside the outline (1 px
    // wide), whichever reaches further; 2 px more for the lines' soft edges.
    const float scale = 1.0f + 0.66f * juce::jlimit (0.0f, 1.0f, haze);
    // With rx 10 and no haze the ring decides, 15.5 + 2 = 17.5; with rx 60 and full haze the haze
    // does, 99.6 + 2 = 101.6.
    const float x = std::max (e.rx * scale, e.rx + 5.5f) + 2.0f;
    const float y = std::max (e.ry * scale, e.ry + 5.5f) + 2.0f;
    auto area = juce::Rectangle<float>::leftTopRightBottom (e.cx - x, e.cy - y, e.cx + x, e.cy + y);
    // A name inside the circle stays within it; below a small one it has a
    // 120 x 15 box.
    if (e.ry < 20.0f)
        area = area.getUnion ({ e.cx - 62.0f, e.cy + e.ry + 1.0f, 124.0f, 19.0f });
    return area.getSmallestIntegerContainer();
}

std::array<juce::Rectangle<float>, 5> selectedCardRows (juce::Rectangle<float> card)
{
    // Inside 16 px left and right and 14 px top: the heading's 16 px row and
    // 6 px gap, the name's 26 px row and 6 px gap, then rows of 21 px.
    auto inside = card.reduced (16.0f, 14.0f);
    inside.removeFromTop (16.0f + 6.0f + 26.0f + 6.0f);
    std::array<juce::Rectangle<float>, 5> rows;
    for (auto& row : rows)
        row = inside.removeFromTop (21.0f);
    return rows;
}

std::vector<int> drawOrder (const std::vector<StageItem>& items)
{
    std::vector<int> order (items.size());
    std::iota (order.begin(), order.end(), 0);
    // Sizes 0.2, 0.9, 0.2 give the order 1, 0, 2. Stability matters for equal sizes, which could
    // otherwise swap places between calls.
    std::stable_sort (order.begin(), order.end(), [&items] (int a, int b)
                      { return items[(size_t) a].size > items[(size_t) b].size; });
    return order;
}

int circleAt (const std::vector<StageItem>& items, juce::Rectangle<float> plot, juce::Point<float> p)
{
    const auto order = drawOrder (items);
    // Walks the drawing order backwards, so the circle painted last is tested first and a small
    // one wins over the large one beneath it.
    for (auto it = order.rbegin(); it != order.rend(); ++it)
    {
        const auto e = ellipseOf (items[(size_t) *it], plot);
        // Each radius grows by 4 px before the ellipse test, which makes small circles easier to
        // hit.
        const float dx = (p.x - e.cx) / (e.rx + 4.0f), dy = (p.y - e.cy) / (e.ry + 4.0f);
        if (dx * dx + dy * dy <= 1.0f)
            return *it;
    }
    return -1;
}

float panForDrag (float mouseX, float grabOffset, juce::Rectangle<float> plot, bool shift)
{
    // Taking off grabOffset gives the circle's centre rather than the mouse position. With the
    // plot at x 126 and 504 wide, a centre of 387 gives about 0.036, which snaps to 0 unless shift
    // is held.
    float p = juce::jlimit (-1.0f, 1.0f, ((mouseX - grabOffset) - plot.getX()) / plot.getWidth() * 2.0f - 1.0f);
    if (! shift && std::abs (p) < 0.04f)
        p = 0.0f;
    return p;
}

// Works in double so that the result is the double nearest to two decimals, as 0.036 becomes 0.04,
// without the stray digits of a widened float.
double roundPan (float pan) { return std::round ((double) pan * 100.0) / 100.0; }
} // namespace stagegeometry
