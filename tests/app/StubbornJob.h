#pragma once

#include "app/ProgressTasks.h"
#include "support/BoundedWait.h"

#include <atomic>
#include <memory>

// An export job that ignores Cancel: it leaves a half-written file beside its
// target, as the writers do, and keeps reporting until the test releases it;
// then it finishes the file and says done. Shared with the job's thread,
// which may outlive the test's task.
struct StubbornJob
{
    std::atomic<bool> writing { false }, release { false }, over { false };
    juce::File partial;
    // Runs on the job's thread once the partial file is there.
    std::function<void()> whileWriting;

    static ExportTask::Job make (const std::shared_ptr<StubbornJob>& shared)
    {
        return [shared] (const ExportRequest& request, const ProgressCallback& progress)
        {
            shared->partial = request.outputPath.getSiblingFile ("." + request.outputPath.getFileName() + ".tarvellin-export-00000000001f2e3d");
            shared->partial.replaceWithText ("half a song");
            if (shared->whileWriting)
                shared->whileWriting();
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
    }
};
