#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The kinds of faders and knobs: each configure function gives a slider its
// range, its travel mapping, how its value is written and how typed text is
// read back. The numbers users see and type come only from here.
namespace mixerstyle
{
// "C", or "L"/"R" and the rounded percentage (L25, R100).
juce::String panText (double pan);
// "20 Hz", "999 Hz", then "1.00 kHz" ... "9.99 kHz", "10.0 kHz".
juce::String formatFrequency (double hertz);
// The number at the start, times 1000 when the text holds a "k" (2.5k, 2.5 kHz).
double parseFrequency (const juce::String& text);
// One decimal, "+" before positive values when asked, then " dB".
juce::String formatDecibels (double decibels, bool plus);

// The leading decimal number of the text (after spaces): sign, digits, point,
// exponent; 0 when the text does not start with one. Never NaN or infinite:
// "nan" and "inf" read 0, an overflow reads the largest finite value.
double numberAtStart (const juce::String& text);
// Rounded to the nearest integer (ties to even) and written without a point.
juce::String wholeNumber (double value);
// Fixed-point text with that many decimals; never "-0.0".
juce::String fixedDecimals (double value, int decimals);

// value = min * (max / min)^p over the travel p (min above 0), step 0.
void setLogarithmicRange (juce::Slider& slider, double min, double max);

// Vertical volume fader, -60 (-inf) to +6 dB, -12 dB at mid travel; text box
// below, double-click to 0 dB.
void configureFader (juce::Slider& slider);
// Reverb and delay sends: -60 (off) to +6, -15 at mid travel.
void configureSendKnob (juce::Slider& slider);
// -1 (L100) to +1 (R100); rotary with its text box; double-click to centre.
void configurePanKnob (juce::Slider& slider);
void configureDecibelKnob (juce::Slider& slider, double min, double max, bool plus);
// Band gains of a track's equaliser, -18 to +18 dB.
void configureEqGainKnob (juce::Slider& slider);
void configureFrequencyKnob (juce::Slider& slider);
void configureFrequencyRangeKnob (juce::Slider& slider, double min, double max);
void configureQKnob (juce::Slider& slider);
void configureRatioKnob (juce::Slider& slider);
void configureTimeKnob (juce::Slider& slider, double min, double max);
void configureWholeMillisecondsKnob (juce::Slider& slider, double min, double max);
void configureSecondsKnob (juce::Slider& slider, double min, double max);
// 0 to 1 shown as 0 % to 100 %.
void configurePercentKnob (juce::Slider& slider);
// 0 to max shown as a percentage (stereo width, 0 to 200 %).
void configureWidthKnob (juce::Slider& slider, double max);
// 0 ("off") to max Hz, whole hertz.
void configureOffOrHertzKnob (juce::Slider& slider, double max);
} // namespace mixerstyle
