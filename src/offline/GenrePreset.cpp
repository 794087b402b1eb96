/*
 * Keeps a table of vocal settings by genre, derives a backing voice's style from a lead's, and
 * guesses from a track's name whether it holds a lead voice, a backing voice or music. For the
 * guess, splitWords lowers the text and cuts it into words by character class, matchesAny and
 * hasPair look those words up in English and Korean lists, and guessRole lets the order of its
 * tests settle names that fit several lists.
 */
#include "offline/GenrePreset.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace genrepreset
{
namespace
{
// clang-format off
const Preset table[numGenres] = {
    { ballad, "Ballad", "A warm, clear voice in front, with a long, soft hall.",
      { 90.0f, 0.7f, 60.0f, 150.0f, 0.0f, 300.0f, -1.5f, 1.2f, 3000.0f, 1.5f, 0.8f, 10000.0f, 2.0f,
        6500.0f, 92.0f, 6.0f, 3.0f, 15.0f, 150.0f, 8.0f, 5.0f, 4.0f, 0.6f, 0.3f, -12.0f, -20.0f, -1.5f },
      2.6f, 0.8f, 40.0f, 0.45f, 250.0f, 1.0f, 450.0f, 0.3f, 4000.0f, true, 3000.0f, -1.5f, 0.8f },
    { dancePop, "Dance pop", "A bright, even, polished voice, with a short plate and a rhythmic echo. For K-pop and dance.",
      { 120.0f, 0.85f, 80.0f, 220.0f, -1.5f, 350.0f, -2.0f, 1.2f, 3500.0f, 2.5f, 0.8f, 10000.0f, 3.0f,
        7000.0f, 90.0f, 7.0f, 4.0f, 5.0f, 70.0f, 6.0f, 7.0f, 6.0f, 0.3f, 0.35f, -16.0f, -18.0f, -3.0f },
      1.4f, 0.5f, 30.0f, 0.3f, 300.0f, 0.75f, 375.0f, 0.25f, 6000.0f, true, 3500.0f, -2.0f, 0.8f },
    { hipHop, "Hip-hop", "A close, punchy voice right on top of the beat, with little reverb and a short slap echo. For rap.",
      { 90.0f, 0.75f, 70.0f, 160.0f, 1.0f, 250.0f, -2.0f, 1.2f, 4000.0f, 3.0f, 0.9f, 12000.0f, 1.0f,
        6000.0f, 88.0f, 8.0f, 5.0f, 3.0f, 50.0f, 4.0f, 8.0f, 8.0f, 0.5f, 0.35f, -20.0f, -18.0f, -1.5f },
      0.9f, 0.3f, 20.0f, 0.5f, 350.0f, 0.0f, 110.0f, 0.1f, 5000.0f, false, 3500.0f, -2.0f, 0.8f },
    { rnb, "R&B", "A smooth, silky voice with a lush plate and a soft echo. For R&B and soul.",
      { 90.0f, 0.7f, 60.0f, 180.0f, 0.5f, 450.0f, -2.0f, 1.4f, 3000.0f, 1.0f, 0.8f, 12000.0f, 2.5f,
        6500.0f, 90.0f, 7.0f, 3.0f, 12.0f, 130.0f, 8.0f, 5.0f, 5.0f, 0.7f, 0.35f, -14.0f, -18.0f, -2.0f },
      2.0f, 0.6f, 30.0f, 0.55f, 250.0f, 0.75f, 500.0f, 0.18f, 6000.0f, true, 3000.0f, -1.5f, 0.8f },
    { rock, "Rock", "A strong, slightly gritty voice that cuts through the band, with a short room and a slap echo.",
      { 110.0f, 0.85f, 80.0f, 200.0f, -1.0f, 400.0f, -2.0f, 1.2f, 2500.0f, 2.5f, 0.9f, 10000.0f, 1.0f,
        6500.0f, 92.0f, 6.0f, 4.0f, 10.0f, 80.0f, 6.0f, 6.0f, 9.0f, 0.2f, 0.45f, -17.0f, -18.0f, -3.5f },
      1.1f, 0.4f, 35.0f, 0.5f, 300.0f, 0.0f, 120.0f, 0.15f, 4500.0f, false, 2500.0f, -1.0f, 0.8f },
    { acoustic, "Acoustic", "A natural, gentle voice in a small room. For acoustic, folk and indie songs.",
      { 80.0f, 0.65f, 60.0f, 150.0f, 0.0f, 300.0f, -1.5f, 1.2f, 3000.0f, 1.0f, 0.7f, 12000.0f, 1.5f,
        6500.0f, 94.0f, 5.0f, 2.5f, 20.0f, 180.0f, 10.0f, 4.0f, 0.0f, 0.0f, 0.0f, -15.0f, -24.0f, -1.0f },
      1.5f, 0.5f, 25.0f, 0.5f, 200.0f, 1.0f, 420.0f, 0.2f, 4000.0f, false, 3000.0f, -1.0f, 0.7f },
    { trot, "Trot", "A bright voice well in front, with a warm reverb and a clearly heard echo.",
      { 110.0f, 0.8f, 80.0f, 200.0f, -0.5f, 350.0f, -2.0f, 1.2f, 3000.0f, 2.5f, 0.8f, 10000.0f, 1.5f,
        6500.0f, 92.0f, 6.0f, 3.5f, 8.0f, 100.0f, 6.0f, 6.0f, 5.0f, 0.5f, 0.3f, -13.0f, -14.0f, -1.0f },
      2.0f, 0.6f, 25.0f, 0.35f, 250.0f, 0.75f, 350.0f, 0.35f, 5000.0f, false, 3000.0f, -2.0f, 0.8f },
    { edm, "EDM", "A bright, tightly held voice with a big plate and a wide echo. For electronic dance music.",
      { 130.0f, 0.9f, 100.0f, 250.0f, -2.0f, 300.0f, -2.5f, 1.2f, 4000.0f, 2.5f, 0.8f, 10000.0f, 3.0f,
        7000.0f, 90.0f, 7.0f, 4.0f, 4.0f, 60.0f, 6.0f, 7.0f, 6.0f, 0.3f, 0.35f, -15.0f, -15.0f, -3.5f },
      1.8f, 0.7f, 35.0f, 0.35f, 400.0f, 0.75f, 350.0f, 0.35f, 7000.0f, true, 4000.0f, -2.0f, 0.8f },
};
// clang-format on

// Case and letter tests that do not follow the process's C locale, so names
// split the same way whatever locale the host program set.
locale_t unicodeLocale()
{
    // Made on the first call, which C++ keeps to one thread, and kept for the life of the program.
    // When the system has no such locale this stays null, and the callers fall back on JUCE's own
    // character functions.
    static const locale_t loc = newlocale (LC_CTYPE_MASK, "C.UTF-8", (locale_t) 0);
    return loc;
}

juce::juce_wchar lowerCase (juce::juce_wchar c)
{
    if (c < 128)
        return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
    if (const auto loc = unicodeLocale())
        return (juce::juce_wchar) towlower_l ((wint_t) c, loc);
    return juce::CharacterFunctions::toLowerCase (c);
}

bool isHangul (juce::juce_wchar c)
{
    return (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F);
}

// Decimal digits beyond ASCII (blocks of ten from these code points) are no
// word characters, though the C library may class them as letters.
bool isOtherDigit (juce::juce_wchar c)
{
    static const juce::juce_wchar zeros[] = { 0x0660, 0x06F0, 0x07C0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0B66,
                                              0x0BE6, 0x0C66, 0x0CE6, 0x0D66, 0x0DE6, 0x0E50, 0x0ED0, 0x0F20,
                                              0x1040, 0x1090, 0x17E0, 0x1810, 0x1946, 0x19D0, 0x1A80, 0x1A90,
                                              0x1B50, 0x1BB0, 0x1C40, 0x1C50, 0xA620, 0xA8D0, 0xA900, 0xA9D0,
                                              0xA9F0, 0xAA50, 0xABF0, 0xFF10 };
    // Each entry is a digit zero, and the nine code points after it complete its block: 0x0660
    // stands for 0x0660 to 0x0669.
    for (auto zero : zeros)
        if (c >= zero && c < zero + 10)
            return true;
    return false;
}

// 0 separator, 1 letter or ASCII digit, 2 Hangul.
int charClass (juce::juce_wchar c)
{
    // Hangul is tested first because the letter test further down would give it class 1, and a
    // Korean word written against a Latin one would no longer be split from it.
    if (isHangul (c))
        return 2;
    if (c < 128)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? 1 : 0;
    const auto low16 = (wint_t) (c & 0xFFFF);
    if (isOtherDigit ((juce::juce_wchar) low16))
        return 0;
    if (const auto loc = unicodeLocale())
        return iswalpha_l (low16, loc) ? 1 : 0;
    return juce::CharacterFunctions::isLetter ((juce::juce_wchar) low16) ? 1 : 0;
}

// The word lists hold Korean text, and juce::String's plain const char* constructor expects ASCII,
// so the bytes are read as UTF-8 explicitly.
juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }
} // namespace

