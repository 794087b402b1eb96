#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace
{
// The interface reads the engine only through ui/EngineView: no other file of
// src/ui or src/views includes the engine's headers, names its tracks or its
// published part, or reaches a member of a MixerEngine it was handed (it may
// only pass it on, to an EngineView or another view's constructor).

// The text without comments and string literals, lines kept, so a sentence
// like "the engine. It..." in a comment is no use of the engine.
std::string codeOnly (const std::string& text)
{
    std::string out;
    out.reserve (text.size());
    enum class State
    {
        code,
        line,
        block,
        string,
        character
    } state = State::code;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        switch (state)
        {
            case State::code:
                if (c == '/' && next == '/')
                    state = State::line;
                else if (c == '/' && next == '*')
                    state = State::block, ++i;
                else if (c == '"')
                    state = State::string, out += c;
                else if (c == '\'')
                    state = State::character, out += c;
                else
                    out += c;
                break;
            case State::line:
                if (c == '\n')
                    state = State::code, out += c;
                break;
            case State::block:
                if (c == '*' && next == '/')
                    state = State::code, ++i;
                else if (c == '\n')
                    out += c;
                break;
            case State::string:
            case State::character:
                if (c == '\\')
                    ++i;
                else if (c == (state == State::string ? '"' : '\''))
                    state = State::code, out += c;
                else if (c == '\n')
                    out += c;
                break;
        }
    }
    return out;
}

// Where the function whose parameter list holds `at` ends: after the body's
// closing brace, or at the semicolon of a mere declaration. Braces of member
// initialisers (`value { 1 }`) are stepped over.
size_t endOfFunction (const std::string& code, size_t at)
{
    const size_t n = code.size();
    auto skipPair = [&code, n] (size_t i, char open, char close)
    {
        int depth = 0;
        for (; i < n; ++i)
        {
            if (code[i] == open)
                ++depth;
            else if (code[i] == close && --depth == 0)
                return i + 1;
        }
        return n;
    };
    size_t i = at;
    for (int depth = 1; i < n && depth > 0; ++i)
        depth += code[i] == '(' ? 1 : code[i] == ')' ? -1
                                                     : 0;
    while (i < n)
    {
        if (code[i] == ';')
            return i;
        if (code[i] == '(')
        {
            i = skipPair (i, '(', ')');
            continue;
        }
        if (code[i] == '{')
        {
            size_t j = i;
            while (j > 0 && std::isspace ((unsigned char) code[j - 1]))
                --j;
            size_t k = j;
            while (k > 0 && (std::isalnum ((unsigned char) code[k - 1]) || code[k - 1] == '_'))
                --k;
            const std::string word = code.substr (k, j - k);
            const bool memberInitialiser = ! word.empty() && word != "const" && word != "override" && word != "noexcept" && word != "final" && word != "mutable";
            const size_t end = skipPair (i, '{', '}');
            if (! memberInitialiser)
                return end;
            i = end;
            continue;
        }
        ++i;
    }
    return n;
}

// Every forbidden use in one file's text, as "line: what".
std::vector<std::string> engineUses (const std::string& text)
{
    std::vector<std::string> problems;
    // Includes are read from the text itself: their names are strings.
    const std::regex include (R"(#\s*include\s*[<"]engine/(MixerEngine|EngineTrack|EnginePublished)\.h[>"])");
    for (auto it = std::sregex_iterator (text.begin(), text.end(), include); it != std::sregex_iterator(); ++it)
        problems.push_back (std::to_string (1 + std::count (text.begin(), text.begin() + it->position(), '\n')) + ": includes the engine: include ui/EngineView.h (" + it->str() + ")");

    const std::string code = codeOnly (text);
    auto lineOf = [&code] (std::ptrdiff_t at)
    { return 1 + std::count (code.begin(), code.begin() + at, '\n'); };
    auto each = [&] (const std::regex& re, const std::string& what)
    {
        for (auto it = std::sregex_iterator (code.begin(), code.end(), re); it != std::sregex_iterator(); ++it)
            problems.push_back (std::to_string (lineOf (it->position())) + ": " + what + " (" + it->str() + ")");
    };

    each (std::regex (R"(\b(EngineTrack|engineTrack|EnginePublished)\b)"), "names the engine's insides: use EngineView");
    each (std::regex (R"(\bMixerEngine\s*(::|\*))"), "uses MixerEngine beyond a reference to pass on");

    each (std::regex (R"(\bMixerEngine\s*&\s*\w+\s*[;={])"), "holds the engine: hold an EngineView");

    // A parameter naming a MixerEngine reference: no member of it may be
    // reached in its function (initialiser list and body).
    const std::regex parameter (R"(\bMixerEngine\s*&\s*(\w+)\s*[,)])");
    for (auto it = std::sregex_iterator (code.begin(), code.end(), parameter); it != std::sregex_iterator(); ++it)
    {
        const auto from = (size_t) it->position();
        const auto to = endOfFunction (code, from);
        const std::string scope = code.substr (from, to - from);
        const std::regex member ("\\b" + (*it)[1].str() + "\\s*(\\.|->)\\s*\\w+");
        for (auto m = std::sregex_iterator (scope.begin(), scope.end(), member); m != std::sregex_iterator(); ++m)
            problems.push_back (std::to_string (lineOf ((std::ptrdiff_t) (from + (size_t) m->position()))) + ": reaches into the engine: read it through EngineView (" + m->str() + ")");
    }
    return problems;
}

