#pragma once

#include "model/Automation.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// An automation line as the Volume, Pan, Reverb and Delay lanes draw it,
// built once per line and zoom: the stroked outline and the dots' centres in
// pixels from the time origin (x = (t - origin) x zoom) and from the top of
// the line area (y). A paint only moves it into place, so its cost does not
// grow with the points' count beyond a dot each.
namespace lineshape
{
struct Key
{
    juce::String text; // the line as stored
    int type = -1;
    double baseValue = 0.0;
    double pixelsPerSecond = 0.0;
    float areaHeight = 0.0f;
    double lengthSeconds = 0.0; // drawn at least this far

    bool operator== (const Key& o) const
    {
        return text == o.text && type == o.type && baseValue == o.baseValue && pixelsPerSecond == o.pixelsPerSecond && areaHeight == o.areaHeight && lengthSeconds == o.lengthSeconds;
    }
};

struct Shape
{
    Key key;
    double origin = 0.0; // seconds at x 0
    bool empty = true;   // no points: the base value's flat line
    juce::Path stroke;
    std::vector<juce::Point<float>> dots;

    // Far enough from the origin that single precision would blur the line.
    bool tooFarFrom (double scrollSeconds) const noexcept
    {
        return std::abs (scrollSeconds - origin) * key.pixelsPerSecond > 1.0e6;
    }
};

// The line from time 0 to past the last point and lengthSeconds, stroked
// 2 pixels wide (1.2 without points).
Shape build (const Key& key, const std::vector<AutomationPoint>& points, double origin);

// A dot of the line, radius r, filled in colour with a dark outline, centred
// in its image; drawn with its top left at the rounded centre less half the size.
juce::Image dotImage (juce::Colour colour, float radius);
} // namespace lineshape
