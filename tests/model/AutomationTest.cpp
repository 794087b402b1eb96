/*
 * Pins down the text form of automation lines and the arithmetic around it. Points go from a track
 * property through parsing to a list, valueAt reads a value from that list, and the height and
 * label functions turn values into what a view shows. Most tests walk a table of inputs with
 * expected results, so a new edge case is usually one more row. Types outside the four known ones
 * behave as Volume throughout, and broken or non-finite input has to give a defined result.
 */
#include "model/Automation.h"
#include "model/Identifiers.h"
#include "model/NumberText.h"
#include "model/PropertyReading.h"
#include "support/Environment.h"
#include "support/Locales.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace
{
using Points = std::vector<AutomationPoint>;

// Compares times and values to within a few units in the last place. A fatal failure in here ends
// only this helper, so the calling test runs on.
void expectPoints (const Points& actual, const Points& expected)
{
    // Sizes must agree before the loop, since it indexes actual by the length of expected.
    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_DOUBLE_EQ (actual[i].time, expected[i].time) << "point " << i;
        EXPECT_DOUBLE_EQ (actual[i].value, expected[i].value) << "point " << i;
    }
}
} // namespace

TEST (Automation, TypesNamesAndProperties)
{
    EXPECT_EQ (AutomationLine::typeName (0), "Volume");
    EXPECT_EQ (AutomationLine::typeName (1), "Pan");
    EXPECT_EQ (AutomationLine::typeName (2), "Reverb");
    EXPECT_EQ (AutomationLine::typeName (3), "Delay");
    EXPECT_EQ (AutomationLine::typeName (-1), "Volume");
    EXPECT_EQ (AutomationLine::typeName (4), "Volume");
    EXPECT_EQ (AutomationLine::propertyFor (AutomationLine::Pan), ids::autoPan);
    EXPECT_EQ (AutomationLine::propertyFor (AutomationLine::Reverb), ids::autoReverb);
    EXPECT_EQ (AutomationLine::propertyFor (AutomationLine::Delay), ids::autoDelay);
    EXPECT_EQ (AutomationLine::propertyFor (99), ids::autoVolume);
}

TEST (Automation, ParseText)
{
    struct Case
    {
        const char* text;
        Points expected;
    };
    // A bad entry is dropped alone and its neighbours stay: the third row loses "abc", "1.0:x" and
    // the empty piece but keeps two points. Text after a number is ignored, a negative time
    // becomes 0, and the result is sorted by time. 1e400 overflows to infinity, so it is dropped
    // like "inf" and "nan".
    const Case cases[] = {
        { "", {} },
        { ";", {} },
        { "0.5:-3;abc;1.0:x;;2:0", { { 0.5, -3 }, { 2, 0 } } },
        { "2:1;1:2;1:3", { { 1, 2 }, { 1, 3 }, { 2, 1 } } }, // equal times keep their order
        { "-1:4", { { 0, 4 } } },
        { "1.5s:-3dB", { { 1.5, -3 } } },
        { " 2 : +3 ", { { 2, 3 } } },
        { "1:2:3", { { 1, 2 } } },
        { ":1;1:;1", {} },
        { "nan:1;1:inf;inf:1;1:-nan;3:1e400", {} },
        { "1e-3:-60;", { { 0.001, -60 } } },
        { "0x10:1", { { 16, 1 } } }, // whatever C's strtod reads
    };
    for (const auto& c : cases)
    {
        // Names the input text in failures raised inside expectPoints, which by itself reports
        // only the point's index.
        SCOPED_TRACE (c.text);
        expectPoints (AutomationLine::parseText (c.text), c.expected);
    }
}

TEST (Automation, FormatText)
{
    struct Case
    {
        Points points;
        const char* expected;
    };
    // Times get six decimals and values four. Nothing is sorted here, unlike in parseText, and a
    // tiny negative value keeps its minus sign.
    const Case cases[] = {
        { {}, "" },
        { { { 0.5, -3 } }, "0.500000:-3.0000" },
        { { { 2, 1 }, { 1, 0.123456 } }, "2.000000:1.0000;1.000000:0.1235" }, // list order, rounded
        { { { 1234.5678901, 6 } }, "1234.567890:6.0000" },
        { { { 0.0000004, -0.00001 } }, "0.000000:-0.0000" }, // as C's printf
    };
    for (const auto& c : cases)
        EXPECT_EQ (AutomationLine::formatPoints (c.points), c.expected);
}

