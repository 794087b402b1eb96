/*
 * Holds one table of the source folders with what each may include, and checks both the sources
 * and the build file against it. Each line of a source file is judged by itself: its path is
 * matched to a folder of the table, and a text comes back that is empty when the line is allowed.
 * One test tries this on sample lines and another on every source file under src/. The last reads
 * src/CMakeLists.txt, follows the links between the libraries and expects each to reach exactly
 * the folders its row names, so a change to the table needs the matching change in the links.
 */
#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace
{
// Each source folder of src/, the folders it may include from (besides its
// own) and the JUCE modules it may use. Lower layers never reach up; the
// interface's view folders never reach into each other (recording stands
// beside them); nothing below the interface draws. A new folder gets a row
// here before its first file, and its library links what the row names.
struct Layer
{
    std::string folder;
    // Holds the full reach, not just the direct neighbours: offline names dsp and platform
    // although engine already brings them. The link test compares for equality, so a folder left
    // out here fails there.
    std::set<std::string> mayInclude;
    std::set<std::string> modules;
};

// The table is built once, on the first call, and lives until the program ends, so the pointers
// layerNamed gives out stay valid.
const std::vector<Layer>& layers()
{
    const std::set<std::string> core { "dsp", "platform", "model", "engine", "offline" };
    const std::set<std::string> views { "views/edit", "views/mixer", "views/effects", "views/stage" };
    // Takes its first set by value, so the insert changes a copy and the named sets can be used
    // again in later rows.
    auto plus = [] (std::set<std::string> a, const std::set<std::string>& b)
    {
        a.insert (b.begin(), b.end());
        return a;
    };

    // Each module set extends the one before: 2 modules here, then 4, 6 and 9. A module added here
    // is therefore allowed in every layer.
    const std::set<std::string> signal { "juce_core", "juce_audio_basics" };
    const std::set<std::string> data = plus (signal, { "juce_events", "juce_data_structures" });
    const std::set<std::string> audio = plus (data, { "juce_audio_formats", "juce_audio_devices" });
    const std::set<std::string> drawing = plus (audio, { "juce_graphics", "juce_gui_basics", "juce_gui_extra" });

    static const std::vector<Layer> table {
        { "dsp", {}, signal },
        { "platform", {}, audio },
        { "model", { "dsp", "platform" }, data },
        { "engine", { "model", "dsp", "platform" }, audio },
        { "offline", { "engine", "model", "dsp", "platform" }, audio },
        { "ui", core, drawing },
        { "views/edit", plus (core, { "ui" }), drawing },
        { "views/mixer", plus (core, { "ui" }), drawing },
        { "views/effects", plus (core, { "ui" }), drawing },
        { "views/stage", plus (core, { "ui" }), drawing },
        { "recording", plus (core, { "ui" }), drawing },
        { "app", plus (plus (core, views), { "ui", "recording" }), drawing },
    };
    return table;
}

const Layer* layerNamed (const std::string& folder)
{
    for (const auto& layer : layers())
        if (layer.folder == folder)
            return &layer;
    return nullptr;
}

// The layer a path inside src/ belongs to: the longest folder of the table
// that starts it. Empty when the path starts with none.
std::string layerOfPath (const std::string& path)
{
    std::string best;
    // rfind with position 0 only tests the start of the path. The added slash keeps a folder such
    // as "uikit/" from counting as "ui".
    for (const auto& layer : layers())
        if (path.rfind (layer.folder + "/", 0) == 0 && layer.folder.size() > best.size())
            best = layer.folder;
    return best;
}

bool startsWithTopFolder (const std::string& path)
{
    // Catches a path under a known top folder that fits no row: "views/Thing.h" shares "views"
    // with "views/edit" and is refused. A name without a slash is taken for a file beside the
    // including one, even if it equals a folder's name.
    const auto top = path.substr (0, path.find ('/'));
    for (const auto& layer : layers())
        if (layer.folder.substr (0, layer.folder.find ('/')) == top)
            return path.find ('/') != std::string::npos;
    return false;
}

// What is wrong with one line of a file in the given layer; empty when
// nothing is (or it is no include). Quoted and angle-bracket includes alike.
std::string problemWith (const std::string& layerFolder, const std::string& line)
{
    // Anchored to the start of the line, so an include behind // is ignored, while a comment after
    // the include does no harm. Group 2 is the path.
    static const std::regex include (R"(^\s*#\s*include\s*([<"])([^>"]*)[>"])");
    std::smatch m;
    if (! std::regex_search (line, m, include))
        return {};
    const std::string path = m[2].str();
    const Layer* layer = layerNamed (layerFolder);
    if (layer == nullptr)
        return "unknown source folder " + layerFolder;

    // Must come before the folder lookup: "../engine/MixerEngine.h" starts with no folder of the
    // table and would otherwise pass as a local file.
    if (path.find ("..") != std::string::npos)
        return "includes through .. (" + path + "): name the layer folder instead";

    const std::string first = path.substr (0, path.find ('/'));
    // Would also pass as a local file: it has no folder, and the test for "juce_" below is
    // case-sensitive.
    if (path == "JuceHeader.h")
        return "includes JuceHeader.h: include the JUCE modules it uses";
    if (first.rfind ("juce_", 0) == 0)
    {
        // The first part of the path names the module, with a trailing .h cut off, so
        // "juce_core/juce_core.h" and "juce_core.h" both give juce_core. A module that is in no
        // row, such as juce_opengl, is refused everywhere.
        const std::string module = first.size() > 2 && first.substr (first.size() - 2) == ".h" ? first.substr (0, first.size() - 2) : first;
        if (layer->modules.count (module) == 0)
            return "uses the JUCE module " + module + ", which " + layerFolder + " may not use";
        return {};
    }

    const std::string target = layerOfPath (path);
    if (target.empty())
    {
        if (startsWithTopFolder (path))
            return "includes " + path + ", which is in no known source folder";
        return {}; // the standard library, the system, a file beside this one
    }
    // A layer's own folder is always allowed and is not listed in its row.
    if (target != layerFolder && layer->mayInclude.count (target) == 0)
        return "includes " + path + " from " + target + ", which " + layerFolder + " may not include";
    return {};
}
} // namespace

