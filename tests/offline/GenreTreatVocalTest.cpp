/*
 * Tests the measuring and treatment of a single vocal on synthetic audio. sungLine() makes a
 * voice-like signal with pitch, pauses and sibilance, and vocalSine() a steady tone or silence of
 * known level. The first tests check the loudness, effect return and threshold measurements by
 * themselves; the later ones run the whole treatVocal() chain through treat(). That call processes
 * the audio in place, so loudness() afterwards reads the treated vocal, and a test that needs the
 * untreated signal again has to copy it first.
 */
#include "offline/GenreVocal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace genrepreset;

namespace
{
constexpr double rate = 48000.0;

// A sung line: syllables of 0.35 s on the given notes with 0.1 s gaps, each
// ending in a short "s". Peak level about levelDb below full scale.
Audio sungLine (double seconds, float levelDb, std::vector<float> notes, int numChannels = 1)
{
    Audio a;
    a.sampleRate = rate;
    std::vector<float> x ((size_t) (seconds * rate), 0.0f);
    // The fixed seed gives the same noise on each call, so two lines made with equal arguments are
    // identical.
    std::mt19937 rng (11);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    const float gain = std::pow (10.0f, levelDb / 20.0f) * 0.35f;
    const auto syllable = (size_t) (0.35 * rate), gap = (size_t) (0.1 * rate), hiss = (size_t) (0.04 * rate);
    double phase = 0.0;
    float previousNoise = 0.0f;
    size_t index = 0;
    // A syllable that would not fit whole is left out, and the tail keeps the zeros it was filled
    // with.
    for (size_t start = (size_t) (0.2 * rate); start + syllable < x.size(); start += syllable + gap, ++index)
    {
        // Note numbers are MIDI: 69 is 440 Hz, and 57, an octave lower, is 220 Hz.
        const double f = 440.0 * std::pow (2.0, (notes[index % notes.size()] - 69.0) / 12.0);
        for (size_t i = 0; i < syllable; ++i)
        {
            // Fades of 20 ms, 960 samples, at both ends keep the syllable from starting or
            // stopping with a click.
            const double env = std::min ({ 1.0, i / (0.02 * rate), (syllable - i) / (0.02 * rate) });
            phase += 2.0 * M_PI * f / rate;
            double tone = 0.0;
            for (int k = 1; k <= 8; ++k)
                tone += std::sin (k * phase) / k;
            float s = (float) (env * tone);
            // The last 40 ms, 1920 samples, carry the hiss. It is added after the envelope, so it
            // keeps its strength while the tone fades, which gives the de-esser something to find.
            if (i + hiss >= syllable)
            {
                const float n = noise (rng);
                s += 0.6f * (n - previousNoise); // bright noise
                previousNoise = n;
            }
            x[start + i] = gain * s;
        }
    }
    a.channels.assign ((size_t) numChannels, x);
    return a;
}

// A 1 kHz tone whose peak is levelDb. With -INFINITY the factor is exactly 0, so the result is
// digital silence.
Audio vocalSine (double seconds, float levelDb, int numChannels)
{
    Audio a;
    a.sampleRate = rate;
    std::vector<float> x ((size_t) (seconds * rate));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = std::pow (10.0f, levelDb / 20.0f) * (float) std::sin (2.0 * M_PI * 1000.0 * (double) i / rate);
    a.channels.assign ((size_t) numChannels, x);
    return a;
}

struct Run
{
    VocalResult result;
    bool cancelled = false;
    std::vector<double> fractions;
};

// Runs treatVocal() on the audio in place, with the acoustic row's reverb decay whatever the style
// passed in, and records each fraction reported. stopAt returns true to stop, the reverse of what
// treatVocal() expects from its callback, hence the negation inside.
Run treat (Audio& audio, const VocalStyle& style, double target, std::function<bool (double)> stopAt = {})
{
    Run run;
    const auto& row = presetFor (acoustic);
    ReverbSettings reverb;
    reverb.decay = row.reverbDecay;
    DelaySettings delay;
    run.result = treatVocal (
        audio, style, target, reverb, delay,
        [&] (double f)
        {
            run.fractions.push_back (f);
            return ! stopAt || ! stopAt (f);
        },
        run.cancelled);
    return run;
}
} // namespace

