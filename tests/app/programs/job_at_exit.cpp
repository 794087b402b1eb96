// Ends while a progress window's job still runs and ignores every request to
// stop, as the program does when such a job outlives the quit's wait: the
// process must end cleanly there, without the job meeting destroyed statics,
// and without the half-written file the job left.
// Usage: tv_job_at_exit <folder>   Ends with status 7. Needs a display.
#include "app/ProgressTasks.h"

#include <atomic>
#include <cstdio>

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: tv_job_at_exit <folder>\n");
        return 2;
    }
    const juce::File folder (argv[1]);
    std::atomic<bool> writing { false };
    {
        juce::ScopedJuceInitialiser_GUI gui;
        ExportRequest request;
        request.outputPath = folder.getChildFile ("song.wav");
        auto task = std::make_unique<ExportTask> ("Exporting song.wav", std::move (request), nullptr, nullptr,
                                                  [&writing] (const ExportRequest& r, const ProgressCallback& progress)
                                                  {
                                                      // As the writers do: a hidden file beside the target.
                                                      r.outputPath.getSiblingFile (".song_temp1f2e3d4c.wav").replaceWithText ("half a song");
                                                      writing = true;
                                                      for (;;)
                                                      {
                                                          progress (0.5, "Writing the file...");
                                                          juce::Thread::sleep (2);
                                                      }
                                                      return ExportResult();
                                                  });
        task->launchThread();
        while (! writing)
            juce::Thread::sleep (1);
        task.reset();
        if (progresstasks::waitForJobs (50))
            return 3; // the job cannot have ended
    }
    std::printf ("left with the job at work\n");
    return 7; // the status the process ends with
}
