#include "app/ProgressTasks.h"

#include "app/DialogOwner.h"
#include "offline/ExportFiles.h"

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <mutex>
#include <set>
#include <stdlib.h> // on_exit
#include <thread>
#include <utility>

namespace
{
// Every job thread of the program. Never destroyed: a job that ignored its
// Cancel may still be at work while the program ends.
class JobThreads
{
public:
    static JobThreads& get()
    {
        static auto* threads = new JobThreads();
        return *threads;
    }

    // Starts body on a thread of its own; cleanUpIfLeft runs should the
    // program end while the body still runs. Returns the job's number for
    // join, 0 when no thread can start.
    std::uint64_t start (std::function<void()> body, std::function<void()> cleanUpIfLeft)
    {
        const std::lock_guard<std::mutex> hold (lock);
        joinFinished();
        auto& entry = entries.emplace_back();
        entry.id = ++lastId;
        entry.cleanUpIfLeft = std::move (cleanUpIfLeft);
        try
        {
            entry.thread = std::thread ([this, &entry, work = std::move (body)]() mutable
                                        {
                                            work();
                                            work = nullptr; // what the job held goes while it is still counted
                                            {
                                                const std::lock_guard<std::mutex> done (lock);
                                                entry.finished = true;
                                            }
                                            changed.notify_all(); });
        }
        catch (const std::system_error&)
        {
            entries.pop_back();
            return 0;
        }
        return entry.id;
    }

    // The job has reported back: its thread has only its return left, and is
    // joined now (with any other that ended). A job whose task went before it
    // ended is joined at the next start or at quit (waitForAll).
    void join (std::uint64_t id)
    {
        std::unique_lock<std::mutex> hold (lock);
        changed.wait (hold, [this, id]
                      {
                          for (const auto& e : entries)
                              if (e.id == id)
                                  return e.finished;
                          return true; });
        joinFinished();
    }

    int held()
    {
        const std::lock_guard<std::mutex> hold (lock);
        return (int) entries.size();
    }

    int atWork()
    {
        const std::lock_guard<std::mutex> hold (lock);
        int n = 0;
        for (const auto& e : entries)
            n += e.finished ? 0 : 1;
        return n;
    }

    bool waitForAll (int timeoutMs)
    {
        std::unique_lock<std::mutex> hold (lock);
        changed.wait_for (hold, std::chrono::milliseconds (juce::jmax (0, timeoutMs)), [this]
                          {
                              for (const auto& e : entries)
                                  if (! e.finished)
                                      return false;
                              return true; });
        joinFinished();
        if (entries.empty())
            return true;
        static std::once_flag registered;
        std::call_once (registered, []
                        { on_exit (&JobThreads::endIfJobsRemain, nullptr); });
        return false;
    }

private:
    struct Entry
    {
        std::uint64_t id = 0;
        std::thread thread;
        bool finished = false; // guarded by lock
        std::function<void()> cleanUpIfLeft;
    };

    // Under lock. A finished thread only has its return left: joining it is
    // immediate.
    void joinFinished()
    {
        for (auto it = entries.begin(); it != entries.end();)
        {
            if (it->finished)
            {
                it->thread.join();
                it = entries.erase (it);
            }
            else
            {
                ++it;
            }
        }
    }

    // Registered at quit, after every static that a job uses exists, so it
    // runs before any of them is destroyed. A job still at work then would
    // meet destroyed statics: the process ends here instead, with the status
    // it was ending with (everything the program keeps was saved before).
    static void endIfJobsRemain (int status, void*)
    {
        auto& threads = get();
        const std::lock_guard<std::mutex> hold (threads.lock);
        threads.joinFinished();
        if (threads.entries.empty())
            return;
        for (auto& e : threads.entries)
            if (e.cleanUpIfLeft)
                e.cleanUpIfLeft();
        std::fflush (nullptr);
        std::_Exit (status);
    }

    std::mutex lock;
    std::condition_variable changed;
    std::list<Entry> entries; // guarded by lock
    std::uint64_t lastId = 0; // guarded by lock
};
} // namespace

