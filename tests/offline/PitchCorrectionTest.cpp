#include "OfflineSignals.h"
#include "offline/PitchCorrector.h"
#include "offline/PitchGrain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace offline_signals;

namespace
{
// Median pitch of the voiced frames of a take, in notes.
double medianNote (const std::vector<float>& x, double rate, size_t from = 0, size_t to = SIZE_MAX)
{
    PitchCorrector::PitchTrack t;
    const float* in[1] = { x.data() };
    PitchCorrector::trackPitch (in, 1, (juce::int64) x.size(), rate, {}, t);
    std::vector<float> voiced;
    for (size_t j = 0; j < t.notes.size(); ++j)
    {
        const auto at = j * (size_t) t.hop;
        if (t.notes[j] > 0.0f && at >= from && at < to)
            voiced.push_back (t.notes[j]);
    }
    if (voiced.empty())
        return -1.0;
    std::nth_element (voiced.begin(), voiced.begin() + (std::ptrdiff_t) voiced.size() / 2, voiced.end());
    return voiced[voiced.size() / 2];
}

// A pitch track of steady notes, each held for the given number of frames.
PitchCorrector::PitchTrack notesTrack (const std::vector<std::pair<float, int>>& notes)
{
    PitchCorrector::PitchTrack t;
    t.hop = 240;
    for (const auto& [note, frames] : notes)
        t.notes.insert (t.notes.end(), (size_t) frames, note);
    return t;
}
} // namespace

TEST (PitchCorrection, KeysScalesSnappingAndHysteresis)
{
    enum Kind
    {
        name,
        mask,
        snap,
        hold
    };
    struct Case
    {
        Kind kind;
        int key;
        double pitch;
        const char* text;
        long expected;
    };
    const unsigned cMajor = PitchCorrector::scaleMask (0);
    const Case cases[] = {
        { name, -1, 0, "Auto", 0 },
        { name, 1, 0, "Db major", 0 },
        { name, 13, 0, "C# minor", 0 },
        { name, 20, 0, "G# minor", 0 },
        { name, 24, 0, "Chromatic", 0 },
        { name, -2, 0, "Chromatic", 0 },
        { mask, 0, 0, "", 0xAB5 },
        { mask, 9, 0, "", (1 << 1) | (1 << 2) | (1 << 4) | (1 << 6) | (1 << 8) | (1 << 9) | (1 << 11) },
        { mask, 21, 0, "", 0xAB5 },
        { mask, 12, 0, "", 0x5AD },
        { mask, 24, 0, "", 0xFFF },
        { mask, -1, 0, "", 0xFFF },
        { snap, 0, 61.0, "tie goes down", 60 },
        { snap, 0, 61.5, "", 62 },
        { snap, 0, 63.4, "", 64 },
        { snap, 24, 61.5, "chromatic tie", 61 },
        { snap, 6, 59.9, "F# major has no C", 59 },
        { snap, 0, -3.2, "below zero", -3 },
        // A note starting at 60.8 that settles at the pitch: the target leaves 60 only
        // when 62 is closer by more than 0.2 semitone.
        { hold, 0, 61.1, "stays on 60", 60 },
        { hold, 0, 61.15, "moves to 62", 62 },
        { hold, 0, 60.9, "stays on 60", 60 },
    };
    for (const auto& c : cases)
    {
        switch (c.kind)
        {
            case name:
                EXPECT_EQ (PitchCorrector::keyName (c.key), c.text);
                break;
            case mask:
                EXPECT_EQ (PitchCorrector::scaleMask (c.key), (unsigned) c.expected) << c.key;
                break;
            case snap:
                EXPECT_EQ (PitchCorrector::snapToScale (c.pitch, PitchCorrector::scaleMask (c.key)), c.expected) << c.pitch;
                break;
            case hold:
            {
                const auto t = notesTrack ({ { 60.8f, 20 }, { (float) c.pitch, 400 } });
                const auto curve = PitchCorrector::buildTargetCurve (t, cMajor, 1.0f, 1.0f, 48000.0);
                EXPECT_NEAR (curve[300], (float) c.expected - (float) c.pitch, 1e-4) << c.pitch;
                break;
            }
        }
    }
}

