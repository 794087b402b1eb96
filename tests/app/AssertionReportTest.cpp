/*
 * Captures what the assertion reporter writes by handing it a pipe's write end, then compares the
 * text read back. One test calls the line writer directly with chosen names and counts its
 * allocations. The other puts the installed handler's standard error on the pipe and fails a real
 * assertion.
 */
#include "app/AssertionReport.h"
#include "support/AllocTrap.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <string>
#include <unistd.h>

namespace
{
// What was written to a pipe by the call.
template <typename Write>
std::string writtenBy (Write&& write)
{
    int ends[2];
    if (::pipe (ends) != 0)
        return "no pipe";
    // Runs to its end before anything is read, so the output must fit in the pipe's own buffer or
    // the write would block for good.
    write (ends[1]);
    ::close (ends[1]);
    std::string text;
    char buffer[1024];
    // Read returns 0 only once no write end is open, which is why ours is closed first and
    // ProgramHandler must be gone by then.
    for (ssize_t n; (n = ::read (ends[0], buffer, sizeof buffer)) > 0;)
        text.append (buffer, (size_t) n);
    ::close (ends[0]);
    return text;
}

// The program's handler with standard error on a pipe, and the test's
// handler back afterwards.
class ProgramHandler
{
public:
    explicit ProgramHandler (int fd)
        : saved (tarvellin_assertions::handler.load())
        , savedError (::dup (STDERR_FILENO))
    {
        ::dup2 (fd, STDERR_FILENO);
        assertionreport::install();
    }
    ~ProgramHandler()
    {
        // Putting standard error back also drops its copy of the pipe's write end.
        tarvellin_assertions::handler = saved;
        ::dup2 (savedError, STDERR_FILENO);
        ::close (savedError);
    }

private:
    tarvellin_assertions::Handler saved;
    int savedError;
};

void failHere() { jassertfalse; }
} // namespace

TEST (AssertionReport, NamesTheFileAndLineOnOneLineWithoutAllocating)
{
    struct Case
    {
        const char* file;
        int line;
        std::string expected;
    };
    const std::string longName (600, 'x');
    const Case cases[] = {
        { "/src/juce_linux_JackAudio.cpp", 412, "Tarvellin: assertion failed at /src/juce_linux_JackAudio.cpp:412\n" },
        { nullptr, 7, "Tarvellin: assertion failed at ?:7\n" },
    };
    for (const auto& c : cases)
    {
        // Starts at a nonzero value, so the 0 expected below has to come from the trap.
        std::uint64_t allocations = 99;
        const auto text = writtenBy ([&] (int fd)
                                     {
                                         testing_support::ScopedAllocTrap trap;
                                         assertionreport::writeLine (fd, c.file, c.line);
                                         allocations = trap.allocations(); });
        EXPECT_EQ (text, c.expected);
        EXPECT_EQ (allocations, 0u);
    }
    // A path too long for the buffer is cut, and still ends its line.
    const auto cut = writtenBy ([&] (int fd)
                                { assertionreport::writeLine (fd, longName.c_str(), 1); });
    // That is 510 characters and the newline: after the 31-character prefix at most 479 of the 600
    // x's fit.
    EXPECT_EQ (cut.size(), 511u);
    EXPECT_EQ (cut.back(), '\n');
    EXPECT_EQ (cut.rfind ("Tarvellin: assertion failed at xxx", 0), 0u);
}

TEST (AssertionReport, TheProgramsHandlerWritesFailedAssertionsToStandardError)
{
    const auto text = writtenBy ([] (int fd)
                                 {
                                     ProgramHandler program (fd);
                                     failHere(); });
    EXPECT_NE (text.find ("Tarvellin: assertion failed at "), std::string::npos) << text;
    EXPECT_NE (text.find ("AssertionReportTest.cpp:"), std::string::npos) << text;
}
