// links: app
// pkg: x11
// support: XServer
// The program at rest, as a user leaves it: the real main window with a song
// of 32 four-minute tracks, stopped and settled, on each page (Mixer, Edit,
// Stage) in turn and then on the Mixer page with the timing box shown (T),
// the pointer resting on the page, measured over the same seconds as an
// empty JUCE window on the same X server. Prints each process's share of a core, the wake-ups per second of
// each of their threads, the timers still running at rest (a probe inside the
// program) and what the main window's 50 ms tick would cost awake: its work,
// timed in the program, and its wake-ups, as a third process (the empty
// window with an empty 50 ms timer) beside the other two.
// Goals on every page: at most the empty window plus 0.25 % of a core, at
// most half the wake-ups a second that an empty 50 ms timer adds to it, and
// no timer that ticks more often than once a second.
//
// Usage: idle_pages [seconds per page, default 60]. Needs Xvfb.
#include "ChildProgram.h"
#include "RestFigures.h"
#include "app/MainWindowAccess.h"

#include "recording/RecordSetupDialog.h"
#include "recording/TimingBar.h"
#include "views/effects/EqCurveView.h"
#include "views/effects/TrackEditorPanel.h"
#include "views/mixer/MixerView.h"
#include "views/stage/StageView.h"

#include <X11/Xlib.h>
#undef KeyPress // Xlib's name for an event type
#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr double goalAbovePoints = 0.25;
constexpr int trackCount = 32;
constexpr double trackSeconds = 240.0;
constexpr double rate = 48000.0;
// The page shown, and whether the timing box shows over it.
struct RestCase
{
    int page;
    bool timingBox;
    const char* name;
};
const RestCase restCases[] = { { 0, false, "Mixer page" },
                               { 1, false, "Edit page" },
                               { 2, false, "Stage page" },
                               { 0, true, "Mixer page with the timing box shown" } };

double secondsSince (Clock::time_point t) { return std::chrono::duration<double> (Clock::now() - t).count(); }
void sleepMs (int ms) { std::this_thread::sleep_for (std::chrono::milliseconds (ms)); }

std::string demangled (const char* name)
{
    int status = 0;
    char* text = abi::__cxa_demangle (name, nullptr, nullptr, &status);
    std::string result = status == 0 && text != nullptr ? text : name;
    std::free (text);
    return result;
}

//==============================================================================
// The child: the program itself, told over its standard input which page to
// show; it answers on its standard output.

void noteTimer (const juce::Timer* timer, const std::string& owner, bool shown, std::map<std::string, int>& found)
{
    if (timer == nullptr || ! timer->isTimerRunning())
        return;
    ++found[owner + " every " + std::to_string (timer->getTimerInterval()) + " ms" + (shown ? "" : " (not shown)")];
}

// The timer of a component of this type (a private base is reached by the
// C-style cast, which ignores access).
template <typename Owner>
void noteIf (juce::Component& c, std::map<std::string, int>& found)
{
    if (auto* owner = dynamic_cast<Owner*> (&c))
        noteTimer ((const juce::Timer*) owner, demangled (typeid (c).name()), c.isShowing(), found);
}

// The timers of the components in and under c that run now: every component
// that is a timer in public, and the program's and the framework's
// components known to be one in private.
void runningTimers (juce::Component& c, std::map<std::string, int>& found)
{
    if (auto* timer = dynamic_cast<juce::Timer*> (&c))
        noteTimer (timer, demangled (typeid (c).name()), c.isShowing(), found);
    noteIf<MixerView> (c, found);
    noteIf<StageView> (c, found);
    noteIf<TrackEditorPanel> (c, found);
    noteIf<EqCurveView> (c, found);
    noteIf<TimingBar> (c, found);
    noteIf<RecordSetupDialog> (c, found);
    noteIf<juce::TooltipWindow> (c, found);
    noteIf<juce::CaretComponent> (c, found);
    noteIf<juce::FileBrowserComponent> (c, found);
    for (auto* child : c.getChildren())
        runningTimers (*child, found);
}

