#pragma once

#include <string>

// Whether the program can show its window at all. Without an X server the
// framework runs on with no window, for ever; it also falls back to the
// display ":0" when DISPLAY is unset, where X programs find none. So this
// runs before the framework starts.
namespace displaycheck
{
// Empty when an X server answers at DISPLAY; otherwise why not, as one line
// for standard error (English: it is read by whoever started the program).
std::string problem();
} // namespace displaycheck
