/*
 * Runs PitchCorrector::trackPitch on sines, sung-like tones and espeak-ng speech, and
 * PitchCorrector::cleanTrack on short hand-written tracks. A track holds one MIDI note per hop,
 * with -1 for an unvoiced frame, so the tests tell voiced frames by a value above 0. Expected
 * notes come from the formula that made the signal, by way of hzToNote or the pitch curve itself.
 * The clean-up cases spell their tracks as strings of letters that parse turns into notes. The
 * speech test needs espeak-ng on the machine.
 */
#include "OfflineSignals.h"
#include "offline/PitchCorrector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace offline_signals;

namespace
{
PitchCorrector::PitchTrack track (const std::vector<float>& x, double rate)
{
    PitchCorrector::PitchTrack t;
    const float* in[1] = { x.data() };
    // The empty braces pass no progress callback. A failure here is recorded but does not stop the
    // test, so the caller still gets t.
    EXPECT_TRUE (PitchCorrector::trackPitch (in, 1, (juce::int64) x.size(), rate, {}, t));
    return t;
}

// Inverse of the note-to-frequency formula in sungTone: 440 Hz gives 69, and 220 Hz, an octave
// lower, gives 57.
double hzToNote (double hz) { return 12.0 * std::log2 (hz / 440.0) + 69.0; }

std::vector<float> parse (const char* pattern)
{
    // 'a' = 60, 'b' = 60.5, 'o' = 48 (an octave low), 'c' = 61.2, '.' = unvoiced
    std::vector<float> notes;
    for (const char* p = pattern; *p != 0; ++p)
        notes.push_back (*p == 'a' ? 60.0f : *p == 'b' ? 60.5f
                                         : *p == 'o'   ? 48.0f
                                         : *p == 'c'   ? 61.2f
                                                       : -1.0f);
    return notes;
}
} // namespace

TEST (PitchTracker, SinesReadWithinAFewCents)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (double hz : { 110.0, 220.0, 440.0, 880.0 })
        {
            const auto t = track (sine (hz, rate, 0.5), rate);
            const auto voiced = std::count_if (t.notes.begin(), t.notes.end(), [] (float v)
                                               { return v > 0.0f; });
            // Up to a fifth of the frames may be unvoiced, which leaves room for the ends of the
            // take; without this count a track with no voiced frame would pass the loop below.
            EXPECT_GT (voiced, (long) t.notes.size() * 8 / 10) << hz << " Hz at " << rate;
            for (float v : t.notes)
                if (v > 0.0f)
                {
                    // 0.05 of a note is 5 cents.
                    ASSERT_NEAR (v, hzToNote (hz), 0.05) << hz << " Hz at " << rate;
                }
            // No room for a full analysis stretch at the ends.
            EXPECT_EQ (t.notes.front(), -1.0f);
            EXPECT_EQ (t.notes.back(), -1.0f);
        }
    }
}

TEST (PitchTracker, FrameGeometry)
{
    struct Case
    {
        double rate;
        juce::int64 hop;
    };
    // The hop is rate / 200 rounded down, about 5 ms: 44100 / 200 = 220.5 gives 220, and 22050 /
    // 200 = 110.25 gives 110.
    for (const auto c : { Case { 44100.0, 220 }, Case { 48000.0, 240 }, Case { 96000.0, 480 }, Case { 22050.0, 110 } })
        EXPECT_EQ (track (sine (220.0, c.rate, 0.1), c.rate).hop, c.hop) << c.rate;

    // 0.01 s is 441 samples, so frames start at 0, 220 and 440: three notes, all unvoiced. An
    // empty take must succeed with no notes.
    const auto shortTake = track (sine (220.0, 44100.0, 0.01), 44100.0);
    EXPECT_EQ (shortTake.notes, std::vector<float> (3, -1.0f));
    EXPECT_TRUE (track ({}, 44100.0).notes.empty());
}

TEST (PitchTracker, SungTonesWithVibratoAndGlides)
{
    const double rate = 48000.0;
    auto sung = [] (double t)
    {
        // Swings 0.4 semitone either way, 5.5 times a second. It stops at 0.6 s, where the curve
        // steps down by about 0.38, still under the 0.5 limit on the worst error.
        const double vibrato = 0.4 * std::sin (twoPi * 5.5 * t);
        if (t < 0.6)
            return 57.0 + vibrato; // A3 with vibrato
        if (t < 0.9)
            return 57.0 + (t - 0.6) / 0.3 * 7.0; // glide up a fifth
        return 64.0 + vibrato;
    };
    const auto x = sungTone (sung, rate, 1.5);
    const auto t = track (x, rate);
    std::vector<double> errors;
    for (size_t j = 0; j < t.notes.size(); ++j)
        if (t.notes[j] > 0.0f)
            errors.push_back (std::abs (t.notes[j] - sung ((double) j * (double) t.hop / rate)));
    ASSERT_GT (errors.size(), t.notes.size() * 9 / 10);
    std::sort (errors.begin(), errors.end());
    EXPECT_LT (errors[errors.size() / 2], 0.05);
    EXPECT_LT (errors.back(), 0.5); // no octave errors
}

