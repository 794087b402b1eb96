/*
 * Checks the vocal side of the genre presets in three groups: plain arithmetic, frame analysis of
 * generated audio, and copies of a stretch of audio. The arithmetic tests run tables of inputs
 * through the helpers and compare exactly, except for roundTo, so a changed rounding step, limit
 * or preset value shows at once. The frame tests feed sines of known level from a local helper
 * into the analysis. The copy tests put excerpt beside stereoBlock, also with a callback that may
 * stop either of them part way.
 */
#include "offline/GenreVocal.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace genrepreset;

// The input need not be sorted. The index is p / 100 x (count - 1) in the sorted list: 11 values
// at p = 90 give index 9, which holds 9. An empty list gives 0.
TEST (GenreVocalMath, Percentile)
{
    struct Case
    {
        std::vector<float> values;
        double p;
        float expected;
    };
    const Case cases[] = {
        { {}, 50.0, 0.0f },
        { { 5, 1, 3 }, 50.0, 3.0f },
        { { 5, 1, 3 }, 0.0, 1.0f },
        { { 5, 1, 3 }, 100.0, 5.0f },
        { { 5, 1, 3 }, -5.0, 1.0f }, // limited to 0..100
        { { 5, 1, 3 }, 150.0, 5.0f },
        { { 4, 1, 3, 2 }, 50.0, 3.0f }, // index llrint (1.5) = 2
        { { 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 10 }, 90.0, 9.0f },
    };
    for (const auto& c : cases)
        EXPECT_EQ (percentile (c.values, c.p), c.expected) << c.p;
}

TEST (GenreVocalMath, RoundToHalvesAwayFromZero)
{
    // Rounding works on the number of steps: -1.25 is -2.5 steps of 0.5, which goes to -3 steps or
    // -1.5. Results in steps of 0.1 have no exact binary form, hence the small tolerance.
    const double cases[][3] = { { 1.25, 0.5, 1.5 }, { -1.25, 0.5, -1.5 }, { -0.75, 0.5, -1.0 }, { 7.04, 0.1, 7.0 }, { 2.26, 0.1, 2.3 }, { 154.0, 5.0, 155.0 } };
    for (const auto& c : cases)
        EXPECT_NEAR (roundTo (c[0], c[1]), c[2], 1e-12) << c[0];
}

TEST (GenreVocalMath, SendLevels)
{
    struct Case
    {
        double measured, wanted, send;
    };
    // The send is the wanted level minus the measured one, in 0.5 dB steps: -12 + 5.3 = -6.7 is
    // 13.4 steps down and becomes -6.5, while -6.8 is 13.6 steps and becomes -7. A measured value
    // of 100 marks a missing measurement.
    const Case cases[] = {
        { -5.0, -12.0, -7.0 }, // return 5 dB below the dry vocal
        { -5.3, -12.0, -6.5 }, // 0.5 dB steps
        { -5.2, -12.0, -7.0 },
        { -30.0, -12.0, 6.0 },   // at most +6
        { -5.0, -70.0, -59.0 },  // at least -59 after a measurement
        { 100.0, -12.0, -12.0 }, // no measurement: the wanted level
        { 100.0, -70.0, -60.0 },
        { 100.0, 10.0, 6.0 },
        { 100.0, -13.25, -13.5 }, // halves away from zero
    };
    for (const auto& c : cases)
        EXPECT_EQ (sendLevel (c.measured, c.wanted), c.send) << c.measured << " " << c.wanted;
}

TEST (GenreVocalMath, HighPassFromTheLowNotes)
{
    const auto& balladStyle = presetFor (genrepreset::ballad).vocal;
    const auto& rockStyle = presetFor (genrepreset::rock).vocal;
    VocalStyle odd = balladStyle;
    odd.highPassDefault = 500.0f;
    const int hop = 256;
    const double rate = 48000.0;
    // Of whole hop counts, 563 is the first to reach three seconds; 562 must fall back to the
    // style's default.
    const size_t threeSeconds = 563; // 562.5 hops
    struct Case
    {
        const VocalStyle* style;
        float note;
        size_t voiced;
        float expected;
    };
    const Case cases[] = {
        { &balladStyle, 57.0f, threeSeconds, 155.0f },    // 0.7 x 220 Hz = 154
        { &balladStyle, 57.0f, threeSeconds - 1, 90.0f }, // under 3 s of pitch: the default
        { &rockStyle, 36.0f, 1000, 80.0f },               // 0.85 x 65.4 Hz is below the minimum
        { &balladStyle, 84.0f, 1000, 250.0f },            // never above 250 Hz
        { &odd, 57.0f, 10, 400.0f },                      // default limited to 20..400
    };
    for (const auto& c : cases)
    {
        std::vector<float> notes (c.voiced, c.note);
        // The 2000 unvoiced hops, marked -1, must count neither towards the three seconds nor in
        // the percentile. Otherwise 562 voiced hops would pass as long enough, and the low
        // percentile would land on a -1.
        notes.insert (notes.begin(), 2000, -1.0f);
        EXPECT_EQ (highPassFromNotes (notes, hop, rate, *c.style), c.expected) << c.note << " " << c.voiced;
    }

    // The 5th percentile of 100 voiced notes sits at index 5.
    std::vector<float> notes (100, 60.0f);
    // A hop of 4800 is 0.1 s, so 100 notes are well over three seconds. Five low notes fill
    // indices 0 to 4 of the sorted list and leave a 60 at index 5.
    for (int i = 0; i < 5; ++i)
        notes[(size_t) i * 7] = 45.0f;
    EXPECT_EQ (highPassFromNotes (notes, 4800, rate, balladStyle), 185.0f); // 0.7 x 261.6 = 183.1
    // The sixth low note takes index 5, so the cutoff now follows note 45.
    notes[99] = 45.0f;
    EXPECT_EQ (highPassFromNotes (notes, 4800, rate, balladStyle), 75.0f); // 0.7 x 110 = 77
}

