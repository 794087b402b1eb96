/*
 * Looks after the lifetime of the three tasks, where a null pointer means that no such task
 * exists. A finished task is deleted through the message queue. The destructor deletes them
 * directly and then waits for their threads.
 */
#include "app/TaskFlows.h"

#include "engine/Transport.h"

TaskFlows::TaskFlows (Host h)
    : host (std::move (h))
{
}

TaskFlows::~TaskFlows()
{
    // Boxes and dialogs first: their callbacks must find nothing left to act on.
    taskBox.close();
    closingGenreDialog.reset();
    genreDialog.reset();
    // Each task asks its job to stop and drops what it would report.
    const bool working = anyTaskRunning();
    exportTask.reset();
    matchTask.reset();
    genreTask.reset();
    // working was read before the resets, since anyTaskRunning finds only null pointers after
    // them.
    if (working)
        progresstasks::waitForJobs (quitWaitMs);
}

bool TaskFlows::anyTaskRunning() const { return exportTask != nullptr || matchTask != nullptr || genreTask != nullptr; }

ProgressTaskBase* TaskFlows::runningTask() const
{
    if (exportTask != nullptr)
        return exportTask.get();
    if (matchTask != nullptr)
        return matchTask.get();
    return genreTask.get();
}

void TaskFlows::projectReplaced()
{
    ++projectSerial;
    if (matchTask != nullptr)
        matchTask->signalThreadShouldExit();
    if (genreTask != nullptr)
        genreTask->signalThreadShouldExit();
}

template <typename Task>
void TaskFlows::dropLater (std::unique_ptr<Task> TaskFlows::*task)
{
    // The message may arrive after this object is gone; the weak reference then gives null and
    // nothing is touched.
    juce::WeakReference<TaskFlows> self (this);
    juce::MessageManager::callAsync ([self, task]
                                     {
                                         if (auto* flows = self.get())
                                             (flows->*task).reset(); });
}

// The template's body is visible only here, so each task type dropped from another source file
// needs its line.
template void TaskFlows::dropLater (std::unique_ptr<ExportTask> TaskFlows::*);
template void TaskFlows::dropLater (std::unique_ptr<LoudnessMatchTask> TaskFlows::*);
template void TaskFlows::dropLater (std::unique_ptr<GenrePresetTask> TaskFlows::*);
