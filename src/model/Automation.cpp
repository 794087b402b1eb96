/*
 * Turns automation lines from stored text into point lists and back, finds the value at a given
 * time, and maps values to drawing heights and labels. Type numbers go through kindOf, directly or
 * by way of propertyFor, so reading and writing agree on the property even for an unknown type.
 * parsePoints hands the text to parseText, which returns the points sorted by time; valueAt relies
 * on that order, so a list built elsewhere must be sorted first. formatPoints keeps the order it
 * is given.
 */
#include "model/Automation.h"

#include "model/Identifiers.h"
#include "model/NumberText.h"
#include "model/PropertyReading.h"

#include <algorithm>
#include <cmath>

namespace
{
int kindOf (int type) noexcept
{
    return type == AutomationLine::Pan || type == AutomationLine::Reverb || type == AutomationLine::Delay
               ? type
               : AutomationLine::Volume;
}

// Reads one C number from [begin, end); false when nothing was read or the
// number is not finite.
bool readNumber (const std::string& text, double& out)
{
    const char* start = text.c_str();
    const char* stop = start;
    // The parser stops at the string's terminator, so callers pass a cut-out copy of the text.
    // Characters after the number are ignored, and since strtod also accepts "inf" and "nan", the
    // result is tested for being finite.
    out = numbertext::parse (start, &stop);
    return stop != start && std::isfinite (out);
}
} // namespace

const juce::Identifier& AutomationLine::propertyFor (int type) noexcept
{
    switch (kindOf (type))
    {
        case Pan:
            return ids::autoPan;
        case Reverb:
            return ids::autoReverb;
        case Delay:
            return ids::autoDelay;
        default:
            return ids::autoVolume;
    }
}

juce::String AutomationLine::typeName (int type)
{
    switch (kindOf (type))
    {
        case Pan:
            return "Pan";
        case Reverb:
            return "Reverb";
        case Delay:
            return "Delay";
        default:
            return "Volume";
    }
}

// Items that cannot be read are dropped one by one and the rest are kept: "2:1;x;1:0.5" gives (1,
// 0.5) and (2, 1).
std::vector<AutomationPoint> AutomationLine::parseText (const juce::String& text)
{
    std::vector<AutomationPoint> points;
    const std::string all = text.toStdString();

    size_t itemStart = 0;
    while (itemStart <= all.size())
    {
        size_t itemEnd = all.find (';', itemStart);
        if (itemEnd == std::string::npos)
            itemEnd = all.size();

        // This search can run on into a later item, so the colon only counts when it lies before
        // itemEnd.
        const size_t colon = all.find (':', itemStart);
        if (colon != std::string::npos && colon < itemEnd)
        {
            double t = 0.0, v = 0.0;
            if (readNumber (all.substr (itemStart, colon - itemStart), t) && readNumber (all.substr (colon + 1, itemEnd - colon - 1), v))
                points.push_back ({ std::max (t, 0.0), v });
        }
        itemStart = itemEnd + 1;
    }

    // The sort must be stable: points at one time keep their text order, and that order decides
    // which value a step leaves and which it reaches.
    std::stable_sort (points.begin(), points.end(),
                      [] (const AutomationPoint& a, const AutomationPoint& b)
                      { return a.time < b.time; });
    return points;
}

std::vector<AutomationPoint> AutomationLine::parsePoints (const juce::ValueTree& track, int type)
{
    return parseText (track[propertyFor (type)].toString());
}

juce::String AutomationLine::formatPoints (const std::vector<AutomationPoint>& points)
{
    std::string text;
    text.reserve (points.size() * 20);
    for (const auto& p : points)
    {
        if (! text.empty())
            text += ';';
        text += numbertext::fixed (p.time, 6);
        text += ':';
        text += numbertext::fixed (p.value, 4);
    }
    return juce::String (text);
}

// The tree is taken by value, but a ValueTree copy refers to the same node, so the caller's track
// changes.
void AutomationLine::writePoints (juce::ValueTree track, int type, const std::vector<AutomationPoint>& points,
                                  juce::UndoManager* undoManager)
{
    if (points.empty())
        track.removeProperty (propertyFor (type), undoManager);
    else
        track.setProperty (propertyFor (type), formatPoints (points), undoManager);
}