TEST (Automation, WriteAndReadBackThroughTheTrack)
{
    juce::UndoManager um;
    juce::ValueTree track (ids::TRACK);
    // The two points at 1.25 form a jump, so the round trip must keep both, in this order. All the
    // numbers fit the written decimals exactly.
    const Points line { { 0, -6 }, { 1.25, 0 }, { 1.25, 3.5 } };

    AutomationLine::writePoints (track, AutomationLine::Reverb, line, &um);
    EXPECT_TRUE (AutomationLine::hasPoints (track, AutomationLine::Reverb));
    EXPECT_FALSE (AutomationLine::hasPoints (track, AutomationLine::Volume));
    expectPoints (AutomationLine::parsePoints (track, AutomationLine::Reverb), line);

    // No points: the property goes instead of holding empty text.
    um.beginNewTransaction();
    // The transaction begun just before keeps this removal apart from the first write. Without it,
    // undo would take back both and the property would still be missing below.
    AutomationLine::writePoints (track, AutomationLine::Reverb, {}, &um);
    EXPECT_FALSE (track.hasProperty (ids::autoReverb));
    um.undo();
    EXPECT_TRUE (track.hasProperty (ids::autoReverb));

    // hasPoints looks at the text only.
    track.setProperty (ids::autoPan, ";", nullptr);
    // A true result therefore does not promise that parsePoints returns any point.
    EXPECT_TRUE (AutomationLine::hasPoints (track, AutomationLine::Pan));
    EXPECT_TRUE (AutomationLine::parsePoints (track, AutomationLine::Pan).empty());
}

// Runs the formatting and parsing functions while the thread's locale uses a decimal comma; both
// must go on using a point.
TEST (Automation, TextDoesNotFollowTheProcessLocale)
{
    // German writes numbers with a decimal comma. When it is not installed,
    // build it into a temporary folder.
    auto german = []
    { return newlocale (LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t> (nullptr)); };
    locale_t comma = german();
    juce::TemporaryFile folder;
    if (comma == static_cast<locale_t> (nullptr) && folder.getFile().createDirectory())
    {
        const auto target = folder.getFile().getChildFile ("de_DE.UTF-8").getFullPathName();
        const auto command = "localedef -i de_DE -f UTF-8 '" + target + "' > /dev/null 2>&1";
        if (std::system (command.toRawUTF8()) == 0)
        {
            // glibc looks in LOCPATH when newlocale loads a locale, so it has to be set before the
            // second attempt.
            const testing_support::ScopedEnvironment locales ("LOCPATH", folder.getFile().getFullPathName().toRawUTF8());
            comma = german();
        }
    }
    if (comma == static_cast<locale_t> (nullptr))
        TV_LOCALE_MISSING ("no locale with a decimal comma");
    {
        char buffer[32];
        const locale_t before = uselocale (comma);
        std::snprintf (buffer, sizeof (buffer), "%.1f", 1.5);
        // Switched back before the assertion, so a failure does not leave the thread in the comma
        // locale.
        uselocale (before);
        ASSERT_STREQ (buffer, "1,5"); // the locale really is in effect
    }

    // Results are only collected under the comma locale and compared after it is restored. The
    // locale may be freed only once the thread has stopped using it.
    const locale_t previous = uselocale (comma);
    const auto text = AutomationLine::formatPoints ({ { 1.5, -2.25 } });
    const auto points = AutomationLine::parseText ("1.5:-2.25");
    const auto value = AutomationLine::formatValue (AutomationLine::Volume, -3.25);
    const double stored = props::toDouble (juce::var ("95.5"), 0.0);
    uselocale (previous);
    freelocale (comma);

    EXPECT_EQ (text, "1.500000:-2.2500");
    expectPoints (points, { { 1.5, -2.25 } });
    EXPECT_EQ (value, "-3.2 dB");
    EXPECT_EQ (stored, 95.5);
}

