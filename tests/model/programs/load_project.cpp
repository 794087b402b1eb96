// Opens one project file, in a process of its own, and reports what came of
// it and what it cost:
//   tv_load_project <file>
// prints one line: error|tracks|milliseconds|peak memory KB
// where the memory is the largest resident size during the load above what
// the process held before it.
#include "../../support/ResidentPeak.h"
#include "model/Session.h"

#include <chrono>
#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: tv_load_project <file>\n");
        return 2;
    }
    const juce::File file (juce::String::fromUTF8 (argv[1]));
    Session session;

    const testing_support::ResidentPeak resident;
    const auto start = std::chrono::steady_clock::now();
    const auto result = session.loadFrom (file);
    const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    const long peak = resident.kbAbove();

    std::printf ("%s|%d|%.1f|%ld\n", result.getErrorMessage().replaceCharacter ('\n', ' ').toRawUTF8(), session.tree.getNumChildren(), ms, peak);
    return 0;
}
