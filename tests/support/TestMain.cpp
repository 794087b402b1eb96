#include "support/MessageWatchdog.h"
#include "support/XDisplay.h"
#include "support/XServer.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

// TV_TESTS_SHOW_WINDOWS: set for the layers whose tests show windows.
#ifndef TV_TESTS_SHOW_WINDOWS
#define TV_TESTS_SHOW_WINDOWS 0
#endif

namespace
{
// A failed jassert, in JUCE or in our code, is a failure of the running test.
void failTheTest (const char* file, int line)
{
    ADD_FAILURE() << "JUCE assertion failed at " << juce::File::createFileWithoutCheckingPath (file).getFileName() << ":" << line;
}
} // namespace

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Each test process has an X server of its own (ctest starts one process
    // per test), so no window of another test can take the keyboard focus or
    // the pointer. Destroyed last: JUCE closes its connection first.
    testing_support::PrivateXServer server;
    const bool listingOnly = ::testing::GTEST_FLAG (list_tests);
    if (TV_TESTS_SHOW_WINDOWS && ! listingOnly)
    {
        if (server.start())
            ::setenv ("DISPLAY", server.displayName().c_str(), 1);
        else if (std::getenv ("DISPLAY") == nullptr)
        {
            std::fprintf (stderr, "These tests show windows and need Xvfb: %s\n", server.error().c_str());
            return 1;
        }
        else
            std::fprintf (stderr, "%s; the tests use the display %s\n", server.error().c_str(), std::getenv ("DISPLAY"));
    }

    testing_support::ignoreXErrors();
    testing_support::internWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI juceInit;
    tarvellin_assertions::handler = failTheTest;
    std::optional<testing_support::MessageWatchdog> watchdog;
    if (TV_TESTS_SHOW_WINDOWS && ! listingOnly)
        watchdog.emplace();
    return RUN_ALL_TESTS();
}
