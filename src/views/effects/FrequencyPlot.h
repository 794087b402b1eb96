#pragma once

#include "dsp/FrequencyAnalyser.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>

// What the equaliser curve and the multiband picture both draw: the grid's
// frequencies and the live level of the sound across them.
namespace frequencyplot
{
struct GridLine
{
    double hertz;
    const char* label; // the stronger lines are labelled; nullptr for the others
};
constexpr GridLine gridLines[] = { { 50.0, nullptr }, { 100.0, "100" }, { 200.0, nullptr }, { 500.0, nullptr }, { 1000.0, "1k" }, { 2000.0, nullptr }, { 5000.0, nullptr }, { 10000.0, "10k" } };

// How much of the plot's height the loudest level between two frequencies
// fills (0 to 1): 84 dB at 1 kHz, rising 4.5 dB per octave so that a mix
// reads flat.
double share (double levelDb, double lowHz, double highHz) noexcept;

struct Shape
{
    juce::Path line; // the top
    juce::Path area; // closed along the floor; empty when the line lies on it
};

// The live levels over a plot inset from the view's top left corner by `inset`
// both ways: a point every two pixels, each for the loudest bin within a pixel
// either side. frequencyAtX maps a view x to hertz. Coord is the type the
// plot's own x arithmetic runs in, so each plot puts its points where its grid
// and mouse put theirs.
template <typename Coord, typename FrequencyAtX>
Shape shape (const SpectrumAnalyser& analyser, double sampleRate, Coord inset, Coord width, float height,
             const FrequencyAtX& frequencyAtX)
{
    Shape s;
    const int n = std::max ((int) (width * (Coord) 0.5), 2);
    bool any = false;
    for (int j = 0; j <= n; ++j)
    {
        const Coord x = (Coord) j * width / (Coord) n + inset;
        const double f1 = frequencyAtX (x - (Coord) 1), f2 = frequencyAtX (x + (Coord) 1);
        const double part = share (analyser.peakInRange (f1, f2, sampleRate), f1, f2);
        any = any || part > 0.0;
        const juce::Point<float> p ((float) x, (float) (height + (double) inset - part * height));
        if (j == 0)
            s.line.startNewSubPath (p);
        else
            s.line.lineTo (p);
    }
    if (any)
    {
        const float floor = height + (float) inset;
        s.area = s.line;
        s.area.lineTo ((float) width + (float) inset, floor);
        s.area.lineTo ((float) inset, floor);
        s.area.closeSubPath();
    }
    return s;
}

// The area filled and its top drawn, in the palette's colours for it.
void paint (juce::Graphics& g, const Shape& shape);

// The plots are opaque, so that their repaint on every tick leaves the panels
// underneath alone: this paints the card they lie on where their background,
// rounded by radius, leaves the size partly uncovered (the corners and the
// outermost rows and columns).
void paintCardEdges (juce::Graphics& g, int width, int height, float radius);
} // namespace frequencyplot
