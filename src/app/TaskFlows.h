#pragma once

#include "app/GenrePresetDialog.h"
#include "app/MessageBoxes.h"
#include "app/ProgressTasks.h"
#include "offline/GenrePreset.h"
#include "offline/LoudnessMatch.h"
#include "offline/MixerController.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class Transport;
class Session;
struct EditRange;

// The main window's three long tasks from start to report: exporting the mix,
// matching the loudness for streaming and setting a genre preset (with its
// dialog). Each starts with its checks on the message thread, runs in a
// progress window and writes or shows its result when it comes back.
// TaskFlowsExport.cpp, TaskFlowsLoudness.cpp and TaskFlowsGenre.cpp hold the
// flows. Message thread only.
class TaskFlows
{
public:
    // What the flows use of the window around them.
    struct Host
    {
        juce::Component& window; // boxes, dialogs and progress windows go over it
        Session& session;
        MixerController& controller;
        Transport& transport;
        juce::PropertiesFile* settings = nullptr;
        // The save dialog, shared with the window's other file dialogs.
        std::unique_ptr<juce::FileChooser>& fileChooser;
        std::function<EditRange()> editRange;
        // While a take runs: says so in a box and returns true.
        std::function<bool()> refuseWhileRecording;
        std::function<bool()> recordSetupOpen;
        // After the session changed under the user's hands.
        std::function<void()> sessionChanged;
    };

    explicit TaskFlows (Host host);
    // Any job still at work is asked to stop and waited for at most
    // quitWaitMs; a result coming later is dropped.
    ~TaskFlows();

    // A job that stops on request ends well within this: the program's quit
    // waits no longer for it.
    static constexpr int quitWaitMs = 600;

    // True while any of the three tasks exists.
    bool anyTaskRunning() const;
    // The running (or just finished) task's progress window, if any.
    ProgressTaskBase* runningTask() const;
    // The open genre dialog, which takes every key while it is open.
    GenrePresetDialog* openGenreDialog() const noexcept { return genreDialog.get(); }
    // Another project is open now: the tasks working on the old one stop.
    void projectReplaced();

    // --- Export (TaskFlowsExport.cpp)
    bool exportMenuItemChosen (int id);
    void showRangeExportMenu();
    void exportMix (int format, bool range);
    juce::File proposedExportFile (int format, bool range) const;
    void runExport (const juce::File& chosen, int format, bool range, double rangeStartSeconds, double rangeEndSeconds);
    void buildExportRequest (ExportRequest& request, const MixerController::RenderTracks& tracks) const;
    void exportFinished (const juce::File& file, int format, int missingTracks, const juce::String& rangeText,
                         const ExportResult& result);

    // --- Loudness matching (TaskFlowsLoudness.cpp)
    void showMatchLoudnessMenu (juce::Component& button);
    void matchLoudnessMenuItemChosen (int id, const std::vector<loudnessmatch::Target>& targets);
    void matchLoudness (const loudnessmatch::Target& target);
    void matchFinished (const loudnessmatch::Target& target, int missingTracks, const loudnessmatch::Outcome& outcome);

    // --- Genre presets (TaskFlowsGenre.cpp)
    void showGenrePreset();
    void closeGenrePreset();
    void startGenrePreset (genrepreset::Genre genre, const std::vector<GenrePresetDialog::TrackChoice>& choices);
    void genrePresetFinished (genrepreset::Genre genre, const juce::StringArray& musicIds, const genrepreset::Outcome& outcome);

private:
    friend struct TaskFlowsAccess; // tests and benchmarks look inside

    // Deletes the task a moment later: its own completion is running now.
    template <typename Task>
    void dropLater (std::unique_ptr<Task> TaskFlows::*task);

    Host host;

    std::unique_ptr<ExportTask> exportTask;
    std::unique_ptr<LoudnessMatchTask> matchTask;
    std::unique_ptr<GenrePresetDialog> genreDialog, closingGenreDialog;
    std::unique_ptr<GenrePresetTask> genreTask;
    // The roles last applied per track id, preselected in the next dialog.
    std::map<juce::String, genrepreset::Role> genreRoles;
    // The boxes that report how a task ended.
    messageboxes::Holder taskBox;
    // Folder of the last successful export of this run.
    juce::String lastExportFolder;

    // Counts the projects the window has held. A loudness match or genre
    // preset writes its result only into the project it started on: a native
    // open dialog leaves the window usable, so another project can be opened
    // while such a task runs.
    int projectSerial = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (TaskFlows)
    JUCE_DECLARE_NON_COPYABLE (TaskFlows)
};