bool isTheViewItself (const std::string& relative) { return relative == "ui/EngineView.h" || relative == "ui/EngineView.cpp"; }

// The recording folder holds the controller, which drives the engine's
// recorder, beside the components, which only show what it does.
bool isRecordingMachinery (const std::string& relative)
{
    for (const char* name : { "recording/RecordController.", "recording/RecordingWatchdog.", "recording/TakeJoin." })
        if (relative.rfind (name, 0) == 0)
            return true;
    return false;
}
} // namespace

TEST (EngineAccess, RulesRefuseWhatTheyShould)
{
    struct Case
    {
        const char* code;
        bool allowed;
    };
    const Case cases[] = {
        { "#include \"ui/EngineView.h\"", true },
        { "class MixerEngine;", true },
        { "View (Session& s, MixerEngine& e) : engine (e) {}", true },
        { "View (MixerEngine& e) : strip (s, e) {}", true },
        { "EngineView engine;\nvoid f() { engine.play(); engine.takeMasterPeak(); }", true },
        { "// the engine. Views read it\nint x;", true },
        { "auto s = \"engine->play\";", true },
        { "void f (const juce::MouseEvent& e) { e.x; }", true },
        { "V::V (MixerEngine& e) : engine (e), count { 0 } { start(); }\nvoid V::mouseDown (const juce::MouseEvent& e) { e.x; }", true },
        { "V::V (MixerEngine& e) : count { 0 } { e.play(); }", false },
        { "void f (MixerEngine& e) const { e.play(); }", false },
        { "struct V { MixerEngine& engine; };", false },
        { "#include \"engine/MixerEngine.h\"", false },
        { "#  include <engine/EngineTrack.h>", false },
        { "#include \"engine/EnginePublished.h\"", false },
        { "View (MixerEngine& e) : engine (e) { e.playing.store (true); }", false },
        { "View (MixerEngine& eng) { auto p = eng . masterPeak[0].load(); }", false },
        { "void f (MixerEngine& engine) { engine->play(); }", false },
        { "MixerEngine* e = nullptr;", false },
        { "constexpr int n = MixerEngine::maxChunk;", false },
        { "auto& t = *runtime->engineTrack;", false },
        { "void f (EngineTrack& t);", false },
        { "const EnginePublished& p;", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (engineUses (c.code).empty(), c.allowed) << c.code;
}

TEST (EngineAccess, TheInterfaceReadsTheEngineOnlyThroughItsView)
{
    const juce::File src = juce::File (TV_SOURCE_DIR).getChildFile ("src");
    int filesChecked = 0;
    for (const char* folder : { "ui", "views", "recording" })
    {
        const auto dir = src.getChildFile (folder);
        ASSERT_TRUE (dir.isDirectory()) << folder;
        for (const auto& entry : juce::RangedDirectoryIterator (dir, true, "*.h;*.hpp;*.cpp;*.inl"))
        {
            const auto relative = entry.getFile().getRelativePathFrom (src).replaceCharacter ('\\', '/').toStdString();
            if (isTheViewItself (relative) || isRecordingMachinery (relative))
                continue;
            ++filesChecked;
            for (const auto& problem : engineUses (entry.getFile().loadFileAsString().toStdString()))
                ADD_FAILURE() << relative << ":" << problem;
        }
    }
    EXPECT_GT (filesChecked, 10);
}
