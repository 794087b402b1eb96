#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <map>
#include <set>

namespace
{
// The layers each folder may include from. Anything not listed here (JUCE,
// the standard library, system headers) is not a project include.
const std::map<juce::String, std::set<juce::String>>& allowedLayers()
{
    static const std::map<juce::String, std::set<juce::String>> allowed {
        { "dsp", { "dsp" } },
        { "platform", { "platform" } },
        { "model", { "model", "dsp", "platform" } },
        { "engine", { "engine", "model", "dsp", "platform" } },
        { "offline", { "offline", "engine", "model", "dsp", "platform" } },
        { "ui", { "ui", "offline", "engine", "model", "dsp", "platform" } },
        { "views", { "views", "ui", "offline", "engine", "model", "dsp", "platform" } },
        { "recording", { "recording", "views", "ui", "offline", "engine", "model", "dsp", "platform" } },
        { "app", { "app", "recording", "views", "ui", "offline", "engine", "model", "dsp", "platform" } },
    };
    return allowed;
}

juce::String layerOfInclude (const juce::String& path)
{
    if (! path.containsChar ('/'))
        return {};
    return path.upToFirstOccurrenceOf ("/", false, false);
}
} // namespace

TEST (IncludeDirection, EveryProjectIncludePointsDownwards)
{
    const juce::File src = juce::File (TV_SOURCE_DIR).getChildFile ("src");
    ASSERT_TRUE (src.isDirectory());

    int filesChecked = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (src, true, "*.h;*.cpp"))
    {
        const juce::File file = entry.getFile();
        const juce::String layer = file.getRelativePathFrom (src).upToFirstOccurrenceOf ("/", false, false);
        const auto rule = allowedLayers().find (layer);
        ASSERT_NE (rule, allowedLayers().end()) << "unknown source folder: " << layer;
        ++filesChecked;

        juce::StringArray lines;
        lines.addLines (file.loadFileAsString());
        for (const auto& raw : lines)
        {
            const juce::String line = raw.trim();
            if (! line.startsWith ("#include") || ! line.contains ("\""))
                continue;
            const juce::String included = line.fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
            const juce::String target = layerOfInclude (included);
            if (target.isEmpty() || allowedLayers().count (target) == 0)
                continue;
            EXPECT_TRUE (rule->second.count (target) > 0)
                << file.getRelativePathFrom (src) << " includes " << included;
        }
    }
    EXPECT_GT (filesChecked, 0);
}
