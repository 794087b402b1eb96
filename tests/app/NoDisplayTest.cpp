#include "support/Environment.h"
#include "support/RunCommand.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

// Started where no X server can be reached, the program shows no window and
// would wait for ever; it says why in one line on standard error and ends
// with a failure status. The hang guard only bounds a run that hangs.
TEST (NoDisplay, TheProgramSaysWhyAndEnds)
{
    // A display number no server of this machine holds.
    int free = 90;
    while (juce::File ("/tmp/.X11-unix/X" + juce::String (free)).exists() || juce::File ("/tmp/.X" + juce::String (free) + "-lock").exists())
        ++free;
    const juce::String unreached = ":" + juce::String (free);

    for (const char* display : { (const char*) nullptr, unreached.toRawUTF8() })
    {
        SCOPED_TRACE (display != nullptr ? display : "DISPLAY unset");
        testing_support::TempFolder home;
        testing_support::ScopedEnvironment environment ("DISPLAY", display);
        environment.set ("HOME", home.dir.getFullPathName().toRawUTF8());
        environment.unset ("XDG_CONFIG_HOME");
        const auto result = testing_support::runCommand ({ TV_PROGRAM });
        ASSERT_TRUE (result.finished) << result.describe();
        EXPECT_TRUE (result.exitedWith (69)) << result.describe();
        const auto lines = juce::StringArray::fromLines (result.output.trimEnd());
        ASSERT_EQ (lines.size(), 1) << result.output;
        EXPECT_TRUE (lines[0].startsWith ("Tarvellin: ")) << lines[0];
        EXPECT_TRUE (lines[0].contains ("X server")) << lines[0];
        EXPECT_EQ (lines[0].contains (unreached), display != nullptr) << lines[0];
    }
    EXPECT_TRUE (juce::String (std::getenv ("DISPLAY")).isNotEmpty()) << "the test's own display is back";
}
