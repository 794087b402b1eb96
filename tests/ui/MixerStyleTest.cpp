/*
 * Runs the mixer's slider set-up functions on plain juce::Slider objects and checks what the user
 * would see or type. Tables of cases pair a kind of knob with a value and its text, or with typed
 * text and the value it leaves in the slider. Loops build a new slider for each row, so no row
 * depends on an earlier one. The remaining tests look at how values are spread over the travel,
 * and at the style and double-click settings.
 */
#include "ui/MixerStyle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace
{
using Configure = std::function<void (juce::Slider&)>;

// Joins a set-up function to the label printed when a row fails. The std::function lets plain
// functions and lambdas with a fixed range stand in the same table.
struct Kind
{
    const char* name;
    Configure configure;
};

const Kind fader { "fader", mixerstyle::configureFader };
const Kind send { "send", mixerstyle::configureSendKnob };
const Kind pan { "pan", mixerstyle::configurePanKnob };
// The two decibel kinds differ in range and in the last argument: with true, positive values carry
// a plus sign ("+2.0 dB"), with false they don't ("3.0 dB").
const Kind decibelPlus { "dB +", [] (juce::Slider& s)
                         { mixerstyle::configureDecibelKnob (s, -24.0, 12.0, true); } };
const Kind decibel { "dB", [] (juce::Slider& s)
                     { mixerstyle::configureDecibelKnob (s, -60.0, 0.0, false); } };
const Kind eqGain { "eq gain", mixerstyle::configureEqGainKnob };
const Kind frequency { "frequency", mixerstyle::configureFrequencyKnob };
const Kind deEssFrequency { "frequency range", [] (juce::Slider& s)
                            { mixerstyle::configureFrequencyRangeKnob (s, 2000.0, 12000.0); } };
const Kind q { "q", mixerstyle::configureQKnob };
const Kind ratio { "ratio", mixerstyle::configureRatioKnob };
const Kind timeKnob { "time", [] (juce::Slider& s)
                      { mixerstyle::configureTimeKnob (s, 0.1, 2000.0); } };
const Kind wholeMs { "whole ms", [] (juce::Slider& s)
                     { mixerstyle::configureWholeMillisecondsKnob (s, 0.0, 1000.0); } };
const Kind seconds { "seconds", [] (juce::Slider& s)
                     { mixerstyle::configureSecondsKnob (s, 0.3, 12.0); } };
const Kind percent { "percent", mixerstyle::configurePercentKnob };
const Kind width { "width", [] (juce::Slider& s)
                   { mixerstyle::configureWidthKnob (s, 2.0); } };
const Kind offOrHertz { "off or Hz", [] (juce::Slider& s)
                        { mixerstyle::configureOffOrHertzKnob (s, 400.0); } };

struct TextCase
{
    // Refers to one of the constants above, which live as long as the program, so rows need no
    // copy of the std::function.
    const Kind& kind;
    double value;
    const char* text;
};

struct ParseCase
{
    const Kind& kind;
    const char* text;
    double value; // where the slider ends up
};
} // namespace

