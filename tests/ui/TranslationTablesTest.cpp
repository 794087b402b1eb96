/*
 * Guards the Korean tables for screen texts and tooltips: the form of each pair, some values word
 * for word, the glyphs of the installed font, and the literals the sources pass to the translation
 * calls. checkTable compares both sides of a pair through small helpers that reduce a text to its
 * placeholders and edges. The glyph test asks FreeType about the font files, and the last test
 * reads the sources as plain text. The tables are only read; the language is shared state, which
 * the test of quoted values switches to Korean and then to English.
 */
#include "UiTestSupport.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <map>
#include <regex>
#include <set>
#include <string>

using uitest::utf8;

namespace
{
// The three values the tables keep in English words.
const std::set<std::string> englishKeeps { "Key %1", "Drive %1", "Key: %1." };

// One composed syllable, U+AC00 to U+D7A3, is enough; single Korean letters outside that range
// don't count. The pointer steps by whole characters, so the comparison sees code points and not
// UTF-8 bytes.
bool hasHangul (const juce::String& text)
{
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (*p >= 0xac00 && *p <= 0xd7a3)
            return true;
    return false;
}

// Sorted because Korean word order may swap the markers: "%1 free (%2)" and a translation with %2
// first both give %1, %2. Repeats are kept, so a marker used once in English and twice in Korean
// fails.
juce::StringArray placeholders (const juce::String& text)
{
    juce::StringArray found;
    // The regex iterators point into this string, so it has to outlive the loop.
    const std::string s = text.toStdString();
    const std::regex marker ("%[0-9]+");
    for (auto it = std::sregex_iterator (s.begin(), s.end(), marker); it != std::sregex_iterator(); ++it)
        found.add (it->str());
    found.sort (false);
    return found;
}

// What a text begins and ends with that a translation must keep: white space,
// line breaks and a leading ", ".
juce::String leadingEdge (const juce::String& text)
{
    // For ", %1 more" the result is ", ", and for "\nNote" it is the line break. A text of white
    // space alone is returned whole.
    int i = 0;
    while (i < text.length() && juce::CharacterFunctions::isWhitespace (text[i]))
        ++i;
    if (text.substring (i).startsWith (", "))
        i += 2;
    return text.substring (0, i);
}

juce::String trailingEdge (const juce::String& text)
{
    // The test for i > 0 comes first, so an empty or all-blank text never reads before its start.
    int i = text.length();
    while (i > 0 && juce::CharacterFunctions::isWhitespace (text[i - 1]))
        --i;
    return text.substring (i);
}

// Failures don't end the loop, so one run reports every bad pair. Duplicates are found within this
// table only; the caller compares the two tables.
void checkTable (translation::Table table, const char* name)
{
    std::set<std::string> keys;
    for (size_t i = 0; i < table.size; ++i)
    {
        const auto& pair = table.pairs[i];
        // Adds the table and the key to each failure below, which would otherwise not say which
        // pair it means.
        SCOPED_TRACE (std::string (name) + ": " + pair.english);
        EXPECT_TRUE (keys.insert (pair.english).second) << "twice";
        // Examines the raw bytes up to the terminator, before they are turned into a juce::String.
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (pair.korean, std::numeric_limits<int>::max()));
        const auto english = utf8 (pair.english);
        const auto korean = utf8 (pair.korean);
        EXPECT_FALSE (korean.isEmpty());
        EXPECT_EQ (placeholders (korean), placeholders (english));
        EXPECT_EQ (leadingEdge (korean), leadingEdge (english));
        EXPECT_EQ (trailingEdge (korean), trailingEdge (english));

        // Every value is Korean, except the three English keeps. Texts about
        // Windows are Korean too and keep the name "Windows".
        EXPECT_EQ (hasHangul (korean), englishKeeps.count (pair.english) == 0);
        if (english.contains ("Windows"))
        {
            EXPECT_TRUE (korean.contains ("Windows"));
        }
        // The reset hint has one fixed Korean wording, so it reads the same in every text that
        // ends with it.
        if (english.endsWith (" (double-click to reset)"))
        {
            EXPECT_TRUE (korean.endsWith (utf8 (" (더블클릭: 초기화)")));
        }
    }
}

