/*
 * Exports the mix to an audio file, either the whole song or the range selected in the Edit view.
 * A menu id becomes a format and a range flag, which pass through the checks in exportMix, the
 * save dialog and runExport, and end in an ExportRequest that an ExportTask thread works on. The
 * window stays usable during the dialog, so running tasks, recording and the state of the tracks
 * are checked before it and again after it. Callbacks hold a SafePointer and do nothing once the
 * window is gone. exportFinished reports the result and lets the task go.
 */
#include "app/ExportFlow.h"
#include "app/MainComponent.h"
#include "model/ControlRanges.h"
#include "model/EffectReaders.h"
#include "model/PropertyReading.h"
#include "platform/UserFolders.h"

#include <cmath>

// True means that the caller has to give up and that the user has already been told why. Callers
// test anyTaskRunning() first in the same ||, so a running task stops them before this message can
// appear.
bool MainComponent::refuseWhileRecording()
{
    if (! recordController.recording)
        return false;
    showMessage (this, translation::tr ("Recording"), translation::tr ("Stop the recording first (the record button, or Space)."));
    return true;
}

// The range menu and the File menu both send their ids here. Format and range are both read from
// the id, so the two menus number their items from different bases. False means that the id is no
// export item.
bool MainComponent::exportMenuItemChosen (int id)
{
    const auto choice = exportflow::menuChoice (id);
    if (! choice)
        return false;
    exportMix (choice->format, choice->range);
    return true;
}

void MainComponent::showRangeExportMenu()
{
    // The menu returns at once and its callback comes later. A SafePointer turns null when the
    // component is deleted, which a plain this would not.
    juce::Component::SafePointer<MainComponent> self (this);
    addExportFormatItems (exportflow::rangeMenuBase)
        .showMenuAsync (juce::PopupMenu::Options().withMousePosition(), [self] (int id)
                        {
                            if (self != nullptr)
                                self->exportMenuItemChosen (id); });
}

// When startFolder finds no folder, an empty File is passed on instead of a file name joined to
// nothing.
juce::File MainComponent::proposedExportFile (int format, bool range) const
{
    const auto folder = exportflow::startFolder (lastExportFolder, session.file, userfolders::documentsFolder());
    const auto name = exportflow::proposedFileName (session.getDisplayName(), range, format);
    return folder == juce::File() ? juce::File() : folder.getChildFile (name);
}

// Only checks and asks; the render starts in runExport. The range is read here and carried by
// value through the dialog, so a selection changed while the dialog is open does not alter what is
// exported.
void MainComponent::exportMix (int format, bool range)
{
    if (anyTaskRunning() || refuseWhileRecording())
        return;

    // Both stay 0 for a whole song, where runExport does not read them.
    double start = 0.0, end = 0.0;
    if (range)
    {
        start = editView.rangeStart;
        end = editView.rangeEnd;
        if (! exportflow::hasRange (start, end))
        {
            showMessage (this, translation::tr ("No range selected"),
                         translation::tr ("First drag along the ruler of the Edit view, over the part of the song to export."));
            return;
        }
    }

    // Counted only: the copies the export renders are made once a file is chosen.
    if (const auto refusal = exportflow::tracksRefusal (controller.makeRenderTracks (session.tree),
                                                        translation::tr ("Nothing to export")))
    {
        showMessage (this, refusal->title, refusal->text);
        return;
    }

    const auto extension = exportflow::extensionFor (format);
    // The chooser is a member because launchAsync returns at once and the object has to live until
    // its callback has run.
    fileChooser = std::make_unique<juce::FileChooser> ("Export audio", proposedExportFile (format, range), "*" + extension, true);
    juce::Component::SafePointer<MainComponent> self (this);
    fileChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles | juce::FileBrowserComponent::warnAboutOverwriting,
                              [self, format, range, start, end] (const juce::FileChooser& chooser)
                              {
                                  if (self != nullptr)
                                      self->runExport (chooser.getResult(), format, range, start, end);
                              });
}

