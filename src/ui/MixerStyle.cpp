#include "ui/MixerStyle.h"

#include "model/ControlRanges.h"
#include "model/NumberText.h"

#include <cmath>
#include <limits>

namespace mixerstyle
{
namespace
{
bool startsWithWord (const juce::String& text, const char* word)
{
    return text.startsWithIgnoreCase (word);
}

// Text and parse functions of the kinds. Plain functions: they capture nothing.
juce::String faderText (double v)
{
    return v <= -59.999 ? juce::String ("-inf dB") : formatDecibels (v, true);
}

double faderValue (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (startsWithWord (trimmed, "-inf"))
        return -60.0;
    return juce::jlimit (-60.0, 6.0, numberAtStart (trimmed));
}

juce::String sendText (double v)
{
    return v <= -59.999 ? juce::String ("off") : fixedDecimals (v, 1);
}

double sendValue (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (startsWithWord (trimmed, "off") || startsWithWord (trimmed, "-inf"))
        return -60.0;
    return juce::jlimit (-60.0, 6.0, numberAtStart (trimmed));
}

double panValue (const juce::String& text)
{
    const auto upper = text.trim().toUpperCase();
    if (upper.isEmpty() || upper.startsWithChar ('C'))
        return 0.0;
    const auto digits = upper.retainCharacters ("0123456789.");
    const double amount = juce::jmin (100.0, numberAtStart (digits)) / 100.0;
    const bool left = upper.startsWithChar ('L') || upper.startsWithChar ('-');
    return left ? -amount : amount;
}

double percentValue (const juce::String& text)
{
    return numberAtStart (text) / 100.0;
}

juce::String percentText (double v)
{
    return wholeNumber (v * 100.0) + " %";
}

void setSkewedRange (juce::Slider& slider, double min, double max, double mid)
{
    slider.setRange (min, max, 0.1);
    slider.setSkewFactor (std::log (0.5) / std::log ((mid - min) / (max - min)));
}
} // namespace

double numberAtStart (const juce::String& text)
{
    const auto utf8 = text.toStdString();
    const char* const begin = utf8.c_str();
    const char* p = begin;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')
        ++p;

    // Only this grammar is accepted, so "nan", "inf" and hexadecimal read 0.
    const char* const numberStart = p;
    if (*p == '+' || *p == '-')
        ++p;
    int digits = 0;
    while (*p >= '0' && *p <= '9')
        ++p, ++digits;
    if (*p == '.')
    {
        ++p;
        while (*p >= '0' && *p <= '9')
            ++p, ++digits;
    }
    if (digits == 0)
        return 0.0;
    if (*p == 'e' || *p == 'E')
    {
        const char* q = p + 1;
        if (*q == '+' || *q == '-')
            ++q;
        if (*q >= '0' && *q <= '9')
        {
            while (*q >= '0' && *q <= '9')
                ++q;
            p = q;
        }
    }

    const std::string number (numberStart, p);
    const char* end = nullptr;
    const double value = numbertext::parse (number.c_str(), &end);
    if (std::isinf (value))
        return value > 0.0 ? std::numeric_limits<double>::max() : std::numeric_limits<double>::lowest();
    return std::isfinite (value) ? value : 0.0;
}

juce::String fixedDecimals (double value, int decimals)
{
    if (! std::isfinite (value))
        value = 0.0;
    auto text = juce::String (numbertext::fixed (value, decimals));
    // A value a hair below zero must not show as "-0.0".
    if (text.startsWithChar ('-') && text.substring (1).removeCharacters ("0.").isEmpty())
        text = text.substring (1);
    return text;
}

juce::String wholeNumber (double value)
{
    return fixedDecimals (std::nearbyint (value), 0);
}

juce::String panText (double pan)
{
    const auto n = wholeNumber (std::abs (pan) * 100.0);
    if (n == "0")
        return "C";
    return (pan < 0.0 ? "L" : "R") + n;
}

juce::String formatFrequency (double hertz)
{
    if (hertz < 999.5)
        return wholeNumber (hertz) + " Hz";
    return fixedDecimals (hertz / 1000.0, hertz < 9995.0 ? 2 : 1) + " kHz";
}

double parseFrequency (const juce::String& text)
{
    const auto lower = text.trim().toLowerCase();
    const double value = numberAtStart (lower);
    return lower.containsChar ('k') ? value * 1000.0 : value;
}

juce::String formatDecibels (double decibels, bool plus)
{
    // The sign follows the shown number, so a value a hair above 0 reads 0.0.
    const auto number = fixedDecimals (decibels, 1);
    const bool positive = ! number.startsWithChar ('-') && number != "0.0";
    return (plus && positive ? "+" : "") + number + " dB";
}

void setLogarithmicRange (juce::Slider& slider, double min, double max)
{
    jassert (min > 0.0 && max > min);
    juce::NormalisableRange<double> range (
        min, max,
        [] (double start, double end, double proportion)
        { return start * std::pow (end / start, proportion); },
        [] (double start, double end, double value)
        {
            if (! (value > start))
                return 0.0;
            if (! (value < end))
                return 1.0;
            return std::log (value / start) / std::log (end / start);
        });
    slider.setNormalisableRange (range);
}

void configureFader (juce::Slider& slider)
{
    setSkewedRange (slider, -60.0, 6.0, -12.0);
    slider.textFromValueFunction = faderText;
    slider.valueFromTextFunction = faderValue;
    slider.setSliderStyle (juce::Slider::LinearVertical);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 72, 20);
    slider.setDoubleClickReturnValue (true, 0.0);
    slider.updateText();
}

