/*
 * Checks the wording, rounding and colours of the texts made from noise, pitch and equaliser
 * settings and results. noiseDone() and pitchDone() build finished results, so a test names just
 * the figures that choose between wordings; the other states are filled in by hand. The expected
 * strings are English and compared letter for letter, so a changed text, rounding step or
 * threshold shows up here. The language is shared state: the test that switches it has to switch
 * it back.
 */
#include "views/effects/EffectStatus.h"
#include "ui/Palette.h"
#include "ui/Translation.h"

#include <gtest/gtest.h>

using namespace effectstatus;

namespace
{
// State 2 is the finished state, whose texts start with "Ready". The level decides whether noise
// is reported at all, and the two flags choose the sentence after it.
MixerController::NoiseStatus noiseDone (double level, bool learned = false, bool silent = false)
{
    MixerController::NoiseStatus s;
    s.state = 2;
    s.figures.levelDb = level;
    s.figures.learned = learned;
    s.figures.learnedSpotSilent = silent;
    return s;
}

// Keys count semitones from C: 0 to 11 are major, 12 to 23 minor, and 24 stands for all notes.
// added is a bit mask with bit 0 for C.
MixerController::PitchStatus pitchDone (int key, bool detected, int added, double cents)
{
    MixerController::PitchStatus s;
    s.state = 2;
    s.info.key = key;
    s.info.keyDetected = detected;
    s.info.addedNotes = added;
    s.info.meanCorrectionCents = cents;
    // The wording follows the share handed to pitchText(), not this: with 10 s here, a share of
    // 0.49 still reads as no clear notes.
    s.info.voicedSeconds = 10.0;
    return s;
}
} // namespace

TEST (EffectStatus, LearnedSpotsInMinutesSecondsAndTenths)
{
    EXPECT_EQ (spotText (75.34), "1:15.3");
    EXPECT_EQ (spotText (600.0), "10:00.0");
    // A negative time is held at zero.
    EXPECT_EQ (spotText (-1.0), "0:00.0");
    // Rounding to tenths comes before the split into minutes: 59.96 becomes 60.0 and carries over.
    // Split first, it would read 0:60.0.
    EXPECT_EQ (spotText (59.96), "1:00.0");
    EXPECT_EQ (spotText (3.05), "0:03.1");
}

TEST (EffectStatus, NoiseReductionTextsAndColours)
{
    // A status as constructed is the off state, so no field needs setting.
    MixerController::NoiseStatus off;
    EXPECT_EQ (noiseText (off, 0.0).text, "Off.\nRemoves steady background noise: hiss, hum, fans, air conditioning.");
    EXPECT_EQ (noiseText (off, 0.0).colour, palette::statusOff);

    MixerController::NoiseStatus working;
    working.state = 1;
    // 42.6 % is rounded, not cut, to 43.
    working.progress = 0.426f;
    EXPECT_EQ (noiseText (working, 0.0).text, "Working it out... 43 %\nThe track plays as before until this is done.");
    EXPECT_EQ (noiseText (working, 0.0).colour, palette::statusWorking);

    // -150 dB is the floor that means nothing was found. The test is made on the unrounded level,
    // so -149.6 still counts as noise although it prints as -150.
    EXPECT_EQ (noiseText (noiseDone (-150.0), 0.0).text, "Ready. No steady noise was found.\nMeasured automatically.");
    EXPECT_EQ (noiseText (noiseDone (-149.6), 0.0).text, "Ready. Noise found at about -150 dB.\nMeasured automatically.");
    // The second argument, the learned spot in seconds, is printed only for a result that was
    // learned from it.
    EXPECT_EQ (noiseText (noiseDone (-62.4, true), 75.34).text, "Ready. Noise found at about -62 dB.\nLearned at 1:15.3.");
    EXPECT_EQ (noiseText (noiseDone (-62.4, false, true), 75.34).text,
               "Ready. Noise found at about -62 dB.\nThe learned spot was silent, so it was measured automatically.");
    EXPECT_EQ (noiseText (noiseDone (-62.4), 0.0).colour, palette::statusDone);

    MixerController::NoiseStatus failed;
    failed.state = 3;
    failed.message = "the audio file could not be loaded";
    EXPECT_EQ (noiseText (failed, 0.0).text, "Failed: the audio file could not be loaded");
    EXPECT_EQ (noiseText (failed, 0.0).colour, palette::statusFailed);
}

