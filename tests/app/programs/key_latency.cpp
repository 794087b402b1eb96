// Times how long the program takes to show its answer to a key press, with
// the mouse still, as a user sees it: Tab switches the page, which moves the
// accent bar under the page tabs; a row of pixels there, from (x, y) to the
// right, is read back from the X server until it changes.
//   tv_key_latency <window> <x> <y> <width> <presses> <goal ms>
// Each press waits a varied while first (20 to 80 ms), so that presses fall
// at every point of the program's timers. Prints the times and how many were
// shown within the goal. Fails when a press is not shown within 10 s
// (nothing else happens on the X server meanwhile, so a press left waiting
// for another event stays unseen) or later than the goal.
// On a busy machine the scheduler has its say: with TV_KEY_LATENCY_PIDS
// naming the program's and the X server's processes, a late press prints
// how long each of their threads (and this program's) ran and waited for a
// processor meanwhile; a press whose lateness is all time that the main
// thread of one of them spent waiting for a processor is counted as the
// machine's, not the program's, and does not fail. TV_KEY_LATENCY_SPARE
// lets that many other late presses through (none unless set).

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

struct Row
{
    int x, y, width;
};

std::vector<unsigned long> pixelsOf (Display* display, Window window, const Row& row)
{
    std::vector<unsigned long> pixels;
    XImage* image = XGetImage (display, window, row.x, row.y, (unsigned) row.width, 1, AllPlanes, ZPixmap);
    if (image == nullptr)
        return pixels;
    for (int i = 0; i < row.width; ++i)
        pixels.push_back (XGetPixel (image, i, 0) & 0xffffff);
    XDestroyImage (image);
    return pixels;
}

// Per thread of the watched processes: nanoseconds run and waited for a
// processor, from /proc/<pid>/task/<tid>/schedstat.
struct Sched
{
    double ran = 0.0, waited = 0.0;
    std::string name;
};
using SchedTable = std::map<std::string, Sched>;

SchedTable schedOf (const std::vector<std::string>& pids)
{
    SchedTable table;
    for (const auto& pid : pids)
    {
        const std::string tasks = "/proc/" + pid + "/task";
        DIR* dir = opendir (tasks.c_str());
        if (dir == nullptr)
            continue;
        while (dirent* entry = readdir (dir))
        {
            if (entry->d_name[0] == '.')
                continue;
            const std::string task = tasks + "/" + entry->d_name;
            Sched s;
            std::ifstream (task + "/schedstat") >> s.ran >> s.waited;
            std::getline (std::ifstream (task + "/comm"), s.name);
            table[pid + "/" + entry->d_name] = s;
        }
        closedir (dir);
    }
    return table;
}

// Prints each thread that ran or waited; returns the longest wait for a
// processor of a process's main thread (its id is the process's). A main
// thread's time neither running nor waiting for a processor over the press's
// `ms` is printed as asleep: blocked in a call (a device probe, a lock, a
// file) or idle, and only the program's own doing can make that late.
double printSchedChange (const SchedTable& before, const SchedTable& after, double ms)
{
    const std::string self = "self/" + std::to_string (getpid());
    double longestMainWait = 0.0;
    for (const auto& [id, now] : after)
    {
        const auto was = before.find (id);
        if (was == before.end())
            continue;
        const double ran = (now.ran - was->second.ran) / 1e6, waited = (now.waited - was->second.waited) / 1e6;
        const auto slash = id.find ('/');
        const bool main = id == self || id.substr (0, slash) == id.substr (slash + 1);
        if (main)
            std::printf ("    %s (%s): ran %.1f ms, waited for a processor %.1f ms, asleep %.1f ms\n", id.c_str(),
                         now.name.c_str(), ran, waited, std::max (0.0, ms - ran - waited));
        else if (ran > 1.0 || waited > 1.0)
            std::printf ("    %s (%s): ran %.1f ms, waited for a processor %.1f ms\n", id.c_str(), now.name.c_str(),
                         ran, waited);
        if (main)
            longestMainWait = std::max (longestMainWait, waited);
    }
    return longestMainWait;
}