const Preset* presets() { return table; }

// A genre without a row gets the first one, so the reference is valid for any value passed in.
const Preset& presetFor (Genre genre)
{
    for (const auto& row : table)
        if (row.genre == genre)
            return row;
    return table[0];
}

// Works by offsets from the lead's style, so what sets one genre apart carries over to its backing
// voices. Pass a lead's style, not a result of this method: a second pass would shift the offset
// fields again, taking levelToMusic down 14 instead of 7.
VocalStyle backingStyle (const VocalStyle& lead)
{
    VocalStyle s = lead;
    s.highPassDefault += 40.0f;
    s.highPassPitchRatio += 0.15f;
    s.highPassMin += 30.0f;
    s.lowShelfGain -= 1.5f;
    s.lowMidGain -= 1.0f;
    s.highMidGain -= 1.5f;
    s.highShelfGain -= 1.0f;
    s.deEssPercentile -= 3.0f;
    s.deEssRange += 2.0f;
    s.compReduction += 2.0f;
    // Set outright rather than offset, so the backing voice has these at zero whatever the lead
    // uses.
    s.satDrive = 0.0f;
    s.satColour = 0.0f;
    s.satMix = 0.0f;
    s.reverbReturn += 4.0f;
    s.delayReturn -= 4.0f;
    s.levelToMusic -= 7.0f;
    return s;
}