TEST (EffectStatus, PitchCorrectionTexts)
{
    const auto found = pitchDone (7, true, 0, 12.4);
    // The last argument is the share of clear notes. 0.5 is just enough, 0.49 is not.
    EXPECT_EQ (pitchText (found, -1, 0.5).text,
               "Ready.\nKey: G major (found automatically).\nNotes were moved by 12 cents on average (100 cents = a semitone).");
    EXPECT_TRUE (pitchText (found, -1, 0.49).text.startsWith ("Ready, but no clear notes were found."));
    // 14 is 12 + 2, so D minor. The key was asked for by number instead of -1 (automatic), which
    // drops "found automatically".
    EXPECT_EQ (pitchText (pitchDone (14, false, 0, 3.0), 14, 1.0).text,
               "Ready.\nKey: D minor.\nNotes were moved by 3 cents on average (100 cents = a semitone).");
    // Result 24 has two wordings: after an automatic search (-1) it means no key was found, while
    // asked for as 24 it is simply the choice made.
    EXPECT_EQ (pitchText (pitchDone (24, false, 0, 0.0), -1, 1.0).text,
               "Ready.\nToo few steady notes to find the key, so all notes are allowed.\nNotes were moved by 0 cents on "
               "average (100 cents = a semitone).");
    EXPECT_TRUE (pitchText (pitchDone (24, false, 0, 0.0), 24, 1.0).text.startsWith ("Ready.\nAll notes are allowed."));
    // Extra notes named from C upwards.
    EXPECT_EQ (pitchText (pitchDone (0, true, (1 << 10) | (1 << 1) | (1 << 6), 8.0), -1, 1.0).text,
               "Ready.\nKey: C major (found automatically).\nAlso allowed (sung often): C#, F#, Bb.\nNotes were moved by 8 "
               "cents on average (100 cents = a semitone).");
    // Bit n is the note n semitones above C, so the mask above with bits 10, 1 and 6 reads C#, F#,
    // Bb, whatever order it was put together in.
    EXPECT_EQ (noteNames (0xfff), "C, C#, D, Eb, E, F, F#, G, G#, A, Bb, B");

    // Two seconds of clear notes count as a whole.
    PitchCorrector::Info info;
    info.voicedSeconds = 1.0;
    EXPECT_DOUBLE_EQ (clearNoteShare (info), 0.5);
    info.voicedSeconds = 0.98;
    EXPECT_LT (clearNoteShare (info), 0.5);
    // 30 s over 2 s would be 15; the share is capped at 1.
    info.voicedSeconds = 30.0;
    EXPECT_DOUBLE_EQ (clearNoteShare (info), 1.0);
}

TEST (EffectStatus, OneLineStatuses)
{
    // Too small to show, and printed without a minus sign.
    EXPECT_EQ (reductionLine (0.04f), "0.0 dB");
    EXPECT_EQ (reductionLine (3.26f), "-3.3 dB");
    // A negative reduction is held at zero, never shown as a boost.
    EXPECT_EQ (reductionLine (-2.0f), "0.0 dB");
    EXPECT_EQ (gateLine (-40.0f), "Below -40 dB");
    EXPECT_EQ (gateLine (-40.5f), "Below -40.5 dB");
    EXPECT_EQ (saturationLine (12.0f), "Drive +12.0 dB");
    EXPECT_EQ (duckingLine ("Vocal", 2.0f), "For Vocal  -2.0 dB");

    MixerController::NoiseStatus noise;
    EXPECT_TRUE (noiseLine (noise).isEmpty());
    noise.state = 1;
    noise.progress = 0.5f;
    EXPECT_EQ (noiseLine (noise), "Working 50 %");
    EXPECT_EQ (noiseLine (noiseDone (-150.0)), "No steady noise");
    EXPECT_EQ (noiseLine (noiseDone (-61.6)), "Noise -62 dB");
    EXPECT_EQ (pitchLine (pitchDone (24, false, 0, 0.0)), "All notes");
    EXPECT_EQ (pitchLine (pitchDone (9, true, 0, 0.0)), "Key A major");

    EqSettings eq;
    for (auto& b : eq.bands)
        b.on = true;
    // Band 0 counts as changed by being switched on, without any gain, so it has to be off for "No
    // change yet".
    eq.bands[0].on = false;
    EXPECT_EQ (equaliserLine (eq), "No change yet");
    eq.bands[2].gain = 0.05f;
    EXPECT_EQ (equaliserLine (eq), "No change yet") << "0.05 dB changes nothing";
    // Bands 0 and 3 make the two; band 2 with its 0.05 dB is still left out.
    eq.bands[0].on = true;
    eq.bands[3].gain = 3.0f;
    eq.bands[3].dynamic = true;
    EXPECT_EQ (equaliserLine (eq), "2 bands, 1 dynamic");
    eq.bands[3].dynamic = false;
    eq.bands[4].gain = -1.0f;
    EXPECT_EQ (equaliserLine (eq), "3 bands changed");
    // A band that is off no longer counts, whatever its gain, which leaves bands 0 and 3.
    eq.bands[4].on = false;
    eq.bands[1].dynamic = true; // dynamic but unchanged: not counted
    EXPECT_EQ (equaliserLine (eq), "2 bands changed");
    eq.on = false;
    EXPECT_TRUE (equaliserLine (eq).isEmpty());

    // Translated as they are made.
    translation::setLanguage (translation::korean);
    EXPECT_EQ (gateLine (-40.0f), translation::trf ("Below %1 dB", { "-40" }));
    // The line above would also hold if nothing were translated; this one proves that the Korean
    // text differs.
    EXPECT_NE (gateLine (-40.0f), "Below -40 dB");
    // The language outlives the test, and the English comparisons would fail if it stayed Korean.
    translation::setLanguage (translation::english);
}
