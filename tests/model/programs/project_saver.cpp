// Saves a project over and over, one generation after another, until killed.
// Usage: tv_project_saver <target file> <first generation>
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
    for (;;)
    {
        buildSaverVersion (session, generation);
        if (session.saveTo (target).failed())
            return 1;
        ++generation;
    }
}
