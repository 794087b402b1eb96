#include "views/mixer/StripCard.h"

namespace stripcard
{
void paint (juce::Graphics& g, const juce::Component& strip, juce::Colour fill, juce::Colour outline)
{
    constexpr float corner = 14.0f;
    const juce::Rectangle<float> card (0.5f, 0.5f, juce::jmax (0.0f, (float) strip.getWidth() - 1.0f),
                                       juce::jmax (0.0f, (float) strip.getHeight() - 1.0f));
    g.setColour (fill);
    g.fillRoundedRectangle (card, corner);
    g.setColour (outline);
    g.drawRoundedRectangle (card, corner, 1.0f);
}
} // namespace stripcard
