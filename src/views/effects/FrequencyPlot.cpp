/*
 * Works out how high a level stands in a frequency plot and paints the spectrum and the plot's
 * card-coloured edges.
 */
#include "views/effects/FrequencyPlot.h"

#include "ui/Palette.h"

#include <cmath>

namespace frequencyplot
{
double share (double levelDb, double lowHz, double highHz) noexcept
{
    // The band's centre is the geometric mean, so both frequencies must be above 0. Around 1 kHz,
    // -42 dB gives 42 / 84 = 0.5; around 2 kHz the tilt adds 4.5 dB, giving about 0.55.
    return std::clamp ((levelDb + 4.5 * std::log2 (std::sqrt (lowHz * highHz) / 1000.0) + 84.0) / 84.0, 0.0, 1.0);
}

void paint (juce::Graphics& g, const Shape& shape)
{
    if (shape.area.isEmpty())
        return;
    g.setColour (juce::Colour (palette::spectrumFill));
    g.fillPath (shape.area);
    g.setColour (juce::Colour (palette::spectrumLine));
    g.strokePath (shape.line, juce::PathStrokeType (1.0f));
}

void paintCardEdges (juce::Graphics& g, int w, int h, float radius)
{
    g.setColour (juce::Colour (palette::effectsCard));
    const int r = (int) std::ceil (radius);
    juce::RectangleList<int> edges;
    for (const auto& corner : { juce::Point<int> (0, 0), { w - r, 0 }, { 0, h - r }, { w - r, h - r } })
        edges.addWithoutMerging ({ corner.x, corner.y, r, r });
    // Unlike addWithoutMerging, add keeps the list free of overlaps with the corner squares.
    edges.add ({ 0, 0, w, 1 });
    edges.add ({ 0, h - 1, w, 1 });
    edges.add ({ 0, 0, 1, h });
    edges.add ({ w - 1, 0, 1, h });
    g.fillRectList (edges);
}
} // namespace frequencyplot
