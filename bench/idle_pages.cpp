// links: app
// pkg: x11
// support: XServer
// The program at rest, as a user leaves it: the real main window with a song
// of 32 four-minute tracks, stopped and settled, on each page (Mixer, Edit,
// Stage) in turn, measured over the same seconds as an empty JUCE window on
// the same X server. Prints each process's share of a core, the wake-ups per
// second of each of their threads, the timers still running at rest (a probe
// inside the program) and what the main window's 50 ms tick costs on its own:
// its work, timed in the program, and its wake-ups, as a third process (the
// empty window with an empty 50 ms timer) beside the other two.
// Goal: at most the empty window plus 0.25 % of a core; where that tick alone
// costs more, the goal is that tick and nothing else awake.
//
// Usage: idle_pages [seconds per page, default 60]. Needs Xvfb.
#include "ChildProgram.h"
#include "ProcessCpu.h"
#include "app/MainWindowAccess.h"

#include "recording/RecordSetupDialog.h"
#include "recording/TimingBar.h"
#include "views/effects/EqCurveView.h"
#include "views/effects/TrackEditorPanel.h"
#include "views/mixer/MixerView.h"
#include "views/stage/StageView.h"

#include <X11/Xlib.h>
#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr double goalAbovePoints = 0.25;
constexpr int trackCount = 32;
constexpr double trackSeconds = 240.0;
constexpr double rate = 48000.0;
const char* const pageNames[] = { "Mixer", "Edit", "Stage" };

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
        // Not a component: the track loader's check.
        noteTimer (&inside (*main).controller(), "MixerController", true, found);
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

// A timer of 50 ms that does nothing: what the main window's tick costs in
// wake-ups alone.
struct EmptyTick : juce::Timer
{
    void timerCallback() override {}
};

int runBareWindow (bool withTick)
{
    // As the program does: an error about a window that went means nothing.
    XSetErrorHandler (ignoreXError);
    juce::ScopedJuceInitialiser_GUI gui;
    juce::DocumentWindow window ("Bare JUCE window", juce::Colours::black, juce::DocumentWindow::allButtons, false);
    window.setUsingNativeTitleBar (true);
    window.addToDesktop();
    window.centreWithSize (1360, 860);
    window.setVisible (true);
    EmptyTick tick;
    if (withTick)
        tick.startTimer (50);
    juce::MessageManager::getInstance()->runDispatchLoop();
    return 0;
}

//==============================================================================
// The parent: starts both, drives the pages, measures.

struct Process
{
    pid_t pid = -1;
    FILE* toChild = nullptr;
    FILE* fromChild = nullptr;

    static Process start (const std::vector<std::string>& args)
    {
        int in[2], out[2];
        Process p;
        if (pipe (in) != 0 || pipe (out) != 0)
            return p;
        p.pid = fork();
        if (p.pid == 0)
        {
            dup2 (in[0], STDIN_FILENO);
            dup2 (out[1], STDOUT_FILENO);
            close (in[1]);
            close (out[0]);
            std::vector<char*> argv;
            for (const auto& a : args)
                argv.push_back (const_cast<char*> (a.c_str()));
            argv.push_back (nullptr);
            execv (argv[0], argv.data());
            _exit (127);
        }
        close (in[0]);
        close (out[1]);
        p.toChild = fdopen (in[1], "w");
        p.fromChild = fdopen (out[0], "r");
        return p;
    }

    void send (const std::string& line)
    {
        std::fprintf (toChild, "%s\n", line.c_str());
        std::fflush (toChild);
    }

    // The next line, without its end; empty at the end of the output.
    std::string readLine()
    {
        std::string line;
        int c;
        while ((c = std::fgetc (fromChild)) != EOF && c != '\n')
            line += (char) c;
        return line;
    }

    // Lines until one equals the text; false when the output ended first.
    bool readUntil (const std::string& text, std::vector<std::string>* lines = nullptr)
    {
        for (;;)
        {
            const auto line = readLine();
            if (line == text)
                return true;
            if (line.empty() && std::feof (fromChild))
                return false;
            if (lines != nullptr)
                lines->push_back (line);
        }
    }

    void stop()
    {
        if (pid <= 0)
            return;
        kill (pid, SIGKILL);
        waitpid (pid, nullptr, 0);
        pid = -1;
    }
};

struct ThreadSample
{
    std::string name;
    double cpu = 0.0;   // seconds
    long long runs = 0; // times it went to sleep by itself: each is a wake-up later
};

// Each thread's name, processor time and voluntary context switches, by
// thread id. (The scheduler's count of runs would add preemptions, which a
// busy machine makes many of.)
struct ProcessSample
{
    std::map<int, ThreadSample> threads;
    double seconds = 0.0; // the whole process's, ended threads included
};

