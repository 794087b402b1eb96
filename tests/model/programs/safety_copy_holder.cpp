// A second running instance for the safety-copy tests: writes a safety copy of
// an unsaved session into the given folder, says "ready <run id>", and keeps
// running (holding its lock) until the stop file appears; then it ends
// normally. Left alone by a test that died, it ends after a minute (exit 3).
//   tv_safety_copy_holder <copy folder> <stop file> <project file or "-">
#include "../../support/BoundedWait.h"
#include "model/SafetyCopyStore.h"

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::fprintf (stderr, "usage: tv_safety_copy_holder <copy folder> <stop file> <project file or ->\n");
        return 2;
    }
    const juce::File copyFolder (juce::String::fromUTF8 (argv[1]));
    const juce::File stopFile (juce::String::fromUTF8 (argv[2]));
    const juce::String project = juce::String::fromUTF8 (argv[3]);

    Session session;
    if (project != "-")
        session.file = juce::File (project);
    session.addTracks ({ "/music/take.wav" });

    SafetyCopyStore store (session, copyFolder);
    if (! store.lockHeld || ! store.writeCopy())
    {
        std::printf ("failed\n");
        return 1;
    }
    std::printf ("ready %s\n", store.runId.toRawUTF8());
    std::fflush (stdout);

    const bool stopped = testing_support::waitUntilStepping ([&]
                                                             { return stopFile.exists(); },
                                                             []
                                                             { juce::Thread::sleep (5); });
    return stopped ? 0 : 3;
}
