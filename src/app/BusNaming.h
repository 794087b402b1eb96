#pragma once

#include <juce_core/juce_core.h>

namespace busnaming
{
// The first n from 1 for which "Bus " + n is not among the names (exact,
// case-sensitive comparison).
int nextBusNumber (const juce::StringArray& busNames);
} // namespace busnaming