// Milliseconds until the row differs from before; negative after 10 s.
double waitForChange (Display* display, Window window, const Row& row, const std::vector<unsigned long>& before,
                      Clock::time_point start)
{
    for (;;)
    {
        const auto now = Clock::now();
        const double ms = std::chrono::duration<double, std::milli> (now - start).count();
        if (pixelsOf (display, window, row) != before)
            return ms;
        if (ms > 10000.0)
            return -1.0;
        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 7)
    {
        std::fprintf (stderr, "usage: tv_key_latency <window> <x> <y> <width> <presses> <limit ms>\n");
        return 2;
    }
    const Window window = std::strtoul (argv[1], nullptr, 0);
    const Row row { std::atoi (argv[2]), std::atoi (argv[3]), std::max (1, std::atoi (argv[4])) };
    const int presses = std::atoi (argv[5]);
    const double goalMs = std::atof (argv[6]);

    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "tv_key_latency: no X display\n");
        return 2;
    }
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (! XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor))
    {
        std::fprintf (stderr, "tv_key_latency: the X server has no XTEST\n");
        return 2;
    }
    const KeyCode tab = XKeysymToKeycode (display, XK_Tab);

    std::mt19937 random (12345);
    std::uniform_int_distribution<int> pause (20, 80);
    std::vector<std::string> watched { "self" };
    if (const char* pids = std::getenv ("TV_KEY_LATENCY_PIDS"))
        for (std::string rest = pids; ! rest.empty();)
        {
            const auto space = rest.find (' ');
            if (space != 0)
                watched.push_back (rest.substr (0, space));
            rest = space == std::string::npos ? "" : rest.substr (space + 1);
        }
    std::vector<double> times;
    times.reserve ((size_t) presses);
    int late = 0, lost = 0, machineLate = 0;
    for (int i = 0; i < presses; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (pause (random)));
        const auto before = pixelsOf (display, window, row);
        const auto schedBefore = schedOf (watched);
        XTestFakeKeyEvent (display, tab, True, CurrentTime);
        XFlush (display);
        const auto start = Clock::now();
        // Released as a hand releases it, a moment later.
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        XTestFakeKeyEvent (display, tab, False, CurrentTime);
        XFlush (display);
        const double ms = waitForChange (display, window, row, before, start);
        if (ms < 0.0)
        {
            std::fprintf (stderr, "tv_key_latency: press %d showed nothing within 10 s\n", i + 1);
            ++lost;
            if (lost > 3)
                break;
            continue;
        }
        if (ms > goalMs)
        {
            std::printf ("tv_key_latency: press %d was shown after %.1f ms\n", i + 1, ms);
            const double waited = printSchedChange (schedBefore, schedOf (watched), ms);
            ++late;
            if (ms - waited <= goalMs)
            {
                std::printf ("    within %.0f ms but for %.1f ms of waiting for a processor: the machine's\n", goalMs,
                             waited);
                ++machineLate;
            }
        }
        times.push_back (ms);
    }
    XCloseDisplay (display);

    std::sort (times.begin(), times.end());
    const auto at = [&times] (double fraction)
    { return times.empty() ? 0.0 : times[std::min (times.size() - 1, (size_t) (fraction * (double) times.size()))]; };
    std::printf ("tv_key_latency: %zu of %d presses shown; median %.1f ms, 99th percentile %.1f ms, longest %.1f ms; "
                 "%d of %d within %.0f ms (goal: all), %d more late for the machine's load\n",
                 times.size(), presses, at (0.5), at (0.99), times.empty() ? 0.0 : times.back(),
                 (int) times.size() - late, presses, goalMs, machineLate);
    const char* spare = std::getenv ("TV_KEY_LATENCY_SPARE");
    const int unexplained = late - machineLate, allowed = spare != nullptr ? std::atoi (spare) : 0;
    if (unexplained > allowed)
        std::printf ("tv_key_latency: %d presses late for no wait for a processor, more than %d\n", unexplained,
                     allowed);
    return (lost == 0 && (int) times.size() == presses && unexplained <= allowed) ? 0 : 1;
}
