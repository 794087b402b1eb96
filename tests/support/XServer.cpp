#include "support/XServer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testing_support
{
namespace
{
// A start takes about 45 ms, but a test run at low priority beside busy
// processes once waited more than 30 s for it. This only turns a server that
// never answers into an error; one that ends is noticed at once.
constexpr int startGuardMs = 300000;
constexpr int displayFd = 3;
} // namespace

bool PrivateXServer::start (const char* screen)
{
    stop();
    problem.clear();
    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC) != 0)
    {
        problem = "no pipe for Xvfb";
        return false;
    }
    const pid_t parent = ::getpid();
    pid = ::fork();
    if (pid == 0)
    {
        // The server ends with this process, even when it is killed.
        ::prctl (PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit (127);
        const int quiet = ::open ("/dev/null", O_RDWR);
        ::dup2 (quiet, 0);
        ::dup2 (quiet, 1);
        ::dup2 (quiet, 2);
        if (fds[1] == displayFd)
            ::fcntl (displayFd, F_SETFD, 0);
        else
            ::dup2 (fds[1], displayFd); // the copy is kept across exec
        // Without GLX: nothing here draws with OpenGL, and loading the software
        // renderer was half of the server's start-up, paid once per test.
        // Without a reset when the last client leaves: the server would drop
        // whoever connects while it starts afresh.
        const char* args[] = { "Xvfb", "-displayfd", "3", "-noreset", "-screen", "0", screen, "-nolisten", "tcp",
                               "-extension", "GLX", nullptr };
        ::execvp (args[0], const_cast<char* const*> (args));
        ::_exit (127);
    }
    ::close (fds[1]);
    if (pid < 0)
    {
        ::close (fds[0]);
        problem = "could not fork for Xvfb";
        return false;
    }

    // The server writes its display number and a line end once it listens.
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (startGuardMs);
    while (text.find ('\n') == std::string::npos)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd p { fds[0], POLLIN, 0 };
        const int ready = ::poll (&p, 1, (int) left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char buffer[32];
        const auto got = ::read (fds[0], buffer, sizeof (buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // it ended without naming a display
        text.append (buffer, (size_t) got);
    }
    ::close (fds[0]);

    const auto line = text.find ('\n');
    if (line == std::string::npos || line == 0)
    {
        problem = "Xvfb did not name a display (is it installed?)";
        stop();
        return false;
    }
    name = ":" + text.substr (0, line);
    return true;
}

void PrivateXServer::stop()
{
    if (pid <= 0)
        return;
    ::kill (pid, SIGTERM);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 2000 && ! ended; ++i)
    {
        ended = ::waitpid (pid, &status, WNOHANG) == pid;
        if (! ended)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    if (! ended)
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, &status, 0);
    }
    pid = -1;
    name.clear();
}
} // namespace testing_support
