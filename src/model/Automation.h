#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <string>
#include <vector>

struct AutomationPoint
{
    double time = 0.0;  // seconds on the timeline, 0 or more
    double value = 0.0; // in the unit of the line
};

// The lines drawn over a track: volume (dB relative to the fader), pan (-1..1)
// and the two sends (dB, -60 = off .. +6). Stored as one text property per
// line: "time:value" items with 6 and 4 decimals, joined by ';'.
struct AutomationLine
{
    enum Type : int
    {
        Volume = 0,
        Pan = 1,
        Reverb = 2,
        Delay = 3
    };

    // Any type number that is not one of the four counts as Volume.
    static const juce::Identifier& propertyFor (int type) noexcept;
    static juce::String typeName (int type);

    static std::vector<AutomationPoint> parsePoints (const juce::ValueTree& track, int type);
    static std::vector<AutomationPoint> parseText (const juce::String& text);
    static juce::String formatPoints (const std::vector<AutomationPoint>& points);

    // Sets the line's property, or removes it when there are no points.
    static void writePoints (juce::ValueTree track, int type, const std::vector<AutomationPoint>& points,
                             juce::UndoManager* undoManager);

    static bool hasPoints (const juce::ValueTree& track, int type);
    static double baseValue (const juce::ValueTree& track, int type);

    // Linear between points, held before the first and after the last; two
    // points at one time make a step.
    static double valueAt (const std::vector<AutomationPoint>& points, double time, double fallback) noexcept;

    static double valueToHeight (int type, double value) noexcept;
    static double heightToValue (int type, double height) noexcept;
    static std::string formatValue (int type, double value);
};