//==============================================================================
struct ProgressTaskBase::Link
{
    explicit Link (bool utf8)
        : utf8Stages (utf8)
    {
    }

    bool report (double value, const char* stage)
    {
        {
            const std::lock_guard<std::mutex> hold (lock);
            if (stage != lastStage && ! (utf8Stages && stage == nullptr))
            {
                lastStage = stage;
                status = utf8Stages ? juce::String::fromUTF8 (stage) : juce::String (stage);
                statusChanged = true;
                ++statusCount;
            }
        }
        fraction.store (value);
        return ! cancelled.load();
    }

    // The job's thread, once the job is over: the result goes to the task
    // when it is still there; otherwise what the job left half-written goes.
    static void jobEnded (const std::shared_ptr<Link>& link)
    {
        bool abandoned = false;
        {
            const std::lock_guard<std::mutex> hold (link->lock);
            link->finished = true;
            abandoned = link->owner == nullptr;
            if (! abandoned)
                juce::MessageManager::callAsync ([link]
                                                 {
                                                     if (link->owner != nullptr)
                                                         link->owner->jobReportedBack(); });
        }
        if (abandoned && link->removePartialOutput)
            link->removePartialOutput();
    }

    std::mutex lock;
    // Set and cleared on the message thread (under lock): read there freely.
    ProgressTaskBase* owner = nullptr;
    bool finished = false; // guarded by lock
    std::atomic<bool> cancelled { false };
    std::atomic<double> fraction { 0.0 };
    const bool utf8Stages;
    const char* lastStage = nullptr; // guarded by lock
    juce::String status;             // guarded by lock
    bool statusChanged = false;      // guarded by lock
    int statusCount = 0;             // guarded by lock
    std::function<void()> removePartialOutput;
};

// The framework's alert window with its Cancel button wired to the task.
class ProgressTaskBase::Window : public juce::AlertWindow
{
public:
    Window (const juce::String& title, juce::Component* centreAround, ProgressTaskBase& t)
        : juce::AlertWindow (title, {}, juce::MessageBoxIconType::NoIcon, centreAround)
        , task (t)
    {
    }

    // The window manager's close button cancels as the button does.
    void userTriedToCloseWindow() override { task.signalThreadShouldExit(); }

private:
    ProgressTaskBase& task;
};

ProgressTaskBase::ProgressTaskBase (const juce::String& title, juce::Component* centreAround, bool utf8Stages)
    : link (std::make_shared<Link> (utf8Stages))
    , window (std::make_unique<Window> (title, centreAround, *this))
    , owner (centreAround)
{
    window->setEscapeKeyCancels (false);
    window->addProgressBarComponent (shownFraction);
    window->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    for (auto* child : window->getChildren())
        if (auto* b = dynamic_cast<juce::TextButton*> (child))
            cancelButton = b;
    jassert (cancelButton != nullptr);
    if (cancelButton != nullptr)
        cancelButton->onClick = [this]
        { signalThreadShouldExit(); };
}

ProgressTaskBase::~ProgressTaskBase()
{
    stopTimer();
    {
        // From here on the job cannot reach this task; a job still at work
        // is asked to stop, and its result is dropped.
        const std::lock_guard<std::mutex> hold (link->lock);
        link->owner = nullptr;
    }
    link->cancelled = true;
    if (window != nullptr && window->isCurrentlyModal (false))
        window->exitModalState (0);
}

void ProgressTaskBase::launchThread()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (running || link->owner != nullptr)
        return; // once only

    {
        const std::lock_guard<std::mutex> hold (link->lock);
        link->owner = this;
    }
    link->removePartialOutput = partialOutputRemover();
    running = true;
    auto body = [l = link, work = makeJobBody()]
    {
        work();
        Link::jobEnded (l);
    };
    jobId = JobThreads::get().start (std::move (body), link->removePartialOutput);
    if (jobId == 0)
    {
        // No thread for the job: its result stays "failed" and comes back as
        // any result does.
        std::shared_ptr<Link> l = link;
        juce::MessageManager::callAsync ([l]
                                         {
                                             if (l->owner != nullptr)
                                                 l->owner->jobReportedBack(); });
    }

    startTimer (50);
    showStatus();
    if (auto* ownerComponent = owner.getComponent())
        dialogowner::keepInFront (*window, *ownerComponent);
    window->enterModalState (true);
}