TEST (PitchTracker, StereoIsTrackedOnTheMeanOfTheChannels)
{
    const double rate = 44100.0;
    const auto voice = speech ("Hello there, how are you today", 40, rate);
    ASSERT_FALSE (voice.empty()) << "espeak-ng made no speech";
    const std::vector<float> silence (voice.size(), 0.0f);
    // With one silent channel the mean is the voice at half level, so its notes must agree with
    // those of the mono voice.
    const float* stereo[2] = { voice.data(), silence.data() };
    PitchCorrector::PitchTrack left;
    ASSERT_TRUE (PitchCorrector::trackPitch (stereo, 2, (juce::int64) voice.size(), rate, {}, left));
    const auto mono = track (voice, rate);
    ASSERT_EQ (left.notes.size(), mono.notes.size());
    int voiced = 0, same = 0;
    for (size_t j = 0; j < mono.notes.size(); ++j)
    {
        voiced += mono.notes[j] > 0.0f;
        // A frame voiced in mono but unvoiced in stereo holds -1 there, far from any voiced note,
        // and so counts as a mismatch.
        same += mono.notes[j] > 0.0f && std::abs (mono.notes[j] - left.notes[j]) < 0.01f;
    }
    EXPECT_GT (voiced, 100);
    EXPECT_GT (same, voiced * 95 / 100);
    // espeak's voice sits between about 80 and 250 Hz.
    std::vector<float> voicedNotes;
    for (float v : mono.notes)
        if (v > 0.0f)
            voicedNotes.push_back (v);
    std::sort (voicedNotes.begin(), voicedNotes.end());
    EXPECT_GT (voicedNotes[voicedNotes.size() / 2], hzToNote (80.0));
    EXPECT_LT (voicedNotes[voicedNotes.size() / 2], hzToNote (250.0));
}

TEST (PitchTracker, CleanUpRules)
{
    struct Case
    {
        const char* name;
        const char* in;
        const char* expected;
    };
    // Each pair sits on either side of a limit: gaps of 3 and 4 frames, runs of 5 and 6. The jump
    // case has a gap of only 2, but its sides are 1.2 semitones apart. The blip of 60.5 goes
    // because the middle of 60, 60, 60, 60, 60.5 is 60.
    const Case cases[] = {
        { "octave fix", "aaaaoaaaa", "aaaaaaaaa" },
        { "gap of 3 filled", "aaaaaaa...aaaaaaa", "aaaaaaaaaaaaaaaaa" },
        { "gap of 4 stays", "aaaaaaa....aaaaaaa", "aaaaaaa....aaaaaaa" },
        { "semitone jump not bridged", "aaaaaaa..ccccccc", "aaaaaaa..ccccccc" },
        { "run of 5 dropped", "..aaaaa..", "........." },
        { "run of 6 kept", "..aaaaaa..", "..aaaaaa.." },
        { "median of five removes a blip", "aaaaaabaaaaaa", "aaaaaaaaaaaaa" },
    };
    for (const auto& c : cases)
    {
        auto notes = parse (c.in);
        PitchCorrector::cleanTrack (notes);
        EXPECT_EQ (notes, parse (c.expected)) << c.name;
    }

    // Gap frames are interpolated between the two sides.
    std::vector<float> ramp = { 60.0f, 60.0f, 60.0f, 60.0f, 60.0f, 60.0f, -1.0f, -1.0f, -1.0f,
                                60.8f, 60.8f, 60.8f, 60.8f, 60.8f, 60.8f };
    PitchCorrector::cleanTrack (ramp);
    // A straight line from 60 to 60.8 over the three gap frames passes 60.2, 60.4 and 60.6.
    EXPECT_NEAR (ramp[7], 60.4f, 0.11f);
    EXPECT_GT (ramp[8], ramp[6]);
}

TEST (PitchTracker, StopsWhenProgressSaysSo)
{
    const auto x = sine (220.0, 48000.0, 8.0);
    const float* in[1] = { x.data() };
    PitchCorrector::PitchTrack t;
    int calls = 0;
    EXPECT_FALSE (PitchCorrector::trackPitch (
        in, 1, (juce::int64) x.size(), 48000.0, [&] (double)
        { return ++calls < 3; },
        t));
    // The third call returns false; a count of exactly 3 shows that the tracker asked no more
    // after that.
    EXPECT_EQ (calls, 3);
}
