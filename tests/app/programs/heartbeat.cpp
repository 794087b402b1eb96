// Watches that the program's message thread answers, from outside, without a
// window's help: what a window manager does with _NET_WM_PING.
//   tv_heartbeat <X server pid> <title pattern> [limit ms] [stacks]
// Every 100 ms a _NET_WM_PING goes to the window whose title matches the
// pattern (the program is the one its _NET_WM_PID names; a window made again,
// by the same program or a new one, is followed). The framework answers it on
// the message thread, where it handles that window's events: it sends the
// message back to the root window. It sends it with an empty event mask,
// which the X server hands to the root window's creator, the server itself,
// so no client ever receives the answer; the RECORD extension shows the
// program's request to send it, and that is the heartbeat. A round trip to
// the X server alone (XSync) is answered by the server and says nothing of
// the message thread. The framework looks the ping's atom up once, when it
// opens the display, and only if it exists already (a window manager makes
// it): this watcher makes it, so start it before the program ("ready").
//
// A gap over the limit (1000 ms by default) between two answers is a stall
// unless the machine explains it: the time that the program's main thread,
// the X server and this watcher spent runnable but waiting for a processor
// (from /proc/.../schedstat) is taken off the gap first. A message thread
// that worked, slept on a lock or was stopped for the whole limit is stalled;
// one that only waited for a processor on a busy machine is not. The kernel
// adds a wait to schedstat only once it ends, so while a gap lasts a thread
// that still waits is given the time since it last ran; the gap's end judges
// with the whole accounts.
//
// Prints "ready", "watching <window> of <pid>" at the first answer, "alive
// ..." every 10 s, "slow ..." for an excused gap, "STALL ..." for a stall
// (once while it lasts, with what each of the program's threads is doing and,
// with "stacks", their stacks from gdb; again with its whole length when it
// ends), and a summary on SIGTERM.
// Exits 1 when it saw a stall.

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/extensions/record.h>

#include "WindowTitle.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr long magic = 0x7476686bL; // "tvhk": our pings, not a window manager's
constexpr double pingInterval = 0.1;

volatile std::sig_atomic_t stopRequested = 0;
void requestStop (int) { stopRequested = 1; }

double now()
{
    timespec t {};
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

// Seconds that a thread has waited for a processor so far; -1 when it is gone.
double waitedOf (const std::string& path)
{
    std::ifstream in (path);
    unsigned long long ran = 0, waited = 0;
    if (! (in >> ran >> waited))
        return -1.0;
    return (double) waited * 1e-9;
}

double ranOf (const std::string& path)
{
    std::ifstream in (path);
    unsigned long long ran = 0;
    if (! (in >> ran))
        return -1.0;
    return (double) ran * 1e-9;
}

// What the processors did for the three of them at one moment.
struct Sample
{
    double at = 0.0;
    double programWaited = 0.0, programRan = 0.0, serverWaited = 0.0, serverRan = 0.0, selfWaited = 0.0;
};

// Each one's folder in /proc: "/proc/<pid>/task/<tid>/".
struct Paths
{
    std::string program, server, self;
};

Sample sampleNow (const Paths& p)
{
    Sample s;
    s.at = now();
    s.programWaited = std::max (0.0, waitedOf (p.program + "schedstat"));
    s.programRan = std::max (0.0, ranOf (p.program + "schedstat"));
    s.serverWaited = std::max (0.0, waitedOf (p.server + "schedstat"));
    s.serverRan = std::max (0.0, ranOf (p.server + "schedstat"));
    s.selfWaited = std::max (0.0, waitedOf (p.self + "schedstat"));
    return s;
}

struct Gap
{
    double length = 0.0, excused = 0.0, programRan = 0.0, programWaited = 0.0, serverWaited = 0.0, serverRan = 0.0,
           selfWaited = 0.0;
    double unexplained() const { return length - excused; }
};

Gap between (const Sample& a, const Sample& b)
{
    Gap g;
    g.length = b.at - a.at;
    g.programWaited = std::max (0.0, b.programWaited - a.programWaited);
    g.programRan = std::max (0.0, b.programRan - a.programRan);
    g.serverWaited = std::max (0.0, b.serverWaited - a.serverWaited);
    g.serverRan = std::max (0.0, b.serverRan - a.serverRan);
    g.selfWaited = std::max (0.0, b.selfWaited - a.selfWaited);
    g.excused = g.programWaited + g.serverWaited + g.selfWaited;
    return g;
}

void describe (const char* what, const Gap& g)
{
    std::printf ("%s %.0f ms without an answer: the message thread ran %.0f ms and waited for a processor %.0f ms, "
                 "the X server ran %.0f ms and waited %.0f ms, this watcher waited %.0f ms; unexplained %.0f ms\n",
                 what, g.length * 1e3, g.programRan * 1e3, g.programWaited * 1e3, g.serverRan * 1e3,
                 g.serverWaited * 1e3, g.selfWaited * 1e3, g.unexplained() * 1e3);
    std::fflush (stdout);
}

// A window can go between a look and a message to it.
unsigned long badWindow = 0;
int noteError (Display*, XErrorEvent* e)
{
    if (e->error_code == BadWindow)
        badWindow = e->resourceid;
    return 0;
}

long pidOf (Display* display, Window w)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty (display, w, XInternAtom (display, "_NET_WM_PID", False), 0, 1, False, AnyPropertyType,
                            &type, &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32 && count == 1)
        pid = *reinterpret_cast<long*> (data);
    if (data != nullptr)
        XFree (data);
    return pid;
}