// The rules themselves, on lines a file might hold.
TEST (IncludeDirection, RulesRefuseWhatTheyShould)
{
    struct Case
    {
        const char* layer;
        const char* line;
        bool allowed;
    };
    const Case cases[] = {
        { "dsp", "#include \"dsp/Compressor.h\"", true },
        { "dsp", "#include \"Local.h\"", true },
        { "dsp", "#include <vector>", true },
        { "dsp", "#include <gtest/gtest.h>", true },
        { "dsp", "#include \"model/Session.h\"", false },
        { "model", "#include \"dsp/Compressor.h\"", true },
        { "model", "#include <engine/MixerEngine.h>", false },
        { "model", "#include \"../engine/MixerEngine.h\"", false },
        { "model", "#  include   \"engine/MixerEngine.h\"  // comment", false },
        { "engine", "#include \"offline/MixerController.h\"", false },
        { "offline", "#include \"ui/Toolkit.h\"", false },
        { "platform", "#include <juce_audio_devices/juce_audio_devices.h>", true },
        { "dsp", "#include <juce_audio_devices/juce_audio_devices.h>", false },
        { "dsp", "#include <juce_audio_basics/juce_audio_basics.h>", true },
        { "model", "#include <juce_data_structures/juce_data_structures.h>", true },
        { "engine", "#include <juce_graphics/juce_graphics.h>", false },
        { "offline", "#include <juce_gui_basics/juce_gui_basics.h>", false },
        { "offline", "#include \"juce_gui_extra/juce_gui_extra.h\"", false },
        { "engine", "#include <juce_opengl/juce_opengl.h>", false },
        { "app", "#include <JuceHeader.h>", false },
        { "ui", "#include <juce_gui_basics/juce_gui_basics.h>", true },
        { "ui", "#include \"offline/MixerController.h\"", true },
        { "ui", "#include \"views/mixer/MixerView.h\"", false },
        { "views/edit", "#include \"views/edit/Lane.h\"", true },
        { "views/edit", "#include \"ui/Toolkit.h\"", true },
        { "views/edit", "#include \"engine/MixerEngine.h\"", true },
        { "views/edit", "#include \"views/mixer/MixerView.h\"", false },
        { "views/mixer", "#include \"views/effects/EffectPanel.h\"", false },
        { "views/effects", "#include \"views/edit/Lane.h\"", false },
        { "views/effects", "#include \"../edit/Lane.h\"", false },
        { "views/stage", "#include \"views/mixer/MixerView.h\"", false },
        { "views/mixer", "#include \"views/stage/StageView.h\"", false },
        { "views/mixer", "#include \"recording/Recorder.h\"", false },
        { "recording", "#include \"views/mixer/MixerView.h\"", false },
        { "recording", "#include \"ui/Toolkit.h\"", true },
        { "views/edit", "#include \"recording/TimingBar.h\"", false },
        { "recording", "#include \"app/MainWindow.h\"", false },
        { "app", "#include \"views/Thing.h\"", false },
        { "app", "#include \"recording/Recorder.h\"", true },
        { "app", "#include <juce_gui_extra/juce_gui_extra.h>", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (problemWith (c.layer, c.line).empty(), c.allowed) << c.layer << ": " << c.line << " -> " << problemWith (c.layer, c.line);
}

TEST (IncludeDirection, EveryIncludeInTheSourcesFollowsTheRules)
{
    const juce::File src = juce::File (TV_SOURCE_DIR).getChildFile ("src");
    ASSERT_TRUE (src.isDirectory());

    int filesChecked = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (src, true, "*.h;*.hpp;*.cpp;*.inl"))
    {
        const juce::File file = entry.getFile();
        // The table writes folders with forward slashes, so Windows separators are changed before
        // the lookup.
        const std::string relative = file.getRelativePathFrom (src).replaceCharacter ('\\', '/').toStdString();
        const std::string layer = layerOfPath (relative);
        // Also stops the test at a source file lying directly in src/, since no row matches a path
        // without a folder.
        ASSERT_FALSE (layer.empty()) << relative << " is in no known source folder: give its folder a row in the table";
        ++filesChecked;

        juce::StringArray lines;
        lines.addLines (file.loadFileAsString());
        for (int i = 0; i < lines.size(); ++i)
        {
            const auto problem = problemWith (layer, lines[i].toStdString());
            EXPECT_TRUE (problem.empty()) << relative << ":" << i + 1 << " " << problem;
        }
    }
    EXPECT_GT (filesChecked, 0);
}

// The libraries link what the rules let them include, and no more: a layer
// that may include a folder it does not link would build only by chance, and
// a link the rules forbid invites the include.
TEST (IncludeDirection, TheLibrariesLinkWhatTheRulesAllow)
{
    // An unreadable file gives an empty string, hence no libraries, and the size check below
    // fails.
    const auto cmake = juce::File (TV_SOURCE_DIR).getChildFile ("src/CMakeLists.txt").loadFileAsString().toStdString();
    // Captures the library's name without its prefix, its folder, and the rest up to the first
    // closing bracket. The call may span several lines.
    static const std::regex layerLine (R"(tarvellin_add_layer\(\s*tarvellin_(\w+)\s+([\w/]+)([^)]*)\))");
    // Only names with this prefix count as links, so the JUCE modules a library links are not
    // compared with its row.
    static const std::regex dependency (R"(tarvellin_(\w+))");
    std::map<std::string, std::string> folderOfLibrary;
    std::map<std::string, std::set<std::string>> linkedLibraries;
    for (std::sregex_iterator it (cmake.begin(), cmake.end(), layerLine), end; it != end; ++it)
    {
        const auto library = (*it)[1].str();
        folderOfLibrary[library] = (*it)[2].str();
        // The inner iterator points into this string, so it needs a name that outlives the loop
        // below.
        const auto deps = (*it)[3].str();
        for (std::sregex_iterator d (deps.begin(), deps.end(), dependency); d != end; ++d)
            linkedLibraries[library].insert ((*d)[1].str());
    }
    ASSERT_EQ (folderOfLibrary.size(), layers().size()) << "a layer of the table has no library, or a library no row";

    // Everything a library reaches through its links, as folders.
    std::function<void (const std::string&, std::set<std::string>&)> reach = [&] (const std::string& library, std::set<std::string>& folders)
    {
        // insert reports true only for a folder not seen before, so a library reached by two ways
        // is walked once and a circle of links ends. A linked library without a folder adds an
        // empty name, which no row holds, so the comparison fails. The lookups may add entries
        // while the loop below runs over the same map; std::map keeps its iterators valid then.
        for (const auto& linked : linkedLibraries[library])
            if (folders.insert (folderOfLibrary[linked]).second)
                reach (linked, folders);
    };
    for (const auto& [library, folder] : folderOfLibrary)
    {
        const Layer* layer = layerNamed (folder);
        ASSERT_NE (layer, nullptr) << folder << " has a library but no row in the table";
        std::set<std::string> reached;
        reach (library, reached);
        // If offline linked only engine, engine only model, and model both dsp and platform,
        // offline would reach those four folders, just as its row says. A library's own folder is
        // not in the set unless its links lead back to it, and that fails here.
        EXPECT_EQ (reached, layer->mayInclude) << folder;
    }
}
