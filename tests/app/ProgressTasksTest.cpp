#include "app/ProgressTasks.h"
#include "StubbornJob.h"
#include "app/DialogOwner.h"
#include "offline/SongSession.h"
#include "support/BoundedWait.h"
#include "support/MessagePump.h"
#include "support/RunCommand.h"
#include "support/Screenshots.h"
#include "support/TempFolder.h"
#include "support/XDisplay.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace
{
using testing_support::pumpMessages;
using testing_support::pumpMessagesUntil;

// Presses the window's own Cancel button, as the user would.
void pressCancel (ProgressTaskBase& task)
{
    ASSERT_TRUE (testing_support::pressButtonOf (task.getAlertWindow(), "Cancel"));
}

// Runs a task to its completion; the completion's result, if it came.
template <typename Task>
struct Runner
{
    using Result = typename Task::Result;

    std::unique_ptr<Task> task;
    std::optional<Result> completed;
    int completions = 0;

    explicit Runner (typename Task::Request request, typename Task::Job job, juce::Component* owner = nullptr)
        : task (std::make_unique<Task> (
              "Working", std::move (request), owner,
              [this] (const Result& r)
              {
                  completed = r;
                  ++completions;
              },
              std::move (job)))
    {
    }

    bool waitForCompletion()
    {
        pumpMessagesUntil ([this]
                           { return completions > 0; },
                           60000);
        return completions > 0;
    }
};

// Wraps a job so that it waits at the first stage whose text starts with
// `stage` until the user has pressed Cancel there; then it goes on as a job
// does and sees the refusal at its next progress call.
struct CancelGate
{
    std::atomic<bool> reached { false };
    std::atomic<int> callsAfterCancel { 0 };
    std::atomic<int> trueAfterCancel { 0 };

    template <typename Request, typename Result>
    std::function<Result (const Request&, const ProgressCallback&)> wrap (std::string stage,
                                                                          Result (*job) (const Request&, const ProgressCallback&))
    {
        return [this, stage, job] (const Request& request, const ProgressCallback& progress)
        {
            bool held = false;
            return job (request, [&] (double fraction, const char* text)
                        {
                if (! held && juce::String::fromUTF8 (text).startsWith (juce::String::fromUTF8 (stage.c_str())))
                {
                    held = true;
                    reached = true;
                    // Held here until Cancel; the guard only ends a hang.
                    testing_support::waitUntilStepping ([&]
                                                        { return ! progress (fraction, text); },
                                                        []
                                                        { juce::Thread::sleep (1); });
                }
                const bool goOn = progress (fraction, text);
                if (held)
                {
                    ++callsAfterCancel;
                    trueAfterCancel += goOn ? 1 : 0;
                }
                return goOn; });
        };
    }
};

juce::MemoryBlock contentsOf (const juce::File& f)
{
    juce::MemoryBlock m;
    f.loadFileAsData (m);
    return m;
}

juce::Array<juce::File> hiddenTemporariesIn (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, false, ".*.tarvellin-export-*");
}

ExportRequest exportRequest (const juce::File& target, int format, double seconds = 4.0)
{
    auto r = songtest::request (seconds, 0.8f, false);
    r.outputPath = target;
    r.format = format;
    return r;
}
} // namespace

