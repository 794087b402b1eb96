#pragma once

#include "ProcessCpu.h"
#include "app/MainComponent.h"
#include "app/TarvellinApplication.h"
#include "support/XServer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Benchmarks that start the program itself as a child: "--child" first makes
// the benchmark the program, made by the given factory.
namespace bench_child
{
// The program itself, told what to do once its window has its content.
class ChildApplication : public TarvellinApplication
{
public:
    void initialise (const juce::String& commandLine) override
    {
        TarvellinApplication::initialise (commandLine);
        args = juce::StringArray::fromTokens (commandLine, true);
        for (auto& a : args)
            a = a.unquoted();
        juce::MessageManager::callAsync ([this]
                                         { step(); });
    }

protected:
    // Starts the work to be timed; prints "started" when it returns true.
    virtual bool start (MainComponent& main) = 0;

    juce::StringArray args; // "--child" first

private:
    void step()
    {
        auto* main = mainWindow != nullptr ? dynamic_cast<MainComponent*> (mainWindow->getContentComponent()) : nullptr;
        if (main == nullptr)
        {
            juce::Timer::callAfterDelay (20, [this]
                                         { step(); });
            return;
        }
        std::printf (start (*main) ? "started\n" : "refused\n");
        std::fflush (stdout);
    }
};

// As the child: runs the application and returns its exit code; otherwise -1.
inline int runIfChild (int argc, char** argv, juce::JUCEApplicationBase* (*create)())
{
    if (argc < 2 || std::strcmp (argv[1], "--child") != 0)
        return -1;
    juce::JUCEApplicationBase::createInstance = create;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}

// A display of its own, named by the server (no guessing of free numbers),
// set as DISPLAY; it ends with the returned object. Null when Xvfb could not
// start (said on stdout).
inline std::unique_ptr<testing_support::PrivateXServer> ownDisplay (const char* benchmark)
{
    auto server = std::make_unique<testing_support::PrivateXServer>();
    if (! server->start())
    {
        std::printf ("%s: no X server could be started: %s\n", benchmark, server->error().c_str());
        return nullptr;
    }
    ::setenv ("DISPLAY", server->displayName().c_str(), 1);
    return server;
}

// A fresh folder in the temporary folder, with "home" in it as HOME.
inline juce::File ownFolder (const juce::String& prefix)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (prefix + juce::String (getpid()));
    folder.getChildFile ("home").createDirectory();
    ::setenv ("HOME", folder.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
    return folder;
}

// How long the child takes to end on SIGINT while it works; it prints the
// line "started" once at work.
struct QuitRun
{
    bool started = false;
    double ms = 0.0;
    double cpuMs = 0.0; // the processor time of all its threads meanwhile
    int exitCode = -1;  // when it exited
    int signal = 0;     // when a signal ended it
};

// Starts self with the arguments (and HOME in home), waits for its line, lets
// it work workMs, sends SIGINT and times the end.
inline QuitRun quitAfterStart (const char* self, const std::vector<std::string>& args, const juce::File& home, int workMs = 300)
{
    QuitRun run;
    int pipeFds[2];
    if (pipe (pipeFds) != 0)
        return run;
    std::vector<char*> argv { const_cast<char*> (self) };
    for (const auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);
    const pid_t pid = fork();
    if (pid == 0)
    {
        dup2 (pipeFds[1], STDOUT_FILENO);
        close (pipeFds[0]);
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        execv (self, argv.data());
        _exit (127);
    }
    close (pipeFds[1]);
    std::string line;
    char c;
    while (read (pipeFds[0], &c, 1) == 1 && c != '\n')
        line += c;
    run.started = line == "started";
    usleep ((useconds_t) workMs * 1000); // the job is at work
    const double cpuBefore = processCpuSeconds (pid);
    const auto start = std::chrono::steady_clock::now();
    kill (pid, SIGINT);
    int status = 0;
    rusage usage {};
    wait4 (pid, &status, 0, &usage);
    run.ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    const double cpuAfter = (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec + 1e-6 * (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    run.cpuMs = 1000.0 * std::max (0.0, cpuAfter - cpuBefore);
    close (pipeFds[0]);
    run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    run.signal = WIFSIGNALED (status) ? WTERMSIG (status) : 0;
    return run;
}
} // namespace bench_child