// A font file of the nanum package, wherever the system keeps its fonts.
juce::File findFontFile (const juce::String& fileName)
{
    // Searched in this order, subfolders included, and the first match wins. juce::File expands
    // "~" to the home folder.
    for (const char* folder : { "/usr/share/fonts", "/usr/local/share/fonts", "~/.local/share/fonts", "~/.fonts" })
    {
        const juce::File dir (folder);
        if (dir.isDirectory())
            for (const auto& entry : juce::RangedDirectoryIterator (dir, true, fileName))
                return entry.getFile();
    }
    // An empty File does not exist as a file, which is how the caller notices that the font is
    // absent.
    return {};
}

// The characters a font file has no glyph for (FreeType's character index 0).
juce::String missingGlyphs (const juce::File& fontFile, const juce::StringArray& texts)
{
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // An empty result means full coverage, so a failure to start or to open the font must return
    // some text, or it would pass as success.
    if (FT_Init_FreeType (&library) != 0)
        return "(FreeType could not start)";
    juce::String missing;
    if (FT_New_Face (library, fontFile.getFullPathName().toRawUTF8(), 0, &face) == 0)
    {
        // Each character is looked up once however often the texts use it. Those below 0x20, such
        // as line breaks, are left out because they need no glyph. FreeType selects a Unicode map
        // by itself when the font has one, so the code point is passed as it is.
        std::set<juce::juce_wchar> seen;
        for (const auto& text : texts)
            for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
                if (*p >= 0x20 && seen.insert (*p).second && FT_Get_Char_Index (face, (FT_ULong) *p) == 0)
                    missing << juce::String::charToString (*p) << " (U+" << juce::String::toHexString ((int) *p).toUpperCase() << ") ";
        FT_Done_Face (face);
    }
    else
    {
        missing = "(the font file could not be opened)";
    }
    // Reached whether or not the font opened; an opened face has been released before its library.
    FT_Done_FreeType (library);
    return missing;
}
} // namespace

TEST (TranslationTables, HoldEveryPairOnceWithTheKeysPlaceholdersAndEdges)
{
    const auto screen = translation::screenTextTable();
    const auto tips = translation::tooltipTable();
    // Exact counts, so adding or removing a pair means changing the number here too.
    EXPECT_EQ (screen.size, 275u);
    EXPECT_EQ (tips.size, 183u);
    checkTable (screen, "screen");
    checkTable (tips, "tooltip");

    // A key may stand in one table only, which checkTable cannot see as it gets one table at a
    // time.
    std::set<std::string> screenKeys;
    for (size_t i = 0; i < screen.size; ++i)
        screenKeys.insert (screen.pairs[i].english);
    for (size_t i = 0; i < tips.size; ++i)
        EXPECT_EQ (screenKeys.count (tips.pairs[i].english), 0u) << "in both tables: " << tips.pairs[i].english;

    // Keys are plain ASCII, except the arrows of the Media Feature Pack message.
    for (const auto& table : { screen, tips })
        for (size_t i = 0; i < table.size; ++i)
        {
            if (utf8 (table.pairs[i].english).startsWith ("Tarvellin needs the Windows Media"))
                continue;
            EXPECT_TRUE (utf8 (table.pairs[i].english).containsOnly (juce::String (" !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~\n")))
                << table.pairs[i].english;
        }
}

TEST (TranslationTables, TheValuesTheProgramQuotesAreUsedAsGiven)
{
    const std::map<std::string, const char*> screen {
        { "Safety copy %1", "안전 사본 %1" },
        { "No audio output: %1", "오디오 출력 없음: %1" },
        { "Loading...", "불러오는 중..." },
        { "Could not open the project", "프로젝트를 열지 못했어요" },
        { "Key %1", "Key %1" },
        { "Drive %1", "Drive %1" },
        { "Key: %1.", "Key: %1." },
        { "%1 bands, %2 dynamic", "밴드 %1개, Dyn %2개" },
        { "There is only %1 free on the disk where the recordings go (%2). Free up some space and try again.",
          "녹음 파일이 저장될 디스크(%2)에 남은 공간이 %1뿐이에요. 공간을 조금 비운 뒤 다시 해 주세요." },
    };
    const std::map<std::string, const char*> tips {
        { "Playback position", "재생 위치" },
        { "Mute", "음소거" },
        { "Solo", "솔로: 이 트랙(그리고 솔로가 켜진 다른 트랙)만 들려요" },
        { "Volume (double-click for 0 dB)", "볼륨 (더블클릭: 0 dB)" },
        { "Pan (double-click for centre)", "Pan: 소리의 좌우 위치 (더블클릭: 가운데)" },
    };

    // The language applies to the whole process. The checks below don't leave the test when they
    // fail, so the switch to English at the end is still reached.
    translation::setLanguage (translation::korean);
    for (const auto& [english, korean] : screen)
        EXPECT_EQ (translation::tr (english), utf8 (korean));
    for (const auto& [english, korean] : tips)
        EXPECT_EQ (translation::translateTooltip (english), utf8 (korean));
    translation::setLanguage (translation::english);
}