TEST (Automation, ValueAt)
{
    // Parsing sorts this to 1:2, 1:3, 2:1. At exactly 1 the later of the equal points wins, giving
    // 3; before it the first point's 2 holds; at 1.5 the value is halfway from 3 to 1, which is 2.
    const Points step = AutomationLine::parseText ("2:1;1:2;1:3");
    const Points ramp { { 1, 0 }, { 3, 10 } };
    struct Case
    {
        const Points* points;
        double t, expected;
    };
    const Case cases[] = {
        { &step, 1.0, 3 },
        { &step, 0.5, 2 },
        { &step, 1.5, 2 },
        { &step, 2.0, 1 },
        { &step, 9.0, 1 },
        { &ramp, 0.0, 0 },
        { &ramp, 2.0, 5 },
        { &ramp, 2.5, 7.5 },
        { &ramp, 3.0, 10 },
        { &ramp, 1e9, 10 },
        { &ramp, -1, 0 },
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (AutomationLine::valueAt (*c.points, c.t, -99), c.expected) << "t " << c.t;

    // The last argument is returned only for an empty list; -99 lies outside every expected value,
    // so it would show up if it leaked into the cases above.
    EXPECT_EQ (AutomationLine::valueAt ({}, 1.0, -99), -99);
    EXPECT_TRUE (std::isfinite (AutomationLine::valueAt (ramp, std::nan (""), -99)));
}

TEST (Automation, BaseValue)
{
    struct Case
    {
        int type;
        juce::Identifier property;
        juce::var stored;
        double expected;
    };
    // Volume starts from 0 whatever gain is stored, matching the label "as the fader" for 0 dB.
    // Pan is limited to -1..1 and the sends to -60..6; a missing or unreadable value gives 0 for
    // pan and -60 for a send.
    const Case cases[] = {
        { AutomationLine::Volume, ids::gainDb, -12.0, 0 },
        { AutomationLine::Pan, ids::pan, juce::var(), 0 },
        { AutomationLine::Pan, ids::pan, -0.4, -0.4 },
        { AutomationLine::Pan, ids::pan, "3", 1 },
        { AutomationLine::Pan, ids::pan, "nan", 0 },
        { AutomationLine::Reverb, ids::reverbSend, juce::var(), -60 },
        { AutomationLine::Reverb, ids::reverbSend, "-12.5", -12.5 },
        { AutomationLine::Reverb, ids::reverbSend, 20.0, 6 },
        { AutomationLine::Delay, ids::delaySend, -100.0, -60 },
        { AutomationLine::Delay, ids::delaySend, "abc", -60 },
        { 7, ids::gainDb, 3.0, 0 },
    };
    for (const auto& c : cases)
    {
        juce::ValueTree track (ids::TRACK);
        // A void value leaves the property unset, which tests the missing case.
        if (! c.stored.isVoid())
            track.setProperty (c.property, c.stored, nullptr);
        EXPECT_DOUBLE_EQ (AutomationLine::baseValue (track, c.type), c.expected)
            << c.type << " " << c.stored.toString();
    }
}

TEST (Automation, ValueToHeightAndBack)
{
    struct Case
    {
        int type;
        double value, height;
    };
    // The decibel rows fit two straight pieces meeting at -24: the lower 36 dB take a quarter of
    // the height, the upper 30 dB the rest. So -9 gives 0.25 + 15/30 * 0.75 = 0.625. Pan is (value
    // + 1) / 2, and values beyond the range stop at its ends.
    const Case cases[] = {
        { AutomationLine::Volume, -60, 0 },
        { AutomationLine::Volume, -100, 0 },
        { AutomationLine::Volume, -42, 0.125 },
        { AutomationLine::Volume, -24, 0.25 },
        { AutomationLine::Volume, -9, 0.625 },
        { AutomationLine::Volume, 6, 1 },
        { AutomationLine::Volume, 12, 1 },
        { AutomationLine::Reverb, -24, 0.25 },
        { AutomationLine::Delay, 6, 1 },
        { AutomationLine::Pan, -1, 0 },
        { AutomationLine::Pan, 0, 0.5 },
        { AutomationLine::Pan, 0.5, 0.75 },
        { AutomationLine::Pan, 3, 1 },
        { AutomationLine::Pan, -3, 0 },
        { 42, -24, 0.25 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (AutomationLine::valueToHeight (c.type, c.value), c.height, 1e-12)
            << c.type << " " << c.value;

    EXPECT_NEAR (AutomationLine::heightToValue (AutomationLine::Volume, 0.25), -24, 1e-12);
    EXPECT_NEAR (AutomationLine::heightToValue (AutomationLine::Volume, -1), -60, 1e-12);
    EXPECT_NEAR (AutomationLine::heightToValue (AutomationLine::Volume, 7), 6, 1e-12);
    EXPECT_NEAR (AutomationLine::heightToValue (AutomationLine::Pan, 2), 1, 1e-12);

    // The exact inverse over the whole range of each kind.
    for (int type : { 0, 1, 2, 3 })
    {
        const double lo = type == AutomationLine::Pan ? -1 : -60, hi = type == AutomationLine::Pan ? 1 : 6;
        // Over the 66 dB range this steps by 0.1 dB, so both ends and the bend at -24 (i = 360)
        // are hit.
        for (int i = 0; i <= 660; ++i)
        {
            const double v = lo + (hi - lo) * i / 660.0;
            EXPECT_NEAR (AutomationLine::heightToValue (type, AutomationLine::valueToHeight (type, v)), v, 1e-9);
        }
    }

    // Not-a-number lands at the bottom of the scale in both directions.
    EXPECT_EQ (AutomationLine::valueToHeight (AutomationLine::Pan, std::nan ("")), 0);
    EXPECT_EQ (AutomationLine::heightToValue (AutomationLine::Volume, std::nan ("")), -60);
}

TEST (Automation, FormatValue)
{
    struct Case
    {
        int type;
        double value;
        const char* expected;
    };
    // The two kinds round differently: pan turns 12.5 percent into 13, while decibels follow
    // printf, where the exact tie 3.25 becomes 3.2. Only Volume shows a plus sign and the fader
    // note. Values that round to zero lose their minus sign, and the bottom reads "Silent" for
    // Volume but "Off" for a send.
    const Case cases[] = {
        { AutomationLine::Pan, 0, "Middle" },
        { AutomationLine::Pan, -0.004, "Middle" },
        { AutomationLine::Pan, -0.006, "Left 1" },
        { AutomationLine::Pan, -0.35, "Left 35" },
        { AutomationLine::Pan, 0.125, "Right 13" }, // halves away from zero
        { AutomationLine::Pan, 1, "Right 100" },
        { AutomationLine::Volume, -0.04, "0.0 dB (as the fader)" },
        { AutomationLine::Volume, 0.049, "0.0 dB (as the fader)" },
        { AutomationLine::Volume, -0.06, "-0.1 dB" },
        { AutomationLine::Volume, 3.25, "+3.2 dB" },
        { AutomationLine::Volume, 6, "+6.0 dB" },
        { AutomationLine::Volume, -59.9, "-59.9 dB" },
        { AutomationLine::Volume, -59.95, "Silent" },
        { AutomationLine::Volume, -60, "Silent" },
        { AutomationLine::Reverb, -60, "Off" },
        { AutomationLine::Delay, -75, "Off" },
        { AutomationLine::Reverb, 6, "6.0 dB" },
        { AutomationLine::Delay, -12.34, "-12.3 dB" },
        { AutomationLine::Reverb, 0.02, "0.0 dB" },
        { 9, 2, "+2.0 dB" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (AutomationLine::formatValue (c.type, c.value), c.expected) << c.type << " " << c.value;
}

TEST (Automation, FixedTextIsPrintfsInTheCLocale)
{
    // The writer must produce exactly C's "%.6f" and "%.4f", halfway cases
    // included.
    juce::Random random (11);
    char expected[512];
    for (int i = 0; i < 20000; ++i)
    {
        // The end of the range is excluded, so exponents run from -8 to 8.
        const double magnitude = std::pow (10.0, random.nextInt ({ -8, 9 }));
        double v = (random.nextDouble() * 2.0 - 1.0) * magnitude;
        // For example 0.12340 becomes about 0.12345, where the nearest double decides between
        // 0.1234 and 0.1235. Plain random values would seldom come that close to a tie.
        if (i % 4 == 0)
            v = std::round (v * 1.0e5) / 1.0e5 + 0.5e-4; // near a rounding edge of four decimals
        for (int decimals : { 4, 6 })
        {
            std::snprintf (expected, sizeof (expected), "%.*f", decimals, v);
            // Stops at the first mismatch instead of reporting up to 40,000 of them.
            ASSERT_EQ (numbertext::fixed (v, decimals), expected) << v;
        }
    }
}