// Loudness adds the power of both sides: a sine peaking at -20 dB has a mean square of -23.01 dB,
// and two such channels together come to -20. Empty audio and digital silence both give -100.
TEST (GenreMeasure, LoudnessOfStereoAndMono)
{
    EXPECT_NEAR (loudness (vocalSine (5.0, -20.0f, 2)), -20.0, 0.1);
    EXPECT_NEAR (loudness (vocalSine (5.0, -20.0f, 1)), -23.01, 0.1); // one channel counts at -3 dB on both sides
    EXPECT_EQ (loudness (Audio {}), -100.0);
    EXPECT_EQ (loudness (vocalSine (5.0, -INFINITY, 2)), -100.0);
    const auto s = vocalSine (5.0, -20.0f, 2);
    EXPECT_NEAR (integratedLoudness (s.channels[0], s.channels[1], rate), -20.0, 0.1);
}

TEST (GenreMeasure, ReturnLevelsFollowTheEffectLevel)
{
    const auto line = sungLine (8.0, -6.0f, { 60, 64, 67 });
    ReverbSettings reverb;
    DelaySettings delay;
    // Without feedback the line comes back once, so the return level, counted relative to the dry
    // line, has to lie near 0 dB.
    delay.feedback = 0.0f;
    const double reverb0 = reverbReturnLevel (line, reverb, 45.0);
    const double delay0 = delayReturnLevel (line, delay, 45.0);
    reverb.level = -6.0f;
    delay.level = -6.0f;
    EXPECT_NEAR (reverbReturnLevel (line, reverb, 45.0), reverb0 - 6.0, 0.1);
    EXPECT_NEAR (delayReturnLevel (line, delay, 45.0), delay0 - 6.0, 0.1);
    EXPECT_NEAR (delay0, 0.0, 1.5); // one echo of the whole line at unity
    EXPECT_LT (reverb0, 0.0);

    const auto silent = vocalSine (3.0, -INFINITY, 1);
    // Silence has no return level to measure; 100 marks that case and cannot be mistaken for a
    // real one.
    EXPECT_EQ (reverbReturnLevel (silent, reverb, 45.0), 100.0);
    EXPECT_EQ (delayReturnLevel (silent, delay, 45.0), 100.0);
}

TEST (GenreMeasure, ThresholdSearchReachesTheWantedReductionWithAStereoDetector)
{
    auto stereo = sungLine (6.0, -6.0f, { 57, 60, 64 }, 2);
    // Halving the left side makes the right one louder by 6 dB. The mono copy below holds just
    // that right side, so equal thresholds show that the detector follows the louder channel; one
    // that averaged the two would land elsewhere.
    for (auto& x : stereo.channels[0])
        x *= 0.5f;
    Audio louder;
    louder.sampleRate = rate;
    louder.channels = { stereo.channels[1] };
    // Both searches use these frames, so the detector's input is the one thing that differs
    // between them.
    const auto frames = analyseFrames (stereo);
    CompressorSettings settings;
    settings.ratio = 4.0f;
    settings.attack = 5.0f;
    settings.release = 70.0f;
    float reductionStereo = 0.0f, reductionMono = 0.0f;
    const float thrStereo = findThreshold (stereo, frames, settings, 7.0f, reductionStereo, {});
    const float thrMono = findThreshold (louder, frames, settings, 7.0f, reductionMono, {});
    EXPECT_EQ (thrStereo, thrMono);
    EXPECT_EQ (reductionStereo, reductionMono);
    EXPECT_NEAR (reductionStereo, 7.0f, 0.3f);
    // The threshold comes in steps of 0.1 dB, so ten times its value has to be a whole number.
    EXPECT_NEAR (thrStereo * 10.0f, std::round (thrStereo * 10.0f), 1e-3f);

    // A stop at the first round returns the stop value before a second pass.
    int calls = 0;
    float reduction = 5.0f;
    // 1.0 says the search was stopped and is not to be used as a threshold. The reduction starts
    // at 5 here to show that a stop sets it back to 0.
    EXPECT_EQ (findThreshold (stereo, frames, settings, 7.0f, reduction, [&] (double f)
                              { ++calls; return f == 0.0; }),
               1.0f);
    EXPECT_EQ (reduction, 0.0f);

    // A stop asked before the first measurement, while the song-long
    // detector is still being built, is honoured there.
    calls = 0;
    EXPECT_EQ (findThreshold (stereo, frames, settings, 7.0f, reduction, [&] (double)
                              { ++calls; return false; }),
               1.0f);
    EXPECT_EQ (calls, 1);

    // The flags and their count describe the same frames and have to be cleared together. With no
    // active frame the search returns the threshold it was given, and the de-esser gets -30.
    FrameStats none = frames;
    std::fill (none.active.begin(), none.active.end(), 0);
    none.activeCount = 0;
    EXPECT_EQ (findThreshold (stereo, none, settings, 7.0f, reduction, {}), settings.threshold);
    EXPECT_EQ (sibilanceThreshold (stereo, none, DeEsserSettings {}, 90.0f), -30.0f);
}