// Formats values straight through getTextFromValue without setting them, so a row may lie outside
// the slider's range: the decibel kind ends at 0, yet 3.0 is written as "3.0 dB".
TEST (MixerStyle, ValuesAreWrittenAsTheKindSays)
{
    // Several rows sit on the edge of a rule. Halves go to the even number: 12.5 gives 12, 13.5
    // gives 14 and 37.5 gives 38. Units follow the rounded value: 999.4 stays "999 Hz", but 999.5
    // would round to 1000 and becomes "1.00 kHz". In the same way 9995 would read 10.00 and so
    // drops to one decimal. A pan of -0.004 is 0.4 of a percent, rounds to 0 and shows the centre,
    // not "L0".
    const TextCase cases[] = {
        { fader, -60.0, "-inf dB" },
        { fader, -59.9, "-59.9 dB" },
        { fader, 0.0, "0.0 dB" },
        { fader, 3.0, "+3.0 dB" },
        { fader, -1.0e-12, "0.0 dB" }, // a hair below 0 is not "-0.0"
        { fader, 1.0e-12, "0.0 dB" },
        { send, -60.0, "off" },
        { send, -15.0, "-15.0" },
        { send, 6.0, "6.0" },
        { pan, 0.0, "C" },
        { pan, -0.004, "C" },
        { pan, -0.25, "L25" },
        { pan, 1.0, "R100" },
        { pan, 0.125, "R12" }, // 12.5 rounds to the even 12
        { pan, -0.375, "L38" },
        { decibelPlus, 0.0, "0.0 dB" },
        { decibelPlus, 2.0, "+2.0 dB" },
        { decibelPlus, -12.5, "-12.5 dB" },
        { decibel, 3.0, "3.0 dB" },
        { eqGain, 3.0, "+3.0 dB" },
        { frequency, 20.0, "20 Hz" },
        { frequency, 999.4, "999 Hz" },
        { frequency, 999.5, "1.00 kHz" },
        { frequency, 9994.0, "9.99 kHz" },
        { frequency, 9995.0, "10.0 kHz" },
        { frequency, 20000.0, "20.0 kHz" },
        { deEssFrequency, 6500.0, "6.50 kHz" },
        { q, 0.71, "0.71" },
        { q, 8.0, "8.00" },
        { ratio, 4.0, "4.0:1" },
        { timeKnob, 0.5, "0.5 ms" },
        { timeKnob, 9.9, "9.9 ms" },
        { timeKnob, 10.0, "10 ms" },
        { timeKnob, 150.4, "150 ms" },
        { wholeMs, 12.5, "12 ms" },
        { wholeMs, 13.5, "14 ms" },
        { seconds, 2.4, "2.40 s" },
        { seconds, 10.0, "10.0 s" },
        { percent, 0.35, "35 %" },
        { percent, 0.125, "12 %" },
        { width, 1.0, "100 %" },
        { width, 2.0, "200 %" },
        { offOrHertz, 0.0, "off" },
        { offOrHertz, 0.4, "off" },
        { offOrHertz, 120.0, "120 Hz" },
    };

    for (const auto& c : cases)
    {
        juce::Slider slider;
        c.kind.configure (slider);
        EXPECT_EQ (slider.getTextFromValue (c.value), juce::String (c.text)) << c.kind.name << " " << c.value;
    }
}

