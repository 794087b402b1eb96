#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// The knobs of the delay and reverb strips, as data: the SESSION property each
// one edits, its caption, its default (what the engine uses while the property
// is missing), its kind and its tooltip.
namespace returncontrols
{
struct Knob
{
    juce::Identifier property;
    const char* caption;
    double defaultValue;
    void (*configure) (juce::Slider&);
    const char* tooltip;
};

// Time, Feedback, High cut, Level.
const std::vector<Knob>& delayKnobs();
// Decay, Size, Pre-delay, Damping, Low cut, Level.
const std::vector<Knob>& reverbKnobs();
} // namespace returncontrols
