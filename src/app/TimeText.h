#pragma once

#include <juce_core/juce_core.h>

// "m:ss" of whole seconds, never negative: 61.9 gives 1:01, 3600 gives 60:00.
juce::String formatMinutesSeconds (double seconds);