TEST (ProgressTasks, CancelGreysTheButtonAndTheWindowClosesWhenTheJobIsBack)
{
    // A job that keeps reporting the same stage until it is refused, asks
    // once more, and then takes its time before it returns.
    std::atomic<int> calls { 0 };
    std::atomic<bool> refusedThenAskedAgain { false }, refused { false }, release { false };
    auto job = [&] (const ExportRequest&, const ProgressCallback& progress)
    {
        static const char* const stage = "Mixing...";
        ExportResult r;
        for (;;)
        {
            ++calls;
            if (! progress (0.5, stage))
                break;
            juce::Thread::sleep (1);
        }
        refusedThenAskedAgain = ! progress (0.5, stage);
        refused = true;
        testing_support::waitUntil ([&]
                                    { return release.load(); });
        r.status = ExportResult::cancelled;
        r.message = "stopped by the job";
        return r;
    };
    Runner<ExportTask> run (ExportRequest(), job);
    run.task->launchThread();
    pumpMessagesUntil ([&]
                       { return calls.load() >= 5; });
    pressCancel (*run.task);
    pumpMessagesUntil ([&]
                       { return refused.load(); });

    // Refused, but not back yet: the window stays, its button grey.
    EXPECT_TRUE (refused.load());
    EXPECT_FALSE (run.task->getCancelButton()->isEnabled());
    EXPECT_TRUE (run.task->getAlertWindow()->isShowing());
    EXPECT_TRUE (run.task->isThreadRunning());
    EXPECT_EQ (run.completions, 0);

    release = true;
    ASSERT_TRUE (run.waitForCompletion());
    EXPECT_EQ (run.completions, 1);
    EXPECT_EQ (run.completed->status, ExportResult::cancelled);
    EXPECT_EQ (run.completed->message, "stopped by the job"); // the job's own result
    EXPECT_TRUE (refusedThenAskedAgain.load());
    EXPECT_EQ (run.task->statusUpdates(), 1);
    EXPECT_FALSE (run.task->isThreadRunning());
    EXPECT_FALSE (run.task->getAlertWindow()->isVisible());
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
}

TEST (ProgressTasks, NewStagesSetTheStatusAndNullStagesAreSkippedForGenrePresets)
{
    auto job = [] (const genrepreset::Request&, const ProgressCallback& progress)
    {
        const char* const one = "Measuring the music...";
        const char* const two = "\xec\x9d\x8c\xec\x95\x85 \xec\xb8\xa1\xec\xa0\x95 \xec\xa4\x91..."; // Korean, UTF-8
        for (const char* stage : { one, one, (const char*) nullptr, two, two, one })
            progress (0.2, stage);
        genrepreset::Outcome out;
        out.status = 0;
        return out;
    };
    Runner<GenrePresetTask> run (genrepreset::Request(), job);
    run.task->launchThread();
    ASSERT_TRUE (run.waitForCompletion());
    EXPECT_EQ (run.completed->status, 0);
    EXPECT_EQ (run.task->statusUpdates(), 3); // one, two, one again
}

TEST (ProgressTasks, EmptyCompletionCompletesSilently)
{
    std::atomic<bool> ran { false };
    ExportTask task ("Working", ExportRequest(), nullptr, {}, [&] (const ExportRequest&, const ProgressCallback& progress)
                     {
        progress (1.0, "Done");
        ran = true;
        ExportResult r;
        r.status = ExportResult::done;
        return r; });
    task.launchThread();
    pumpMessagesUntil ([&]
                       { return ran.load() && ! task.isThreadRunning() && ! task.getAlertWindow()->isVisible(); });
    EXPECT_TRUE (ran.load());
    EXPECT_EQ (task.getResult().status, ExportResult::done);
    EXPECT_FALSE (task.getAlertWindow()->isVisible());
}

// Each job's thread is joined as its result comes back, so none is left
// behind by a task whose job ended (a thread never joined leaks).
TEST (ProgressTasks, AJobsThreadIsJoinedWhenItsResultComesBack)
{
    for (int round = 0; round < 3; ++round)
    {
        int heldAtCompletion = -1;
        Runner<LoudnessMatchTask> run (loudnessmatch::Request(), [] (const loudnessmatch::Request&, const ProgressCallback& progress)
                                       {
                                           progress (1.0, "Done");
                                           return loudnessmatch::Outcome(); });
        run.task->onComplete = [&] (const loudnessmatch::Outcome&)
        {
            heldAtCompletion = progresstasks::threadsHeld();
            ++run.completions;
        };
        run.task->launchThread();
        ASSERT_TRUE (run.waitForCompletion());
        EXPECT_EQ (heldAtCompletion, 0) << "round " << round;
    }
}

