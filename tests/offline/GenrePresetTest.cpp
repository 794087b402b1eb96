/*
 * Pins the genre table and the rules that work on track names. The table is compared with a second
 * copy typed out here, and the backing style with the numbers it should derive from a lead style.
 * Names go through splitWords(), whose lower-case words feed matchesAny() and hasPair();
 * guessRole() is checked on whole names, once as mono and once as stereo. The Korean and accented
 * names depend on this source being compiled as UTF-8.
 */
#include "offline/GenrePreset.h"

#include <gtest/gtest.h>

#include <clocale>

using namespace genrepreset;

namespace
{
// A juce::String built straight from a char pointer expects plain ASCII, so the literals with
// Korean or accented letters have to be marked as UTF-8.
juce::String u8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }
} // namespace

// A deliberate change to a preset has to be made in this copy as well. The row order is part of
// the check, because the index is cast to Genre.
TEST (GenrePresetTable, EightRowsInGenreOrder)
{
    struct Row
    {
        const char* name;
        const char* description;
        // The rows are filled by position: a field added or moved here shifts the numbers after
        // it.
        float highPassDefault, compRatio, satDrive, reverbReturn, levelToMusic;
        float reverbDecay, reverbLowCut, delayBeats, delayTime, delayFeedback;
        bool pingPong;
        float dipFreq, dipGain, dipQ;
    };
    const Row rows[numGenres] = {
        { "Ballad", "A warm, clear voice in front, with a long, soft hall.",
          90, 3, 4, -12, -1.5f, 2.6f, 250, 1, 450, 0.3f, true, 3000, -1.5f, 0.8f },
        { "Dance pop", "A bright, even, polished voice, with a short plate and a rhythmic echo. For K-pop and dance.",
          120, 4, 6, -16, -3, 1.4f, 300, 0.75f, 375, 0.25f, true, 3500, -2, 0.8f },
        { "Hip-hop", "A close, punchy voice right on top of the beat, with little reverb and a short slap echo. For rap.",
          90, 5, 8, -20, -1.5f, 0.9f, 350, 0, 110, 0.1f, false, 3500, -2, 0.8f },
        { "R&B", "A smooth, silky voice with a lush plate and a soft echo. For R&B and soul.",
          90, 3, 5, -14, -2, 2, 250, 0.75f, 500, 0.18f, true, 3000, -1.5f, 0.8f },
        { "Rock", "A strong, slightly gritty voice that cuts through the band, with a short room and a slap echo.",
          110, 4, 9, -17, -3.5f, 1.1f, 300, 0, 120, 0.15f, false, 2500, -1, 0.8f },
        { "Acoustic", "A natural, gentle voice in a small room. For acoustic, folk and indie songs.",
          80, 2.5f, 0, -15, -1, 1.5f, 200, 1, 420, 0.2f, false, 3000, -1, 0.7f },
        { "Trot", "A bright voice well in front, with a warm reverb and a clearly heard echo.",
          110, 3.5f, 5, -13, -1, 2, 250, 0.75f, 350, 0.35f, false, 3000, -2, 0.8f },
        { "EDM", "A bright, tightly held voice with a big plate and a wide echo. For electronic dance music.",
          130, 4, 6, -15, -3.5f, 1.8f, 400, 0.75f, 350, 0.35f, true, 4000, -2, 0.8f },
    };
    for (int g = 0; g < numGenres; ++g)
    {
        const auto& p = presetFor ((Genre) g);
        const auto& e = rows[g];
        SCOPED_TRACE (e.name);
        // Compares addresses: presetFor() has to hand out the table's own row, not a copy of it.
        EXPECT_EQ (&p, &presets()[g]);
        // The genre stored in a row has to match its index, or a lookup by genre would return
        // another genre's values.
        EXPECT_EQ (p.genre, g);
        EXPECT_STREQ (p.name, e.name);
        EXPECT_STREQ (p.description, e.description);
        EXPECT_EQ (p.vocal.highPassDefault, e.highPassDefault);
        EXPECT_EQ (p.vocal.compRatio, e.compRatio);
        EXPECT_EQ (p.vocal.satDrive, e.satDrive);
        EXPECT_EQ (p.vocal.reverbReturn, e.reverbReturn);
        EXPECT_EQ (p.vocal.levelToMusic, e.levelToMusic);
        EXPECT_EQ (p.reverbDecay, e.reverbDecay);
        EXPECT_EQ (p.reverbLowCut, e.reverbLowCut);
        EXPECT_EQ (p.delayBeats, e.delayBeats);
        EXPECT_EQ (p.delayTime, e.delayTime);
        EXPECT_EQ (p.delayFeedback, e.delayFeedback);
        EXPECT_EQ (p.delayPingPong, e.pingPong);
        EXPECT_EQ (p.musicDipFreq, e.dipFreq);
        EXPECT_EQ (p.musicDipGain, e.dipGain);
        EXPECT_EQ (p.musicDipQ, e.dipQ);
    }
    // A few whole columns where rows differ in only one place.
    EXPECT_EQ (presetFor (rnb).vocal.lowMidQ, 1.4f);
    EXPECT_EQ (presetFor (acoustic).vocal.highMidQ, 0.7f);
    EXPECT_EQ (presetFor (hipHop).vocal.deEssPercentile, 88.0f);
    EXPECT_EQ (presetFor (acoustic).vocal.delayReturn, -24.0f);
    EXPECT_EQ (presetFor (edm).vocal.highPassMin, 100.0f);

    // 8 is the first value past the end and -1 the last before the start; both fall back to the
    // first row instead of reading outside the table.
    EXPECT_STREQ (presetFor ((Genre) 8).name, "Ballad");
    EXPECT_STREQ (presetFor ((Genre) -1).name, "Ballad");
}