// Feeds typed text through the slider's own parser and then through setValue, so the expected
// value is what remains after the range and step have been applied.
TEST (MixerStyle, TypedTextIsReadBackWithinTheRange)
{
    // Text that isn't a number ends at 0, or at the nearest end of a range without 0: "nan" gives
    // 20 for the frequency and "inf" gives 1 for the ratio. A number too large for a double is
    // different and goes to the end it points to, so "1e999" gives 6 on the fader and "-1e999"
    // gives -60. An exponent without digits is dropped, which makes "2e" read as 2. The lower end
    // of q is written as 0.3f because that float is about 1.2e-8 above 0.3, more than the
    // tolerance below.
    const ParseCase cases[] = {
        { fader, "-inf", -60.0 },
        { fader, "-Inf", -60.0 },
        { fader, " -INF dB", -60.0 },
        { fader, "12", 6.0 },
        { fader, "+2.5 dB", 2.5 },
        { fader, "-70", -60.0 },
        { fader, "loud", 0.0 },
        { fader, "nan", 0.0 },
        { fader, "inf", 0.0 },
        { fader, "1e999", 6.0 },
        { fader, "-1e999", -60.0 },
        { send, "OFF", -60.0 },
        { send, "-70", -60.0 },
        { send, "-inf", -60.0 },
        { send, "-15", -15.0 },
        { send, "nan", 0.0 },
        { pan, "l30", -0.3 },
        { pan, "-30", -0.3 },
        { pan, "30", 0.3 },
        { pan, "R30", 0.3 },
        { pan, "c", 0.0 },
        { pan, "", 0.0 },
        { pan, "L150", -1.0 },
        { pan, "nan", 0.0 },
        { pan, "1e999", 1.0 },
        { decibelPlus, "-6 dB", -6.0 },
        { decibelPlus, "  4.5", 4.5 },
        { decibelPlus, ".5", 0.5 },
        { decibelPlus, "0x10", 0.0 }, // not hexadecimal
        { decibelPlus, "1e1", 10.0 },
        { decibelPlus, "2e", 2.0 },
        { decibelPlus, "nan", 0.0 },
        { decibelPlus, "inf", 0.0 },
        { decibelPlus, "1e999", 12.0 },
        { eqGain, "-30", -18.0 },
        { frequency, "1.5k", 1500.0 },
        { frequency, "1500", 1500.0 },
        { frequency, "2.5 kHz", 2500.0 },
        { frequency, "800 Hz", 800.0 },
        { frequency, "nan", 20.0 },
        { frequency, "1e999", 20000.0 },
        { deEssFrequency, "5k", 5000.0 },
        { deEssFrequency, "100", 2000.0 },
        { q, "0.1", (double) 0.3f },
        { q, "2", 2.0 },
        { ratio, "4:1", 4.0 },
        { ratio, "inf", 1.0 },
        { timeKnob, "150 ms", 150.0 },
        { wholeMs, "12.4", 12.0 },
        { seconds, "2.5 s", 2.5 },
        { percent, "50", 0.5 },
        { percent, "35 %", 0.35 },
        { percent, "1e999", 1.0 },
        { percent, "nan", 0.0 },
        { width, "150", 1.5 },
        { offOrHertz, "Off", 0.0 },
        { offOrHertz, "150 Hz", 150.0 },
    };

    for (const auto& c : cases)
    {
        juce::Slider slider;
        c.kind.configure (slider);
        // The parser may return a value beyond the ends; setValue limits it. "12" on the fader
        // becomes 6, and "12.4" on the whole millisecond knob snaps to 12.
        slider.setValue (slider.getValueFromText (c.text));
        EXPECT_TRUE (std::isfinite (slider.getValue())) << c.kind.name << " \"" << c.text << "\"";
        EXPECT_NEAR (slider.getValue(), c.value, 1.0e-9) << c.kind.name << " \"" << c.text << "\"";
    }
}

// Checks the skew in both directions, value to travel and travel to value, since drawing needs one
// and dragging the other.
TEST (MixerStyle, SkewedKindsPutTheirMidpointAtHalfTravel)
{
    juce::Slider faderSlider, sendSlider;
    mixerstyle::configureFader (faderSlider);
    mixerstyle::configureSendKnob (sendSlider);

    // The factor is ln 0.5 / ln of the midpoint's share of the range. For the fader, -12 lies 48
    // of 66 dB above the bottom, so ln 0.5 / ln 0.727 is about 2.177. For the send, -15 lies 45 of
    // 66 dB up, which gives about 1.810.
    EXPECT_NEAR (faderSlider.getSkewFactor(), 2.1766024788760996, 1.0e-12);
    EXPECT_NEAR (sendSlider.getSkewFactor(), 1.8098203722837707, 1.0e-12);
    EXPECT_NEAR (faderSlider.proportionOfLengthToValue (0.5), -12.0, 1.0e-9);
    EXPECT_NEAR (sendSlider.proportionOfLengthToValue (0.5), -15.0, 1.0e-9);
    EXPECT_NEAR (faderSlider.valueToProportionOfLength (-12.0), 0.5, 1.0e-12);
    EXPECT_DOUBLE_EQ (faderSlider.getInterval(), 0.1);

    // Not symmetric: the upper half is only 18 dB.
    EXPECT_NEAR (faderSlider.valueToProportionOfLength (-60.0), 0.0, 1.0e-12);
    EXPECT_NEAR (faderSlider.valueToProportionOfLength (6.0), 1.0, 1.0e-12);
}

