#pragma once

#include "MessagePump.h" // beside this file: the programs that tests start have no include path

#include "platform/JackNudge.h"

#include <cstdio>
#include <cstdlib>

namespace testing_support
{
// Runs the message loop until done() or the time is up, nudging JACK's
// clients every quarter second meanwhile: the framework's JACK device may
// otherwise miss a connection for good (see JackNudge). True when done; says
// how many nudges it took, if any.
inline bool pumpNudgingJackUntil (const std::function<bool()>& done, int timeoutMs)
{
    JackNudge nudge;
    int nudges = 0;
    auto next = juce::Time::getMillisecondCounter() + 250;
    pumpMessagesUntil ([&]
                       {
                           if (done())
                               return true;
                           if ((juce::int32) (juce::Time::getMillisecondCounter() - next) >= 0)
                           {
                               nudges += nudge.nudge() ? 1 : 0;
                               next = juce::Time::getMillisecondCounter() + 250;
                           }
                           return false; },
                       timeoutMs);
    const bool ok = done();
    if (nudges > 0)
        std::printf ("JACK nudged %d time(s) while waiting: %s\n", nudges, ok ? "done" : "still not done");
    if (! ok)
    {
        // What the server shows, beside what the device saw.
        std::fflush (stdout);
        std::fprintf (stderr, "JACK's ports and connections meanwhile:\n");
        std::fflush (stderr);
        [[maybe_unused]] const int shown = std::system ("timeout -k 2 10 jack_lsp -c 1>&2");
    }
    return ok;
}
} // namespace testing_support
