#pragma once

#include "offline/ExportTypes.h"
#include "offline/GenrePreset.h"
#include "offline/LoudnessMatch.h"
#include "offline/MixExporter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

// A long offline job behind a progress window with a Cancel button.
//
// The window lives on the message thread and never waits there: the job runs
// on a thread of its own and its result comes back through the message queue.
// Cancel greys the button and asks the job to stop; the window closes once the
// job has reported back, however long that takes. A task deleted while its job
// still runs asks the job to stop and drops its result; the job's thread stays
// owned (see progresstasks::waitForJobs) and is never killed. A job's thread is
// joined as soon as its job is over.
class ProgressTaskBase : private juce::Timer
{
public:
    ~ProgressTaskBase() override;

    // Shows the window over the component it was given and starts the job.
    void launchThread();
    // What Cancel does: the job's next progress call returns false.
    void signalThreadShouldExit();
    // From launchThread until the job's result is back.
    bool isThreadRunning() const noexcept { return running; }
    bool cancelPressed() const noexcept;

    // The job's progress callback: shows a new stage text and the fraction,
    // and returns false once the task was cancelled. Any thread.
    bool reportProgress (double fraction, const char* stage);

    juce::AlertWindow* getAlertWindow() const noexcept;
    juce::Button* getCancelButton() const noexcept { return cancelButton; }
    // How often the status line was set (once per new stage text).
    int statusUpdates() const noexcept;

protected:
    ProgressTaskBase (const juce::String& title, juce::Component* centreAround, bool utf8Stages);

    // Shared with the job's thread, which may outlive the task.
    struct Link;
    std::shared_ptr<Link> link;

    // The thread's body: runs the job and keeps its result where collectResult
    // finds it. Must not touch the task.
    virtual std::function<void()> makeJobBody() = 0;
    // Message thread, once the job is back: takes the job's result in.
    virtual void collectResult() = 0;
    // Message thread, after collectResult: hands the result on.
    virtual void threadComplete (bool userPressedCancel) = 0;
    // What removes the output a job left half-written when its task went
    // before it ended; worked out before the job starts. Empty: nothing.
    virtual std::function<void()> partialOutputRemover() const { return {}; }

private:
    class Window;
    void timerCallback() override;
    void jobReportedBack();
    void showStatus();

    std::unique_ptr<Window> window;
    juce::Button* cancelButton = nullptr;
    juce::Component::SafePointer<juce::Component> owner;
    double shownFraction = 0.0; // read by the window's bar
    bool running = false;
    std::uint64_t jobId = 0; // its thread, joined once the job reports back

    JUCE_DECLARE_NON_COPYABLE (ProgressTaskBase)
};

template <typename RequestType, typename ResultType>
class ProgressTask : public ProgressTaskBase
{
public:
    using Request = RequestType;
    using Result = ResultType;
    using Completion = std::function<void (const Result&)>;
    using Job = std::function<Result (const Request&, const ProgressCallback&)>;

    const Request& getRequest() const noexcept { return *request; }
    const Result& getResult() const noexcept { return result; }

    // Called on the message thread with the result once the job is over.
    Completion onComplete;

protected:
    // jobToRun: the offline job; tests give their own.
    ProgressTask (const juce::String& title, Request request, juce::Component* centreAround, Completion completion,
                  Job jobToRun, bool utf8Stages);

    std::function<void()> makeJobBody() override;
    void collectResult() override;
    void threadComplete (bool userPressedCancel) override;

private:
    std::shared_ptr<const Request> request;
    Result result;
    const Job job;
    // Written by the job's thread before it reports back; failed until then.
    std::shared_ptr<Result> jobResult;
};

// Exports the mix to a file.
class ExportTask : public ProgressTask<ExportRequest, ExportResult>
{
public:
    ExportTask (const juce::String& title, ExportRequest request, juce::Component* centreAround, Completion completion = {},
                Job job = &MixExporter::run);

protected:
    // The writers' hidden temporary files beside the target that were not
    // there before the job.
    std::function<void()> partialOutputRemover() const override;
};

// Finds the master settings that meet a streaming service's loudness.
class LoudnessMatchTask : public ProgressTask<loudnessmatch::Request, loudnessmatch::Outcome>
{
public:
    LoudnessMatchTask (const juce::String& title, loudnessmatch::Request request, juce::Component* centreAround,
                       Completion completion = {}, Job job = &loudnessmatch::run);
};

// Works out a genre preset. Its stage texts come translated, as UTF-8.
class GenrePresetTask : public ProgressTask<genrepreset::Request, genrepreset::Outcome>
{
public:
    GenrePresetTask (const juce::String& title, genrepreset::Request request, juce::Component* centreAround,
                     Completion completion = {}, Job job = &genrepreset::run);
};

namespace progresstasks
{
// The job threads still at work, of tasks alive or gone.
int jobsAtWork();

// The job threads not joined yet, at work or ended: a job's thread is joined
// when its job reports back, one of a task that went at the next start or wait.
int threadsHeld();

// Waits at most timeoutMs for every job thread to end (a task deleted at quit
// asked its job to stop) and joins those that ended. True when none is left.
// A job still at work then may not outlive the program's statics: should it
// still run when the program exits, the process ends there, after removing
// what the job left half-written.
bool waitForJobs (int timeoutMs);

} // namespace progresstasks
