// Saves a project over and over, one generation after another, until killed
// (or, left alone by a test that died, for a minute; then exit 3). Prints
// "ready" before the first save and "saved" after each.
// Usage: tv_project_saver <target file> <first generation>
#include "../../support/BoundedWait.h"
#include "SaverVersions.h"

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 3)
        return 2;
    const juce::File target (juce::String::fromUTF8 (argv[1]));
    int generation = juce::String (argv[2]).getIntValue();

    Session session;
    // Tells the test that saving starts now, so its random moment is measured
    // from here and not from a process start that may be slow under load.
    std::fputs ("ready\n", stdout);
    std::fflush (stdout);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (testing_support::hangGuardSeconds);
    while (std::chrono::steady_clock::now() < end)
    {
        buildSaverVersion (session, generation);
        if (session.saveTo (target).failed())
            return 1;
        std::fputs ("saved\n", stdout);
        std::fflush (stdout);
        ++generation;
    }
    return 3;
}
