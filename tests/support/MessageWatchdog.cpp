#include "support/MessageWatchdog.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace testing_support
{
namespace
{
using Clock = std::chrono::steady_clock;

// SIGUSR2 is used by nothing else here; the handler runs on the thread it is sent to.
constexpr int stackSignal = SIGUSR2;

// Stacks written, counted by the handler itself.
std::atomic<int> stacksWrittenCount { 0 };

// A copy of the error output as it was at the start: a test that captures
// file 2 to check what a library prints must not find these reports there.
std::atomic<int> reportFd { STDERR_FILENO };

void writeText (const char* text) { [[maybe_unused]] const auto n = ::write (reportFd.load(), text, std::strlen (text)); }

void printOwnStack (int)
{
    // Only async-signal-safe calls: backtrace was called once before, so
    // its unwinder is loaded already.
    void* frames[64];
    const int count = ::backtrace (frames, 64);
    writeText ("---- the message thread's stack ----\n");
    ::backtrace_symbols_fd (frames, count, reportFd.load());
    writeText ("---- end of stack ----\n");
    ++stacksWrittenCount;
}
} // namespace

struct MessageWatchdog::State
{
    pthread_t messageThread = ::pthread_self();
    double limitSeconds = 1.0;
    std::atomic<bool> beatPending { false };
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
};

namespace
{
class Beat : public juce::CallbackMessage
{
public:
    explicit Beat (std::shared_ptr<MessageWatchdog::State> s)
        : state (std::move (s))
    {
    }
    void messageCallback() override { state->beatPending = false; }

private:
    std::shared_ptr<MessageWatchdog::State> state;
};
} // namespace

MessageWatchdog::MessageWatchdog (double stallSeconds)
    : state (std::make_shared<State>())
{
    state->limitSeconds = stallSeconds;
    if (const int copy = ::fcntl (STDERR_FILENO, F_DUPFD_CLOEXEC, 10); copy >= 0)
        previousReportFd = reportFd.exchange (copy);
    void* warmUp[4];
    ::backtrace (warmUp, 4);
    struct sigaction action
    {
    };
    action.sa_handler = printOwnStack;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction (stackSignal, &action, nullptr);

    watcher = std::thread ([s = state]
                           {
        auto postedAt = Clock::now();
        bool told = false;
        std::unique_lock<std::mutex> lock (s->mutex);
        while (! s->wake.wait_for (lock, std::chrono::milliseconds (100), [&] { return s->stopping; }))
        {
            if (! s->beatPending)
            {
                s->beatPending = true;
                postedAt = Clock::now();
                told = false;
                (new Beat (s))->post();
                continue;
            }
            const double waited = std::chrono::duration<double> (Clock::now() - postedAt).count();
            if (! told && waited > s->limitSeconds)
            {
                told = true;
                char text[96];
                std::snprintf (text, sizeof (text), "The message thread has not dispatched a message for %.1f s.\n", waited);
                writeText (text);
                ::pthread_kill (s->messageThread, stackSignal);
            }
        } });
}

MessageWatchdog::~MessageWatchdog()
{
    {
        const std::lock_guard<std::mutex> lock (state->mutex);
        state->stopping = true;
    }
    state->wake.notify_all();
    watcher.join();
    if (previousReportFd >= 0)
        ::close (reportFd.exchange (previousReportFd));
}

int MessageWatchdog::stacksWritten() { return stacksWrittenCount; }
} // namespace testing_support