void configureSendKnob (juce::Slider& slider)
{
    setSkewedRange (slider, -60.0, 6.0, -15.0);
    slider.textFromValueFunction = sendText;
    slider.valueFromTextFunction = sendValue;
}

void configurePanKnob (juce::Slider& slider)
{
    slider.setRange (-1.0, 1.0, 0.01);
    slider.textFromValueFunction = panText;
    slider.valueFromTextFunction = panValue;
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 56, 18);
    slider.setDoubleClickReturnValue (true, 0.0);
    slider.updateText();
}

void configureDecibelKnob (juce::Slider& slider, double min, double max, bool plus)
{
    slider.setRange (min, max, 0.1);
    slider.textFromValueFunction = [plus] (double v)
    { return formatDecibels (v, plus); };
    slider.valueFromTextFunction = [] (const juce::String& text)
    { return numberAtStart (text); };
}

void configureEqGainKnob (juce::Slider& slider)
{
    configureDecibelKnob (slider, controlrange::trackEqGain.min, controlrange::trackEqGain.max, true);
}

void configureFrequencyKnob (juce::Slider& slider)
{
    configureFrequencyRangeKnob (slider, controlrange::eqFreq.min, controlrange::eqFreq.max);
}

void configureFrequencyRangeKnob (juce::Slider& slider, double min, double max)
{
    setLogarithmicRange (slider, min, max);
    slider.textFromValueFunction = formatFrequency;
    slider.valueFromTextFunction = parseFrequency;
}

void configureQKnob (juce::Slider& slider)
{
    setLogarithmicRange (slider, controlrange::eqQ.min, controlrange::eqQ.max);
    slider.textFromValueFunction = [] (double v)
    { return fixedDecimals (v, 2); };
    slider.valueFromTextFunction = [] (const juce::String& text)
    { return numberAtStart (text); };
}

void configureRatioKnob (juce::Slider& slider)
{
    setLogarithmicRange (slider, 1.0, 20.0);
    slider.textFromValueFunction = [] (double v)
    { return fixedDecimals (v, 1) + ":1"; };
    slider.valueFromTextFunction = [] (const juce::String& text)
    { return numberAtStart (text); };
}

void configureTimeKnob (juce::Slider& slider, double min, double max)
{
    setLogarithmicRange (slider, min, max);
    slider.textFromValueFunction = [] (double v)
    { return (v < 10.0 ? fixedDecimals (v, 1) : wholeNumber (v)) + " ms"; };
    slider.valueFromTextFunction = [] (const juce::String& text)
    { return numberAtStart (text); };
}

void configureWholeMillisecondsKnob (juce::Slider& slider, double min, double max)
{
    slider.setRange (min, max, 1.0);
    slider.textFromValueFunction = [] (double v)
    { return wholeNumber (v) + " ms"; };
    slider.valueFromTextFunction = [] (const juce::String& text)
    { return numberAtStart (text); };
}

void configureSecondsKnob (juce::Slider& slider, double min, double max)
{
    setLogarithmicRange (slider, min, max);
    slider.textFromValueFunction = [] (double v)
    { return fixedDecimals (v, v < 10.0 ? 2 : 1) + " s"; };
    slider.valueFromTextFunction = [] (const juce::String& text)
    { return numberAtStart (text); };
}

void configurePercentKnob (juce::Slider& slider)
{
    slider.setRange (0.0, 1.0, 0.01);
    slider.textFromValueFunction = percentText;
    slider.valueFromTextFunction = percentValue;
}

void configureWidthKnob (juce::Slider& slider, double max)
{
    slider.setRange (0.0, max, 0.01);
    slider.textFromValueFunction = percentText;
    slider.valueFromTextFunction = percentValue;
}

void configureOffOrHertzKnob (juce::Slider& slider, double max)
{
    slider.setRange (0.0, max, 1.0);
    slider.textFromValueFunction = [] (double v)
    { return v < 0.5 ? juce::String ("off") : wholeNumber (v) + " Hz"; };
    slider.valueFromTextFunction = [] (const juce::String& text)
    { return text.trim().startsWithIgnoreCase ("off") ? 0.0 : numberAtStart (text); };
}
} // namespace mixerstyle