// The chain is still filled in from the ballad style, so the vocal is usable once something is
// recorded; complete being false tells that nothing was measured. The samples have to stay exactly
// 0.
TEST (GenreTreatVocal, SilentVocalKeepsItsDefaults)
{
    auto silent = vocalSine (5.0, -INFINITY, 1);
    const auto& style = presetFor (ballad).vocal;
    const auto run = treat (silent, style, -14.0);
    EXPECT_FALSE (run.cancelled);
    EXPECT_FALSE (run.result.complete);
    EXPECT_EQ (run.result.fader, 0.0);
    EXPECT_EQ (run.result.reverbSend, -12.0);
    EXPECT_EQ (run.result.delaySend, -20.0);
    EXPECT_EQ (run.result.eq.bands[0].freq, 90.0f);
    EXPECT_TRUE (run.result.eq.bands[0].on);
    EXPECT_EQ (run.result.deEsser.threshold, -30.0f);
    EXPECT_EQ (run.result.deEsser.freq, 6500.0f);
    EXPECT_EQ (run.result.compressor.threshold, -18.0f);
    EXPECT_EQ (run.result.compressor.ratio, 3.0f);
    EXPECT_TRUE (run.result.saturation.on);
    EXPECT_EQ (silent.channels[0], std::vector<float> (silent.channels[0].size(), 0.0f));
}

TEST (GenreTreatVocal, SungLineGetsItsChainFaderAndSends)
{
    const auto& style = presetFor (acoustic).vocal; // no saturation: the fader alone sets the level
    auto audio = sungLine (8.0, -12.0f, { 57, 60, 64, 62 });
    // From here on audio holds the processed vocal. Makeup brings it to about -18, so the fader
    // has to add about 4 dB to reach the target of -14.
    const auto run = treat (audio, style, -14.0);
    ASSERT_FALSE (run.cancelled);
    const auto& r = run.result;
    EXPECT_TRUE (r.complete);
    EXPECT_EQ (r.eq.bands[0].freq, 145.0f); // 0.65 x 220 Hz = 143
    EXPECT_NEAR (r.gainReduction, style.compReduction, 0.3);
    // Twice the threshold is a whole number when it lies on a step of 0.5 dB; the reverb send is
    // checked the same way below.
    EXPECT_EQ (r.deEsser.threshold * 2.0f, std::round (r.deEsser.threshold * 2.0f));
    EXPECT_GT (r.deEsser.threshold, -60.0f);
    EXPECT_FALSE (r.saturation.on);
    // The processed vocal at its fader meets the target.
    EXPECT_NEAR (loudness (audio) + r.fader, -14.0, 0.06);
    EXPECT_NEAR (loudness (audio), -18.0, 0.06); // makeup aims at -18 LUFS
    EXPECT_FALSE (r.tooQuiet);
    EXPECT_GE (r.reverbSend, -59.0);
    EXPECT_LE (r.reverbSend, 6.0);
    EXPECT_EQ (r.reverbSend * 2.0, std::round (r.reverbSend * 2.0));
    EXPECT_EQ (run.fractions.back(), 1.0);
    EXPECT_TRUE (std::is_sorted (run.fractions.begin(), run.fractions.end()));
}