// Rock has values that visibly move: its high-pass goes from 110 to 150, its reverb return from
// -17 to -13, and its saturation drive from 9 to 0.
TEST (GenrePresetTable, BackingStyleIsDerivedFromTheLead)
{
    const auto& lead = presetFor (rock).vocal;
    const auto b = backingStyle (lead);
    EXPECT_EQ (b.highPassDefault, 150.0f);
    // Written as a float sum because the comparison is exact, and the sum need not equal 1.0f to
    // the last bit.
    EXPECT_EQ (b.highPassPitchRatio, 0.85f + 0.15f);
    EXPECT_EQ (b.highPassMin, 110.0f);
    EXPECT_EQ (b.lowShelfGain, -2.5f);
    EXPECT_EQ (b.lowMidGain, -3.0f);
    EXPECT_EQ (b.highMidGain, 1.0f);
    EXPECT_EQ (b.highShelfGain, 0.0f);
    EXPECT_EQ (b.deEssPercentile, 89.0f);
    EXPECT_EQ (b.deEssRange, 8.0f);
    EXPECT_EQ (b.compReduction, 8.0f);
    EXPECT_EQ (b.satDrive, 0.0f);
    EXPECT_EQ (b.satColour, 0.0f);
    EXPECT_EQ (b.satMix, 0.0f);
    EXPECT_EQ (b.reverbReturn, -13.0f);
    EXPECT_EQ (b.delayReturn, -22.0f);
    // Rock's -3.5 less 7: the same 7 dB by which vocalTarget() puts a backing vocal under a lead.
    EXPECT_EQ (b.levelToMusic, -10.5f);
    // Untouched fields.
    EXPECT_EQ (b.lowShelfFreq, lead.lowShelfFreq);
    EXPECT_EQ (b.compRatio, lead.compRatio);
    EXPECT_EQ (b.compAttack, lead.compAttack);
    EXPECT_EQ (b.deEssFreq, lead.deEssFreq);
}

TEST (GenrePresetWords, SplitsOnClassChangesWhateverTheLocale)
{
    // The process stays in the "C" locale; letters beyond ASCII must still count.
    std::setlocale (LC_ALL, "C");
    struct Case
    {
        const char* text;
        std::vector<const char*> words;
    };
    // Runs of letters and runs of ASCII digits become words, and anything else separates them; a
    // change of case does not, so "LeadVox" stays whole. Some literals are cut in two because a
    // hex escape takes in as many hex digits as follow: the D of "DI" or a 2 would otherwise
    // become part of the last byte.
    const Case cases[] = {
        { "LeadVox_02", { "leadvox", "02" } },
        { "보컬1", { "보컬", "1" } },
        { "Vocál", { "vocál" } },
        { "ÉCHO", { "écho" } },
        { "Ad-lib (2)", { "ad", "lib", "2" } },
        { "GTR\xe2\x80\x94"
          "DI",
          { "gtr", "di" } }, // em dash
        { "ÄÖÜß straße", { "äöüß", "straße" } },
        { "ΣΟΦΙΑ", { "σοφια" } },
        { "Take\xd9\xa3", { "take" } }, // Arabic-Indic digit three
        { "Vox\xf0\x9f\x8e\xa4"
          "2",
          { "vox", "2" } }, // microphone emoji
        { "백 Vocal", { "백", "vocal" } },
        { "", {} },
        { " _-. ", {} },
    };
    for (const auto& c : cases)
    {
        juce::StringArray expected;
        for (const char* w : c.words)
            expected.add (u8 (w));
        EXPECT_EQ (splitWords (u8 (c.text)), expected) << c.text;
    }
}

