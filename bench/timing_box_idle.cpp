// links: app
// pkg: x11
// support: XDisplay XServer
// The timing box shown on the desktop while nothing changes, over a song of 32
// tracks with the selected one recorded: the cost of one of its refreshes,
// how many repaints the refreshes and the idle box ask for, and what a
// process showing the box costs at rest, measured over the same seconds as an
// empty JUCE window (and one with an empty 50 ms timer) on the same X server,
// with the wake-ups a second of each of their threads. Goals: at most the
// empty window plus 0.25 % of a core, and at most half the wake-ups a second
// that an empty 50 ms timer adds to it; no repaint and no timer awake while
// nothing changes.
// Runs on an X server of its own (Xvfb).
//
// Usage: timing_box_idle [seconds at rest, default 30].
#include "ChildProgram.h"
#include "RestFigures.h"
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
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr double goalAbovePoints = 0.25;
constexpr int trackCount = 32;

struct CountingImage : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { return ++requests, true; }
    bool invalidate (const juce::Rectangle<int>&) override { return ++requests, true; }
    void releaseResources() override {}
    int requests = 0;
};

void pumpFor (double ms)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
    while (juce::Time::getMillisecondCounterHiRes() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

const char* verdict (bool met) { return met ? "met" : "MISSED"; }

// The song, the controllers and the box shown on the desktop, a recorded
// track selected.
struct Scene
{
    Scene()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        folder.createDirectory();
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
        box.setBounds (100, 100, timingbox::width, timingbox::height);
        box.addToDesktop (0);
        box.setVisible (true);
        pumpFor (500); // shown and painted once
    }

    ~Scene()
    {
        box.removeFromDesktop();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        folder.deleteRecursively();
    }

    static juce::PropertiesFile::Options settingsOptions()
    {
        juce::PropertiesFile::Options o;
        o.applicationName = "Tarvellin";
        o.millisecondsBeforeSaving = -1;
        return o;
    }

    TarvellinLook look;
    const juce::File folder = juce::File::createTempFile ("tv_bench_timing_box");
    juce::PropertiesFile settings { folder.getChildFile ("bench.settings"), settingsOptions() };
    juce::AudioDeviceManager devices;
    MixerEngine engine;
    Session session;
    MixerController mixer { session, engine };
    RecordController recorder { devices, engine, session, settings };
    TrackSelection selection;
    EngineView view { engine, mixer };
    TimingBar box { session, mixer, selection, recorder, view };
};

// The child: the box shown, then nothing but the message loop until it is ended.
int runShownBox()
{
    testing_support::internWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI gui;
    Scene scene;
    std::printf ("shown\n");
    std::fflush (stdout);
    juce::MessageManager::getInstance()->runDispatchLoop();
    return 0;
}

int runEmptyWindow (bool withTick)
{
    testing_support::ignoreXErrors();
    return restfigures::runEmptyWindow (withTick);
}

// The box's process at rest beside the empty windows, over the same seconds.
struct RestRun
{
    bool ran = false;
    double boxPercent = 0.0, barePercent = 0.0, tickingPercent = 0.0;
    std::vector<restfigures::ThreadFigure> boxThreads, bareThreads, tickingThreads;
};