// Makeup aims at -18, or at 6 dB under the target when that is higher, because the fader adds at
// most 6 dB. For a target of -6 it goes to -12 and the fader supplies the other 6. Makeup itself
// ends at 24 dB, and a vocal still short of its target then is flagged as too quiet.
TEST (GenreTreatVocal, MakeupAndFaderAtTheirLimits)
{
    const auto& style = presetFor (acoustic).vocal;
    struct Case
    {
        float peakDb;
        double target;
        double afterMakeup; // loudness of the processed vocal
        bool tooQuiet;
        double fader;
    };
    const Case cases[] = {
        { -58.0f, -14.0, -999.0, true, 6.0 }, // makeup 24 dB, still too quiet
        { -12.0f, -6.0, -12.0, false, 6.0 },  // target 12 dB above -18: makeup to target - 6, the fader the rest
    };
    for (const auto& c : cases)
    {
        auto audio = sungLine (6.0, c.peakDb, { 60, 64 });
        const auto run = treat (audio, style, c.target);
        ASSERT_FALSE (run.cancelled);
        EXPECT_EQ (run.result.tooQuiet, c.tooQuiet) << c.peakDb;
        EXPECT_NEAR (run.result.fader, c.fader, 0.051) << c.peakDb;
        // -999 marks the row in which makeup reaches its limit: there the limit is checked, as the
        // loudness is not known beforehand.
        if (c.afterMakeup > -100.0)
            EXPECT_NEAR (loudness (audio), c.afterMakeup, 0.06);
        else
            EXPECT_EQ (run.result.compressor.makeup, 24.0f);
    }

    // Already loud after compression: no makeup unless the target is above -4 LUFS.
    auto loud = sungLine (6.0, 0.0f, { 60, 64 });
    // Taken before the first treatment, which overwrites loud.
    auto copy = loud;
    EXPECT_EQ (treat (loud, style, -14.0).result.compressor.makeup, 0.0f);
    // A target of -2 less the fader's 6 dB asks for -8, which is above the compressed level, so
    // makeup is needed after all.
    const auto high = treat (copy, style, -2.0);
    EXPECT_GT (high.result.compressor.makeup, 0.0f);
    EXPECT_NEAR (loudness (copy), -8.0, 0.06);
}

TEST (GenreTreatVocal, StopsPromptly)
{
    const auto& style = presetFor (dancePop).vocal;
    const auto original = sungLine (8.0, -12.0f, { 57, 60, 64 });
    // Inside the threshold search, at the pitch tracking and at the very end.
    for (double stopAbove : { 0.5, 0.1, 0.95 })
    {
        // A fresh copy for each stop, since a cancelled treatment may already have changed the
        // samples.
        auto audio = original;
        bool refused = false, calledAfter = false;
        const auto run = treat (audio, style, -14.0, [&] (double f)
                                {
            // Checked before refused is updated, so the refusing call itself is not counted. Once
            // set, refused stays set, and a later call would be noticed.
            calledAfter = calledAfter || refused;
            refused = refused || f > stopAbove;
            return refused; });
        EXPECT_TRUE (run.cancelled) << stopAbove;
        EXPECT_FALSE (run.result.complete);
        EXPECT_FALSE (calledAfter) << stopAbove;
    }

    // A long vocal is asked between short stretches of work.
    auto longer = sungLine (60.0, -12.0f, { 57, 60, 64 });
    const auto run = treat (longer, style, -14.0);
    // 60 s at 48000 Hz are 2880000 samples; divided by 16384 that is 175, so on average a stop can
    // be asked for at least once in that many samples.
    EXPECT_GT (run.fractions.size(), (size_t) (60.0 * rate / 16384.0));
}