TEST (PitchCorrection, TargetCurveSpeedAmountAndClamp)
{
    // 0.3 semitone sharp on E: full correction is -0.3.
    const auto t = notesTrack ({ { -1.0f, 10 }, { 64.3f, 300 }, { -1.0f, 10 } });
    struct Case
    {
        float speed, amount, expectedMiddle;
    };
    for (const auto c : { Case { 1.0f, 1.0f, -0.3f }, Case { 0.3f, 1.0f, -0.3f }, Case { 1.0f, 0.5f, -0.15f }, Case { 0.0f, 0.0f, 0.0f } })
    {
        const auto curve = PitchCorrector::buildTargetCurve (t, 0xAB5, c.speed, c.amount, 48000.0);
        ASSERT_EQ (curve.size(), t.notes.size());
        EXPECT_NEAR (curve[160], c.expectedMiddle, 1e-3);
        EXPECT_EQ (curve[5], 0.0f);
        EXPECT_EQ (curve[315], 0.0f);
    }

    // A jump between notes follows at once at speed 1 and slowly at speed 0.
    const auto jump = notesTrack ({ { 60.0f, 100 }, { 64.4f, 100 } });
    const auto instant = PitchCorrector::buildTargetCurve (jump, 0xFFF, 1.0f, 1.0f, 48000.0);
    const auto slow = PitchCorrector::buildTargetCurve (jump, 0xFFF, 0.0f, 1.0f, 48000.0);
    EXPECT_NEAR (instant[110], -0.4f, 1e-4);
    EXPECT_GT (std::abs (slow[110] + 0.4f), 0.01f);

    // Nothing is moved by more than two semitones; an empty mask means all notes.
    const auto wide = PitchCorrector::buildTargetCurve (notesTrack ({ { 66.0f, 50 } }), 0x001, 1.0f, 1.0f, 48000.0);
    EXPECT_EQ (wide[25], -2.0f);
    const auto anyNote = PitchCorrector::buildTargetCurve (notesTrack ({ { 66.3f, 50 } }), 0, 1.0f, 1.0f, 48000.0);
    EXPECT_NEAR (anyNote[25], -0.3f, 1e-4);
}

TEST (PitchCorrection, KeyDetectionOnNoteSets)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<float, int>> notes;
        int key;
        unsigned added;
    };
    // C major arpeggio-weighted tune; A minor tune; C major with an in-tune F#; one short note.
    const Case cases[] = {
        { "C major", { { 60, 120 }, { 62, 40 }, { 64, 80 }, { 65, 40 }, { 67, 100 }, { 69, 40 }, { 71, 30 }, { 72, 60 } }, 0, 0 },
        { "A minor", { { 57, 120 }, { 59, 40 }, { 60, 80 }, { 62, 40 }, { 64, 100 }, { 65, 40 }, { 67, 30 }, { 69, 60 } }, 21, 0 },
        { "G major", { { 55, 120 }, { 57, 40 }, { 59, 80 }, { 60, 40 }, { 62, 100 }, { 64, 40 }, { 66, 50 }, { 67, 60 } }, 7, 0 },
        { "C major with F#", { { 60, 120 }, { 62, 40 }, { 64, 80 }, { 65, 40 }, { 66.1f, 40 }, { 67, 100 }, { 69, 40 }, { 71, 30 }, { 72, 60 } }, 0, 1u << 6 },
        { "out-of-tune F# not added", { { 60, 120 }, { 62, 40 }, { 64, 80 }, { 65, 40 }, { 66.45f, 40 }, { 67, 100 }, { 69, 40 }, { 71, 30 }, { 72, 60 } }, 0, 0 },
        { "too little", { { 60, 100 }, { 64, 60 } }, 24, 0 },
    };
    for (const auto& c : cases)
    {
        const auto detected = PitchCorrector::detectKey (notesTrack (c.notes));
        EXPECT_EQ (detected.key, c.key) << c.name;
        EXPECT_EQ (detected.addedNotes, c.added) << c.name;
    }
}