RestRun measureAtRest (const std::string& self, double seconds)
{
    using namespace restfigures;
    RestRun run;
    auto bare = Process::start ({ self, "--bare-window" });
    auto ticking = Process::start ({ self, "--bare-window-ticking" });
    auto shown = Process::start ({ self, "--box" });
    if (shown.readLine() == "shown")
    {
        // Settled: painted, and whatever rests after a while at rest.
        std::this_thread::sleep_for (std::chrono::seconds (3));
        const auto b0 = sampleThreads (shown.pid), e0 = sampleThreads (bare.pid), k0 = sampleThreads (ticking.pid);
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for (std::chrono::milliseconds ((int) (seconds * 1000.0)));
        const auto b1 = sampleThreads (shown.pid), e1 = sampleThreads (bare.pid), k1 = sampleThreads (ticking.pid);
        const double s = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
        run.ran = true;
        run.boxPercent = percentOfACore (b0, b1, s);
        run.barePercent = percentOfACore (e0, e1, s);
        run.tickingPercent = percentOfACore (k0, k1, s);
        run.boxThreads = perThread (b0, b1, s);
        run.bareThreads = perThread (e0, e1, s);
        run.tickingThreads = perThread (k0, k1, s);
    }
    shown.stop();
    ticking.stop();
    bare.stop();
    return run;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--box")
        return runShownBox();
    if (mode == "--bare-window")
        return runEmptyWindow (false);
    if (mode == "--bare-window-ticking")
        return runEmptyWindow (true);
    const double restSeconds = argc > 1 ? std::max (5.0, std::atof (argv[1])) : 30.0;

    const auto display = bench_child::ownDisplay ("timing_box_idle");
    if (display == nullptr)
        return 1;
    testing_support::internWindowManagerAtoms();
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();

    double refreshUs = 0.0;
    int refreshRepaints = 0, idleRepaints = 0;
    int idleTimerMs = 0; // the box's timer period after a while at rest; 0 when stopped
    constexpr int refreshes = 20000;
    constexpr double idleMs = 5000.0;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        Scene scene;
        auto* counter = new CountingImage();
        scene.box.setCachedComponentImage (counter); // owned by the box
        counter->requests = 0;

        // One refresh, as its timer makes it.
        std::vector<double> perRefreshUs;
        for (int run = 0; run < 5; ++run)
        {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < refreshes; ++i)
                scene.box.refresh();
            perRefreshUs.push_back (std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count() / refreshes);
        }
        std::sort (perRefreshUs.begin(), perRefreshUs.end());
        refreshUs = perRefreshUs[perRefreshUs.size() / 2];
        refreshRepaints = counter->requests;

        // The box shown while nothing changes, its timer as it runs.
        counter->requests = 0;
        pumpFor (idleMs);
        idleRepaints = counter->requests;
        // Its timer then (a private base, reached by the C-style cast).
        const auto& timer = (const juce::Timer&) scene.box;
        idleTimerMs = timer.isTimerRunning() ? timer.getTimerInterval() : 0;
    }

    const auto rest = measureAtRest (self, restSeconds);
    const double above = rest.boxPercent - rest.barePercent;
    const bool met = rest.ran && above <= goalAbovePoints;
    const auto wakeups = restfigures::wakeupsAbove (rest.boxThreads, rest.bareThreads, rest.tickingThreads);

    std::printf ("Timing box shown, idle, %d tracks, a recorded track selected:\n", trackCount);
    std::printf ("  one refresh (median of 5 x %d)       %8.2f us\n", refreshes, refreshUs);
    std::printf ("  repaints asked for by the refreshes   %8d    (goal 0: %s)\n", refreshRepaints, verdict (refreshRepaints == 0));
    std::printf ("  repaints asked for in %.0f s idle       %8d    (goal 0: %s)\n", idleMs / 1000.0, idleRepaints, verdict (idleRepaints == 0));
    if (idleTimerMs > 0)
        std::printf ("  its timer after %.0f s idle            every %d ms (goal resting: MISSED)\n", idleMs / 1000.0, idleTimerMs);
    else
        std::printf ("  its timer after %.0f s idle            resting (goal resting: met)\n", idleMs / 1000.0);
    if (! rest.ran)
    {
        std::printf ("  at rest: the process showing the box did not start (MISSED)\n");
        return 0;
    }
    std::printf ("  at rest over the same %.0f s: the process showing the box %6.3f %%, an empty JUCE window %6.3f %% of a core:\n"
                 "    %+6.3f points (goal at most %+.2f: %s)\n",
                 restSeconds, rest.boxPercent, rest.barePercent, above, goalAbovePoints, verdict (met));
    std::printf ("    an empty 50 ms timer in the empty window, for comparison: %+6.3f points\n", rest.tickingPercent - rest.barePercent);
    std::printf ("    wake-ups a second above the empty window: the box's process %+6.1f (goal at most %+.1f, half of the\n"
                 "    %+.1f of an empty 50 ms timer in the empty window: %s)\n",
                 wakeups.above, wakeups.goal(), wakeups.tickAbove, verdict (wakeups.met()));
    restfigures::printThreads ("the process showing the box", rest.boxThreads);
    restfigures::printThreads ("the empty window", rest.bareThreads);
    restfigures::printThreads ("the empty window with a 50 ms timer", rest.tickingThreads);
    return 0;
}