TEST (ProgressTasks, JobThatThrowsReportsFailure)
{
    Runner<LoudnessMatchTask> run (loudnessmatch::Request(), [] (const loudnessmatch::Request&, const ProgressCallback&) -> loudnessmatch::Outcome
                                   { throw std::runtime_error ("broken"); });
    run.task->launchThread();
    ASSERT_TRUE (run.waitForCompletion());
    EXPECT_EQ (run.completed->status, loudnessmatch::Outcome::failed);
}

// A job that ignores Cancel: the window keeps working (a message posted after
// Cancel is delivered while the job still runs), and a task deleted then (the
// program quits) does not wait for it. The job's thread stays owned: waiting
// for the jobs ends when it ends, and what it left half-written goes, not
// the earlier file nor a temporary that is someone else's, even when the
// target's name holds wildcard characters.
TEST (ProgressTasks, JobIgnoringCancelNeverHoldsTheWindowAndItsPartialFileGoes)
{
    struct Case
    {
        const char* name;
        const char* othersTemporary; // another export's, which the name would match as a wildcard
    };
    const Case cases[] = {
        { "song.wav", ".song and more.wav.tarvellin-export-000000000000beef" },
        { "mix*.wav", ".mixdown.wav.tarvellin-export-000000000000beef" },
        { "take ?.wav", ".take 1.wav.tarvellin-export-000000000000beef" },
    };
    for (const auto& c : cases)
    {
        const auto* name = c.name;
        SCOPED_TRACE (name);
        testing_support::TempFolder folder;
        const auto target = folder.dir.getChildFile (name);
        ASSERT_TRUE (target.replaceWithText ("an earlier export"));
        const auto earlier = contentsOf (target);
        const auto unrelated = folder.dir.getChildFile ("." + target.getFileName() + ".tarvellin-export-000000000000cafe"); // there before: not ours
        ASSERT_TRUE (unrelated.replaceWithText ("someone else's"));

        auto shared = std::make_shared<StubbornJob>();
        const auto othersLater = folder.dir.getChildFile (c.othersTemporary);
        shared->whileWriting = [othersLater]
        { othersLater.replaceWithText ("another export's"); };
        Runner<ExportTask> run (exportRequest (target, ExportFormat::wav24), StubbornJob::make (shared));
        run.task->launchThread();
        pumpMessagesUntil ([&]
                           { return shared->writing.load(); });
        ASSERT_TRUE (shared->writing.load());
        pressCancel (*run.task);
        bool delivered = false;
        juce::MessageManager::callAsync ([&delivered]
                                         { delivered = true; });
        pumpMessagesUntil ([&]
                           { return delivered; });
        EXPECT_TRUE (delivered);
        EXPECT_EQ (run.completions, 0);
        EXPECT_TRUE (run.task->getAlertWindow()->isShowing());
        EXPECT_EQ (progresstasks::jobsAtWork(), 1);

        // Deleted while the job still runs: no wait, no result.
        run.task.reset();
        EXPECT_FALSE (shared->over.load());
        EXPECT_FALSE (progresstasks::waitForJobs (0));

        shared->release = true;
        EXPECT_TRUE (progresstasks::waitForJobs (60000));
        EXPECT_EQ (progresstasks::jobsAtWork(), 0);
        EXPECT_TRUE (shared->over.load());
        pumpMessages (20);
        EXPECT_EQ (run.completions, 0);
        EXPECT_FALSE (shared->partial.exists());
        EXPECT_TRUE (othersLater.exists());
        EXPECT_TRUE (unrelated.exists());
        EXPECT_EQ (contentsOf (target), earlier);
    }
}

