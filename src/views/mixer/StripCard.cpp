/*
 * Paints a strip's card, taking a shortcut with one plain rectangle when the clip touches neither
 * border nor corners.
 */
#include "views/mixer/StripCard.h"

#include <cmath>

namespace stripcard
{
bool clearOfOutline (juce::Rectangle<int> area, int width, int height, float inset, float cornerSize, float reach)
{
    // With paint's values edge is 1 and round is 15, so on a 100 x 200 strip the bands are 98 x
    // 170 and 70 x 198.
    const int edge = (int) std::ceil (inset + reach);
    const int round = (int) std::ceil (inset + cornerSize);
    // Beside the straight sides, between the corners: one band across, one down.
    const juce::Rectangle<int> across (edge, round, width - 2 * edge, height - 2 * round);
    // On a strip too small for its corners a band's size turns negative and contains nothing, so
    // paint draws the full card.
    const juce::Rectangle<int> down (round, edge, width - 2 * round, height - 2 * edge);
    return ! area.isEmpty() && (across.contains (area) || down.contains (area));
}

void paint (juce::Graphics& g, const juce::Component& strip, juce::Colour fill, juce::Colour outline)
{
    const int w = strip.getWidth(), h = strip.getHeight();
    const auto clip = g.getClipBounds();
    g.setColour (fill);
    if (clearOfOutline (clip, w, h, 0.5f, corner, 0.5f))
    {
        g.fillRect (clip);
        return;
    }
    // The half pixel centres the 1 px stroke on whole pixels: at width 100 the card runs from 0.5
    // to 99.5 and the stroke covers 0 to 1 and 99 to 100.
    const juce::Rectangle<float> card (0.5f, 0.5f, juce::jmax (0.0f, (float) w - 1.0f), juce::jmax (0.0f, (float) h - 1.0f));
    g.fillRoundedRectangle (card, corner);
    g.setColour (outline);
    g.drawRoundedRectangle (card, corner, 1.0f);
}
} // namespace stripcard