// Logarithmic kinds follow min * (max / min)^p for a travel p, so equal movements multiply the
// value by equal factors.
TEST (MixerStyle, LogarithmicKindsRoundTrip)
{
    struct Case
    {
        // The range is repeated here instead of being read from the slider, so a changed limit in
        // the set-up function fails the test.
        const Kind& kind;
        double min, max;
    };
    const Case cases[] = {
        { frequency, 20.0, 20000.0 },
        { deEssFrequency, 2000.0, 12000.0 },
        { q, (double) 0.3f, 8.0 },
        { ratio, 1.0, 20.0 },
        { timeKnob, 0.1, 2000.0 },
        { seconds, 0.3, 12.0 },
    };

    for (const auto& c : cases)
    {
        juce::Slider slider;
        c.kind.configure (slider);
        EXPECT_DOUBLE_EQ (slider.getMinimum(), c.min) << c.kind.name;
        EXPECT_DOUBLE_EQ (slider.getMaximum(), c.max) << c.kind.name;
        // An interval of 0 means no steps: the value is free to take any position on the curve.
        EXPECT_EQ (slider.getInterval(), 0.0) << c.kind.name;
        // Half travel is the geometric mean of the ends, about 632 Hz for 20 to 20000 Hz, not the
        // arithmetic 10010. The tolerance grows with the maximum because rounding errors do too.
        EXPECT_NEAR (slider.proportionOfLengthToValue (0.5), std::sqrt (c.min * c.max), 1.0e-9 * c.max) << c.kind.name;

        // A step of 1/16 is exact in binary, so p reaches exactly 1.0 and both ends are among the
        // 17 points tested.
        for (double p = 0.0; p <= 1.0; p += 0.0625)
        {
            const double v = slider.proportionOfLengthToValue (p);
            EXPECT_NEAR (v, c.min * std::pow (c.max / c.min, p), 1.0e-9 * c.max);
            EXPECT_NEAR (slider.valueToProportionOfLength (v), p, 1.0e-12) << c.kind.name << " " << p;
        }
    }

    // 1 kHz sits where ln (1000 / 20) / ln (1000) of the travel is.
    juce::Slider slider;
    mixerstyle::configureFrequencyKnob (slider);
    // That is about 3.912 / 6.908, or 0.566 of the travel.
    EXPECT_NEAR (slider.valueToProportionOfLength (1000.0), std::log (50.0) / std::log (1000.0), 1.0e-12);
}

// The fader and the pan knob bring a style, a text box size and a double-click value of their own.
// Other set-up functions must not overwrite what the caller chose, with the percent knob as the
// sample.
TEST (MixerStyle, FaderAndPanSetTheirOwnStyleAndDoubleClick)
{
    juce::Slider faderSlider;
    mixerstyle::configureFader (faderSlider);
    EXPECT_EQ (faderSlider.getSliderStyle(), juce::Slider::LinearVertical);
    EXPECT_EQ (faderSlider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
    EXPECT_EQ (faderSlider.getTextBoxWidth(), 72);
    EXPECT_EQ (faderSlider.getTextBoxHeight(), 20);
    EXPECT_TRUE (faderSlider.isTextBoxEditable());
    EXPECT_TRUE (faderSlider.isDoubleClickReturnEnabled());
    EXPECT_EQ (faderSlider.getDoubleClickReturnValue(), 0.0);

    juce::Slider panSlider;
    mixerstyle::configurePanKnob (panSlider);
    EXPECT_EQ (panSlider.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    EXPECT_EQ (panSlider.getTextBoxWidth(), 56);
    EXPECT_EQ (panSlider.getTextBoxHeight(), 18);
    EXPECT_TRUE (panSlider.isDoubleClickReturnEnabled());
    EXPECT_EQ (panSlider.getDoubleClickReturnValue(), 0.0);

    // The other kinds leave the style alone.
    juce::Slider knob (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    // The knob starts with a style that neither the fader nor the pan set-up uses, so a style set
    // by mistake would show.
    mixerstyle::configurePercentKnob (knob);
    EXPECT_EQ (knob.getSliderStyle(), juce::Slider::LinearHorizontal);
    EXPECT_FALSE (knob.isDoubleClickReturnEnabled());
}
