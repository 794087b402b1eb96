#pragma once

// Processor-time clocks for benchmarks on a shared machine: the wall clock
// counts the time other programs hold the cores, processor time does not.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <dirent.h>
#include <time.h>
#include <unistd.h>

namespace cpuclock
{
inline double secondsOf (clockid_t clock)
{
    timespec t {};
    clock_gettime (clock, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1e-9;
}

// The calling thread's processor time.
inline double thread() { return secondsOf (CLOCK_THREAD_CPUTIME_ID); }

// This process's, over all its threads, those that ended included.
inline double process() { return secondsOf (CLOCK_PROCESS_CPUTIME_ID); }

inline double wall() { return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Processor and wall time from one point on, read together (a thread's on
// the thread that made the span).
struct Span
{
    double cpu0 = 0.0, wall0 = 0.0;
    double (*clock)() = nullptr;

    static Span ofThread() { return { thread(), wall(), &thread }; }
    static Span ofProcess() { return { process(), wall(), &process }; }
    double cpu() const { return clock() - cpu0; }
    double elapsed() const { return wall() - wall0; }
};

// The processor time of every thread of this process, and the time each
// waited for a processor, by thread name, sampled from /proc every 2 ms on a
// thread of its own (which is not counted): a thread that ends loses at most
// its last few milliseconds. A thread carries its creator's name until it
// names itself.
class ThreadsByName
{
public:
    struct Figures
    {
        double cpu = 0.0;      // seconds on a processor
        double waited = 0.0;   // seconds ready to run but waiting for a processor
        double lifetime = 0.0; // seconds from first to last seen, summed over the threads of the name
        int threads = 0;
    };

    // Threads already running count from here on.
    ThreadsByName()
    {
        sample();
        for (auto& [tid, t] : threads)
        {
            t.cpu0 = t.cpu;
            t.waited0 = t.waited;
        }
        sampler = std::thread ([this]
                               { run(); });
    }

    ~ThreadsByName() { stop(); }

    // Stops sampling, with one last sample; returns the figures by thread name.
    std::map<std::string, Figures> stop()
    {
        if (sampler.joinable())
        {
            {
                const std::lock_guard<std::mutex> hold (lock);
                stopping = true;
            }
            sampler.join();
            sample();
        }
        std::map<std::string, Figures> byName;
        for (const auto& [tid, t] : threads)
        {
            auto& f = byName[t.name];
            f.cpu += t.cpu - t.cpu0;
            f.waited += t.waited - t.waited0;
            f.lifetime += t.lastSeen - t.firstSeen;
            ++f.threads;
        }
        return byName;
    }

    // The sampler's own processor time, to take out of the process's; known
    // once stopped.
    double ownSeconds() const { return own; }

private:
    struct Seen
    {
        std::string name;
        double cpu = 0.0, waited = 0.0, firstSeen = 0.0, lastSeen = 0.0;
        double cpu0 = 0.0, waited0 = 0.0;
    };

    static pid_t gettid() { return (pid_t)::gettid(); }

    void run()
    {
        samplerTid = gettid();
        const double start = thread();
        for (;;)
        {
            {
                const std::lock_guard<std::mutex> hold (lock);
                if (stopping)
                {
                    own = thread() - start;
                    return;
                }
            }
            sample();
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    void sample()
    {
        DIR* dir = opendir ("/proc/self/task");
        if (dir == nullptr)
            return;
        while (const dirent* e = readdir (dir))
        {
            const int tid = std::atoi (e->d_name);
            if (tid <= 0 || tid == samplerTid)
                continue;
            const std::string base = std::string ("/proc/self/task/") + e->d_name;
            // schedstat: nanoseconds on a processor, then waiting for one.
            std::ifstream stat (base + "/schedstat");
            double onCpu = 0.0, waiting = 0.0;
            if (! (stat >> onCpu >> waiting))
                continue;
            const double now = wall();
            const bool isNew = threads.count (tid) == 0;
            auto& t = threads[tid];
            t.cpu = onCpu * 1e-9;
            t.waited = waiting * 1e-9;
            if (isNew)
                t.firstSeen = now;
            t.lastSeen = now;
            // A new thread carries its creator's name until it names itself.
            std::ifstream comm (base + "/comm");
            if (std::string name; std::getline (comm, name) && ! name.empty())
                t.name = name;
        }
        closedir (dir);
    }

    std::atomic<pid_t> samplerTid { 0 };
    double own = 0.0; // written by the sampler before it ends
    std::map<int, Seen> threads;
    std::mutex lock;
    bool stopping = false;
    std::thread sampler;
};
} // namespace cpuclock
