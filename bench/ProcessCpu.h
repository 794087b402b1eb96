#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <sys/types.h>
#include <time.h>
#include <unistd.h>

// Another process's processor time in seconds, to the nanosecond, the time of
// its threads that ended included: a thread that starts and ends between two
// samples is in no figure of the threads still running. 0 when the process
// cannot be asked.
inline double processCpuSeconds (pid_t pid)
{
    clockid_t clock {};
    timespec t {};
    if (clock_getcpuclockid (pid, &clock) != 0 || clock_gettime (clock, &t) != 0)
        return 0.0;
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

// Processor time from a /proc stat file, a process's (all threads) or one
// thread's, in seconds, to the clock tick. 0 when it cannot be read.
inline double statCpuSeconds (const std::string& statFile)
{
    std::ifstream in (statFile);
    std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind (')');
    if (close == std::string::npos)
        return 0.0;
    std::istringstream fields (text.substr (close + 2));
    std::string field;
    double ticks = 0.0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::atof (field.c_str());
    return ticks / (double) ::sysconf (_SC_CLK_TCK);
}
