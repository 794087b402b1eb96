/*
 * Takes an export from a menu choice to a written audio file and a closing report. exportMix
 * refuses what cannot be exported and opens an asynchronous file dialog; runExport then checks
 * again, builds the request and hands it to an ExportTask; exportFinished receives the result.
 * Between these stages control returns to the message loop, so each callback holds a weak
 * reference and carries its values by copy. buildExportRequest fills the request from the session
 * and is also used for loudness matching.
 */
#include "app/ExportFlow.h"
#include "app/FileDialogs.h"
#include "app/TaskFlows.h"
#include "engine/Transport.h"
#include "model/ControlRanges.h"
#include "model/EffectReaders.h"
#include "model/PropertyReading.h"
#include "model/Session.h"
#include "platform/UserFolders.h"
#include "ui/Translation.h"
#include "views/edit/EditView.h"

#include <cmath>

// Returns false and does nothing when menuChoice does not recognise the id. True means that the id
// was an export item, not that an export began: exportMix may still refuse or the user may cancel.
bool TaskFlows::exportMenuItemChosen (int id)
{
    const auto choice = exportflow::menuChoice (id);
    if (! choice)
        return false;
    exportMix (choice->format, choice->range);
    return true;
}

void TaskFlows::showRangeExportMenu()
{
    // The menu answers after this function has returned, so the callback looks the object up again
    // instead of keeping a bare this.
    juce::WeakReference<TaskFlows> self (this);
    addExportFormatItems (exportflow::rangeMenuBase)
        .showMenuAsync (juce::PopupMenu::Options().withMousePosition(), [self] (int id)
                        {
                            if (auto* flows = self.get())
                                flows->exportMenuItemChosen (id); });
}

// An empty File comes back when startFolder finds no folder. A child name is not added to an empty
// folder, because that would not give a usable path.
juce::File TaskFlows::proposedExportFile (int format, bool range) const
{
    const auto folder = exportflow::startFolder (lastExportFolder, host.session.file, userfolders::documentsFolder());
    const auto name = exportflow::proposedFileName (host.session.getDisplayName(), range, format);
    return folder == juce::File() ? juce::File() : folder.getChildFile (name);
}

// Expects to be called with nothing else running: a running task or a recording ends it before any
// dialog opens. The same conditions are tested again in runExport, since they can change while the
// dialog is up.
void TaskFlows::exportMix (int format, bool range)
{
    if (anyTaskRunning() || host.refuseWhileRecording())
        return;

    double start = 0.0, end = 0.0;
    if (range)
    {
        // The selection is read once, here, and its seconds travel with the callback, so changing
        // the selection while the dialog is open does not change what is exported. Without a range
        // both stay 0.0 and are not used.
        const auto edit = host.editRange();
        start = edit.start;
        end = edit.end;
        if (! exportflow::hasRange (start, end))
        {
            showMessage (&host.window, translation::tr ("No range selected"),
                         translation::tr ("First drag along the ruler of the Edit view, over the part of the song to export."));
            return;
        }
    }

    // Counted only: the copies the export renders are made once a file is chosen.
    if (const auto refusal = exportflow::tracksRefusal (host.controller.makeRenderTracks (host.session.tree),
                                                        translation::tr ("Nothing to export")))
    {
        showMessage (&host.window, refusal->title, refusal->text);
        return;
    }

    const auto extension = exportflow::extensionFor (format);
    // The chooser is kept in host because launch returns before the user has answered; a local one
    // would be destroyed with its dialog still open.
    host.fileChooser = std::make_unique<juce::FileChooser> ("Export audio", proposedExportFile (format, range), "*" + extension, true);
    juce::WeakReference<TaskFlows> self (this);
    filedialogs::launch (*host.fileChooser, juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles | juce::FileBrowserComponent::warnAboutOverwriting,
                         [self, format, range, start, end] (const juce::FileChooser& chooser)
                         {
                             if (auto* flows = self.get())
                                 flows->runExport (chooser.getResult(), format, range, start, end);
                         });
}