TEST (ProgressTasks, RealExportCancelledKeepsAnEarlierFileByteForByte)
{
    struct Case
    {
        int format;
        const char* file;
        const char* stage;
    };
    const Case cases[] = {
        { ExportFormat::wav24, "song.wav", "Mixing..." },
        { ExportFormat::wav24, "song.wav", "Writing the file..." },
        { ExportFormat::mp3_320, "song.mp3", "Measuring the true peak..." },
        { ExportFormat::mp3_320, "song.mp3", "Writing the file..." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.file) + " at " + c.stage);
        testing_support::TempFolder folder;
        const auto target = folder.dir.getChildFile (c.file);
        ASSERT_TRUE (target.replaceWithText ("an earlier export of the same name"));
        const auto earlier = contentsOf (target);

        CancelGate gate;
        Runner<ExportTask> run (exportRequest (target, c.format), gate.wrap<ExportRequest, ExportResult> (c.stage, &MixExporter::run));
        run.task->launchThread();
        pumpMessagesUntil ([&]
                           { return gate.reached.load(); });
        ASSERT_TRUE (gate.reached.load());
        pressCancel (*run.task);
        ASSERT_TRUE (run.waitForCompletion());

        EXPECT_EQ (run.completed->status, ExportResult::cancelled);
        EXPECT_GE (gate.callsAfterCancel.load(), 1);
        EXPECT_EQ (gate.trueAfterCancel.load(), 0);
        EXPECT_EQ (contentsOf (target), earlier);
        EXPECT_TRUE (hiddenTemporariesIn (folder.dir).isEmpty());
    }
}

TEST (ProgressTasks, RealExportRunsToTheEnd)
{
    testing_support::TempFolder folder;
    const auto target = folder.dir.getChildFile ("song.wav");
    Runner<ExportTask> run (exportRequest (target, ExportFormat::wav24, 2.0), &MixExporter::run);
    run.task->launchThread();
    ASSERT_TRUE (run.waitForCompletion());
    EXPECT_EQ (run.completed->status, ExportResult::done);
    EXPECT_GE (run.completed->seconds, 2.0); // the reverb and delay tails run on
    EXPECT_EQ (target.getSize(), 44 + 6 * std::llround (run.completed->seconds * 48000.0));
    EXPECT_TRUE (hiddenTemporariesIn (folder.dir).isEmpty());
}

TEST (ProgressTasks, RealLoudnessMatchAndGenrePresetCancelWithTheJobsResult)
{
    {
        loudnessmatch::Request request;
        request.render = songtest::request (4.0, 0.8f, true);
        request.spareRenders.push_back (songtest::tracks (4.0, 0.8f));
        request.target = loudnessmatch::streamingTargets()[0];
        CancelGate gate;
        Runner<LoudnessMatchTask> run (request, gate.wrap<loudnessmatch::Request, loudnessmatch::Outcome> ("", &loudnessmatch::run));
        run.task->launchThread();
        pumpMessagesUntil ([&]
                           { return gate.reached.load(); });
        pressCancel (*run.task);
        ASSERT_TRUE (run.waitForCompletion());
        EXPECT_EQ (run.completed->status, loudnessmatch::Outcome::cancelled);
        EXPECT_EQ (gate.trueAfterCancel.load(), 0);
    }
    {
        genrepreset::Request request;
        request.genre = genrepreset::ballad;
        request.hasMusic = true;
        request.music = songtest::request (4.0, 0.8f, false);
        request.musicStageText = "Measuring the music...";
        genrepreset::VocalInput vocal;
        vocal.trackId = "voice";
        vocal.mono = true;
        vocal.stageText = "\xeb\xb3\xb4\xec\xbb\xac \xec\xb8\xa1\xec\xa0\x95 \xec\xa4\x91..."; // Korean: a vocal
        vocal.render = songtest::request (4.0, 0.8f, false);
        vocal.render.tracks = { vocal.render.tracks.back() };
        vocal.render.trackOutputs = { -1 };
        vocal.render.duckSources = { -1 };
        request.vocals.push_back (vocal);
        CancelGate gate;
        Runner<GenrePresetTask> run (request, gate.wrap<genrepreset::Request, genrepreset::Outcome> (vocal.stageText, &genrepreset::run));
        run.task->launchThread();
        pumpMessagesUntil ([&]
                           { return gate.reached.load(); });
        ASSERT_TRUE (gate.reached.load());
        pressCancel (*run.task);
        ASSERT_TRUE (run.waitForCompletion());
        EXPECT_EQ (run.completed->status, 1);
        EXPECT_EQ (gate.trueAfterCancel.load(), 0);
    }
}

