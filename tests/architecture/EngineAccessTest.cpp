#include "SourceText.h"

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
// src/ui, src/views or the reading side of src/recording includes the
// engine's headers, names its tracks or its published part, or takes a
// MixerEngine at all (the main window hands every view its EngineView).

// Every forbidden use in one file's text, as "line: what".
std::vector<std::string> engineUses (const std::string& text)
{
    std::vector<std::string> problems;
    // Includes are read from the text itself: their names are strings.
    const std::regex include (R"(#\s*include\s*[<"]engine/(MixerEngine|EngineTrack|EnginePublished)\.h[>"])");
    for (auto it = std::sregex_iterator (text.begin(), text.end(), include); it != std::sregex_iterator(); ++it)
        problems.push_back (std::to_string (1 + std::count (text.begin(), text.begin() + it->position(), '\n')) + ": includes the engine: include ui/EngineView.h (" + it->str() + ")");

    const std::string code = sourcetext::codeOnly (text);
    auto lineOf = [&code] (std::ptrdiff_t at)
    { return 1 + std::count (code.begin(), code.begin() + at, '\n'); };
    auto each = [&] (const std::regex& re, const std::string& what)
    {
        for (auto it = std::sregex_iterator (code.begin(), code.end(), re); it != std::sregex_iterator(); ++it)
            problems.push_back (std::to_string (lineOf (it->position())) + ": " + what + " (" + it->str() + ")");
    };

    each (std::regex (R"(\b(EngineTrack|engineTrack|EnginePublished)\b)"), "names the engine's insides: use EngineView");
    each (std::regex (R"(\bMixerEngine\s*(::|\*))"), "uses MixerEngine beyond a reference to pass on");

    // Not even to pass on: the main window makes the one EngineView and
    // hands that to every view and strip.
    each (std::regex (R"(\bMixerEngine\s*&)"), "takes or holds the engine: take EngineView&");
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
        { "View (Session& s, EngineView& e) : engine (e) {}", true },
        { "View (Session& s, MixerEngine& e) : engine (e) {}", false },
        { "View (MixerEngine& e) : strip (s, e) {}", false },
        { "Strip (const juce::ValueTree& t, MixerEngine &engine);", false },
        { "EngineView engine;\nvoid f() { engine.play(); engine.takeMasterPeak(); }", true },
        { "// the engine. Views read it\nint x;", true },
        { "auto s = \"engine->play\";", true },
        { "void f (const juce::MouseEvent& e) { e.x; }", true },
        { "V::V (EngineView& e) : engine (e), count { 0 } { start(); }\nvoid V::mouseDown (const juce::MouseEvent& e) { e.x; }", true },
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