void MainComponent::runExport (const juce::File& chosen, int format, bool range, double rangeStartSeconds,
                               double rangeEndSeconds)
{
    if (chosen == juce::File() || chosen.getFullPathName().isEmpty())
        return; // the dialog was cancelled

    const auto file = exportflow::withExtension (chosen, exportflow::extensionFor (format));
    juce::Component::SafePointer<MainComponent> self (this);
    // Holds every step that starts the render, because it runs either at once or from the replace
    // box, after runExport has returned. That is why it captures copies and checks the window and
    // the running tasks itself.
    const auto start = [self, file, format, range, rangeStartSeconds, rangeEndSeconds]
    {
        if (self == nullptr)
            return;
        auto& me = *self;
        // The dialog does not hold the window: another task or a take may
        // have started meanwhile.
        if (me.anyTaskRunning() || me.refuseWhileRecording())
            return;

        me.engine.playing.exchange (false);
        me.engine.countInRemaining.exchange (0);

        // One track still loading or not cleaned, or no usable track at all, is enough to give up.
        // Failed tracks do not stop the export; their number goes to the final report.
        const auto tracks = me.controller.makeRenderTracks (me.session.tree);
        if (tracks.loading >= 1 || tracks.notCleaned >= 1 || tracks.used < 1)
        {
            showMessage (&me, translation::tr ("Not ready yet"),
                         translation::tr ("The tracks changed while the file was being chosen. Please try again."));
            return;
        }

        ExportRequest request;
        // This call resets the whole request, so path, format and range have to be set after it.
        me.buildExportRequest (request, tracks);
        request.outputPath = file;
        request.format = format;

        juce::String rangeText;
        if (range)
        {
            // Needs the sample rate that buildExportRequest has just filled in. Without a range,
            // the request keeps its initial range fields and rangeText stays empty.
            const auto frames = exportflow::rangeFrames (request.sampleRate, rangeStartSeconds, rangeEndSeconds);
            request.rangeStart = frames.start;
            request.rangeEnd = frames.end;
            rangeText = exportflow::rangeText (rangeStartSeconds, rangeEndSeconds);
        }

        const int missing = tracks.failed;
        auto completion = [self, file, format, missing, rangeText] (const ExportResult& result)
        {
            if (self != nullptr)
                self->exportFinished (file, format, missing, rangeText, result);
        };
        // The request is moved into the task, so it must not be used after this line.
        me.exportTask = std::make_unique<ExportTask> ("Exporting " + file.getFileName(), std::move (request), &me,
                                                      std::move (completion));
        me.exportTask->launchThread();
    };

    // A name typed with another extension now names another file: one that
    // is there already is not replaced unasked.
    if (file != chosen && file.exists())
    {
        auto box = messageboxes::makeBox ("Replace the file?",
                                          "\"" + file.getFileName() + "\" already exists. Do you want to replace it?",
                                          juce::MessageBoxIconType::QuestionIcon, this,
                                          { { "Replace", 1, false, false }, { "Cancel", 0, true, true } });
        // Any answer but Replace starts nothing and leaves the existing file alone.
        taskBox.show (std::move (box), [start] (int result)
                      {
                          if (result == 1)
                              start(); });
        return;
    }
    start();
}

// Shared by the export and the loudness match, so both render with the same tracks, routing and
// master effects. The settings are read from the session tree as they are at the time of the call.
void MainComponent::buildExportRequest (ExportRequest& request, const MixerController::RenderTracks& tracks)
{
    request = ExportRequest();
    request.sampleRate = controller.getSampleRate();
    request.tracks = tracks.tracks;
    request.trackOutputs = tracks.outputBus;
    request.duckSources = tracks.duckSource;

    const double masterDb = controlrange::readFaderDb (session.tree, ids::masterGainDb);
    // Decibels become a linear factor by 10^(dB/20): 0 dB gives 1 and -6 dB gives about 0.501. At
    // -60 dB or below the master is fully silent, where the formula alone would still give 0.001.
    request.masterGain = masterDb > -60.0 ? std::pow (10.0f, (float) masterDb * 0.05f) : 0.0f;

    request.reverb = readReverbSettings (session.tree);
    request.limiter = readLimiterSettings (session.tree);
    request.delay = readDelaySettings (session.tree);
    request.imager = readImagerSettings (session.tree);
    request.multiband = readMultibandSettings (session.tree);
    request.masterEq = readMasterEq (session.tree);
}

// A cancelled export ends without a message. Only a finished one changes lastExportFolder, so a
// failure does not move the folder proposed next time.
void MainComponent::exportFinished (const juce::File& file, int format, int missingTracks, const juce::String& rangeText,
                                    const ExportResult& result)
{
    // This runs inside the task's own completion: it goes a moment later.
    juce::Component::SafePointer<MainComponent> self (this);
    juce::MessageManager::callAsync ([self]
                                     {
                                         if (self != nullptr)
                                             self->exportTask.reset(); });

    if (result.status == ExportResult::cancelled)
        return;
    if (result.status != ExportResult::done)
    {
        showMessage (this, translation::tr ("The export failed"), juce::String (result.message));
        return;
    }

    lastExportFolder = file.getParentDirectory().getFullPathName();
    // Clipping does not make the export fail; it turns the box into a warning.
    auto box = messageboxes::makeBox (translation::tr ("Export finished"),
                                      exportflow::summary (file, format, missingTracks, rangeText, result),
                                      result.clipped ? juce::MessageBoxIconType::WarningIcon : juce::MessageBoxIconType::InfoIcon,
                                      this, { { "OK", 0, true, true } });
    taskBox.show (std::move (box), nullptr);
}
