#include "views/edit/LineShape.h"

#include "ui/Palette.h"

#include <cmath>

namespace lineshape
{
Shape build (const Key& key, const std::vector<AutomationPoint>& points, double origin)
{
    Shape s;
    s.key = key;
    s.origin = origin;
    s.empty = points.empty();
    const double f = key.areaHeight;
    const auto x = [&] (double t)
    { return static_cast<float> ((t - origin) * key.pixelsPerSecond); };
    const auto y = [&] (double v)
    { return static_cast<float> (f - AutomationLine::valueToHeight (key.type, v) * f); };

    double end = key.lengthSeconds;
    for (const auto& p : points)
        end = std::max (end, p.time);
    end += 1.0;

    juce::Path line;
    line.startNewSubPath (x (0.0), y (AutomationLine::valueAt (points, 0.0, key.baseValue)));
    for (const auto& p : points)
    {
        line.lineTo (x (p.time), y (p.value));
        s.dots.push_back ({ x (p.time), y (p.value) });
    }
    line.lineTo (x (end), y (AutomationLine::valueAt (points, end, key.baseValue)));
    juce::PathStrokeType (points.empty() ? 1.2f : 2.0f).createStrokedPath (s.stroke, line);
    return s;
}

juce::Image dotImage (juce::Colour colour, float radius)
{
    const int size = static_cast<int> (std::ceil (2.0f * radius)) + 4;
    juce::Image image (juce::Image::ARGB, size, size, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    const float c = static_cast<float> (size) * 0.5f;
    const juce::Rectangle<float> dot (c - radius, c - radius, 2.0f * radius, 2.0f * radius);
    g.setColour (colour);
    g.fillEllipse (dot);
    g.setColour (palette::colour (palette::withAlpha (palette::black, 0x99)));
    g.drawEllipse (dot, 1.0f);
    return image;
}
} // namespace lineshape