TEST (TranslationTables, EveryKoreanCharacterHasAGlyphInNanumGothic)
{
    // Gathers all texts first, so each font file is opened once for the whole set.
    juce::StringArray texts;
    for (const auto& table : { translation::screenTextTable(), translation::tooltipTable() })
        for (size_t i = 0; i < table.size; ++i)
            texts.add (utf8 (table.pairs[i].korean));
    // The fixed Korean texts of the tooltip window and the File menu.
    for (const char* fixed : { " (더블클릭: 초기화)", "트랙의 Output을 \"\"(으)로 정하면 그 트랙이 이 버스로 들어옵니다",
                               "\nNR = 노이즈 제거", "\nPC = 음정 보정", "Korean (한국어)", "Language (언어 - 설명과 안내)" })
        texts.add (utf8 (fixed));

    for (const char* fileName : { "NanumGothic.ttf", "NanumGothicBold.ttf" })
    {
        const auto file = findFontFile (fileName);
        // A font that is absent ends the test here, since every later result would only repeat
        // that.
        ASSERT_TRUE (file.existsAsFile()) << fileName << " is not installed (fonts-nanum)";
        EXPECT_EQ (missingGlyphs (file, texts), juce::String()) << fileName;
    }
}

TEST (TranslationTables, EveryTranslatedLiteralInTheSourcesIsAKey)
{
    std::set<std::string> keys;
    const auto screen = translation::screenTextTable();
    for (size_t i = 0; i < screen.size; ++i)
        keys.insert (screen.pairs[i].english);

    // tr ("..."), trf ("...", ...) and setSourceText ("..."), with adjacent
    // literals joined, as the compiler does.
    const std::regex call (R"re((?:^|[^A-Za-z0-9_])(?:tr|trf|setSourceText)\s*\(\s*((?:"(?:[^"\\]|\\.)*"\s*)+)[,)])re");
    // Takes the literals one by one out of a matched call. A backslash and the character after it
    // are read as a pair, so an escaped quote does not end the literal.
    const std::regex literal (R"re("((?:[^"\\]|\\.)*)")re");
    // Table keys hold the real characters while the source holds escapes: backslash and n become
    // one line break, and an escaped quote or backslash loses its leading backslash.
    const auto unescape = [] (const std::string& s)
    {
        std::string out;
        for (size_t i = 0; i < s.size(); ++i)
        {
            if (s[i] == '\\' && i + 1 < s.size())
            {
                const char c = s[++i];
                out += c == 'n' ? '\n' : c == 't' ? '\t'
                                                  : c;
            }
            else
            {
                out += s[i];
            }
        }
        return out;
    };

    const juce::File src = juce::File (TV_SOURCE_DIR).getChildFile ("src");
    for (const auto& entry : juce::RangedDirectoryIterator (src, true, "*.h;*.cpp"))
    {
        // Read as plain text, so a call inside a comment is checked as well. A call whose argument
        // does not begin with a literal isn't matched.
        const std::string code = entry.getFile().loadFileAsString().toStdString();
        for (auto it = std::sregex_iterator (code.begin(), code.end(), call); it != std::sregex_iterator(); ++it)
        {
            std::string text;
            // A named copy, because the iterator below keeps positions in it and a temporary would
            // be gone by then.
            const std::string literals = (*it)[1];
            for (auto lit = std::sregex_iterator (literals.begin(), literals.end(), literal); lit != std::sregex_iterator(); ++lit)
                text += unescape ((*lit)[1]);
            // Only screen texts are in keys, so a tooltip text passed to one of these calls fails.
            // The joined text is looked up: "Save " followed by "as" must be the key "Save as".
            EXPECT_EQ (keys.count (text), 1u) << entry.getFile().getRelativePathFrom (src) << ": \"" << text << "\" is not a screen-text key";
        }
    }
}
