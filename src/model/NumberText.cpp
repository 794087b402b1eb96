/*
 * Converts numbers to and from text without regard to the process locale, so stored text reads
 * back the same under any language setting.
 */
#include "model/NumberText.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <locale.h>
#include <stdlib.h>

namespace numbertext
{
namespace
{
locale_t cLocale() noexcept
{
    // Made once on first use and kept for the life of the process.
    static const locale_t loc = newlocale (LC_ALL_MASK, "C", static_cast<locale_t> (nullptr));
    return loc;
}
} // namespace

double parse (const char* text, const char** end) noexcept
{
    char* e = nullptr;
    const double v = strtod_l (text, &e, cLocale());
    *end = e;
    return v;
}

std::string fixed (double value, int decimals)
{
    decimals = juce::jlimit (0, 17, decimals);
    // The longest result takes 328 characters: sign, 309 digits, point and 17 decimals.
    char buffer[400]; // enough for any double in fixed notation
    const auto r = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc())
        return std::isnan (value) ? "nan" : (value < 0 ? "-inf" : "inf");
    return std::string (buffer, r.ptr);
}

} // namespace numbertext