// Looks at the stored text without parsing it, so true does not promise that parsePoints finds a
// readable item.
bool AutomationLine::hasPoints (const juce::ValueTree& track, int type)
{
    return track[propertyFor (type)].toString().isNotEmpty();
}

double AutomationLine::baseValue (const juce::ValueTree& track, int type)
{
    switch (kindOf (type))
    {
        case Pan:
            return juce::jlimit (-1.0, 1.0, props::readDouble (track, ids::pan, 0.0));
        case Reverb:
            return juce::jlimit (-60.0, 6.0, props::readDouble (track, ids::reverbSend, -60.0));
        case Delay:
            return juce::jlimit (-60.0, 6.0, props::readDouble (track, ids::delaySend, -60.0));
        default:
            // Volume points are relative to the fader, so the neutral value is 0 dB and no
            // property is read.
            return 0.0;
    }
}

double AutomationLine::valueAt (const std::vector<AutomationPoint>& points, double time, double fallback) noexcept
{
    if (points.empty())
        return fallback;
    if (time < points.front().time)
        return points.front().value;
    if (time >= points.back().time)
        return points.back().value;

    // Finds the first point strictly later than time. Where several points share that time, the
    // one before it is the last of them, so a step takes its new value exactly at its own time.
    const auto next = std::upper_bound (points.begin(), points.end(), time,
                                        [] (double t, const AutomationPoint& p)
                                        { return t < p.time; });
    if (next == points.end() || next == points.begin()) // only a time that is not a number gets here
        return points.back().value;

    const auto& b = *next;
    const auto& a = *(next - 1);
    if (b.time == a.time)
        return b.value;
    // With points (0, -6) and (2, 0), time 0.5 gives -6 + 6 * 0.5 / 2 = -4.5.
    return a.value + (b.value - a.value) * (time - a.time) / (b.time - a.time);
}

// Decibels use two straight pieces that meet at -24 dB: -60..-24 fills the lowest quarter and
// -24..+6 the rest. So -42 gives 0.125 and 0 gives 0.85.
double AutomationLine::valueToHeight (int type, double value) noexcept
{
    if (std::isnan (value))
        return 0.0;
    if (kindOf (type) == Pan)
        return juce::jlimit (0.0, 1.0, (value + 1.0) * 0.5);
    if (value <= -60.0)
        return 0.0;
    if (value < -24.0)
        return (value + 60.0) * 0.25 / 36.0;
    return std::min ((value + 24.0) * 0.75 / 30.0 + 0.25, 1.0);
}

double AutomationLine::heightToValue (int type, double height) noexcept
{
    const double h = std::isnan (height) ? 0.0 : juce::jlimit (0.0, 1.0, height);
    if (kindOf (type) == Pan)
        return h * 2.0 - 1.0;
    if (h < 0.25)
        return h * 4.0 * 36.0 - 60.0;
    return (h - 0.25) / 0.75 * 30.0 - 24.0;
}

std::string AutomationLine::formatValue (int type, double value)
{
    const int kind = kindOf (type);
    if (kind == Pan)
    {
        // The cap keeps llround within range for huge values. The argument order matters, as
        // std::min returns its first argument when the comparison with NaN fails.
        const double magnitude = std::min (std::abs (value), 1.0e6); // NaN stays NaN and reads as the middle
        const auto n = std::isnan (magnitude) ? 0LL : std::llround (magnitude * 100.0);
        if (n == 0)
            return "Middle";
        return (value < 0.0 ? "Left " : "Right ") + std::to_string (n);
    }
    // From here down one decimal would show -60.0, so the word is used instead.
    if (value <= -59.95)
        return kind == Volume ? "Silent" : "Off";
    if (kind == Volume && std::abs (value) < 0.05)
        return "0.0 dB (as the fader)";

    auto text = numbertext::fixed (value, 1);
    if (kind == Volume && ! text.empty() && text[0] != '-')
        text.insert (0, "+");
    return text + " dB";
}
