#pragma once

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

// Header only, for the programs that scripts run: a crash says so, with the
// stack, on standard error; a script that sees only exit code 139 cannot
// tell where it happened.
namespace testing_support
{
inline void reportCrashes()
{
    static void (*handler) (int) = [] (int signal)
    {
        // Only async-signal-safe calls: backtrace was called once before, so
        // its library is loaded.
        const char* name = signal == SIGSEGV ? "SIGSEGV" : signal == SIGABRT ? "SIGABRT"
                                                       : signal == SIGBUS    ? "SIGBUS"
                                                                             : "SIGFPE";
        const char text[] = "crashed with ";
        [[maybe_unused]] auto n = ::write (2, text, sizeof (text) - 1);
        n = ::write (2, name, std::strlen (name));
        n = ::write (2, "\n", 1);
        void* frames[64];
        ::backtrace_symbols_fd (frames, ::backtrace (frames, 64), 2);
        ::signal (signal, SIG_DFL);
        ::raise (signal);
    };
    void* warmUp[1];
    ::backtrace (warmUp, 1);
    for (int s : { SIGSEGV, SIGABRT, SIGBUS, SIGFPE })
        ::signal (s, handler);
}
} // namespace testing_support
