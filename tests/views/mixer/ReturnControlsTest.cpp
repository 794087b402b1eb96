/*
 * Checks the delay and reverb knob tables against the settings the effects read. Each knob's
 * configure is applied to a bare juce::Slider, so texts, typed values and range ends are tested
 * with no strip on screen. The first test pins the default texts, the second the limiting of typed
 * text, and the last gives one out-of-range number to both a slider and a session tree and expects
 * the same result from each. Knobs are reached by index, so the order of both tables matters here.
 */
#include "views/mixer/ReturnControls.h"

#include "dsp/EffectSettings.h"
#include "model/EffectReaders.h"
#include "model/Identifiers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace
{
// The text a knob shows for a project that never set the property.
juce::String newProjectText (const returncontrols::Knob& knob)
{
    // configure comes first, so that the value set afterwards is held to the knob's range and the
    // text follows the knob's own format.
    juce::Slider slider;
    knob.configure (slider);
    slider.setValue (knob.defaultValue, juce::dontSendNotification);
    return slider.getTextFromValue (slider.getValue());
}
} // namespace

TEST (ReturnControls, ANewProjectShowsTheEnginesDefaults)
{
    const auto& delay = returncontrols::delayKnobs();
    const auto& reverb = returncontrols::reverbKnobs();
    ASSERT_EQ (delay.size(), 4u);
    ASSERT_EQ (reverb.size(), 6u);

    const char* delayTexts[] = { "350 ms", "35 %", "6.00 kHz", "0.0 dB" };
    for (size_t i = 0; i < delay.size(); ++i)
        EXPECT_EQ (newProjectText (delay[i]), delayTexts[i]) << delay[i].caption;

    const char* reverbTexts[] = { "1.80 s", "50 %", "20 ms", "50 %", "150 Hz", "0.0 dB" };
    for (size_t i = 0; i < reverb.size(); ++i)
        EXPECT_EQ (newProjectText (reverb[i]), reverbTexts[i]) << reverb[i].caption;

    // The defaults are the single-precision values the settings hold.
    EXPECT_EQ (delay[1].defaultValue, (double) 0.35f);
    // The cast repeats the widening from float: (double) 1.8f is about 1.79999995, which plain 1.8
    // would not equal.
    EXPECT_EQ (reverb[0].defaultValue, (double) 1.8f);
    EXPECT_EQ (delay[0].property, ids::delayTime);
    EXPECT_EQ (reverb[5].property, ids::reverbLevel);
}

TEST (ReturnControls, RangesLimitTypedValues)
{
    const auto typed = [] (const returncontrols::Knob& knob, const juce::String& text)
    {
        juce::Slider slider;
        knob.configure (slider);
        // setValue holds the parsed number to the range: "5000" on the delay time comes out as
        // 2000.
        slider.setValue (slider.getValueFromText (text), juce::dontSendNotification);
        return slider.getValue();
    };
    const auto& delay = returncontrols::delayKnobs();
    const auto& reverb = returncontrols::reverbKnobs();

    EXPECT_DOUBLE_EQ (typed (delay[1], "95 %"), 0.9) << "feedback stops at 90 %";
    EXPECT_DOUBLE_EQ (typed (delay[0], "5000"), 2000.0);
    EXPECT_DOUBLE_EQ (typed (delay[2], "2.5k"), 2500.0);
    EXPECT_DOUBLE_EQ (typed (reverb[0], "0"), (double) 0.2f) << "the shortest decay";
    EXPECT_DOUBLE_EQ (typed (reverb[2], "250 ms"), 200.0);
    EXPECT_DOUBLE_EQ (typed (reverb[4], "10 Hz"), 20.0);
    EXPECT_DOUBLE_EQ (typed (reverb[5], "+9"), 6.0);
}

// What is heard is what is shown: a value beyond a knob's range in the
// project shows as the knob's end, and the reverb or delay gets exactly that
// end.
TEST (ReturnControls, EveryKnobShowsWhatTheEffectGets)
{
    const auto heard = [] (const juce::ValueTree& session, const juce::Identifier& property)
    {
        const auto d = readDelaySettings (session);
        const auto r = readReverbSettings (session);
        const std::map<juce::Identifier, float> values {
            { ids::delayTime, d.time },
            { ids::delayFeedback, d.feedback },
            { ids::delayHighCut, d.highCut },
            { ids::delayLevel, d.level },
            { ids::reverbDecay, r.decay },
            { ids::reverbSize, r.size },
            { ids::reverbPreDelay, r.preDelay },
            { ids::reverbDamping, r.damping },
            { ids::reverbLowCut, r.lowCut },
            { ids::reverbLevel, r.level },
        };
        const auto found = values.find (property);
        // NaN equals nothing, itself included, so a knob whose property is absent from the map
        // fails the comparison instead of passing by chance.
        return found == values.end() ? std::nanf ("") : found->second;
    };
    for (const auto* knobs : { &returncontrols::delayKnobs(), &returncontrols::reverbKnobs() })
        for (const auto& knob : *knobs)
            for (const double value : { 1.0e6, -1.0e6 })
            {
                juce::Slider slider;
                knob.configure (slider);
                slider.setValue (value, juce::dontSendNotification);
                // The tree gets the same raw number as the slider, so each side has to do its own
                // limiting.
                juce::ValueTree session (ids::SESSION);
                session.setProperty (knob.property, value, nullptr);
                EXPECT_EQ ((float) slider.getValue(), heard (session, knob.property)) << knob.property.toString() << " = " << value;
            }
}