class IdleChild : public bench_child::ChildApplication
{
protected:
    bool start (MainComponent& m) override
    {
        main = &m;
        m.loadProject (juce::File (args[1]));
        waitForLoads();
        return inside (m).session().tree.getNumChildren() == trackCount;
    }

private:
    void waitForLoads()
    {
        bool loaded = true;
        for (const auto& track : inside (*main).session().tree)
        {
            const auto* runtime = inside (*main).controller().findRuntime (Session::getTrackId (track));
            loaded = loaded && runtime != nullptr && runtime->loadState != 0;
        }
        if (! loaded)
        {
            juce::Timer::callAfterDelay (100, [this]
                                         { waitForLoads(); });
            return;
        }
        std::printf ("loaded\n");
        std::fflush (stdout);
        reader = std::thread ([this]
                              {
            std::string line;
            while (std::getline (std::cin, line))
            {
                juce::MessageManager::callAsync ([this, line] { command (line); });
                if (line == "quit")
                    break;
            } });
    }

    void command (const std::string& line)
    {
        if (line == "quit")
        {
            if (reader.joinable())
                reader.join();
            quit();
            return;
        }
        if (line.rfind ("page ", 0) == 0)
        {
            main->showView (std::atoi (line.c_str() + 5));
            std::printf ("shown\n");
        }
        else if (line == "timing box")
        {
            // As the user opens it: T, over the selected track.
            main->keyPressed (juce::KeyPress ('t'));
            std::printf (inside (*main).timingBar().isVisible() ? "shown\n" : "not shown\n");
        }
        else if (line == "probe")
            probe();
        std::fflush (stdout);
    }

    void probe()
    {
        std::map<std::string, int> found;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            runningTimers (*juce::Desktop::getInstance().getComponent (i), found);
        // Not on the desktop while no tip shows; made only while the pointer moves.
        if (auto* tips = inside (*main).tooltips().window())
            runningTimers (*tips, found);
        // The framework's pointer poll, kept running by any global mouse listener.
        noteTimer ((const juce::Timer*) &juce::Desktop::getInstance(), "juce::Desktop (pointer poll)", true, found);
        // Not components: the track loader's check, and the tooltips' own
        // check whether their window is still wanted.
        noteTimer (&inside (*main).controller(), "MixerController", true, found);
        noteTimer ((const juce::Timer*) &inside (*main).tooltips(), "RestingTooltips", true, found);
        for (const auto& [name, count] : found)
            std::printf ("timer %d x %s\n", count, name.c_str());

        // The 50 ms tick alone, as it runs at rest: its own processor time.
        constexpr int ticks = 200;
        const auto t0 = Clock::now();
        for (int i = 0; i < ticks; ++i)
            main->timerCallback();
        std::printf ("tick %.3f\n", 1e6 * secondsSince (t0) / ticks);
        std::printf ("probed\n");
    }

    MainComponent* main = nullptr;
    std::thread reader;
};

juce::JUCEApplicationBase* createChild() { return new IdleChild(); }

//==============================================================================
// The empty JUCE window: the framework's floor.
int ignoreXError (Display*, XErrorEvent*) { return 0; }

int runBareWindow (bool withTick)
{
    // As the program does: an error about a window that went means nothing.
    XSetErrorHandler (ignoreXError);
    return restfigures::runEmptyWindow (withTick);
}

//==============================================================================
// The parent: starts both, drives the pages, measures.

using namespace restfigures;

// The processor share of a process over about a second.
double shareOverASecond (pid_t pid)
{
    const auto before = sampleThreads (pid);
    const auto t0 = Clock::now();
    sleepMs (1000);
    return percentOfACore (before, sampleThreads (pid), secondsSince (t0));
}

