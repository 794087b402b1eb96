// The bounded waits and the command runner that the other tests rely on to
// turn a hang or a crash into a clear failure, the private X server and the
// message-thread watchdog.
#include "support/BoundedWait.h"
#include "support/MessageWatchdog.h"
#include "support/RunCommand.h"
#include "support/XServer.h"

#include <csignal>
#include <gtest/gtest.h>

// After gtest: Xlib defines None as a macro.
#include <X11/Xlib.h>

TEST (BoundedWait, GivesUpAtTheBoundAndSaysSo)
{
    EXPECT_TRUE (testing_support::waitUntil ([]
                                             { return true; }));
    int looks = 0;
    EXPECT_FALSE (testing_support::waitUntil ([&]
                                              { return ++looks < 0; },
                                              0.05));
    EXPECT_GT (looks, 1);

    bool acted = false;
    {
        testing_support::HangGuard quick ([&]
                                          { acted = true; },
                                          0.0);
        EXPECT_TRUE (testing_support::waitUntil ([&]
                                                 { return quick.fired(); }));
    }
    EXPECT_TRUE (acted);
    {
        testing_support::HangGuard patient ([]
                                            { ADD_FAILURE() << "fired while the guarded call was quick"; });
        EXPECT_FALSE (patient.fired());
    }
}

// An exit code, an end by a signal, a hang and a program that is not there
// each come back as what they are.
TEST (RunCommand, TellsAnExitASignalAHangAndAMissingProgram)
{
    const auto exited = testing_support::runCommand ({ "sh", "-c", "echo out; echo err >&2; exit 3" });
    EXPECT_TRUE (exited.started && exited.finished);
    EXPECT_EQ (exited.exitCode, 3);
    EXPECT_EQ (exited.signal, 0);
    EXPECT_EQ (exited.output, "out\nerr\n");
    EXPECT_FALSE (exited.succeeded());
    EXPECT_TRUE (exited.exitedWith (3));
    EXPECT_FALSE (exited.exitedWith (0));

    const auto crashed = testing_support::runCommand ({ "sh", "-c", "kill -SEGV $$" });
    EXPECT_TRUE (crashed.finished);
    EXPECT_EQ (crashed.signal, SIGSEGV);
    EXPECT_FALSE (crashed.succeeded()) << "a crash is no success";

    const auto hung = testing_support::runCommand ({ "sleep", "600" }, 0.2);
    EXPECT_TRUE (hung.started);
    EXPECT_FALSE (hung.finished);
    EXPECT_FALSE (hung.succeeded());

    EXPECT_FALSE (testing_support::runCommand ({ "tv-no-such-program" }).started);
    EXPECT_TRUE (testing_support::runCommand ({ "true" }).succeeded());
}

// A sanitizer's report in a child's output is a failure whatever status the
// child ends with, also the one a test expects of it; the report is kept from
// its first line on.
TEST (RunCommand, ASanitizersReportIsNoSuccessWhateverTheExitCode)
{
    struct Case
    {
        const char* report;
        int exitCode;
    };
    const Case cases[] = {
        { "==12==WARNING: ThreadSanitizer: data race (pid=12)", 0 },
        { "==12==WARNING: ThreadSanitizer: data race (pid=12)", 66 },
        { "==12==ERROR: AddressSanitizer: heap-use-after-free on address 0x6020", 1 },
        { "==12==ERROR: LeakSanitizer: detected memory leaks", 7 },
        { "src/dsp/Limiter.cpp:80:12: runtime error: signed integer overflow", 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.report);
        const auto script = juce::String ("echo 'ready 42'; echo '") + c.report + "' >&2; echo '    #0 0x1 in main'; exit " + juce::String (c.exitCode);
        const auto result = testing_support::runCommand ({ "sh", "-c", script });
        ASSERT_TRUE (result.started && result.finished);
        EXPECT_EQ (result.exitCode, c.exitCode);
        EXPECT_FALSE (result.exitedWith (c.exitCode));
        EXPECT_FALSE (result.succeeded());
        EXPECT_EQ (result.sanitizerReport, juce::String (c.report) + "\n    #0 0x1 in main\n");
        EXPECT_TRUE (result.describe().contains (c.report)) << result.describe();
    }

    // Words of a report in a plain output are no report.
    const auto plain = testing_support::runCommand ({ "sh", "-c", "echo 'runtime errors: none; AddressSanitizer: off'; exit 7" });
    EXPECT_TRUE (plain.exitedWith (7)) << plain.describe();
    EXPECT_EQ (plain.sanitizerReport, "");
}

// Each UI test process has an X server of its own: two started side by side
// get displays of their own that clients can open, and stopping one ends its
// process.
TEST (PrivateXServer, TwoSideBySideGetTheirOwnDisplayAndEndByTheirId)
{
    testing_support::PrivateXServer first, second;
    ASSERT_TRUE (first.start()) << first.error();
    ASSERT_TRUE (second.start()) << second.error();
    EXPECT_NE (first.displayName(), second.displayName());
    for (auto* server : { &first, &second })
    {
        Display* display = XOpenDisplay (server->displayName().c_str());
        ASSERT_NE (display, nullptr) << server->displayName();
        EXPECT_EQ (DisplayWidth (display, DefaultScreen (display)), 1600);
        EXPECT_EQ (DisplayHeight (display, DefaultScreen (display)), 1000);
        XCloseDisplay (display);
    }
    const pid_t pid = first.processId();
    first.stop();
    EXPECT_FALSE (first.running());
    EXPECT_NE (::kill (pid, 0), 0) << "the server's process is still there";
    EXPECT_TRUE (second.running());
}

// A message thread that stops dispatching names itself: the watchdog writes
// its stack to stderr once it has waited past the limit.
TEST (MessageWatchdog, WritesTheStalledMessageThreadsStack)
{
    const int before = testing_support::MessageWatchdog::stacksWritten();
    ::testing::internal::CaptureStderr();
    {
        testing_support::MessageWatchdog watchdog (0.2);
        // This thread is the message thread, and dispatches nothing meanwhile.
        EXPECT_TRUE (testing_support::waitUntil ([&]
                                                 { return testing_support::MessageWatchdog::stacksWritten() > before; }));
    }
    const auto text = ::testing::internal::GetCapturedStderr();
    EXPECT_NE (text.find ("has not dispatched a message"), std::string::npos) << text;
    EXPECT_NE (text.find ("---- the message thread's stack ----"), std::string::npos) << text;
    EXPECT_NE (text.find ("---- end of stack ----"), std::string::npos) << text;
    EXPECT_NE (text.find ("WritesTheStalledMessageThreadsStack"), std::string::npos) << "the stack names no test function:\n"
                                                                                     << text;
}
