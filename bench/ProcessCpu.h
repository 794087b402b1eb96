#pragma once

#include <sys/types.h>
#include <time.h>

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
