#pragma once

#include "offline/ExportTypes.h"
#include "offline/GenrePreset.h"
#include "offline/LoudnessMatch.h"
#include "offline/MixExporter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>

// A long offline job run behind a progress window with a Cancel button. The
// job runs on a thread of its own; the window's thread waits for it and never
// outlives the window's cancel time-out, so the framework never has to kill a
// thread (on Linux a killed thread ends the whole program). A job that
// ignores Cancel is left to finish by itself and reported as cancelled.
template <typename RequestType, typename ResultType>
class ProgressTask : public juce::ThreadWithProgressWindow
{
public:
    using Request = RequestType;
    using Result = ResultType;
    using Completion = std::function<void (const Result&)>;
    using Job = std::function<Result (const Request&, const ProgressCallback&)>;

    static constexpr int defaultCancelTimeoutMs = 10000;

    ~ProgressTask() override;

    void run() override;
    void threadComplete (bool userPressedCancel) override;

    // The job's progress callback: shows the stage and the fraction, and
    // returns false once the user pressed Cancel. Any thread.
    bool reportProgress (double fraction, const char* stage);

    const Request& getRequest() const noexcept { return *request; }
    const Result& getResult() const noexcept { return result; }
    // How often the status line was set (once per new stage text).
    int statusUpdates() const noexcept { return statusCount.load(); }

    // Called on the message thread with the result once the job is over.
    Completion onComplete;

protected:
    // jobToRun: the offline job; tests give their own. cancelTimeoutMs: how
    // long the framework waits after Cancel (the job is abandoned after half).
    ProgressTask (const juce::String& title, Request request, juce::Component* centreAround, Completion completion,
                  Job jobToRun, bool utf8Stages, int cancelTimeoutMs);

    // Returns what removes the output a job abandoned half-way leaves behind,
    // worked out before the job starts; empty when a job writes nothing.
    virtual std::function<void()> partialOutputRemover() const { return {}; }

    // Asks the job to stop and waits; every most-derived destructor calls it
    // first, so run() never meets a half-destroyed task.
    void stopJob();

private:
    struct Run;

    std::shared_ptr<const Request> request;
    Result result;
    const Job job;
    const bool utf8Stages;
    const int cancelTimeoutMs;
    const char* lastStage = nullptr;
    std::atomic<int> statusCount { 0 };

    // The framework's bar reads a plain double on the message thread, so the
    // job's fraction goes through an atomic and is handed on from there.
    struct BarFeed : juce::Timer
    {
        explicit BarFeed (ProgressTask& t)
            : task (t)
        {
        }
        void timerCallback() override { task.setProgress (task.fraction.load()); }
        ProgressTask& task;
    };
    std::atomic<double> fraction { 0.0 };
    BarFeed barFeed { *this };
    std::atomic<bool> cancelSeen { false };

    JUCE_DECLARE_NON_COPYABLE (ProgressTask)
};

// Exports the mix to a file.
class ExportTask : public ProgressTask<ExportRequest, ExportResult>
{
public:
    ExportTask (const juce::String& title, ExportRequest request, juce::Component* centreAround, Completion completion = {},
                Job job = &MixExporter::run, int cancelTimeoutMs = defaultCancelTimeoutMs);
    ~ExportTask() override;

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
                       Completion completion = {}, Job job = &loudnessmatch::run, int cancelTimeoutMs = defaultCancelTimeoutMs);
    ~LoudnessMatchTask() override;
};

// Works out a genre preset. Its stage texts come translated, as UTF-8.
class GenrePresetTask : public ProgressTask<genrepreset::Request, genrepreset::Outcome>
{
public:
    GenrePresetTask (const juce::String& title, genrepreset::Request request, juce::Component* centreAround,
                     Completion completion = {}, Job job = &genrepreset::run, int cancelTimeoutMs = defaultCancelTimeoutMs);
    ~GenrePresetTask() override;
};
