#include "views/mixer/ReturnControls.h"

#include "dsp/EffectSettings.h"
#include "model/Identifiers.h"
#include "ui/MixerStyle.h"

namespace returncontrols
{
namespace
{
void levelKnob (juce::Slider& slider)
{
    mixerstyle::configureDecibelKnob (slider, -60.0, 6.0, true);
}
} // namespace

const std::vector<Knob>& delayKnobs()
{
    static const DelaySettings defaults;
    static const std::vector<Knob> knobs {
        { ids::delayTime, "Time", defaults.time, [] (juce::Slider& s)
          { mixerstyle::configureTimeKnob (s, 10.0, 2000.0); },
          "Time: the gap between the echoes" },
        { ids::delayFeedback, "Feedback", defaults.feedback, [] (juce::Slider& s)
          {
              mixerstyle::configurePercentKnob (s);
              // Kept well below 100 % so the echoes always die away.
              s.setRange (0.0, 0.9, 0.01);
          },
          "Feedback: how many times the echo repeats" },
        { ids::delayHighCut, "High cut", defaults.highCut, [] (juce::Slider& s)
          { mixerstyle::configureFrequencyRangeKnob (s, 500.0, 20000.0); },
          "High cut: lower values make every repeat darker, like a tape echo" },
        { ids::delayLevel, "Level", defaults.level, levelKnob, "Level: how loud the echoes are in the mix" },
    };
    return knobs;
}

const std::vector<Knob>& reverbKnobs()
{
    static const ReverbSettings defaults;
    static const std::vector<Knob> knobs {
        { ids::reverbDecay, "Decay", defaults.decay, [] (juce::Slider& s)
          { mixerstyle::configureSecondsKnob (s, (double) 0.2f, 10.0); },
          "Decay: how long the reverb takes to die away" },
        { ids::reverbSize, "Size", defaults.size, mixerstyle::configurePercentKnob,
          "Size: from a small room to a large hall" },
        { ids::reverbPreDelay, "Pre-delay", defaults.preDelay, [] (juce::Slider& s)
          { mixerstyle::configureWholeMillisecondsKnob (s, 0.0, 200.0); },
          "Pre-delay: gap between the direct sound and the reverb" },
        { ids::reverbDamping, "Damping", defaults.damping, mixerstyle::configurePercentKnob,
          "Damping: higher values make the reverb darker" },
        { ids::reverbLowCut, "Low cut", defaults.lowCut, [] (juce::Slider& s)
          { mixerstyle::configureFrequencyRangeKnob (s, 20.0, 1000.0); },
          "Low cut: keeps bass below this frequency out of the reverb" },
        { ids::reverbLevel, "Level", defaults.level, levelKnob, "Level: how loud the reverb is in the mix" },
    };
    return knobs;
}
} // namespace returncontrols
