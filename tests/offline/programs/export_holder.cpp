// An export being written by another running instance, for the tests of the
// export's temporary files: starts writing a WAV export of the target, its
// temporary noted in the given folder, says "ready" once a block is written
// and keeps running (writing no more) until killed. Left alone by a test
// that died, it ends after a minute (exit 3).
//   tv_export_holder <target> <notes folder>
#include "../../support/BoundedWait.h"
#include "offline/ExportFiles.h"
#include "offline/WavWriter.h"

#include <cstdio>
#include <vector>

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: tv_export_holder <target> <notes folder>\n");
        return 2;
    }
    exportfiles::noteExportsIn (juce::File (juce::String::fromUTF8 (argv[2])));
    ExportRequest request;
    request.outputPath = juce::File (juce::String::fromUTF8 (argv[1]));
    const std::vector<float> left (WavWriter::blockFrames, 0.25f), right (WavWriter::blockFrames, -0.25f);
    WavWriter::Stream stream;
    std::string error;
    if (stream.open (request, 48000, ExportFormat::wav24, error) != 0 || stream.writeBlock (left.data(), right.data(), WavWriter::blockFrames, error) != 0)
    {
        std::printf ("failed %s\n", error.c_str());
        return 1;
    }
    std::printf ("ready\n");
    std::fflush (stdout);
    testing_support::waitUntilStepping ([]
                                        { return false; },
                                        []
                                        { juce::Thread::sleep (5); });
    return 3;
}
