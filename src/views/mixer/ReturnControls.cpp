/*
 * Describes the delay and reverb knobs as two constant tables, each built on the first call and
 * then shared by reference. An entry joins a session property to its default, its texts and a
 * plain function that sets up the slider, so code that builds a strip can loop over the table
 * without knowing the single knobs.
 */
#include "views/mixer/ReturnControls.h"

#include "dsp/EffectSettings.h"
#include "model/ControlRanges.h"
#include "model/Identifiers.h"
#include "ui/MixerStyle.h"

namespace returncontrols
{
namespace
{
namespace range = controlrange;

// A named function, because both tables use it for their Level entry and so keep the same decibel
// range.
void levelKnob (juce::Slider& slider)
{
    mixerstyle::configureDecibelKnob (slider, range::returnLevel.min, range::returnLevel.max, true);
}
} // namespace

const std::vector<Knob>& delayKnobs()
{
    // Declared before the table, which copies its values. The defaults come from the settings
    // struct, so a change there reaches the knobs without an edit here.
    static const DelaySettings defaults;
    // The lambdas capture nothing, which lets them convert to the plain function pointer in Knob;
    // the ranges they read are namespace constants.
    static const std::vector<Knob> knobs {
        { ids::delayTime, "Time", defaults.time, [] (juce::Slider& s)
          { mixerstyle::configureTimeKnob (s, range::delayTime.min, range::delayTime.max); },
          "Time: the gap between the echoes" },
        { ids::delayFeedback, "Feedback", defaults.feedback, [] (juce::Slider& s)
          {
              mixerstyle::configurePercentKnob (s);
              // Set after the percent setup, so this range and its 0.01 step stand whatever range
              // that call chose.
              s.setRange (range::delayFeedback.min, range::delayFeedback.max, 0.01);
          },
          "Feedback: how many times the echo repeats" },
        { ids::delayHighCut, "High cut", defaults.highCut, [] (juce::Slider& s)
          { mixerstyle::configureFrequencyRangeKnob (s, range::delayHighCut.min, range::delayHighCut.max); },
          "High cut: lower values make every repeat darker, like a tape echo" },
        { ids::delayLevel, "Level", defaults.level, levelKnob, "Level: how loud the echoes are in the mix" },
    };
    // The table lives until the program ends, so callers may keep the reference.
    return knobs;
}

const std::vector<Knob>& reverbKnobs()
{
    static const ReverbSettings defaults;
    // Size and Damping hand over the percent setup itself, as they need no range of their own,
    // unlike the delay's Feedback.
    static const std::vector<Knob> knobs {
        { ids::reverbDecay, "Decay", defaults.decay, [] (juce::Slider& s)
          { mixerstyle::configureSecondsKnob (s, range::reverbDecay.min, range::reverbDecay.max); },
          "Decay: how long the reverb takes to die away" },
        { ids::reverbSize, "Size", defaults.size, mixerstyle::configurePercentKnob,
          "Size: from a small room to a large hall" },
        { ids::reverbPreDelay, "Pre-delay", defaults.preDelay, [] (juce::Slider& s)
          { mixerstyle::configureWholeMillisecondsKnob (s, range::reverbPreDelay.min, range::reverbPreDelay.max); },
          "Pre-delay: gap between the direct sound and the reverb" },
        { ids::reverbDamping, "Damping", defaults.damping, mixerstyle::configurePercentKnob,
          "Damping: higher values make the reverb darker" },
        { ids::reverbLowCut, "Low cut", defaults.lowCut, [] (juce::Slider& s)
          { mixerstyle::configureFrequencyRangeKnob (s, range::reverbLowCut.min, range::reverbLowCut.max); },
          "Low cut: keeps bass below this frequency out of the reverb" },
        { ids::reverbLevel, "Level", defaults.level, levelKnob, "Level: how loud the reverb is in the mix" },
    };
    return knobs;
}
} // namespace returncontrols