TEST (PitchCorrection, ResynthesisKeepsLengthAndMovesPitch)
{
    const double rate = 48000.0;
    const auto x = sungTone ([] (double)
                             { return 57.0; },
                             rate, 1.0);
    PitchCorrector::PitchTrack t;
    const float* in[1] = { x.data() };
    ASSERT_TRUE (PitchCorrector::trackPitch (in, 1, (juce::int64) x.size(), rate, {}, t));

    // A zero curve copies the input exactly.
    std::vector<float> out (x.size(), 3.0f);
    float* outs[1] = { out.data() };
    int calls = 0;
    ASSERT_TRUE (PitchCorrector::render (in, outs, 1, (juce::int64) x.size(), rate, t, std::vector<float> (t.notes.size(), 0.0f),
                                         [&] (double)
                                         { return ++calls > 0; }));
    EXPECT_EQ (out, x);

    // +2 semitones on the voiced frames: 220 Hz becomes 246.9 Hz; a curve of the wrong size copies.
    std::vector<float> up (t.notes.size(), 0.0f);
    for (size_t j = 0; j < up.size(); ++j)
        up[j] = t.notes[j] > 0.0f ? 2.0f : 0.0f;
    // Progress is the start of each block of equal length, from 0, below 1.
    std::vector<double> fractions;
    ASSERT_TRUE (PitchCorrector::render (in, outs, 1, (juce::int64) x.size(), rate, t, up, [&] (double p)
                                         {
        fractions.push_back (p);
        return true; }));
    ASSERT_FALSE (fractions.empty());
    EXPECT_EQ (fractions[0], 0.0);
    for (size_t k = 1; k < fractions.size(); ++k)
        EXPECT_NEAR (fractions[k], (double) k * fractions[1], 1e-12) << k;
    EXPECT_LT (fractions.back(), 1.0);
    EXPECT_EQ (out.size(), x.size());
    EXPECT_NEAR (440.0 * std::pow (2.0, (medianNote (out, rate) - 69.0) / 12.0), 246.94, 0.5);
    // Level and duration are kept: the tone fills the same stretch at about the same loudness.
    EXPECT_NEAR (db (meanSquare (out.data() + 4800, 38400)), db (meanSquare (x.data() + 4800, 38400)), 2.0);

    up.pop_back();
    ASSERT_TRUE (PitchCorrector::render (in, outs, 1, (juce::int64) x.size(), rate, t, up, {}));
    EXPECT_EQ (out, x);
}

TEST (PitchCorrection, ProcessCorrectsASharpSingerAndAmountZeroIsIdentity)
{
    const double rate = 48000.0;
    // Two notes of a C major tune sung 0.3 semitone sharp, a pause between them, in stereo.
    // Long enough for the key to be detected.
    auto sharp = [] (double t)
    { return (t < 1.2 ? 64.0 : 67.0) + 0.3; };
    auto x = sungTone (sharp, rate, 2.4);
    std::fill (x.begin() + (std::ptrdiff_t) (1.15 * rate), x.begin() + (std::ptrdiff_t) (1.25 * rate), 0.0f);
    std::vector<float> right (x);
    for (auto& v : right)
        v *= 0.5f;
    const float* in[2] = { x.data(), right.data() };

    struct Case
    {
        int key;
        float amount;
        double expectedShift;
        bool identical;
    };
    for (const auto c : { Case { 0, 1.0f, -0.3, false }, Case { -1, 1.0f, -0.3, false }, Case { 0, 0.0f, 0.0, true } })
    {
        std::vector<float> left (x.size()), rightOut (x.size());
        float* out[2] = { left.data(), rightOut.data() };
        PitchCorrectionSettings settings;
        settings.key = c.key;
        settings.amount = c.amount;
        PitchCorrector::Info info;
        std::vector<double> reports;
        ASSERT_TRUE (PitchCorrector::process (
            in, out, 2, (juce::int64) x.size(), rate, settings,
            [&] (double p)
            { reports.push_back (p); return true; },
            info));
        EXPECT_TRUE (std::is_sorted (reports.begin(), reports.end()));
        EXPECT_GE (reports.back(), 0.8);
        EXPECT_EQ (info.keyDetected, c.key == -1);
        if (c.key == 0)
        {
            EXPECT_EQ (info.key, 0);
        }
        EXPECT_NEAR (info.voicedSeconds, 2.25, 0.15);
        EXPECT_NEAR (info.meanCorrectionCents, std::abs (c.expectedShift) * 100.0, 3.0);
        if (c.identical)
        {
            EXPECT_EQ (left, x);
            EXPECT_EQ (rightOut, right);
            continue;
        }
        EXPECT_NEAR (medianNote (left, rate, 0, (size_t) (1.1 * rate)), 64.0, 0.08);
        EXPECT_NEAR (medianNote (left, rate, (size_t) (1.3 * rate)), 67.0, 0.08);
        // The stereo image stays: the right channel is still half the left.
        double l = 0, r = 0;
        for (size_t i = 0; i < left.size(); ++i)
        {
            l += std::abs (left[i]);
            r += std::abs (rightOut[i]);
        }
        EXPECT_NEAR (r / l, 0.5, 0.01);
    }
}