TEST (GenreVocalMath, EqualiserAndSaturationFromTheStyle)
{
    const auto& s = presetFor (rnb).vocal;
    // The cutoff becomes the frequency of the first band, rounded to whole hertz; the other four
    // bands come from the style.
    const auto eq = buildVocalEq (s, 154.6f);
    EXPECT_TRUE (eq.on);
    const float freq[5] = { 155, 180, 450, 3000, 12000 };
    const float gain[5] = { 0, 0.5f, -2, 1, 2.5f };
    const float q[5] = { 0.707f, 0.707f, 1.4f, 0.8f, 0.707f };
    for (int b = 0; b < 5; ++b)
    {
        EXPECT_TRUE (eq.bands[b].on);
        EXPECT_FALSE (eq.bands[b].dynamic);
        EXPECT_EQ (eq.bands[b].threshold, -24.0f);
        EXPECT_EQ (eq.bands[b].freq, freq[b]);
        EXPECT_EQ (eq.bands[b].gain, gain[b]);
        EXPECT_EQ (eq.bands[b].q, q[b]);
    }

    VocalStyle wild = s;
    // Each value changed here lies outside its range: frequencies are held to 20..20000 Hz, gains
    // to 18 dB either way and Q to 0.3..8.
    wild.lowShelfFreq = 10.4f;
    wild.lowShelfGain = 30.0f;
    wild.lowMidQ = 0.1f;
    wild.highMidQ = 12.0f;
    wild.highShelfFreq = 25000.0f;
    wild.highMidGain = -30.0f;
    const auto limited = buildVocalEq (wild, 19.6f);
    EXPECT_EQ (limited.bands[0].freq, 20.0f);
    EXPECT_EQ (limited.bands[1].freq, 20.0f);
    EXPECT_EQ (limited.bands[1].gain, 18.0f);
    EXPECT_EQ (limited.bands[2].q, 0.3f);
    EXPECT_EQ (limited.bands[3].q, 8.0f);
    EXPECT_EQ (limited.bands[3].gain, -18.0f);
    EXPECT_EQ (limited.bands[4].freq, 20000.0f);

    const auto on = styleSaturation (presetFor (ballad).vocal);
    EXPECT_TRUE (on.on);
    EXPECT_EQ (on.drive, 4.0f);
    EXPECT_EQ (on.colour, 0.6f);
    EXPECT_EQ (on.mix, 0.3f);
    EXPECT_EQ (on.output, 0.0f);
    // A style without saturation still gets defined values, only with the switch off. The backing
    // form of a style has it off as well.
    const auto off = styleSaturation (presetFor (acoustic).vocal);
    EXPECT_FALSE (off.on);
    EXPECT_EQ (off.drive, 12.0f);
    EXPECT_EQ (off.mix, 1.0f);
    EXPECT_EQ (off.colour, 0.0f);
    EXPECT_FALSE (styleSaturation (backingStyle (presetFor (rock).vocal)).on);
}

namespace
{
// A 1 kHz sine whose level changes every second: levels in dB full scale, -inf silent.
Audio steps (std::initializer_list<float> levelsDb, double rate, int numChannels)
{
    Audio a;
    a.sampleRate = rate;
    std::vector<float> x;
    // Each second starts at phase zero and holds 1000 whole cycles, so the steps join smoothly. At
    // 48 kHz a cycle is 48 samples and one of them hits the crest, so the peak equals the given
    // level and the RMS is 3 dB lower.
    for (float db : levelsDb)
        for (int i = 0; i < (int) rate; ++i)
            x.push_back (std::isinf (db) ? 0.0f
                                         : std::pow (10.0f, db / 20.0f) * (float) std::sin (2.0 * M_PI * 1000.0 * i / rate));
    a.channels.assign ((size_t) numChannels, x);
    return a;
}
} // namespace

