/*
 * Turns times, tempos and counts into the texts of the Edit page. Times are first rounded to a
 * whole number of units, such as milliseconds, and only then split into minutes, seconds and
 * fraction by integer arithmetic. That order makes a carry come out right: 59.9996 s becomes 60000
 * ms and shows as "1:00.000", not "0:60.000". The longer labels are joined from the simpler
 * formats.
 */
#include "views/edit/EditFormats.h"

#include <algorithm>
#include <cmath>

namespace editformat
{
namespace
{
// Far beyond any song, and small enough that the scaled value stays an exact
// 64-bit integer.
constexpr double longestSeconds = 1.0e9;

// round (max (value, 0) x scale) with ties to even, in whole units.
juce::int64 roundedUnits (double value, double scale)
{
    // NaN and infinity count as 0, since casting them to an integer is undefined.
    if (! std::isfinite (value))
        value = 0.0;
    // The limit applies before scaling, so the largest result is 1.0e12 at scale 1000. nearbyint
    // follows the current rounding mode, which is ties to even by default.
    return static_cast<juce::int64> (std::nearbyint (std::clamp (value, 0.0, longestSeconds) * scale));
}

juce::String digits (juce::int64 value, int width) { return juce::String (value).paddedLeft ('0', width); }

// m:ss followed by "." and the fraction when there are decimals; n counts
// units of 10^-decimals seconds.
juce::String minutesSeconds (juce::int64 n, int decimals)
{
    juce::int64 unit = 1;
    for (int i = 0; i < decimals; ++i)
        unit *= 10;
    // For n = 65250 and 3 decimals, unit is 1000: 65250 / 60000 gives 1, the remainder 5250 / 1000
    // gives "05", and 250 follows as the fraction.
    auto text = juce::String (n / (60 * unit)) + ":" + digits ((n % (60 * unit)) / unit, 2);
    if (decimals > 0)
        text << "." << digits (n % unit, decimals);
    return text;
}
} // namespace

juce::String formatRulerTime (double seconds, double step)
{
    const int decimals = step >= 1.0 ? 0 : step >= 0.1 ? 1
                                       : step >= 0.01  ? 2
                                                       : 3;
    constexpr double scale[] = { 1.0, 10.0, 100.0, 1000.0 };
    return minutesSeconds (roundedUnits (seconds, scale[decimals]), decimals);
}

juce::String formatRoundedMinutesSeconds (double seconds) { return minutesSeconds (roundedUnits (seconds, 1.0), 0); }

juce::String formatTimeWithMs (double seconds) { return minutesSeconds (roundedUnits (seconds, 1000.0), 3); }

juce::String formatSecondsText (double seconds)
{
    const auto n = roundedUnits (seconds, 1000.0);
    return juce::String (n / 1000) + "." + digits (n % 1000, 3) + " s";
}

juce::String formatBpm (double bpm)
{
    const bool negative = bpm < 0.0;
    // roundedUnits turns negatives into 0, so the sign is kept apart; it shows only when something
    // is left after rounding, so -0.004 gives "0".
    const auto n = roundedUnits (std::abs (bpm), 100.0);
    auto text = juce::String (negative && n > 0 ? "-" : "") + juce::String (n / 100);
    const auto r = n % 100;
    // 99.05 leaves r = 5, padded to "05"; 120.5 leaves r = 50, shortened to "5".
    if (r != 0)
        text << "." << (r % 10 != 0 ? digits (r, 2) : juce::String (r / 10));
    return text;
}

juce::String trackCountText (int count) { return juce::String (count) + (count == 1 ? " track" : " tracks"); }

juce::String barsText (double bpm) { return "Bars   (" + formatBpm (bpm) + " BPM)"; }

juce::String clipSummaryText (int channels, double seconds, bool piecesEdited, int pieceCount)
{
    auto text = juce::String (channels == 1 ? "Mono" : "Stereo") + "   " + formatRoundedMinutesSeconds (seconds);
    if (piecesEdited)
        text << "   " << pieceCount << (pieceCount == 1 ? " piece" : " pieces");
    return text;
}

juce::String rangeLabelText (double start, double end, bool loopOn)
{
    // The length is rounded from the exact difference, so it can differ by a millisecond from the
    // two shown times: 0.0004 to 1.0006 shows 0:00.000 - 0:01.001 but 1.000 s.
    return juce::String (loopOn ? "Repeat   " : "") + formatTimeWithMs (start) + " - " + formatTimeWithMs (end) + "   (" + formatSecondsText (end - start) + ")";
}

juce::String fittedRangeLabel (double start, double end, bool loopOn, float room,
                               const std::function<float (const juce::String&)>& textWidth)
{
    const auto times = formatTimeWithMs (start) + " - " + formatTimeWithMs (end);
    // Ordered from longest to shortest, because the loop takes the first form that fits.
    const juce::String forms[] = { rangeLabelText (start, end, loopOn),
                                   juce::String (loopOn ? "Repeat   " : "") + times, times,
                                   formatRoundedMinutesSeconds (start) + " - " + formatRoundedMinutesSeconds (end) };
    for (const auto& text : forms)
        if (textWidth (text) <= room)
            return text;
    return forms[3];
}
} // namespace editformat
