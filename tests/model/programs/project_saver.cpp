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
    for (;;)
    {
        buildSaverVersion (session, generation);
        if (session.saveTo (target).failed())
            return 1;
        ++generation;
    }
}
