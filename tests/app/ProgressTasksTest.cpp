#include "app/ProgressTasks.h"
#include "offline/SongSession.h"
#include "support/BoundedWait.h"
#include "support/MessagePump.h"
#include "support/Screenshots.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

namespace
{
using testing_support::pumpMessagesUntil;

// Presses the window's own Cancel button, as the user would.
void pressCancel (juce::ThreadWithProgressWindow& task)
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

    explicit Runner (typename Task::Request request, typename Task::Job job,
                     int cancelTimeoutMs = Task::defaultCancelTimeoutMs)
        : task (std::make_unique<Task> (
              "Working", std::move (request), nullptr,
              [this] (const Result& r)
              {
                  completed = r;
                  ++completions;
              },
              std::move (job), cancelTimeoutMs))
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
    return folder.findChildFiles (juce::File::findFiles, false, ".*_temp*");
}

ExportRequest exportRequest (const juce::File& target, int format, double seconds = 4.0)
{
    auto r = songtest::request (seconds, 0.8f, false);
    r.outputPath = target;
    r.format = format;
    return r;
}
} // namespace

TEST (ProgressTasks, CancelRefusesTheNextCallAndSetsEachStageOnce)
{
    // A job that keeps reporting the same stage until it is refused, and
    // then asks once more.
    std::atomic<int> calls { 0 };
    std::atomic<bool> refusedThenAskedAgain { false };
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
        r.status = ExportResult::cancelled;
        r.message = "stopped by the job";
        return r;
    };
    Runner<ExportTask> run (ExportRequest(), job);
    run.task->launchThread();
    pumpMessagesUntil ([&]
                       { return calls.load() >= 5; });
    pressCancel (*run.task);
    ASSERT_TRUE (run.waitForCompletion());

    EXPECT_EQ (run.completions, 1);
    EXPECT_EQ (run.completed->status, ExportResult::cancelled);
    EXPECT_EQ (run.completed->message, "stopped by the job"); // the job's own result
    EXPECT_TRUE (refusedThenAskedAgain.load());
    EXPECT_EQ (run.task->statusUpdates(), 1);
    EXPECT_FALSE (run.task->isThreadRunning());
    EXPECT_FALSE (run.task->getAlertWindow()->isVisible());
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

TEST (ProgressTasks, JobThatThrowsReportsFailure)
{
    Runner<LoudnessMatchTask> run (loudnessmatch::Request(), [] (const loudnessmatch::Request&, const ProgressCallback&) -> loudnessmatch::Outcome
                                   { throw std::runtime_error ("broken"); });
    run.task->launchThread();
    ASSERT_TRUE (run.waitForCompletion());
    EXPECT_EQ (run.completed->status, loudnessmatch::Outcome::failed);
}

// A job that ignores Cancel is left behind before the framework's time-out
// (no thread is killed, which the test's assertion logger would report),
// reported as cancelled, and its half-written file goes; the earlier file stays.
TEST (ProgressTasks, JobIgnoringCancelIsReportedCancelledWithItsPartialFileRemoved)
{
    testing_support::TempFolder folder;
    const auto target = folder.dir.getChildFile ("song.wav");
    ASSERT_TRUE (target.replaceWithText ("an earlier export"));
    const auto earlier = contentsOf (target);
    const auto unrelated = folder.dir.getChildFile (".song_tempcafe.wav"); // there before: not ours
    ASSERT_TRUE (unrelated.replaceWithText ("someone else's"));

    struct Shared
    {
        std::atomic<bool> writing { false }, release { false }, over { false };
        juce::File partial;
    };
    auto shared = std::make_shared<Shared>();
    auto stubborn = [shared] (const ExportRequest& request, const ProgressCallback& progress)
    {
        // As the writers do: a hidden file beside the target.
        const auto folderOfTarget = request.outputPath.getParentDirectory();
        shared->partial = folderOfTarget.getChildFile ("." + request.outputPath.getFileNameWithoutExtension() + "_temp1f2e3d4c.wav");
        shared->partial.replaceWithText ("half a song");
        shared->writing = true;
        testing_support::waitUntilStepping ([&]
                                            { return shared->release.load(); },
                                            [&]
                                            {
                                                progress (0.5, "Writing the file...");
                                                juce::Thread::sleep (2);
                                            });
        shared->partial.appendText (" and the rest");
        shared->over = true;
        ExportResult r;
        r.status = ExportResult::done;
        return r;
    };

    Runner<ExportTask> run (exportRequest (target, ExportFormat::wav24), stubborn, 400);
    run.task->launchThread();
    pumpMessagesUntil ([&]
                       { return shared->writing.load(); });
    pressCancel (*run.task);
    ASSERT_TRUE (run.waitForCompletion());

    EXPECT_EQ (run.completed->status, ExportResult::cancelled);
    EXPECT_FALSE (shared->partial.exists());
    EXPECT_TRUE (unrelated.exists());
    EXPECT_EQ (contentsOf (target), earlier);
    EXPECT_FALSE (run.task->isThreadRunning());

    // The job finishes later on its own; whatever it wrote is removed again
    // and the task may already be gone.
    run.task.reset();
    shared->release = true;
    pumpMessagesUntil ([&]
                       { return shared->over.load() && ! shared->partial.exists(); });
    EXPECT_TRUE (shared->over.load());
    EXPECT_FALSE (shared->partial.exists());
    EXPECT_EQ (contentsOf (target), earlier);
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
// stops its job on the way out and nothing of the export is left.
TEST (ProgressTasks, TaskDeletedWhileExportingStopsItsJob)
{
    testing_support::TempFolder folder;
    const auto target = folder.dir.getChildFile ("song.wav");
    ASSERT_TRUE (target.replaceWithText ("an earlier export"));
    const auto earlier = contentsOf (target);

    CancelGate gate;
    auto task = std::make_unique<ExportTask> ("Exporting song.wav", exportRequest (target, ExportFormat::wav24), nullptr, nullptr,
                                              [&gate] (const ExportRequest& request, const ProgressCallback& progress)
                                              {
                                                  gate.reached = true;
                                                  return MixExporter::run (request, progress);
                                              });
    task->launchThread();
    pumpMessagesUntil ([&]
                       { return gate.reached.load(); });
    task.reset();
    EXPECT_EQ (contentsOf (target), earlier);
    EXPECT_TRUE (hiddenTemporariesIn (folder.dir).isEmpty());
}
