#include "app/TimeText.h"

#include <algorithm>
#include <cmath>

juce::String formatMinutesSeconds (double seconds)
{
    // NaN and absurd values would make the cast undefined.
    const double clamped = std::isfinite (seconds) ? std::clamp (seconds, 0.0, 1.0e12) : 0.0;
    const auto s = (juce::int64) clamped;
    return juce::String (s / 60) + ":" + juce::String (s % 60).paddedLeft ('0', 2);
}