// The first list has to equal a whole word, so "li" does not find "lib". The second is searched
// for inside single words, so "adlib" is not found across "ad" and "lib"; hasPair() covers that
// case. It needs the two words next to each other and in that order, and a last word has no
// partner.
TEST (GenrePresetWords, ExactWordsSubstringsAndPairs)
{
    const auto words = splitWords ("Ad lib vocals");
    EXPECT_TRUE (matchesAny (words, { "lib" }, {}));
    EXPECT_FALSE (matchesAny (words, { "li" }, {}));
    EXPECT_TRUE (matchesAny (words, {}, { "cal" }));
    EXPECT_FALSE (matchesAny (words, {}, { "adlib" }));
    EXPECT_TRUE (hasPair (words, "ad", { "lib", "libs" }));
    EXPECT_FALSE (hasPair (words, "lib", { "ad" }));
    EXPECT_FALSE (hasPair (splitWords ("ad"), "ad", { "lib" }));
}

// Instrument and music words are decisive first, then backing words, then lead words: "Harmony
// keys" is music, "Double vox" backing. With no known word the channels decide, mono for a lead
// and stereo for music. "Bassline" ends there too, since "bass" does not count inside a longer
// word.
TEST (GenrePresetWords, GuessRoleForEveryListedName)
{
    struct Case
    {
        const char* text;
        Role mono, stereo;
    };
    const Case cases[] = {
        { "Lead Vox", leadVocal, leadVocal },
        { "BGV 2", backingVocal, backingVocal },
        { "Vocal harmony", backingVocal, backingVocal },
        { "Ad lib", backingVocal, backingVocal },
        { "Backing track", music, music },
        { "Backing", backingVocal, backingVocal },
        { "Backing vocals", backingVocal, backingVocal },
        { "Drums", music, music },
        { "Piano L", music, music },
        { "808", music, music },
        { "Bassline", leadVocal, music },
        { "Take 3", leadVocal, music },
        { "", leadVocal, music },
        { "백보컬", backingVocal, backingVocal },
        { "코러스", backingVocal, backingVocal },
        { "반주", music, music },
        { "Vocál", leadVocal, music }, // a word of its own, not "voc"
        { "Voice memo.wav", leadVocal, leadVocal },
        { "MR final", music, music },
        { "Rap verse", leadVocal, leadVocal },
        { "Main mix", music, music }, // a music word wins over a lead word
        { "Double vox", backingVocal, backingVocal },
        { "Harmony keys", music, music }, // an instrument word wins over a backing word
        { "드럼 루프", music, music },
        { "메인 보컬", leadVocal, leadVocal },
        { "랩", leadVocal, leadVocal },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (guessRole (u8 (c.text), true), c.mono) << c.text;
        EXPECT_EQ (guessRole (u8 (c.text), false), c.stereo) << c.text;
    }
}

// An Outcome nobody filled in reads as failed, with the same status 2 a failed run returns, and
// -100 stands for a loudness that was not measured.
TEST (GenrePresetTypes, DefaultOutcomeIsAFailureWithoutMeasurement)
{
    const Outcome o;
    EXPECT_EQ (o.status, 2);
    EXPECT_EQ (o.musicLoudness, -100.0);
    EXPECT_FALSE (o.musicMeasured);
    EXPECT_TRUE (o.vocals.empty());
    const VocalResult v;
    EXPECT_FALSE (v.complete);
    EXPECT_EQ (v.reverbSend, -60.0);
    EXPECT_EQ (v.delaySend, -60.0);
}
