#pragma once

#include "support/BoundedWait.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace testing_support
{
// A sanitizer's report in what a child printed, from the line where it starts
// to the end; empty when there is none. A child's exit status alone does not
// tell: AddressSanitizer ends with 1, as many programs do when they fail, and
// a report that does not stop the program leaves its status as it was.
inline juce::String sanitizerReportIn (const juce::String& output)
{
    int first = -1;
    for (const char* marker : { "WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:" })
    {
        const int at = output.indexOf (marker);
        if (at >= 0 && (first < 0 || at < first))
            first = at;
    }
    if (first < 0)
        return {};
    return output.substring (output.substring (0, first).lastIndexOfChar ('\n') + 1);
}

struct CommandResult
{
    bool started = false;
    bool finished = false;        // false: still running at the guard time, so killed
    int exitCode = -1;            // when it exited
    int signal = 0;               // when a signal ended it
    juce::String output;          // standard output and error together
    juce::String sanitizerReport; // in the output, when there is one

    // Exited by itself with that status, and without a sanitizer's report.
    bool exitedWith (int code) const
    {
        return started && finished && signal == 0 && exitCode == code && sanitizerReport.isEmpty();
    }
    bool succeeded() const { return exitedWith (0); }

    juce::String describe() const
    {
        if (! started)
            return "could not start";
        if (sanitizerReport.isNotEmpty())
            return "a sanitizer reported (exit code " + juce::String (exitCode) + ", signal " + juce::String (signal) + "): " + sanitizerReport;
        if (! finished)
            return "still running after " + juce::String (hangGuardSeconds) + " s, killed; output: " + output;
        if (signal != 0)
            return "ended by signal " + juce::String (signal) + "; output: " + output;
        return "exit code " + juce::String (exitCode) + "; output: " + output;
    }
};

// Runs a command (looked up in PATH) to its end and collects what it prints.
// A command still running after the given time is killed and the result
// says so; an end by a signal is told apart from an exit.
inline CommandResult runCommand (const juce::StringArray& command, double seconds = hangGuardSeconds)
{
    CommandResult result;
    if (command.isEmpty())
        return result;
    std::vector<std::string> args;
    for (const auto& a : command)
        args.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    int out[2];
    if (::pipe2 (out, O_CLOEXEC) != 0)
        return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, out[1], 1);
    posix_spawn_file_actions_adddup2 (&actions, out[1], 2);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    ::close (out[1]);
    if (spawned != 0)
    {
        ::close (out[0]);
        return result;
    }
    result.started = true;
    result.finished = true;

    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
    std::string text;
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
        {
            result.finished = false;
            ::kill (pid, SIGKILL);
            break;
        }
        pollfd p { out[0], POLLIN, 0 };
        const int ready = ::poll (&p, 1, (int) std::min<long long> (left, 1000));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        char buffer[4096];
        const auto got = ::read (out[0], buffer, sizeof (buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // the end of its output
        text.append (buffer, (size_t) got);
    }
    ::close (out[0]);

    // Its output closed: it ends now, or within the time that was left.
    int status = 0;
    const bool ended = waitUntilStepping ([&]
                                          { return ::waitpid (pid, &status, WNOHANG) == pid; },
                                          []
                                          { std::this_thread::sleep_for (std::chrono::milliseconds (2)); },
                                          std::max (0.0, std::chrono::duration<double> (end - std::chrono::steady_clock::now()).count()));
    if (! ended)
    {
        result.finished = false;
        ::kill (pid, SIGKILL);
        ::waitpid (pid, &status, 0);
    }
    if (WIFEXITED (status))
        result.exitCode = WEXITSTATUS (status);
    else if (WIFSIGNALED (status))
        result.signal = WTERMSIG (status);
    result.output = juce::String::fromUTF8 (text.data(), (int) text.size());
    result.sanitizerReport = sanitizerReportIn (result.output);
    return result;
}
} // namespace testing_support
