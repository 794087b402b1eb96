#pragma once

#include <string>
#include <sys/types.h>

namespace testing_support
{
// An X server (Xvfb) of this process's own. Xvfb chooses a free display
// itself and names it through -displayfd, so processes started side by side
// never guess the same number. Ended by its process id when this is
// destroyed, and by the kernel if this process dies first.
class PrivateXServer
{
public:
    PrivateXServer() = default;
    ~PrivateXServer() { stop(); }

    // Starts the server; false when Xvfb could not start (error() says why).
    bool start (const char* screen = "1600x1000x24");
    void stop();

    bool running() const { return pid > 0; }
    pid_t processId() const { return pid; }
    // ":N", once started.
    const std::string& displayName() const { return name; }
    const std::string& error() const { return problem; }

    PrivateXServer (const PrivateXServer&) = delete;
    PrivateXServer& operator= (const PrivateXServer&) = delete;

private:
    pid_t pid = -1;
    std::string name, problem;
};
} // namespace testing_support
