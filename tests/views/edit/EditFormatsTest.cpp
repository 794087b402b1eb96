/*
 * Checks the functions that turn times, tempos, counts and ranges into the texts of the Edit page.
 * Each table row calls a formatter in place and pairs its result with the wanted text, and
 * expectAll compares the two. The rows fix the shared rounding rules: a tie goes to the even last
 * digit, rounding happens before minutes are split off, and negative times or NaN read as zero.
 * The last test passes a width function of its own to check which parts of a range label are
 * dropped for lack of room.
 */
#include "views/edit/EditFormats.h"

#include <gtest/gtest.h>

#include <limits>

using namespace editformat;

namespace
{
// The text is already formatted when the row is built, so a failure prints both strings but not
// the input number.
struct Case
{
    juce::String text, expected;
};

// EXPECT rather than ASSERT, so one wrong row does not hide the rows after it.
void expectAll (std::initializer_list<Case> cases)
{
    for (const auto& c : cases)
        EXPECT_EQ (c.text, c.expected);
}

// NaN compares false with every number, so a plain "less than zero" check does not catch it.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
} // namespace

TEST (EditFormats, RulerTime)
{
    expectAll ({
        { formatRulerTime (65.27, 0.1), "1:05.3" },
        { formatRulerTime (5, 1), "0:05" },
        { formatRulerTime (5, 600), "0:05" },
        { formatRulerTime (600, 600), "10:00" },
        { formatRulerTime (59.6, 1), "1:00" },     // rounding carries into the minutes
        { formatRulerTime (1.25, 0.2), "0:01.2" }, // a tie goes to the even digit
        { formatRulerTime (1.75, 0.1), "0:01.8" },
        { formatRulerTime (0.05, 0.05), "0:00.05" },
        { formatRulerTime (0.01, 0.01), "0:00.01" },
        { formatRulerTime (0.005, 0.005), "0:00.005" },
        { formatRulerTime (61.0625, 0.001), "1:01.062" },
        { formatRulerTime (-3, 1), "0:00" },
        { formatRulerTime (-0.2, 0.1), "0:00.0" },
        { formatRulerTime (notANumber, 1), "0:00" },
    });
}

// There is no hours field, so 3600 s reads 60:00.
TEST (EditFormats, RoundedMinutesSeconds)
{
    expectAll ({
        { formatRoundedMinutesSeconds (2.5), "0:02" },
        { formatRoundedMinutesSeconds (3.5), "0:04" },
        { formatRoundedMinutesSeconds (59.5), "1:00" },
        { formatRoundedMinutesSeconds (185.4), "3:05" },
        { formatRoundedMinutesSeconds (3600), "60:00" },
        { formatRoundedMinutesSeconds (6000), "100:00" },
        { formatRoundedMinutesSeconds (-1), "0:00" },
        { formatRoundedMinutesSeconds (inf), "0:00" },
    });
}

// 62.5 ms goes down to 62 and 63.5 ms up to 64, both even.
TEST (EditFormats, TimeWithMs)
{
    expectAll ({
        { formatTimeWithMs (65.25), "1:05.250" },
        { formatTimeWithMs (0.0625), "0:00.062" },
        { formatTimeWithMs (0.0635), "0:00.064" },
        { formatTimeWithMs (59.9996), "1:00.000" },
        { formatTimeWithMs (0), "0:00.000" },
        { formatTimeWithMs (-5), "0:00.000" },
        { formatTimeWithMs (3723.004), "62:03.004" },
    });
}

// Minutes are not split off here: 125.25 s stays 125.250.
TEST (EditFormats, SecondsText)
{
    expectAll ({
        { formatSecondsText (1.5), "1.500 s" },
        { formatSecondsText (-1), "0.000 s" },
        { formatSecondsText (0.0625), "0.062 s" },
        { formatSecondsText (0.0005), "0.000 s" },
        { formatSecondsText (0.0015), "0.002 s" },
        { formatSecondsText (125.25), "125.250 s" },
        { formatSecondsText (notANumber), "0.000 s" },
    });
}

// Two decimals at most, with trailing zeros dropped: 120.999 rounds to 121.00 and shows as 121.
TEST (EditFormats, Bpm)
{
    expectAll ({
        { formatBpm (120), "120" },
        { formatBpm (120.5), "120.5" },
        { formatBpm (99.05), "99.05" },
        { formatBpm (120.125), "120.12" },
        { formatBpm (120.375), "120.38" },
        { formatBpm (120.10), "120.1" },
        { formatBpm (120.999), "121" },
        { formatBpm (20), "20" },
        { formatBpm (300), "300" },
        { formatBpm (0.07), "0.07" },
    });
}

// The piece count shows only when the flag before it is true, and then also for 0. The last length
// is 0.9375 s, a tie that goes to 0.938.
TEST (EditFormats, TimelineTexts)
{
    expectAll ({
        { trackCountText (0), "0 tracks" },
        { trackCountText (1), "1 track" },
        { trackCountText (2), "2 tracks" },
        { barsText (120), "Bars   (120 BPM)" },
        { barsText (99.05), "Bars   (99.05 BPM)" },
        { clipSummaryText (1, 185.4, false, 0), "Mono   3:05" },
        { clipSummaryText (2, 2.5, false, 3), "Stereo   0:02" },
        { clipSummaryText (2, 60, true, 1), "Stereo   1:00   1 piece" },
        { clipSummaryText (2, 60, true, 0), "Stereo   1:00   0 pieces" },
        { clipSummaryText (2, 60, true, 4), "Stereo   1:00   4 pieces" },
        { rangeLabelText (65.25, 70.5, false), "1:05.250 - 1:10.500   (5.250 s)" },
        { rangeLabelText (0.0625, 1, true), "Repeat   0:00.062 - 0:01.000   (0.938 s)" },
    });
}

TEST (EditFormats, TheRangeLabelDropsWhatDoesNotFit)
{
    // Six pixels a character.
    const auto width = [] (const juce::String& text)
    { return 6.0f * (float) text.length(); };
    struct Case
    {
        bool loopOn;
        float room;
        const char* text;
    };
    // The full label with Repeat has 41 characters, 246 pixels, so a room of 216 drops the length.
    // Without Repeat it needs 192, one more than 191. The bare times need exactly 114 and still
    // fit; at 113 the milliseconds go. That shortest form is returned even for 10 pixels.
    for (const auto c : { Case { true, 400.0f, "Repeat   0:40.000 - 0:52.500   (12.500 s)" },
                          Case { false, 400.0f, "0:40.000 - 0:52.500   (12.500 s)" },
                          Case { true, 216.0f, "Repeat   0:40.000 - 0:52.500" },
                          Case { false, 191.0f, "0:40.000 - 0:52.500" },
                          Case { true, 114.0f, "0:40.000 - 0:52.500" },
                          Case { true, 113.0f, "0:40 - 0:52" },
                          Case { false, 10.0f, "0:40 - 0:52" } })
        EXPECT_EQ (fittedRangeLabel (40.0, 52.5, c.loopOn, c.room, width), c.text) << c.room;
}
