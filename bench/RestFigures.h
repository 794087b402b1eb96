#pragma once

#include "ProcessCpu.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

// What a process costs at rest, thread by thread, and the empty JUCE window it
// is measured against, started as a process of its own and sampled over the
// same seconds (so both see the same machine).
namespace restfigures
{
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

inline ProcessSample sampleThreads (pid_t pid)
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

// The share of a core between two samples.
inline double percentOfACore (const ProcessSample& a, const ProcessSample& b, double seconds)
{
    return 100.0 * (b.seconds - a.seconds) / seconds;
}

struct ThreadFigure
{
    std::string name;
    double wakeups = 0.0, percent = 0.0;
};

// Each thread's wake-ups a second and share of a core, busiest waker first.
inline std::vector<ThreadFigure> perThread (const ProcessSample& a, const ProcessSample& b, double seconds)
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
    const double ended = percentOfACore (a, b, seconds) - live;
    if (ended >= 0.0005)
        figures.push_back ({ "threads that ended meanwhile", 0.0, ended });
    return figures;
}

inline double totalWakeups (const std::vector<ThreadFigure>& figures)
{
    double total = 0.0;
    for (const auto& f : figures)
        total += f.wakeups;
    return total;
}

// Wake-ups a second above the empty window, held to a goal set in the same
// run: at most half of what an empty 50 ms timer adds to the empty window.
// A timer still awake at rest shows in it however busy the machine is, where
// a share of a core that small drowns in the machine's noise.
struct Wakeups
{
    double above = 0.0;     // the process measured
    double tickAbove = 0.0; // the empty window with an empty 50 ms timer
    double goal() const noexcept { return 0.5 * tickAbove; }
    bool met() const noexcept { return tickAbove > 0.0 && above <= goal(); }
};

inline Wakeups wakeupsAbove (const std::vector<ThreadFigure>& measured, const std::vector<ThreadFigure>& empty,
                             const std::vector<ThreadFigure>& ticking)
{
    return { totalWakeups (measured) - totalWakeups (empty), totalWakeups (ticking) - totalWakeups (empty) };
}

inline void printThreads (const char* who, const std::vector<ThreadFigure>& figures)
{
    std::printf ("    %s: %.1f wake-ups a second in all\n", who, totalWakeups (figures));
    for (const auto& f : figures)
        if (f.wakeups >= 0.05 || f.percent > 0.0)
            std::printf ("      %-28s %7.1f wake-ups/s %6.3f %% of a core\n", f.name.c_str(), f.wakeups, f.percent);
}

// A process started here with pipes to its standard input and output, ended
// only by its own id.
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
        ::kill (pid, SIGKILL);
        ::waitpid (pid, nullptr, 0);
        pid = -1;
    }
};

// A timer of 50 ms that does nothing: what the main window's tick costs in
// wake-ups alone.
struct EmptyTick : juce::Timer
{
    void timerCallback() override {}
};

// The floor the framework sets: an empty JUCE window of the program's kind,
// with an empty 50 ms timer when asked. Runs until the process is ended.
inline int runEmptyWindow (bool withTick)
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::DocumentWindow window ("Bare JUCE window", juce::Colour (0xff101113), juce::DocumentWindow::allButtons, false);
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
} // namespace restfigures