TEST (GenreVocalFrames, PeaksAndTheActivityGate)
{
    const float silent = -INFINITY;
    const auto a = steps ({ -6.0f, -30.0f, -40.0f, silent, -6.0f }, 48000.0, 2);
    const auto f = analyseFrames (a);
    // Frames last 10 ms, so each second of the signal is 100 frames and index 150 is the middle of
    // the second one.
    EXPECT_EQ (f.frameLength, 480);
    ASSERT_EQ (f.peakDb.size(), 500u);
    EXPECT_NEAR (f.peakDb[50], -6.0f, 0.01f);
    EXPECT_NEAR (f.peakDb[150], -30.0f, 0.01f);
    EXPECT_EQ (f.peakDb[350], -120.0f);
    // The gate sits 30 dB below the loud frames' RMS (-9 dB): -39 dB.
    EXPECT_EQ (f.active[50], 1);
    EXPECT_EQ (f.active[150], 1);
    EXPECT_EQ (f.active[250], 0);
    EXPECT_EQ (f.active[350], 0);
    // The seconds at -6, -30 and -6 dB pass the gate, 100 frames each.
    EXPECT_EQ (f.activeCount, 300);

    // A short last frame and the 16-sample floor.
    Audio tiny;
    // Ten milliseconds would be 10 samples here, so the minimum applies and 40 samples split into
    // 16 + 16 + 8.
    tiny.sampleRate = 1000.0;
    tiny.channels = { std::vector<float> (40, 0.5f) };
    const auto t = analyseFrames (tiny);
    EXPECT_EQ (t.frameLength, 16);
    EXPECT_EQ (t.peakDb.size(), 3u);
    EXPECT_EQ (t.activeCount, 3);

    // With silence alone the gate must not sink so far that the silence passes it.
    EXPECT_EQ (analyseFrames (steps ({ silent }, 48000.0, 1)).activeCount, 0);
    EXPECT_TRUE (analyseFrames (Audio {}).peakDb.empty());
}

TEST (GenreVocalFrames, ExcerptAndStereoBlock)
{
    Audio a;
    a.sampleRate = 44100.0;
    a.channels = { { 1, 2, 3, 4, 5 }, { 10, 20, 30, 40, 50 } };
    struct Case
    {
        int64_t start, length;
        std::vector<float> left;
    };
    // A negative start moves to 0 without shortening the stretch. An end past the audio is cut,
    // and a start past it or a length of 0 leaves channels that exist but are empty.
    const Case cases[] = { { 1, 2, { 2, 3 } }, { -3, 2, { 1, 2 } }, { 3, 100, { 4, 5 } }, { 9, 2, {} }, { 1, 0, {} } };
    for (const auto& c : cases)
    {
        const auto e = excerpt (a, c.start, c.length);
        EXPECT_EQ (e.sampleRate, 44100.0);
        ASSERT_EQ (e.channels.size(), 2u);
        EXPECT_EQ (e.channels[0], c.left) << c.start << " " << c.length;
        EXPECT_EQ (e.channels[1].size(), c.left.size());
    }

    std::vector<float> left, right;
    stereoBlock (a, 3, 10, left, right);
    EXPECT_EQ (left, (std::vector<float> { 4, 5 }));
    EXPECT_EQ (right, (std::vector<float> { 40, 50 }));
    // Both vectors still hold the last result, so a start at the very end must clear them.
    stereoBlock (a, 5, 10, left, right);
    EXPECT_TRUE (left.empty() && right.empty());

    Audio mono;
    mono.channels = { { 1.0f, -2.0f } };
    // A mono channel goes to both sides at 1 / sqrt (2), which keeps the total power.
    stereoBlock (mono, 0, 2, left, right);
    EXPECT_EQ (left, (std::vector<float> { 0.70710677f, -2.0f * 0.70710677f }));
    EXPECT_EQ (right, left);
}

TEST (GenreVocalFrames, LongCopiesAskBetweenPiecesAndStopShort)
{
    Audio a;
    a.sampleRate = 48000.0;
    a.channels.resize (2);
    for (int i = 0; i < 100000; ++i)
    {
        a.channels[0].push_back ((float) i);
        a.channels[1].push_back ((float) -i);
    }
    const int64_t start = 7, length = 90000;
    for (const bool goOn : { true, false })
    {
        // Counts the questions of both copies together, so the bound below stands for four per
        // copy.
        int asked = 0;
        const KeepGoing keepGoing = [&]
        { ++asked; return goOn; };
        const auto e = excerpt (a, start, length, keepGoing);
        std::vector<float> left, right;
        stereoBlock (a, start, length, left, right, keepGoing);
        if (goOn)
        {
            // The same copies as without a stop check, with checks on the way.
            EXPECT_EQ (e.channels, excerpt (a, start, length).channels);
            EXPECT_EQ (left, e.channels[0]);
            EXPECT_EQ (right, e.channels[1]);
            EXPECT_GE (asked, 4 * 2);
        }
        else
        {
            // Stopped at the first check: far less than the whole stretch was copied.
            ASSERT_FALSE (e.channels.empty());
            EXPECT_LT (e.channels[0].size(), (size_t) length / 2);
            EXPECT_LT (left.size(), (size_t) length / 2);
            // Whatever was copied before the stop must be the beginning of the wanted stretch, not
            // of the channel.
            EXPECT_TRUE (std::equal (left.begin(), left.end(), a.channels[0].begin() + start));
        }
    }
}
