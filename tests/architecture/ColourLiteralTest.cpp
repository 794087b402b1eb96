/*
 * Searches C++ source text with regular expressions for colours written as literals, and adds a
 * failure for each match under src/views, src/app and src/recording. Comments and string contents
 * are left out of the search, and one helper runs the rules over what remains and returns its
 * findings as text. The first test feeds that helper short snippets with known answers and the
 * second feeds it the real files, so a rule that stops matching shows in the first even while the
 * second still passes.
 */
#include "SourceText.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

namespace
{
// The views, the main window and the recording components take every colour
// from ui/Palette.h by its role: no colour is written there as a literal, so
// one colour is changed in one place.

// Every colour literal in one file's text, as "line: what".
std::vector<std::string> colourLiterals (const std::string& text)
{
    const std::string code = sourcetext::codeOnly (text);
    std::vector<std::string> found;
    auto lineOf = [&code] (std::ptrdiff_t at)
    { return 1 + std::count (code.begin(), code.begin() + at, '\n'); };
    // The first rule needs a digit after the bracket or after a cast, so Colour (palette::accent)
    // passes. The last wants exactly eight hex digits, so 0xffff passes too.
    const std::regex rules[] = {
        // juce::Colour (0xff101113), Colour c { 16, 17, 19 }, Colour ((juce::uint8) 16, ...)
        std::regex (R"(\bColour\b(\s+\w+)?\s*[({]\s*(\(\s*[\w:]+\s*\)\s*)?[0-9])"),
        std::regex (R"(\bColour\s*::\s*from(RGB|RGBA|FloatRGBA|HSV|HSL|String)\b)"),
        std::regex (R"(\bColours\s*::\s*\w+)"),
        // An ARGB value anywhere: a constant, an argument, a table.
        std::regex (R"(\b0[xX][0-9a-fA-F]{8}[uUlL]*\b)"),
    };
    // Findings come rule by rule, not in line order, and rules overlap: juce::Colour (0xff101113)
    // is reported twice, as "Colour (0" and as "0xff101113".
    for (const auto& rule : rules)
        for (auto it = std::sregex_iterator (code.begin(), code.end(), rule); it != std::sregex_iterator(); ++it)
            found.push_back (std::to_string (lineOf (it->position())) + ": " + it->str());
    return found;
}
} // namespace

TEST (ColourLiterals, RulesFindEveryKindOfLiteral)
{
    const struct
    {
        const char* code;
        bool literal;
    } cases[] = {
        { "g.setColour (juce::Colour (0xff101113));", true },
        { "g.setColour (juce::Colour(0x8c000000u));", true },
        { "const juce::Colour c { 16, 17, 19 };", true },
        { "juce::Colour ((juce::uint8) 16, 17, 19)", true },
        { "auto c = juce::Colour::fromRGB (16, 17, 19);", true },
        { "auto c = juce::Colour::fromFloatRGBA (0.1f, 0.1f, 0.1f, 1.0f);", true },
        { "auto c = juce::Colour::fromString (\"ff101113\");", true },
        { "g.fillAll (juce::Colours::black.withAlpha (0.55f));", true },
        { "label.setColour (juce::Label::textColourId, juce::Colours::transparentBlack);", true },
        { "constexpr juce::uint32 shade = 0xff16181b;", true },
        { "button.setColour (id, juce::Colour (palette::accent));", false },
        { "g.setColour (palette::colour (palette::withAlpha (palette::text, 0x1f)));", false },
        { "// the old 0xff101113 page\nint x = 0;", false },
        { "label.setText (\"Colour (0xff101113)\", juce::dontSendNotification);", false },
        { "const auto mask = 0xffff;", false },
        { "juce::Colour colour;", false },
        { "const juce::Colour low { palette::accent };", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (! colourLiterals (c.code).empty(), c.literal) << c.code;
}

TEST (ColourLiterals, NoneInTheViewsTheMainWindowOrTheRecordingComponents)
{
    const juce::File src = juce::File (TV_SOURCE_DIR).getChildFile ("src");
    int filesChecked = 0;
    for (const char* folder : { "views", "app", "recording" })
    {
        const auto dir = src.getChildFile (folder);
        ASSERT_TRUE (dir.isDirectory()) << folder;
        for (const auto& entry : juce::RangedDirectoryIterator (dir, true, "*.h;*.hpp;*.cpp;*.inl"))
        {
            ++filesChecked;
            const auto relative = entry.getFile().getRelativePathFrom (src).replaceCharacter ('\\', '/').toStdString();
            for (const auto& literal : colourLiterals (entry.getFile().loadFileAsString().toStdString()))
                ADD_FAILURE() << relative << ":" << literal << " (take the colour from ui/Palette.h by its role)";
        }
    }
    // A walk that matched no files would report no literals and pass, so a minimum count is
    // required.
    EXPECT_GT (filesChecked, 50);
}
