#pragma once

#include <juce_data_structures/juce_data_structures.h>

// Reading session properties. A tree read back from a project file holds every
// value as text, so readers never depend on the stored type. Anything that is
// not a finite number (text such as "abc", "nan", "inf", "1e999") reads as the
// caller's default: a damaged file must never put a NaN into the audio path.
// Numbers are parsed without the process locale.
namespace props
{
// Parses text that is entirely one decimal number (surrounding white space
// allowed) into a finite double; false for anything else.
bool parseFiniteDouble (const juce::String& text, double& result);

// The value as a finite double, or the default when it is void, not a number
// or not finite.
double toDouble (const juce::var& value, double defaultValue);
float toFloat (const juce::var& value, float defaultValue);
// Truncates towards zero and saturates at the int range.
int toInt (const juce::var& value, int defaultValue);
// The framework's own conversion; void reads as the default.
bool toBool (const juce::var& value, bool defaultValue);

double readDouble (const juce::ValueTree& node, const juce::Identifier& property, double defaultValue);
float readFloat (const juce::ValueTree& node, const juce::Identifier& property, float defaultValue);
int readInt (const juce::ValueTree& node, const juce::Identifier& property, int defaultValue);
bool readBool (const juce::ValueTree& node, const juce::Identifier& property, bool defaultValue);
juce::String readText (const juce::ValueTree& node, const juce::Identifier& property);
} // namespace props
