#pragma once

#include <juce_core/juce_core.h>

#include <string>

// Numbers as text, always with a '.' decimal point whatever the process
// locale is, and session property values read without letting "nan", "inf" or
// text that is not a number through.
namespace numbertext
{
// C strtod in the "C" locale: skips leading white space, reads as much of a
// number as it can and sets end to the first character not used (text when
// nothing was read).
double parse (const char* text, const char** end) noexcept;

// printf's "%.Nf" in the "C" locale (N = decimals, 0..17).
std::string fixed (double value, int decimals);

// A property value as a finite double: a missing value, a value that is not
// finite and text that is not wholly a number all give fallback.
double readFinite (const juce::var& value, double fallback) noexcept;
} // namespace numbertext