void ProgressTaskBase::signalThreadShouldExit()
{
    link->cancelled = true;
    if (cancelButton != nullptr)
        cancelButton->setEnabled (false);
}

juce::AlertWindow* ProgressTaskBase::getAlertWindow() const noexcept { return window.get(); }

bool ProgressTaskBase::cancelPressed() const noexcept { return link->cancelled.load(); }

bool ProgressTaskBase::reportProgress (double fraction, const char* stage) { return link->report (fraction, stage); }

int ProgressTaskBase::statusUpdates() const noexcept
{
    const std::lock_guard<std::mutex> hold (link->lock);
    return link->statusCount;
}

void ProgressTaskBase::showStatus()
{
    shownFraction = link->fraction.load();
    juce::String status;
    {
        const std::lock_guard<std::mutex> hold (link->lock);
        if (! link->statusChanged)
            return;
        link->statusChanged = false;
        status = link->status;
    }
    window->setMessage (status);
}

void ProgressTaskBase::timerCallback() { showStatus(); }

void ProgressTaskBase::jobReportedBack()
{
    if (! running)
        return;
    running = false;
    if (jobId != 0)
        JobThreads::get().join (std::exchange (jobId, 0));
    stopTimer();
    showStatus();
    collectResult();
    window->exitModalState (0);
    window->setVisible (false);
    threadComplete (cancelPressed()); // may delete this task
}

//==============================================================================
template <typename Req, typename Res>
ProgressTask<Req, Res>::ProgressTask (const juce::String& title, Request r, juce::Component* centreAround,
                                      Completion completion, Job jobToRun, bool utf8)
    : ProgressTaskBase (title, centreAround, utf8)
    , onComplete (std::move (completion))
    , request (std::make_shared<const Request> (std::move (r)))
    , job (std::move (jobToRun))
    , jobResult (std::make_shared<Result>())
{
}

template <typename Req, typename Res>
std::function<void()> ProgressTask<Req, Res>::makeJobBody()
{
    // Copies only: the task may be gone before the job ends.
    return [l = link, req = request, jobToRun = job, out = jobResult]
    {
        try
        {
            if (jobToRun)
                *out = jobToRun (*req, [&l] (double fraction, const char* stage)
                                 { return l->report (fraction, stage); });
        }
        catch (...)
        {
            // A job reports its own failures; anything thrown past it is a failure too.
            *out = Res();
        }
    };
}

template <typename Req, typename Res>
void ProgressTask<Req, Res>::collectResult()
{
    result = std::move (*jobResult);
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
                        Job jobToRun)
    : ProgressTask (title, std::move (r), centreAround, std::move (completion), std::move (jobToRun), false)
{
}

std::function<void()> ExportTask::partialOutputRemover() const
{
    const auto target = getRequest().outputPath;
    if (target == juce::File())
        return {};

    const auto folder = target.getParentDirectory();
    auto temporaries = [folder, target]
    {
        std::set<juce::String> paths;
        for (const auto& f : folder.findChildFiles (juce::File::findFiles, false))
            if (exportfiles::isTemporaryFor (f.getFileName(), target))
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
                                      Completion completion, Job jobToRun)
    : ProgressTask (title, std::move (r), centreAround, std::move (completion), std::move (jobToRun), false)
{
}

GenrePresetTask::GenrePresetTask (const juce::String& title, genrepreset::Request r, juce::Component* centreAround,
                                  Completion completion, Job jobToRun)
    : ProgressTask (title, std::move (r), centreAround, std::move (completion), std::move (jobToRun), true)
{
}

//==============================================================================
namespace progresstasks
{
int jobsAtWork() { return JobThreads::get().atWork(); }

int threadsHeld() { return JobThreads::get().held(); }

bool waitForJobs (int timeoutMs) { return JobThreads::get().waitForAll (timeoutMs); }

} // namespace progresstasks