void writeSong (const juce::File& folder, const juce::File& project)
{
    // One four-minute file, played by every track (tracks may share a file).
    const auto audio = folder.getChildFile ("take.wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (audio), rate, 1, 16, {}, 0));
        juce::AudioBuffer<float> block (1, 48000);
        const auto total = (juce::int64) (trackSeconds * rate);
        for (juce::int64 done = 0; done < total; done += block.getNumSamples())
        {
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample (0, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (double) (done + i) / rate));
            writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples());
        }
    }
    juce::String tracks;
    for (int i = 0; i < trackCount; ++i)
        tracks << "  <TRACK id=\"" << juce::String::toHexString (0x1000 + i).paddedLeft ('0', 32) << "\" name=\"Track " << (i + 1)
               << "\" file=\"" << audio.getFullPathName() << "\" gainDb=\"0.0\" pan=\"0.0\"/>\n";
    project.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SESSION formatVersion=\"1\" masterGainDb=\"0.0\">\n" + tracks + "</SESSION>\n");
}

// Rests the pointer on the middle of the screen, over the program's page, as
// a user leaves it: moved there, the way a hand moves it, so that what a
// pointer over the window sets going (the tooltips, a tip shown) is part of
// what must come to rest.
void restPointerOnThePage()
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;
    const auto root = DefaultRootWindow (display);
    const int x = DisplayWidth (display, DefaultScreen (display)) / 2;
    const int y = DisplayHeight (display, DefaultScreen (display)) / 2;
    for (const int dx : { -20, 0 })
    {
        XWarpPointer (display, None, root, 0, 0, 0, 0, x + dx, y);
        XFlush (display);
        sleepMs (100);
    }
    XCloseDisplay (display);
}

// Waits until the process takes under 3 % of a core in two seconds running
// (the waveforms of a page shown for the first time are computed meanwhile),
// at most a minute.
void settle (pid_t pid)
{
    const auto start = Clock::now();
    int quiet = 0;
    while (quiet < 2 && secondsSince (start) < 60.0)
        quiet = shareOverASecond (pid) < 3.0 ? quiet + 1 : 0;
}
} // namespace