namespace
{
// One grain added the plain way, sample by sample: a cosine per sample and
// the cubic read at n - c + a in its nested form.
void addGrainPlainly (const std::vector<std::vector<float>>& in, double c, double w, double a, juce::int64 b0,
                      juce::int64 b1, std::vector<std::vector<float>>& sums, std::vector<float>& windowSum,
                      std::vector<float>& moved)
{
    const auto length = (juce::int64) in[0].size();
    for (auto n = std::max ((juce::int64) std::floor (c - w) + 1, b0); n < std::min ((juce::int64) std::ceil (c + w), b1); ++n)
    {
        if (std::abs ((double) n - c) >= w)
            continue;
        const auto g = (float) (0.5 + 0.5 * std::cos (3.14159265358979323846 * ((double) n - c) / w));
        const auto at = (size_t) (n - b0);
        windowSum[at] += g;
        if (c != a)
            moved[at] += g;
        for (size_t ch = 0; ch < in.size(); ++ch)
        {
            auto y = [&] (juce::int64 i)
            { return i >= 0 && i < length ? in[ch][(size_t) i] : 0.0f; };
            if (c == a)
            {
                sums[ch][at] += g * in[ch][(size_t) n];
                continue;
            }
            const double x = (double) n - c + a;
            const auto i0 = (juce::int64) std::floor (x);
            const auto t = (float) (x - (double) i0);
            const float ym1 = y (i0 - 1), y0 = y (i0), y1 = y (i0 + 1), y2 = y (i0 + 2);
            sums[ch][at] += g * (((((y0 - y1) * 1.5f + (y2 - ym1) * 0.5f) * t + (ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2)) * t + (y1 - ym1) * 0.5f) * t + y0);
        }
    }
}
} // namespace

// A grain's window comes by rotation and its cubic's weights once per grain;
// the sums must match the plain per-sample form, at the take's and the
// block's edges too.
TEST (PitchCorrection, GrainsMatchThePlainPerSampleForm)
{
    const std::vector<std::vector<float>> in = { whiteNoise (6000, 0.5, 7), whiteNoise (6000, 0.5, 8) };
    struct Case
    {
        double c, w, a;
        juce::int64 b0, b1;
    };
    const Case cases[] = {
        { 3000.0, 96.0, 3000.0, 2000, 4000 },  // unmoved, integer centre
        { 3000.3, 87.5, 3000.3, 2000, 4000 },  // unmoved, fractional centre
        { 3000.25, 87.5, 2980.9, 2000, 4000 }, // moved by a fraction
        { 3000.0, 96.0, 2990.0, 2000, 4000 },  // moved by whole samples
        { 3000.7, 110.2, 3015.2, 2000, 4000 }, // moved later, a half sample
        { 40.5, 60.0, 2.25, 0, 2000 },         // reads before the take's start
        { 5990.0, 60.0, 5998.6, 4000, 6000 },  // reads past its end
        { 3990.4, 80.0, 3970.1, 2000, 4000 },  // cut by the block's end
        { 2010.6, 80.0, 2030.3, 2000, 4000 },  // cut by its start
        { 100.0, 300.0, 9000.0, 0, 2000 },     // all past the end: zeros
    };
    for (int channels : { 1, 2 })
        for (const auto& k : cases)
        {
            const auto size = (size_t) (k.b1 - k.b0);
            std::vector<std::vector<float>> plainSums (2, std::vector<float> (size, 0.25f)), sums = plainSums;
            std::vector<float> plainWindow (size, 0.5f), window = plainWindow, plainMoved (size, 0.0f), moved = plainMoved;
            const std::vector<std::vector<float>> used (in.begin(), in.begin() + channels);
            addGrainPlainly (used, k.c, k.w, k.a, k.b0, k.b1, plainSums, plainWindow, plainMoved);

            PitchGrainBlock block;
            block.start = k.b0;
            block.end = k.b1;
            block.sums[0] = sums[0].data();
            block.sums[1] = sums[1].data();
            block.windowSum = window.data();
            block.movedWeight = moved.data();
            const float* inputs[2] = { in[0].data(), in[1].data() };
            std::vector<float> weights ((size_t) (2.0 * k.w) + 2);
            addPitchGrain (inputs, channels, (juce::int64) in[0].size(), k.c, k.w, k.a, block, weights.data());

            // Float rounding of a window near 1 times a sum of four samples
            // below 2.5: a few 1e-7. A sample read one place off, or a weight
            // on the wrong neighbour, is off by tenths.
            float worst = 0.0f;
            for (size_t i = 0; i < size; ++i)
            {
                worst = std::max ({ worst, std::abs (window[i] - plainWindow[i]), std::abs (moved[i] - plainMoved[i]) });
                for (int ch = 0; ch < 2; ++ch)
                    worst = std::max (worst, std::abs (sums[(size_t) ch][i] - plainSums[(size_t) ch][i]));
            }
            EXPECT_LT (worst, 2e-6f) << channels << " channels, grain at " << k.c << " from " << k.a;
        }
}
