#pragma once

#include "ui/Gesture.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// A fader bound to one property of a session node through a held gesture.
// Each gesture the slider reports (a drag however long, the double-click
// return, a wheel move, a typed value) is one step named stepName; a drag the
// song changed under (an undo, a preset, another song) writes nothing more
// and shows what the song holds at its release.
namespace fadergesture
{
// showStored puts the stored value on the fader without writing it.
void bind (juce::Slider& fader, Gesture& gesture, const juce::ValueTree& node, const juce::Identifier& property,
           const juce::String& stepName, double defaultValue, std::function<void()> showStored);

// Whether a slider value is an edit of the stored one: a press without
// movement on a skewed range comes back from the round trip a hair off.
bool differs (double value, double stored) noexcept;
} // namespace fadergesture
