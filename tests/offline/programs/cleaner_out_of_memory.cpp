// Runs a cleaning job with too little address space left for its output clip and
// prints what the job handed back.
#include "../../support/MessagePump.h"
#include "offline/NoiseCleaner.h"

#include <juce_events/juce_events.h>

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace
{
// Bytes of address space this process uses now.
size_t addressSpaceInUse()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmSize:", 0) == 0)
            return (size_t) std::stoull (line.substr (7)) * 1024;
    return 0;
}
} // namespace

using testing_support::pumpMessages;

int main()
{
    juce::ScopedJuceInitialiser_GUI juce;
    NoiseCleaner cleaner;

    // 200 MB of source audio; the job needs as much again for its output.
    auto source = std::make_shared<AudioClip>();
    source->sampleRate = 48000.0;
    source->audio.setSize (1, 50 * 1000 * 1000);
    source->audio.clear();

    const size_t limit = addressSpaceInUse() + 64u * 1024 * 1024;
    const rlimit capped { limit, limit };
    if (setrlimit (RLIMIT_AS, &capped) != 0)
        return 2;

    NoiseCleaner::Result request;
    request.source = source;
    request.noise.on = true;
    bool done = false;
    cleaner.getPool().addJob (new NoiseCleaner::Job (&cleaner, request, {}, std::make_shared<NoiseCleaner::Ticket>(),
                                                     [&] (const NoiseCleaner::Result& r)
                                                     {
                                                         std::printf ("message: %s\nclip: %s\n", r.message.toRawUTF8(),
                                                                      r.clip != nullptr ? "some" : "none");
                                                         done = true;
                                                     }),
                              true);
    for (int i = 0; i < 500 && ! done; ++i)
        pumpMessages (10);
    std::fflush (stdout);
    return done ? 0 : 1;
}