// A word is an unbroken run of one class: "Lead_Vox2" gives "lead" and "vox2", and "보컬2" gives
// "보컬" and "2". Case does not split, so "LeadVox" stays "leadvox". Empty text gives no words.
juce::StringArray splitWords (const juce::String& text)
{
    juce::StringArray words;
    juce::String word;
    int previousClass = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const juce::juce_wchar c = lowerCase (p.getAndAdvance());
        const int cls = charClass (c);
        if (cls == 0 || cls != previousClass)
        {
            if (word.isNotEmpty())
                words.add (word);
            word.clear();
        }
        if (cls != 0)
            word += juce::String::charToString (c);
        previousClass = cls;
    }
    if (word.isNotEmpty())
        words.add (word);
    return words;
}

// Both lists must be in lower case, as splitWords leaves the words. Short forms go in exact
// because they turn up inside unrelated words, as "vo" does in "volume"; substrings catches longer
// forms, as "vocal" does in "vocals".
bool matchesAny (const juce::StringArray& words, std::initializer_list<const char*> exact,
                 std::initializer_list<const char*> substrings)
{
    for (const auto& word : words)
    {
        for (const char* e : exact)
            if (word == utf8 (e))
                return true;
        for (const char* s : substrings)
            if (word.contains (utf8 (s)))
                return true;
    }
    return false;
}

// Finds terms that a space or hyphen has split: "ad-lib" arrives as "ad" and "lib". The two must
// be adjacent and in this order; fewer than two words never match.
bool hasPair (const juce::StringArray& words, const char* first, std::initializer_list<const char*> seconds)
{
    const auto head = utf8 (first);
    for (int i = 0; i + 1 < words.size(); ++i)
        if (words[i] == head)
            for (const char* s : seconds)
                if (words[i + 1] == utf8 (s))
                    return true;
    return false;
}

// The first test that fits decides: a vocal word, then a music or instrument word, then a backing
// word, then a lead word, and last the mono flag.
Role guessRole (const juce::String& text, bool mono)
{
    const auto words = splitWords (text);

    const bool vocal = matchesAny (words, { "vox", "voc", "vo", "vx" },
                                   { "vocal", "voice", "보컬", "목소리" });
    const bool backing = matchesAny (words,
                                     { "bv", "bvs", "bgv", "bgvs", "bg", "dbl", "harm", "back", "backing", "double",
                                       "doubles", "adlib", "adlibs", "dub", "백" },
                                     { "chorus", "choir", "harmon", "backing", "adlib", "코러스", "화음", "하모니",
                                       "더블", "애드립", "백보컬" }) ||
                         hasPair (words, "ad", { "lib", "libs" });
    // Comes before the music result, so "Vocal Mix" is a lead voice although "mix" is on the music
    // list.
    if (vocal)
        return backing ? backingVocal : leadVocal;

    const bool isMusic = matchesAny (words,
                                     { "mr", "inst", "instr", "beat", "beats", "bgm", "karaoke", "mix", "music",
                                       "minus", "accomp", "accompaniment", "loop", "loops" },
                                     { "instrumental", "karaoke", "반주", "엠알", "비트", "악기" }) ||
                         hasPair (words, "backing", { "track", "tracks", "music" });
    const bool instrument = matchesAny (words,
                                        { "kick", "kik", "snare", "snr", "hat", "hats", "hh", "toms", "overhead",
                                          "overheads", "bass", "sub", "808", "gtr", "keys", "pad", "pads", "perc",
                                          "pluck", "organ", "rhodes", "epiano", "horn", "horns", "brass", "sax",
                                          "violin", "cello", "fx", "sfx" },
                                        { "drum", "guitar", "piano", "synth", "string", "percussion", "hihat",
                                          "드럼", "베이스", "기타", "피아노", "건반", "스트링", "신스" });
    // Must precede the backing test: "Backing Track" sets backing as well, and the pair in isMusic
    // is what makes it music.
    if (isMusic || instrument)
        return music;
    if (backing)
        return backingVocal;
    // "Lead Guitar" never gets this far, as "guitar" has already made it music.
    if (matchesAny (words, { "lead", "main", "rap", "raps", "rapper", "verse", "hook", "sing", "singer", "mc" },
                    { "랩", "메인", "리드" }))
        return leadVocal;
    // The name says nothing, so "Audio 1" is taken as a lead voice when mono and as music
    // otherwise.
    return mono ? leadVocal : music;
}
} // namespace genrepreset