// The window of that title that a process names as its own: a top-level one
// or, under a window manager, one inside a frame. Its process goes to pid.
Window findWindow (Display* display, Window parent, const std::regex& pattern, int depth, long& pid)
{
    Window root = 0, up = 0, *children = nullptr;
    unsigned int count = 0;
    if (! XQueryTree (display, parent, &root, &up, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i)
    {
        const long owner = pidOf (display, children[i]);
        if (owner > 0 && std::regex_search (titleOf (display, children[i]), pattern))
        {
            found = children[i];
            pid = owner;
        }
        else if (depth > 1)
            found = findWindow (display, children[i], pattern, depth - 1, pid);
    }
    if (children != nullptr)
        XFree (children);
    return found;
}

struct Answers
{
    unsigned long root = 0;
    long tag = 0;    // this watcher's own, for two watching at once
    long latest = 0; // the serial of the latest answer
    int count = 0;
};

void recorded (XPointer closure, XRecordInterceptData* data)
{
    auto& answers = *reinterpret_cast<Answers*> (closure);
    if (data->category == XRecordFromClient && data->data_len * 4 >= sz_xSendEventReq)
    {
        const auto* request = reinterpret_cast<const xSendEventReq*> (data->data);
        const auto& event = request->event;
        // Our own pings are recorded too: the answer is the one to the root.
        if (request->reqType == X_SendEvent && request->destination == answers.root &&
            (event.u.u.type & 0x7f) == ClientMessage && (long) event.u.clientMessage.u.l.longs3 == magic &&
            (long) event.u.clientMessage.u.l.longs4 == answers.tag)
        {
            answers.latest = std::max (answers.latest, (long) event.u.clientMessage.u.l.longs1);
            ++answers.count;
        }
    }
    XRecordFreeData (data);
}

std::string firstLineOf (const std::string& path)
{
    std::ifstream in (path);
    std::string line;
    std::getline (in, line);
    return line;
}

// The scheduler's clock, in seconds, when the thread last began to run or was
// last accounted while running; -1 when it is not known.
double startedRunningAt (const std::string& task)
{
    std::ifstream in (task + "sched");
    std::string line;
    while (std::getline (in, line))
        if (line.rfind ("se.exec_start", 0) == 0)
        {
            const auto colon = line.find (':');
            return colon == std::string::npos ? -1.0 : std::atof (line.c_str() + colon + 1) * 1e-3;
        }
    return -1.0;
}

// How long a runnable thread has gone without a processor, at most: since it
// last ran (a thread on a processor now has run within a tick). Sleeping
// threads wait for no processor.
double stillWaiting (const std::string& task, double mine)
{
    const std::string stat = firstLineOf (task + "stat");
    const auto close = stat.rfind (')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'R')
        return 0.0;
    const double since = startedRunningAt (task);
    return since < 0.0 || mine < 0.0 ? 0.0 : std::max (0.0, mine - since);
}

// What each of the program's threads is doing at this moment, from /proc: at
// once, where gdb takes seconds to attach and often finds the stall over.
// The state (R runs or waits for a processor, S sleeps, D waits on the disk),
// the kernel function it sleeps in, and the system call with its arguments.
void printThreads (long pid)
{
    const std::string task = "/proc/" + std::to_string (pid) + "/task/";
    DIR* dir = opendir (task.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = readdir (dir))
    {
        if (entry->d_name[0] == '.')
            continue;
        const std::string base = task + entry->d_name + "/";
        const std::string stat = firstLineOf (base + "stat");
        const auto close = stat.rfind (')');
        const auto open = stat.find ('(');
        const std::string name =
            open != std::string::npos && close != std::string::npos ? stat.substr (open + 1, close - open - 1) : "?";
        const std::string state = close != std::string::npos && close + 2 < stat.size() ? stat.substr (close + 2, 1) : "?";
        std::printf ("thread %s (%s): %s in %s, system call %s\n", entry->d_name, name.c_str(), state.c_str(),
                     firstLineOf (base + "wchan").c_str(), firstLineOf (base + "syscall").c_str());
    }
    closedir (dir);
    std::fflush (stdout);
}

// The program's threads as gdb sees them, while the stall lasts.
void printStacks (long pid)
{
    std::fflush (stdout);
    const pid_t child = fork();
    if (child == 0)
    {
        dup2 (STDOUT_FILENO, STDERR_FILENO);
        const std::string p = std::to_string (pid);
        execlp ("timeout", "timeout", "-k", "5", "60", "gdb", "-batch", "-nx", "-p", p.c_str(), "-ex",
                "thread apply all bt 30", (char*) nullptr);
        _exit (127);
    }
    if (child > 0)
        waitpid (child, nullptr, 0);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: tv_heartbeat <X server pid> <title pattern> [limit ms] [stacks]\n");
        return 2;
    }
    const long serverPid = std::atol (argv[1]);
    std::regex pattern;
    try
    {
        pattern = std::regex (argv[2], std::regex::extended);
    }
    catch (const std::regex_error&)
    {
        std::fprintf (stderr, "tv_heartbeat: not a pattern: %s\n", argv[2]);
        return 2;
    }
    const double limit = (argc > 3 ? std::atof (argv[3]) : 1000.0) / 1e3;
    const bool stacks = argc > 4 && std::string (argv[4]) == "stacks";

    Display* control = XOpenDisplay (nullptr);
    Display* recording = XOpenDisplay (nullptr);
    if (control == nullptr || recording == nullptr)
    {
        std::fprintf (stderr, "tv_heartbeat: no X display\n");
        return 2;
    }
    int major = 0, minor = 0;
    if (! XRecordQueryVersion (control, &major, &minor))
    {
        std::fprintf (stderr, "tv_heartbeat: the X server has no RECORD extension\n");
        return 2;
    }
    XSetErrorHandler (noteError);
    std::signal (SIGTERM, requestStop);
    std::signal (SIGINT, requestStop);
    const Atom protocols = XInternAtom (control, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom (control, "_NET_WM_PING", False);

    XRecordRange* range = XRecordAllocRange();
    range->core_requests.first = X_SendEvent;
    range->core_requests.last = X_SendEvent;
    XRecordClientSpec clients = XRecordAllClients;
    const XRecordContext context = XRecordCreateContext (control, 0, &clients, 1, &range, 1);
    XFree (range);
    XSync (control, False);
    Answers answers;
    answers.root = DefaultRootWindow (control);
    answers.tag = (long) getpid();
    if (context == 0 || ! XRecordEnableContextAsync (recording, context, recorded, reinterpret_cast<XPointer> (&answers)))
    {
        std::fprintf (stderr, "tv_heartbeat: RECORD did not start\n");
        return 2;
    }
    std::printf ("ready\n");
    std::fflush (stdout);

    Paths paths;
    paths.server = "/proc/" + std::to_string (serverPid) + "/task/" + std::to_string (serverPid) + "/";
    paths.self = "/proc/thread-self/";
    Window window = 0;
    long pid = -1, sent = 0, seen = 0;
    bool watching = false, inStall = false;
    Sample last;
    int stalls = 0, slow = 0;
    Gap longest;
    double nextPing = now(), nextReport = now() + 10.0;
    const double began = now();

    while (! stopRequested)
    {
        const double t = now();
        if (t >= nextPing)
        {
            nextPing = t + pingInterval;
            if (window != 0 && (badWindow == window || kill ((pid_t) pid, 0) != 0))
            {
                std::printf ("the window 0x%lx of %ld went\n", (unsigned long) window, pid);
                std::fflush (stdout);
                window = 0;
                watching = false;
                inStall = false;
            }
            badWindow = 0;
            if (window == 0)
            {
                window = findWindow (control, DefaultRootWindow (control), pattern, 3, pid);
                paths.program = "/proc/" + std::to_string (pid) + "/task/" + std::to_string (pid) + "/";
            }
            if (window != 0)
            {
                XEvent e {};
                e.xclient.type = ClientMessage;
                e.xclient.window = window;
                e.xclient.message_type = protocols;
                e.xclient.format = 32;
                e.xclient.data.l[0] = (long) ping;
                e.xclient.data.l[1] = ++sent;
                e.xclient.data.l[2] = (long) window;
                e.xclient.data.l[3] = magic;
                e.xclient.data.l[4] = answers.tag;
                XSendEvent (control, window, False, NoEventMask, &e);
                XFlush (control);
            }
        }

        // Asleep until an answer or the next ping: each wake-up on a busy
        // machine adds to this watcher's own wait for a processor, which is
        // taken off the gaps.
        pollfd fd { ConnectionNumber (recording), POLLIN, 0 };
        poll (&fd, 1, std::clamp ((int) ((nextPing - now()) * 1e3) + 1, 1, 100));
        XRecordProcessReplies (recording);

        if (answers.latest > seen)
        {
            seen = answers.latest;
            const Sample s = sampleNow (paths);
            const Gap g = between (last, s);
            const bool judged = watching;
            if (! watching)
            {
                // The clock starts at the first answer of this window.
                watching = true;
                std::printf ("watching 0x%lx of %ld\n", (unsigned long) window, pid);
                std::fflush (stdout);
            }
            else if (g.length > limit)
            {
                if (g.unexplained() > limit)
                {
                    if (! inStall)
                        ++stalls;
                    describe ("STALL ended:", g);
                }
                else
                {
                    ++slow;
                    describe ("slow (the machine's):", g);
                }
            }
            if (judged && g.unexplained() > longest.unexplained())
                longest = g;
            inStall = false;
            last = s;
        }
        else if (watching && ! inStall && now() - last.at > limit)
        {
            const Sample s = sampleNow (paths);
            const Gap g = between (last, s);
            // A wait for a processor that still goes on is not in schedstat
            // yet: on a busy machine the X server can wait seconds before it
            // hands the ping over. Until the gap ends it counts as far as it
            // can; the gap's end then judges it with the whole accounts.
            const double mine = startedRunningAt (paths.self);
            const double going = stillWaiting (paths.program, mine) + stillWaiting (paths.server, mine);
            if (g.unexplained() - going > limit)
            {
                inStall = true;
                ++stalls;
                describe ("STALL:", g);
                printThreads (pid);
                if (stacks)
                    printStacks (pid);
            }
        }

        if (now() >= nextReport)
        {
            nextReport += 10.0;
            std::printf ("alive %.0f s: %d answers, the longest unexplained gap %.0f ms (of %.0f ms)\n", now() - began,
                         answers.count, longest.unexplained() * 1e3, longest.length * 1e3);
            std::fflush (stdout);
        }
    }

    std::printf ("summary: %ld pings, %d answers, %d stalls, %d slow gaps the machine explains, the longest "
                 "unexplained gap %.0f ms (of %.0f ms)\n",
                 sent, answers.count, stalls, slow, longest.unexplained() * 1e3, longest.length * 1e3);
    std::fflush (stdout);
    // The server ends the recording with the connections; disabling it first
    // can wait for ever on a data connection that is no longer read.
    return stalls > 0 ? 1 : 0;
}