void TaskFlows::runExport (const juce::File& chosen, int format, bool range, double rangeStartSeconds,
                           double rangeEndSeconds)
{
    if (chosen == juce::File() || chosen.getFullPathName().isEmpty())
        return; // the dialog was cancelled

    // The extension follows the chosen format, so this can differ from the file the dialog
    // returned. The overwrite question further down depends on that difference.
    const auto file = exportflow::withExtension (chosen, exportflow::extensionFor (format));
    juce::WeakReference<TaskFlows> self (this);
    // Everything from the second check to launching the thread sits in one lambda, because it runs
    // either at once or later from the answer to the replace question. It captures by value, as
    // runExport may have returned by then.
    const auto start = [self, file, format, range, rangeStartSeconds, rangeEndSeconds]
    {
        auto* me = self.get();
        if (me == nullptr)
            return;
        // The dialog does not hold the window: another task or a take may
        // have started meanwhile.
        if (me->anyTaskRunning() || me->host.refuseWhileRecording())
            return;

        // Playback stops before the render copies are made, and only after the checks above, so a
        // refused export leaves it running.
        me->host.transport.stop();

        // Made afresh, as tracks may have been added, removed or changed since exportMix counted
        // them. A single track still loading or not cleaned, or no used track at all, ends the
        // export here. Failed tracks do not: their number goes on to the final report.
        const auto tracks = me->host.controller.makeRenderTracks (me->host.session.tree);
        if (tracks.loading >= 1 || tracks.notCleaned >= 1 || tracks.used < 1)
        {
            showMessage (&me->host.window, translation::tr ("Not ready yet"),
                         translation::tr ("The tracks changed while the file was being chosen. Please try again."));
            return;
        }

        ExportRequest request;
        // Must come before the fields below are set, since buildExportRequest replaces the whole
        // request and would wipe the path, format and range.
        me->buildExportRequest (request, tracks);
        request.outputPath = file;
        request.format = format;

        juce::String rangeText;
        if (range)
        {
            // Converted with the sample rate just put in the request, so the frames match the rate
            // of the render. For a whole-song export rangeStart and rangeEnd keep their default
            // values and rangeText stays empty.
            const auto frames = exportflow::rangeFrames (request.sampleRate, rangeStartSeconds, rangeEndSeconds);
            request.rangeStart = frames.start;
            request.rangeEnd = frames.end;
            rangeText = exportflow::rangeText (rangeStartSeconds, rangeEndSeconds);
        }

        const int missing = tracks.failed;
        auto completion = [self, file, format, missing, rangeText] (const ExportResult& result)
        {
            if (auto* flows = self.get())
                flows->exportFinished (file, format, missing, rangeText, result);
        };
        // The task takes over the request and the completion by move; neither may be used here
        // afterwards. The thread is launched once the task is stored in exportTask.
        me->exportTask = std::make_unique<ExportTask> ("Exporting " + file.getFileName(), std::move (request),
                                                       &me->host.window, std::move (completion));
        me->exportTask->launchThread();
    };

    // A name typed with another extension now names another file: one that
    // is there already is not replaced unasked.
    if (file != chosen && file.exists())
    {
        auto box = messageboxes::makeBox ("Replace the file?",
                                          "\"" + file.getFileName() + "\" already exists. Do you want to replace it?",
                                          juce::MessageBoxIconType::QuestionIcon, &host.window,
                                          { { "Replace", 1, false, false }, { "Cancel", 0, true, true } });
        // The export starts on result 1, the Replace button. Cancel gives 0 and leaves the
        // existing file as it is.
        taskBox.show (std::move (box), [start] (int result)
                      {
                          if (result == 1)
                              start(); });
        return;
    }
    start();
}

// Fills what an export and a loudness measurement have in common: tracks, routing, master gain and
// master effects. The caller adds what is its own, such as the output path.
void TaskFlows::buildExportRequest (ExportRequest& request, const MixerController::RenderTracks& tracks) const
{
    const auto& tree = host.session.tree;
    // Starting from a fresh request means that nothing from an earlier use of the object is left
    // in it.
    request = ExportRequest();
    request.sampleRate = host.controller.getSampleRate();
    request.tracks = tracks.tracks;
    request.trackOutputs = tracks.outputBus;
    request.duckSources = tracks.duckSource;

    const double masterDb = controlrange::readFaderDb (tree, ids::masterGainDb);
    // Turns decibels into a linear factor: 0 dB gives 1.0 and -6 dB gives 10 to the power -0.3,
    // about 0.5. At -60 dB or below the factor is exactly 0, so the bottom of the fader is silence
    // and not a very quiet mix.
    request.masterGain = masterDb > -60.0 ? std::pow (10.0f, (float) masterDb * 0.05f) : 0.0f;

    request.reverb = readReverbSettings (tree);
    request.limiter = readLimiterSettings (tree);
    request.delay = readDelaySettings (tree);
    request.imager = readImagerSettings (tree);
    request.multiband = readMultibandSettings (tree);
    request.masterEq = readMasterEq (tree);
}

void TaskFlows::exportFinished (const juce::File& file, int format, int missingTracks, const juce::String& rangeText,
                                const ExportResult& result)
{
    // Reached through the completion that was handed to the task, so the task is passed to
    // dropLater and not destroyed on the spot.
    dropLater (&TaskFlows::exportTask);

    if (result.status == ExportResult::cancelled)
        return;
    if (result.status != ExportResult::done)
    {
        showMessage (&host.window, translation::tr ("The export failed"), translation::tr (juce::String (result.message)));
        return;
    }

    // Remembered after a successful export and not after a cancelled or failed one.
    // proposedExportFile passes it to startFolder for the next proposal.
    lastExportFolder = file.getParentDirectory().getFullPathName();
    // Clipping does not make the export a failure: the file is finished, and the report just
    // carries a warning icon.
    auto box = messageboxes::makeBox (translation::tr ("Export finished"),
                                      exportflow::summary (file, format, missingTracks, rangeText, result),
                                      result.clipped ? juce::MessageBoxIconType::WarningIcon : juce::MessageBoxIconType::InfoIcon,
                                      &host.window, { { "OK", 0, true, true } });
    taskBox.show (std::move (box), nullptr);
}
