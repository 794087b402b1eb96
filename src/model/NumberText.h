#pragma once

#include <juce_core/juce_core.h>

#include <string>

// Numbers as text, always with a '.' decimal point whatever the process
// locale is.
namespace numbertext
{
// C strtod in the "C" locale: skips leading white space, reads as much of a
// number as it can and sets end to the first character not used (text when
// nothing was read).
double parse (const char* text, const char** end) noexcept;

// printf's "%.Nf" in the "C" locale (N = decimals, 0..17).
std::string fixed (double value, int decimals);
} // namespace numbertext