ProcessSample sampleThreads (pid_t pid)
{
    ProcessSample sample;
    const juce::File tasks ("/proc/" + juce::String (pid) + "/task");
    for (const auto& task : tasks.findChildFiles (juce::File::findDirectories, false))
    {
        ThreadSample s;
        s.name = task.getChildFile ("comm").loadFileAsString().trim().toStdString();
        std::istringstream stat (task.getChildFile ("schedstat").loadFileAsString().toStdString());
        long long ns = 0;
        stat >> ns;
        s.cpu = (double) ns * 1e-9;
        const auto status = task.getChildFile ("status").loadFileAsString();
        s.runs = status.fromFirstOccurrenceOf ("\nvoluntary_ctxt_switches:", false, false).trim().getLargeIntValue();
        sample.threads[task.getFileName().getIntValue()] = s;
    }
    sample.seconds = processCpuSeconds (pid);
    return sample;
}

double totalCpu (const ProcessSample& sample) { return sample.seconds; }

// The processor share of a process over about a second.
double shareOverASecond (pid_t pid)
{
    const double before = totalCpu (sampleThreads (pid));
    const auto t0 = Clock::now();
    sleepMs (1000);
    return 100.0 * (totalCpu (sampleThreads (pid)) - before) / secondsSince (t0);
}

struct ThreadFigure
{
    std::string name;
    double wakeups = 0.0, percent = 0.0;
};

std::vector<ThreadFigure> perThread (const ProcessSample& a, const ProcessSample& b, double seconds)
{
    std::vector<ThreadFigure> figures;
    double live = 0.0;
    for (const auto& [tid, after] : b.threads)
    {
        const auto before = a.threads.find (tid);
        const ThreadSample zero;
        const auto& from = before != a.threads.end() ? before->second : zero;
        figures.push_back ({ after.name + " (" + std::to_string (tid) + ")", (double) (after.runs - from.runs) / seconds,
                             100.0 * (after.cpu - from.cpu) / seconds });
        live += figures.back().percent;
    }
    std::sort (figures.begin(), figures.end(), [] (const auto& x, const auto& y)
               { return x.wakeups > y.wakeups; });
    // What the process took beyond its threads still running.
    const double ended = 100.0 * (totalCpu (b) - totalCpu (a)) / seconds - live;
    if (ended >= 0.0005)
        figures.push_back ({ "threads that ended meanwhile", 0.0, ended });
    return figures;
}

void printThreads (const char* who, const std::vector<ThreadFigure>& figures)
{
    double total = 0.0;
    for (const auto& f : figures)
        total += f.wakeups;
    std::printf ("    %s: %.1f wake-ups a second in all\n", who, total);
    for (const auto& f : figures)
        if (f.wakeups >= 0.05 || f.percent > 0.0)
            std::printf ("      %-28s %7.1f wake-ups/s %6.3f %% of a core\n", f.name.c_str(), f.wakeups, f.percent);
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
    for (int page : { 0, 1, 2 })
    {
        program.send ("page " + std::to_string (page));
        program.readUntil ("shown");
        settle (program.pid);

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

        const double programPercent = 100.0 * (totalCpu (p1) - totalCpu (p0)) / seconds;
        const double barePercent = 100.0 * (totalCpu (b1) - totalCpu (b0)) / seconds;
        const double above = programPercent - barePercent;
        // The tick's wake-ups alone: the empty window with a 50 ms timer.
        const double tickPoints = 100.0 * (totalCpu (k1) - totalCpu (k0)) / seconds - barePercent;

        std::vector<std::string> timers;
        double tickUs = 0.0;
        for (const auto& line : probe)
        {
            if (line.rfind ("timer ", 0) == 0)
                timers.push_back (line.substr (6));
            else if (line.rfind ("tick ", 0) == 0)
                tickUs = std::atof (line.c_str() + 5);
        }
        const double tickPercent = tickUs * 20.0 / 1e4; // 20 ticks a second
        const bool onlyTheTick = timers.size() == 1 && timers[0].find ("MainComponent every 50 ms") != std::string::npos;
        const bool met = above <= goalAbovePoints || (tickPoints > goalAbovePoints && onlyTheTick);
        allMet = allMet && met;

        std::printf ("\n  %s page\n", pageNames[page]);
        std::printf ("    the program %6.3f %%, the empty window %6.3f %% of a core: %+6.3f points (goal at most %+.2f: %s)\n",
                     programPercent, barePercent, above, goalAbovePoints, above <= goalAbovePoints ? "met" : (met ? "met by the tick rule" : "MISSED"));
        std::printf ("    the main window's 50 ms tick at rest: %.1f us of work each, %.3f %% of a core; an empty 50 ms timer in the\n"
                     "    empty window costs %+6.3f points in wake-ups (above %.2f: the goal is then that tick and nothing else awake)\n",
                     tickUs, tickPercent, tickPoints, goalAbovePoints);
        std::printf ("    timers running at rest (components of every window; the tooltip window's included):\n");
        for (const auto& t : timers)
            std::printf ("      %s\n", t.c_str());
        printThreads ("the program", perThread (p0, p1, seconds));
        printThreads ("the empty window", perThread (b0, b1, seconds));
        printThreads ("the empty window with a 50 ms timer", perThread (k0, k1, seconds));
    }
    std::printf ("\nAll pages: %s\n", allMet ? "met" : "MISSED");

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