int main (int argc, char** argv)
{
    if (const int code = bench_child::runIfChild (argc, argv, createChild); code >= 0)
        return code;
    if (argc > 1 && std::string (argv[1]) == "--bare-window")
        return runBareWindow (false);
    if (argc > 1 && std::string (argv[1]) == "--bare-window-ticking")
        return runBareWindow (true);
    std::setvbuf (stdout, nullptr, _IOLBF, 0);
    const double windowSeconds = argc > 1 ? std::max (5.0, std::atof (argv[1])) : 60.0;

    auto server = bench_child::ownDisplay ("idle_pages");
    if (server == nullptr)
        return 1;
    const auto folder = bench_child::ownFolder ("tarvellin-idle-pages-");
    const auto project = folder.getChildFile ("Idle song.tarvellin");
    writeSong (folder, project);
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();

    auto bare = Process::start ({ self, "--bare-window" });
    auto ticking = Process::start ({ self, "--bare-window-ticking" });
    auto program = Process::start ({ self, "--child", project.getFullPathName().toStdString() });
    if (! program.readUntil ("started") || ! program.readUntil ("loaded"))
    {
        std::printf ("idle_pages: the program did not open the song of %d tracks\n", trackCount);
        program.stop();
        bare.stop();
        ticking.stop();
        return 1;
    }

    std::printf ("The program at rest with %d tracks of %.0f s, stopped, beside an empty JUCE window, over the same %.0f s per page\n",
                 trackCount, trackSeconds, windowSeconds);
    bool allMet = true;
    for (const auto& rest : restCases)
    {
        program.send ("page " + std::to_string (rest.page));
        program.readUntil ("shown");
        if (rest.timingBox)
        {
            program.send ("timing box");
            if (program.readLine() != "shown")
            {
                std::printf ("\n  %s: the timing box did not show (MISSED)\n", rest.name);
                allMet = false;
                continue;
            }
        }
        const auto pointerRested = Clock::now();
        restPointerOnThePage();
        settle (program.pid);
        // A tip shown under the pointer goes after a while: measured after it.
        while (secondsSince (pointerRested) < RestingTooltips::tipShownMs / 1000.0 + 1.0)
            sleepMs (100);

        const auto p0 = sampleThreads (program.pid);
        const auto b0 = sampleThreads (bare.pid);
        const auto k0 = sampleThreads (ticking.pid);
        const auto t0 = Clock::now();
        sleepMs ((int) (windowSeconds * 1000.0));
        const auto p1 = sampleThreads (program.pid);
        const auto b1 = sampleThreads (bare.pid);
        const auto k1 = sampleThreads (ticking.pid);
        const double seconds = secondsSince (t0);
        // Which timers ran, asked at the window's end: some rest a few
        // seconds after the page settled.
        std::vector<std::string> probe;
        program.send ("probe");
        program.readUntil ("probed", &probe);

        const double programPercent = percentOfACore (p0, p1, seconds);
        const double barePercent = percentOfACore (b0, b1, seconds);
        const double above = programPercent - barePercent;
        // The tick's wake-ups alone: the empty window with a 50 ms timer.
        const double tickPoints = percentOfACore (k0, k1, seconds) - barePercent;
        const auto programThreads = perThread (p0, p1, seconds);
        const auto bareThreads = perThread (b0, b1, seconds);
        const auto tickingThreads = perThread (k0, k1, seconds);

        std::vector<std::string> timers;
        int awake = 0; // timers that tick more often than once a second
        double tickUs = 0.0;
        for (const auto& line : probe)
        {
            if (line.rfind ("timer ", 0) == 0)
            {
                timers.push_back (line.substr (6));
                const auto every = line.find (" every ");
                if (every != std::string::npos && std::atoi (line.c_str() + every + 7) < 1000)
                    ++awake;
            }
            else if (line.rfind ("tick ", 0) == 0)
                tickUs = std::atof (line.c_str() + 5);
        }
        const double tickPercent = tickUs * 20.0 / 1e4; // 20 ticks a second
        const bool met = above <= goalAbovePoints;
        const auto wakeups = wakeupsAbove (programThreads, bareThreads, tickingThreads);
        allMet = allMet && met && wakeups.met() && awake == 0;

        std::printf ("\n  %s\n", rest.name);
        std::printf ("    the program %6.3f %%, the empty window %6.3f %% of a core: %+6.3f points (goal at most %+.2f: %s)\n",
                     programPercent, barePercent, above, goalAbovePoints, met ? "met" : "MISSED");
        std::printf ("    wake-ups a second above the empty window: the program %+6.1f (goal at most %+.1f, half of the %+.1f\n"
                     "    of an empty 50 ms timer in the empty window: %s)\n",
                     wakeups.above, wakeups.goal(), wakeups.tickAbove, wakeups.met() ? "met" : "MISSED");
        std::printf ("    the main window's 50 ms tick, were it awake: %.1f us of work each, %.3f %% of a core, and %+6.3f points\n"
                     "    in wake-ups (an empty 50 ms timer in the empty window)\n",
                     tickUs, tickPercent, tickPoints);
        std::printf ("    timers running at rest (components of every window; the tooltip window's included):%s\n"
                     "    %d of them tick more often than once a second (goal none: %s)\n",
                     timers.empty() ? " none" : "", awake, awake == 0 ? "met" : "MISSED");
        for (const auto& t : timers)
            std::printf ("      %s\n", t.c_str());
        printThreads ("the program", programThreads);
        printThreads ("the empty window", bareThreads);
        printThreads ("the empty window with a 50 ms timer", tickingThreads);
    }
    std::printf ("\nEvery page, the timing box shown too: %s\n", allMet ? "met" : "MISSED");

    program.send ("quit");
    const auto quitStart = Clock::now();
    while (program.pid > 0 && secondsSince (quitStart) < 10.0)
    {
        if (waitpid (program.pid, nullptr, WNOHANG) != 0)
            program.pid = -1;
        else
            sleepMs (10);
    }
    program.stop();
    bare.stop();
    ticking.stop();
    server.reset();
    folder.deleteRecursively();
    return 0;
}
