// The bounded waits and the command runner that the other tests rely on to
// turn a hang or a crash into a clear failure.
#include "support/BoundedWait.h"
#include "support/RunCommand.h"

#include <gtest/gtest.h>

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
