#include "views/effects/FrequencyPlot.h"

#include "ui/Palette.h"

#include <cmath>

namespace frequencyplot
{
double share (double levelDb, double lowHz, double highHz) noexcept
{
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
} // namespace frequencyplot