// The main window may go (the program quits) while an export runs: the task
// asks its job to stop on the way out and nothing of the export is left once
// the job has ended.
TEST (ProgressTasks, TaskDeletedWhileExportingStopsItsJob)
{
    testing_support::TempFolder folder;
    const auto target = folder.dir.getChildFile ("song.wav");
    ASSERT_TRUE (target.replaceWithText ("an earlier export"));
    const auto earlier = contentsOf (target);

    std::atomic<bool> reached { false };
    std::atomic<int> trueAfterDeletion { 0 };
    std::atomic<bool> deleted { false };
    auto task = std::make_unique<ExportTask> ("Exporting song.wav", exportRequest (target, ExportFormat::wav24), nullptr, nullptr,
                                              [&] (const ExportRequest& request, const ProgressCallback& progress)
                                              {
                                                  return MixExporter::run (request, [&] (double fraction, const char* stage)
                                                                           {
                                                      // The job holds at its first report until the task is gone,
                                                      // or on a busy machine it may finish before the deletion.
                                                      if (! reached.exchange (true))
                                                          for (int i = 0; i < 60000 && ! deleted.load(); ++i)
                                                              std::this_thread::sleep_for (std::chrono::milliseconds (1));
                                                      const bool goOn = progress (fraction, stage);
                                                      if (deleted.load() && goOn)
                                                          ++trueAfterDeletion;
                                                      return goOn; });
                                              });
    task->launchThread();
    pumpMessagesUntil ([&]
                       { return reached.load(); });
    task.reset();
    deleted = true;
    EXPECT_TRUE (progresstasks::waitForJobs (60000));
    EXPECT_EQ (trueAfterDeletion.load(), 0);
    EXPECT_EQ (contentsOf (target), earlier);
    EXPECT_TRUE (hiddenTemporariesIn (folder.dir).isEmpty());
}

// A job still at work when the program ends (it ignored the request to stop
// and outlived the quit's wait) does not run on while the statics go: the
// process ends cleanly with its own status, and what the job left
// half-written is gone.
TEST (ProgressTasks, AJobStillAtWorkWhenTheProgramEndsEndsItCleanly)
{
    testing_support::TempFolder folder;
    const auto result = testing_support::runCommand (
        { juce::File (TV_TEST_PROGRAM_DIR).getChildFile ("tv_job_at_exit").getFullPathName(), folder.dir.getFullPathName() });
    EXPECT_TRUE (result.exitedWith (7)) << result.describe(); // the status it was ending with
    EXPECT_TRUE (result.output.contains ("left with the job at work")) << result.output;
    EXPECT_TRUE (hiddenTemporariesIn (folder.dir).isEmpty());
}

// Under a window manager the progress window stays in front of the window
// it belongs to: it is marked transient for it.
TEST (ProgressTasks, TheWindowBelongsToTheMainWindow)
{
    testing_support::internWindowManagerAtoms();
    juce::DocumentWindow owner ("Tarvellin", juce::Colours::black, juce::DocumentWindow::allButtons, true);
    auto* content = new juce::Component();
    content->setSize (400, 300);
    owner.setContentOwned (content, true);
    owner.setVisible (true);
    std::atomic<bool> release { false };
    Runner<LoudnessMatchTask> run (
        loudnessmatch::Request(), [&] (const loudnessmatch::Request&, const ProgressCallback& progress)
        {
        testing_support::waitUntil ([&] { return release.load() || ! progress (0.0, nullptr); });
        return loudnessmatch::Outcome(); },
        content);
    run.task->launchThread();
    auto* peer = run.task->getAlertWindow()->getPeer();
    ASSERT_NE (peer, nullptr);
    ASSERT_NE (owner.getPeer(), nullptr);
    EXPECT_EQ ((void*) (juce::pointer_sized_uint) dialogowner::ownerOf (*run.task->getAlertWindow()), owner.getPeer()->getNativeHandle());
    release = true;
    ASSERT_TRUE (run.waitForCompletion());
}
