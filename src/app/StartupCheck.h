#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The check the application makes before it builds its window: without a
// working MP3 encoder it explains why and ends.
namespace startupcheck
{
// The English refusal (a screen text; UTF-8).
extern const char* const refusal;

// True when encoderAvailable says yes: nothing is shown. Otherwise shows the
// translated refusal in a warning box titled "Tarvellin" without waiting,
// calls quit once the user closes it, and returns false: the application
// then builds no window.
bool run (const std::function<bool()>& encoderAvailable, std::function<void()> quit);

// The same with the real encoder check and the application's quit.
bool run();
} // namespace startupcheck
