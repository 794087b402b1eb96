#include "app/ProgressTasks.h"

#include <mutex>
#include <set>
#include <thread>

namespace
{
// What a job left behind unfinished reports: never done, never a half result.
void setCancelled (ExportResult& r)
{
    r = {};
    r.status = ExportResult::cancelled;
}

void setCancelled (loudnessmatch::Outcome& r)
{
    r = {};
    r.status = loudnessmatch::Outcome::cancelled;
}

void setCancelled (genrepreset::Outcome& r)
{
    r = {};
    r.status = 1;
}

// How often the waiting thread looks at Cancel and at the job.
constexpr int pollMs = 5;
} // namespace

// Shared by the task and the job's thread, which may outlive the task when
// the job ignores Cancel.
template <typename Req, typename Res>
struct ProgressTask<Req, Res>::Run
{
    std::mutex lock;
    ProgressTask* owner = nullptr; // guarded by lock; null once the task stopped waiting
    bool finished = false;         // guarded by lock
    bool abandoned = false;        // guarded by lock
    Res result;                    // written by the job's thread before finished
    std::function<void()> removePartialOutput;
    juce::WaitableEvent done { true };

    bool report (double fraction, const char* stage)
    {
        const std::lock_guard<std::mutex> hold (lock);
        return owner != nullptr && owner->reportProgress (fraction, stage);
    }
};

template <typename Req, typename Res>
ProgressTask<Req, Res>::ProgressTask (const juce::String& title, Request r, juce::Component* centreAround,
                                      Completion completion, Job jobToRun, bool utf8, int timeoutMs)
    : juce::ThreadWithProgressWindow (title, true, true, timeoutMs, "Cancel", centreAround)
    , onComplete (std::move (completion))
    , request (std::make_shared<const Request> (std::move (r)))
    , job (std::move (jobToRun))
    , utf8Stages (utf8)
    , cancelTimeoutMs (timeoutMs)
{
    barFeed.startTimer (50);
}

template <typename Req, typename Res>
ProgressTask<Req, Res>::~ProgressTask()
{
    stopJob();
}

template <typename Req, typename Res>
void ProgressTask<Req, Res>::stopJob()
{
    barFeed.stopTimer();
    stopThread (cancelTimeoutMs);
}

template <typename Req, typename Res>
bool ProgressTask<Req, Res>::reportProgress (double fraction, const char* stage)
{
    if (stage != lastStage && ! (utf8Stages && stage == nullptr))
    {
        lastStage = stage;
        setStatusMessage (utf8Stages ? juce::String::fromUTF8 (stage) : juce::String (stage));
        ++statusCount;
    }
    this->fraction.store (fraction);
    if (threadShouldExit())
        cancelSeen = true;
    return ! cancelSeen.load();
}

template <typename Req, typename Res>
void ProgressTask<Req, Res>::run()
{
    auto state = std::make_shared<Run>();
    state->owner = this;
    state->removePartialOutput = partialOutputRemover();

    try
    {
        std::thread ([state, req = request, jobToRun = job]
                     {
            Res out; // failed until the job says otherwise
            try
            {
                if (jobToRun)
                    out = jobToRun (*req, [&state] (double fraction, const char* stage)
                                    { return state->report (fraction, stage); });
            }
            catch (...)
            {
                // A job reports its own failures; anything thrown past it is a failure too.
            }
            bool leftBehind = false;
            {
                const std::lock_guard<std::mutex> hold (state->lock);
                state->result = std::move (out);
                state->finished = true;
                leftBehind = state->abandoned;
            }
            state->done.signal();
            if (leftBehind && state->removePartialOutput)
                state->removePartialOutput(); })
            .detach();
    }
    catch (const std::system_error&)
    {
        return; // no thread for the job: the result stays "failed"
    }

    while (! state->done.wait (pollMs))
    {
        if (threadShouldExit())
        {
            // Half the framework's time-out for the job to notice; then this
            // thread stops waiting, well before the framework would kill it.
            state->done.wait (cancelTimeoutMs / 2);
            break;
        }
    }

    bool abandoned = false;
    {
        const std::lock_guard<std::mutex> hold (state->lock);
        state->owner = nullptr;
        if (state->finished)
            result = std::move (state->result);
        else
            abandoned = state->abandoned = true;
    }
    if (abandoned)
    {
        setCancelled (result);
        if (state->removePartialOutput)
            state->removePartialOutput();
    }
}

template <typename Req, typename Res>
void ProgressTask<Req, Res>::threadComplete (bool)
{
    // Copies: the completion may delete this task.
    if (auto completion = onComplete)
    {
        const Result finished = result;
        completion (finished);
    }
}

template class ProgressTask<ExportRequest, ExportResult>;
template class ProgressTask<loudnessmatch::Request, loudnessmatch::Outcome>;
template class ProgressTask<genrepreset::Request, genrepreset::Outcome>;

//==============================================================================
ExportTask::ExportTask (const juce::String& title, ExportRequest r, juce::Component* centreAround, Completion completion,
                        Job jobToRun, int timeoutMs)
    : ProgressTask (title, std::move (r), centreAround, std::move (completion), std::move (jobToRun), false, timeoutMs)
{
}

ExportTask::~ExportTask()
{
    stopJob();
}

std::function<void()> ExportTask::partialOutputRemover() const
{
    const auto target = getRequest().outputPath;
    if (target == juce::File())
        return {};

    // The writers write to ".<name>_temp<hex><extension>" beside the target.
    const auto folder = target.getParentDirectory();
    const auto pattern = "." + target.getFileNameWithoutExtension() + "_temp*" + target.getFileExtension();
    auto temporaries = [folder, pattern]
    {
        std::set<juce::String> paths;
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, pattern))
            paths.insert (f.getFullPathName());
        return paths;
    };
    const auto before = temporaries();
    return [temporaries, before]
    {
        for (const auto& path : temporaries())
            if (before.count (path) == 0)
                juce::File (path).deleteFile();
    };
}

LoudnessMatchTask::LoudnessMatchTask (const juce::String& title, loudnessmatch::Request r, juce::Component* centreAround,
                                      Completion completion, Job jobToRun, int timeoutMs)
    : ProgressTask (title, std::move (r), centreAround, std::move (completion), std::move (jobToRun), false, timeoutMs)
{
}

LoudnessMatchTask::~LoudnessMatchTask()
{
    stopJob();
}

GenrePresetTask::GenrePresetTask (const juce::String& title, genrepreset::Request r, juce::Component* centreAround,
                                  Completion completion, Job jobToRun, int timeoutMs)
    : ProgressTask (title, std::move (r), centreAround, std::move (completion), std::move (jobToRun), true, timeoutMs)
{
}

GenrePresetTask::~GenrePresetTask()
{
    stopJob();
}
