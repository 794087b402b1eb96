// links: app
// pkg: x11
// support: XDisplay XServer
// A job that ignores Cancel, behind a progress window: the longest single
// dispatch of the message thread from the window's start until the job comes
// back by itself (Cancel pressed on the way), and how long the program takes
// to end on SIGINT while such a job runs in an export of the main window.
// Goals: at most 50 ms per dispatch, at most 1 s to quit. Runs on an X
// server of its own (Xvfb).
#include "ChildProgram.h"
#include "app/MainComponent.h"
#include "app/MainWindowAccess.h"
#include "app/TarvellinApplication.h"
#include "support/XDisplay.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

// Puts a job of the benchmark's own into the main window's export.
struct TaskFlowsAccess
{
    static void startExport (MainComponent& m, std::unique_ptr<ExportTask> task)
    {
        inside (m).flows().exportTask = std::move (task);
        inside (m).flows().exportTask->launchThread();
    }
};

namespace
{
constexpr double dispatchGoalMs = 50.0;
constexpr double quitGoalMs = 1000.0;
constexpr int quitRuns = 5;

using Clock = std::chrono::steady_clock;

double msSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

// Reports progress every 2 ms whatever the answer, for the given time; first
// leaves a half-written file beside the target, as the writers do.
ExportTask::Job stubbornJob (double seconds)
{
    return [seconds] (const ExportRequest& request, const ProgressCallback& progress)
    {
        if (request.outputPath != juce::File())
            request.outputPath.getSiblingFile ("." + request.outputPath.getFileNameWithoutExtension() + "_temp1f2e3d4c" + request.outputPath.getFileExtension())
                .replaceWithText ("half a song");
        const auto start = Clock::now();
        while (msSince (start) < seconds * 1000.0)
        {
            progress (msSince (start) / (seconds * 1000.0), "Mixing...");
            juce::Thread::sleep (2);
        }
        ExportResult r;
        r.status = ExportResult::done;
        return r;
    };
}

struct DispatchRun
{
    double longestMs = 0.0;
    double longestAtMs = 0.0; // since the window's start
    double backAfterCancelMs = 0.0;
    int dispatches = 0;
    bool completed = false;
};

// The window over an owner window, Cancel after 300 ms, the job back by
// itself after 2 s; every dispatch of the message thread timed.
DispatchRun dispatchWhileIgnoringCancel()
{
    DispatchRun run;
    juce::DocumentWindow owner ("Tarvellin", juce::Colour (0xff101113), juce::DocumentWindow::allButtons, true);
    auto* content = new juce::Component();
    content->setSize (1360, 860);
    owner.setContentOwned (content, true);
    owner.setVisible (true);
    // The owner window's own first paint is not the progress window's.
    const auto shown = Clock::now();
    while (msSince (shown) < 300.0)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);

    bool done = false;
    Clock::time_point cancelled {};
    ExportTask task (
        "Exporting mix.wav", ExportRequest(), content, [&] (const ExportResult&)
        {
                         done = true;
                         run.backAfterCancelMs = msSince (cancelled); },
        stubbornJob (2.0));
    const auto start = Clock::now();
    task.launchThread();
    while (! done && msSince (start) < 30000.0)
    {
        if (cancelled == Clock::time_point {} && msSince (start) > 300.0)
        {
            cancelled = Clock::now();
            task.getCancelButton()->triggerClick();
        }
        const auto before = Clock::now();
        const bool dispatched = juce::dispatchNextMessageOnSystemQueue (true);
        if (const double ms = msSince (before); ms > run.longestMs)
        {
            run.longestMs = ms;
            run.longestAtMs = msSince (start);
        }
        if (dispatched)
            ++run.dispatches;
        else
            juce::Thread::sleep (1);
    }
    run.completed = done;
    return run;
}

//==============================================================================
// The program itself, exporting with a job that never stops on request.
class ChildApp : public bench_child::ChildApplication
{
    bool start (MainComponent& main) override
    {
        ExportRequest request;
        request.outputPath = juce::File (args[1]).getChildFile ("quit.wav");
        TaskFlowsAccess::startExport (main, std::make_unique<ExportTask> ("Exporting quit.wav", std::move (request), &main,
                                                                          nullptr, stubbornJob (60.0)));
        return true;
    }
};

juce::JUCEApplicationBase* createChild() { return new ChildApp(); }

struct QuitRun : bench_child::QuitRun
{
    bool leftover = false;
};

QuitRun quitWhileIgnoringCancel (const char* self, const juce::File& folder)
{
    QuitRun run;
    static_cast<bench_child::QuitRun&> (run) = bench_child::quitAfterStart (self, { "--child", folder.getFullPathName().toStdString() },
                                                                            folder.getChildFile ("home"));
    run.leftover = folder.getChildFile ("quit.wav").exists() || ! folder.findChildFiles (juce::File::findFiles, false, ".quit_temp*").isEmpty();
    folder.getChildFile ("quit.wav").deleteFile();
    return run;
}

const char* verdict (double value, double goal) { return value <= goal ? "met" : "MISSED"; }
} // namespace

int main (int argc, char** argv)
{
    if (const int code = bench_child::runIfChild (argc, argv, &createChild); code >= 0)
        return code;
    const auto display = bench_child::ownDisplay ("progress_window");
    if (display == nullptr)
        return 1;
    testing_support::internWindowManagerAtoms();
    const auto folder = bench_child::ownFolder ("tv_bench_progress_window_");
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString();

    std::vector<DispatchRun> dispatches;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        TarvellinLook look;
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        for (int i = 0; i < 3; ++i)
            dispatches.push_back (dispatchWhileIgnoringCancel());
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    std::vector<QuitRun> quits;
    for (int i = 0; i < quitRuns; ++i)
        quits.push_back (quitWhileIgnoringCancel (self.c_str(), folder));

    std::printf ("A job that ignores Cancel (it goes on for 2 s after Cancel, or 60 s in the program):\n");
    for (const auto& d : dispatches)
        std::printf ("  longest message-thread dispatch %6.1f ms (at %4.0f ms) of %5d (goal <= %.0f ms: %s); "
                     "the window closed %6.0f ms after Cancel, when the job came back%s\n",
                     d.longestMs, d.longestAtMs, d.dispatches, dispatchGoalMs, verdict (d.longestMs, dispatchGoalMs), d.backAfterCancelMs,
                     d.completed ? "" : " (NEVER CAME BACK)");
    for (const auto& q : quits)
        std::printf ("  SIGINT to the program's end      %6.1f ms (goal <= %.0f ms: %s), exit code %d%s%s%s\n", q.ms,
                     quitGoalMs, verdict (q.ms, quitGoalMs), q.exitCode, q.signal != 0 ? ", ENDED BY A SIGNAL" : "",
                     q.started ? "" : ", NOT STARTED", q.leftover ? ", partial file LEFT" : ", no partial file");
    folder.deleteRecursively();
    return 0;
}
