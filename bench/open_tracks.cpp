// links: offline
// Opening a project of many tracks whose files are missing, as the program's
// mixer controller follows it: the session loads, every track's load fails on
// a pool thread, and each failure comes back to the message thread. Timed
// from the start of the load until the last failure is known, for 1,000,
// 10,000 and 100,000 tracks; the cost must grow linearly.
#include "engine/MixerEngine.h"
#include "model/Session.h"
#include "offline/MixerController.h"

#include <chrono>
#include <cstdio>
#include <thread>

namespace juce
{
// JUCE's own step of the Linux message loop (runDispatchLoopUntil is compiled
// out without modal loops).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using Clock = std::chrono::steady_clock;
constexpr double goal10000S = 1.0;

juce::File writeProject (const juce::File& folder, int tracks)
{
    const auto f = folder.getChildFile ("tracks-" + juce::String (tracks) + ".tarvellin");
    juce::MemoryOutputStream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<SESSION masterGainDb=\"0.0\" formatVersion=\"1\">\r\n";
    for (int t = 0; t < tracks; ++t)
        out << "  <TRACK id=\"" << juce::String::toHexString (0x10000000 + t).paddedLeft ('0', 32) << "\" file=\"/nowhere/take "
            << t << ".wav\" gainDb=\"-3.0\" pan=\"0.0\"/>\r\n";
    out << "</SESSION>\r\n";
    f.replaceWithData (out.getData(), out.getDataSize());
    return f;
}

struct Figures
{
    double loadS = 0.0;  // Session::loadFrom, the controller following it
    double totalS = 0.0; // until every load has failed
    double longestStallMs = 0.0;
};

Figures openOnce (const juce::File& project, int tracks)
{
    Session session;
    MixerEngine engine;
    MixerController controller (session, engine);
    controller.setSampleRate (48000.0);

    Figures f;
    const auto start = Clock::now();
    if (session.loadFrom (project).failed())
        std::printf ("  load of %d tracks failed\n", tracks);
    f.loadS = std::chrono::duration<double> (Clock::now() - start).count();
    f.longestStallMs = 1000.0 * f.loadS;

    auto allFailed = [&]
    {
        for (const auto& track : session.tree)
        {
            const auto* runtime = controller.findRuntime (Session::getTrackId (track));
            if (runtime == nullptr || runtime->loadState != 2)
                return false;
        }
        return true;
    };
    int checks = 0;
    for (;;)
    {
        const auto before = Clock::now();
        const bool any = juce::dispatchNextMessageOnSystemQueue (true);
        f.longestStallMs = std::max (f.longestStallMs, std::chrono::duration<double, std::milli> (Clock::now() - before).count());
        if (! any)
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        if ((! any || ++checks % 4096 == 0) && allFailed())
            break;
        if (std::chrono::duration<double> (Clock::now() - start).count() > 600.0)
        {
            std::printf ("  %d tracks: not all failed after 600 s\n", tracks);
            break;
        }
    }
    f.totalS = std::chrono::duration<double> (Clock::now() - start).count();
    return f;
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI gui;
    const auto folder = juce::File::createTempFile ("tarvellin-open-tracks");
    folder.createDirectory();

    std::printf ("Opening a project whose track files are missing (median of 3; the session, the mixer controller, "
                 "the loader's pool)\n");
    double per10000 = 0.0;
    for (int tracks : { 1000, 10000, 100000 })
    {
        const auto project = writeProject (folder, tracks);
        std::vector<Figures> runs;
        for (int r = 0; r < (tracks > 10000 ? 1 : 3); ++r)
            runs.push_back (openOnce (project, tracks));
        std::sort (runs.begin(), runs.end(), [] (const Figures& a, const Figures& b)
                   { return a.totalS < b.totalS; });
        const auto& m = runs[runs.size() / 2];
        std::printf ("  %6d tracks: %.3f s to the last failed load (loading the session %.3f s), %.2f ms per 100 tracks, "
                     "longest message-thread stall %.0f ms",
                     tracks, m.totalS, m.loadS, 100.0 * 1000.0 * m.totalS / tracks, m.longestStallMs);
        if (tracks == 10000)
        {
            per10000 = m.totalS;
            std::printf (" (goal at most %.1f s: %s)", goal10000S, m.totalS <= goal10000S ? "met" : "missed");
        }
        if (tracks == 100000 && per10000 > 0.0)
            std::printf (" (%.1fx the 10,000-track time; linear is 10x)", m.totalS / per10000);
        std::printf ("\n");
    }
    folder.deleteRecursively();
    return 0;
}
