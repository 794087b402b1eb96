#include "model/PropertyReading.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace props
{
namespace
{
bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }

bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

locale_t cLocale()
{
    // Made once, on the first call, and kept for the life of the process. Parsing with it keeps
    // '.' as the decimal point: under a decimal-comma locale, plain strtod would read "0.5" as 0.
    static const locale_t locale = newlocale (LC_ALL_MASK, "C", nullptr);
    return locale;
}
} // namespace

bool parseFiniteDouble (const juce::String& text, double& result)
{
    const char* s = text.toRawUTF8();
    while (isSpace (*s))
        ++s;

    // Checked by hand first: the C parser would also take "nan", "inf", hex
    // and leading garbage-free prefixes such as "12abc".
    const char* p = s;
    if (*p == '+' || *p == '-')
        ++p;
    // Counts digits on both sides of the point, so "5." and ".5" pass while "." and "-" fail.
    int digits = 0;
    while (isDigit (*p))
        ++p, ++digits;
    if (*p == '.')
    {
        ++p;
        while (isDigit (*p))
            ++p, ++digits;
    }
    if (digits == 0)
        return false;
    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        if (! isDigit (*p))
            return false;
        while (isDigit (*p))
            ++p;
    }
    const char* end = p;
    while (isSpace (*p))
        ++p;
    if (*p != 0)
        return false;

    const std::string number (s, end);
    const double value = strtod_l (number.c_str(), nullptr, cLocale());
    // Well-formed text can still overflow: "1e999" becomes infinity and is refused here, with
    // result left untouched.
    if (! std::isfinite (value))
        return false;
    result = value;
    return true;
}

double toDouble (const juce::var& value, double defaultValue)
{
    if (value.isVoid() || value.isUndefined())
        return defaultValue;

    double result = defaultValue;
    if (value.isString())
    {
        if (! parseFiniteDouble (value.toString(), result))
            return defaultValue;
    }
    else if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
    {
        result = static_cast<double> (value);
    }
    else
    {
        return defaultValue;
    }
    return std::isfinite (result) ? result : defaultValue;
}

float toFloat (const juce::var& value, float defaultValue)
{
    const double d = toDouble (value, static_cast<double> (defaultValue));
    // Tested before the cast, which is undefined for values outside float's range. Text such as
    // "1e39" is a finite double but gives the default here.
    if (std::abs (d) > static_cast<double> (std::numeric_limits<float>::max()))
        return defaultValue;
    return static_cast<float> (d);
}

int toInt (const juce::var& value, int defaultValue)
{
    const double d = toDouble (value, static_cast<double> (defaultValue));
    // Unlike toFloat, out-of-range values are clamped: 3e9 gives the largest int. In between, the
    // cast drops the fraction, so -2.7 gives -2.
    if (d >= static_cast<double> (std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (d <= static_cast<double> (std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int> (d);
}

bool toBool (const juce::var& value, bool defaultValue)
{
    // Only an absent value gives the default; text that is no number still goes to var's own
    // conversion.
    if (value.isVoid() || value.isUndefined())
        return defaultValue;
    return static_cast<bool> (value);
}

double readDouble (const juce::ValueTree& node, const juce::Identifier& property, double defaultValue)
{
    return toDouble (node.getProperty (property), defaultValue);
}

float readFloat (const juce::ValueTree& node, const juce::Identifier& property, float defaultValue)
{
    return toFloat (node.getProperty (property), defaultValue);
}

int readInt (const juce::ValueTree& node, const juce::Identifier& property, int defaultValue)
{
    return toInt (node.getProperty (property), defaultValue);
}

bool readBool (const juce::ValueTree& node, const juce::Identifier& property, bool defaultValue)
{
    return toBool (node.getProperty (property), defaultValue);
}

juce::String readText (const juce::ValueTree& node, const juce::Identifier& property)
{
    return node.getProperty (property).toString();
}
} // namespace props
