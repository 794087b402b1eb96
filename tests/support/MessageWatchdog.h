#pragma once

#include <memory>
#include <thread>

namespace testing_support
{
// Names the cause of a message thread that stops answering: a thread of its
// own posts a heartbeat message; when one waits longer than the limit, it
// writes the message thread's stack to stderr (once per stall). Made and
// destroyed on the message thread, while JUCE's message manager exists.
class MessageWatchdog
{
public:
    explicit MessageWatchdog (double stallSeconds = 1.0);
    ~MessageWatchdog();

    // How many stacks the watchdogs of this process have written.
    static int stacksWritten();

    MessageWatchdog (const MessageWatchdog&) = delete;
    MessageWatchdog& operator= (const MessageWatchdog&) = delete;

    struct State;

private:
    std::shared_ptr<State> state;
    std::thread watcher;
    int previousReportFd = -1;
};
} // namespace testing_support
