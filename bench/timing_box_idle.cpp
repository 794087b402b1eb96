// links: app
// pkg: x11
// support: XDisplay XServer
// The timing box shown on the desktop while nothing changes, over a song of 32
// tracks with the selected one recorded: the cost of one of its 100 ms
// refreshes, what its timer costs a core, how many repaints the idle box asks
// for, and the whole benchmark process's CPU time while it idles with the box
// shown. Goals: the whole program idle <= 1 % of a core (the box's share is
// printed beside it); no repaint while nothing changes. Runs on an X server
// of its own (Xvfb).
#include "ChildProgram.h"
#include "engine/MixerEngine.h"
#include "model/Identifiers.h"
#include "model/Session.h"
#include "offline/MixerController.h"
#include "recording/RecordController.h"
#include "recording/TimingBar.h"
#include "support/XDisplay.h"
#include "ui/EngineView.h"
#include "ui/TarvellinLook.h"
#include "ui/TrackSelection.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr double idleGoalPercent = 1.0;
constexpr int trackCount = 32;
constexpr double refreshPeriodMs = 100.0;

struct CountingImage : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { return ++requests, true; }
    bool invalidate (const juce::Rectangle<int>&) override { return ++requests, true; }
    void releaseResources() override {}
    int requests = 0;
};

double cpuSeconds()
{
    rusage u {};
    getrusage (RUSAGE_SELF, &u);
    return (double) u.ru_utime.tv_sec + (double) u.ru_stime.tv_sec + ((double) u.ru_utime.tv_usec + (double) u.ru_stime.tv_usec) / 1e6;
}

// The process's CPU time over that much idling, as a share of one core. Waits
// for events as the program's message loop does.
double idleCpuPercent (double ms)
{
    const double cpu0 = cpuSeconds();
    const double wall0 = juce::Time::getMillisecondCounterHiRes();
    while (juce::Time::getMillisecondCounterHiRes() < wall0 + ms)
        juce::dispatchNextMessageOnSystemQueue (false);
    return (cpuSeconds() - cpu0) / ((juce::Time::getMillisecondCounterHiRes() - wall0) / 1000.0) * 100.0;
}

void pumpFor (double ms)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

const char* verdict (bool met) { return met ? "met" : "MISSED"; }
} // namespace

int main()
{
    const auto display = bench_child::ownDisplay ("timing_box_idle");
    if (display == nullptr)
        return 1;
    testing_support::internWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI gui;
    TarvellinLook look;
    juce::LookAndFeel::setDefaultLookAndFeel (&look);

    const auto folder = juce::File::createTempFile ("tv_bench_timing_box");
    folder.createDirectory();
    {
        juce::PropertiesFile::Options o;
        o.applicationName = "Tarvellin";
        o.millisecondsBeforeSaving = -1;
        juce::PropertiesFile settings (folder.getChildFile ("bench.settings"), o);
        juce::AudioDeviceManager devices;
        MixerEngine engine;
        Session session;
        MixerController mixer (session, engine);
        RecordController recorder (devices, engine, session, settings);
        TrackSelection selection;

        for (int i = 0; i < trackCount; ++i)
        {
            juce::ValueTree t (ids::TRACK);
            t.setProperty (ids::id, "t" + juce::String (i), nullptr);
            t.setProperty (ids::name, "Recording " + juce::String (i + 1), nullptr);
            juce::ValueTree region (ids::REGION);
            region.setProperty (ids::start, 0.0, nullptr);
            region.setProperty (ids::length, 180.0, nullptr);
            t.appendChild (region, nullptr);
            t.setProperty (ids::regionsEdited, true, nullptr);
            t.setProperty (ids::timingShift, -0.012, nullptr);
            t.setProperty (ids::recordedWith, "Mic (USB Audio) -> Speakers", nullptr);
            t.setProperty (ids::recordCorrection, 20.0, nullptr);
            session.tree.appendChild (t, nullptr);
        }
        selection.select ("t31");

        EngineView view (engine, mixer);
        TimingBar box (session, mixer, selection, recorder, view);
        box.setBounds (100, 100, timingbox::width, timingbox::height);
        box.addToDesktop (0);
        box.setVisible (true);
        pumpFor (500); // shown and painted once

        auto* counter = new CountingImage();
        box.setCachedComponentImage (counter); // owned by the box
        counter->requests = 0;

        // One refresh, as its timer makes it every 100 ms.
        constexpr int refreshes = 20000;
        std::vector<double> perRefreshUs;
        for (int run = 0; run < 5; ++run)
        {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < refreshes; ++i)
                box.refresh();
            perRefreshUs.push_back (std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count() / refreshes);
        }
        std::sort (perRefreshUs.begin(), perRefreshUs.end());
        const double refreshUs = perRefreshUs[perRefreshUs.size() / 2];
        const double boxPercent = refreshUs / (refreshPeriodMs * 1000.0) * 100.0;

        const int refreshRepaints = counter->requests;

        // The process idling with the box shown, its timer running, and with
        // it hidden: the difference is the box's share.
        counter->requests = 0;
        constexpr double idleMs = 5000.0;
        // Hidden between two shown runs, so that a drift of the machine's load
        // does not count as the box's.
        const double shownBefore = idleCpuPercent (idleMs);
        box.setVisible (false);
        const double hiddenPercent = idleCpuPercent (idleMs);
        // The framework's own cost of waking every 100 ms, for comparison.
        double emptyTimerPercent = 0.0;
        {
            struct EmptyTimer : juce::Timer
            {
                void timerCallback() override {}
            } empty;
            empty.startTimer ((int) refreshPeriodMs);
            emptyTimerPercent = idleCpuPercent (idleMs);
        }
        box.setVisible (true);
        pumpFor (200);
        counter->requests = 0;
        const double shownPercent = 0.5 * (shownBefore + idleCpuPercent (idleMs));
        const int idleRepaints = counter->requests;

        std::printf ("Timing box shown, idle, %d tracks, a recorded track selected:\n", trackCount);
        std::printf ("  one refresh (median of 5 x %d)       %8.2f us\n", refreshes, refreshUs);
        std::printf ("  its 100 ms timer: share of a core    %8.4f %%  (the box's share of the goal of <= %.0f %%)\n", boxPercent,
                     idleGoalPercent);
        std::printf ("  repaints asked for by the refreshes   %8d    (goal 0: %s)\n", refreshRepaints, verdict (refreshRepaints == 0));
        std::printf ("  repaints asked for while idle         %8d    (goal 0: %s)\n", idleRepaints, verdict (idleRepaints == 0));
        std::printf ("  process idle %.0f s, box shown (mean)  %8.3f %%  (goal <= %.0f %% of a core for the whole program: %s)\n",
                     idleMs / 1000.0, shownPercent, idleGoalPercent, verdict (shownPercent <= idleGoalPercent));
        std::printf ("  process idle %.0f s, box hidden        %8.3f %%  (the box's share: %.3f %%)\n", idleMs / 1000.0,
                     hiddenPercent, shownPercent - hiddenPercent);
        std::printf ("  box hidden, an empty 100 ms timer     %8.3f %%  (the framework's wake-ups alone: %.3f %%)\n",
                     emptyTimerPercent, emptyTimerPercent - hiddenPercent);
        box.removeFromDesktop();
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    folder.deleteRecursively();
    return 0;
}
