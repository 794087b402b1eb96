#include "app/DialogOwner.h"
#include "app/KeyTable.h"
#include "app/LoopRange.h"
#include "app/MainComponent.h"
#include "app/TimeText.h"
#include "ui/EngineView.h"
#include "ui/Gesture.h"
#include "ui/Toolkit.h"

#include <algorithm>
#include <cmath>

namespace
{
bool anyMouseButtonDown() { return juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown(); }
} // namespace

bool MainComponent::textFieldHasFocus() const
{
    return dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()) != nullptr;
}

bool MainComponent::keyPressed (const juce::KeyPress& key)
{
    if (! answerKey (key))
        return false;
    // The answer is painted now. The framework paints on its own timer's
    // signal, which a busy machine may hold back for hundreds of ms while
    // this thread is idle; it leaves that to the timer only while an earlier
    // paint is still on its way to the X server.
    if (auto* peer = getPeer())
        peer->performAnyPendingRepaintsNow();
    return true;
}

bool MainComponent::answerKey (const juce::KeyPress& key)
{
    wakeTick();
    // No command acts on a half-opened song.
    if (opening.isOpening())
        return true;
    // A run of wheel moves holds no button: the key ends it, then acts on the
    // song with the run's step closed (Ctrl+Z takes the run back).
    Gesture::endWheelGestures();
    using keytable::Action;
    keytable::Context context;
    context.view = currentView;
    context.textFieldFocused = textFieldHasFocus();
    context.genreDialogOpen = genreDialogOpen();
    context.recordSetupOpen = recordSetupOpen();
    context.recording = recordController.isRecording();
    context.laneMode = editView.currentLaneMode();
    context.editHasSelection = editView.getRange().hasSelection();
    context.gestureHeld = Gesture::anyHeld();

    switch (keytable::actionFor (key, context))
    {
        case Action::none:
            return false;
        case Action::consumed:
            return true;
        case Action::endGesture:
            Gesture::interruptAll();
            return true;
        case Action::genreDialogKey:
            // Keys from elsewhere (the stage window) reach the dialog here.
            if (auto* dialog = flows.openGenreDialog())
                dialog->keyPressed (key);
            return true;
        case Action::recordSetupKey:
            if (recordSetup != nullptr)
                recordSetup->handleKey (key);
            return true;
        case Action::togglePlay:
            togglePlay();
            return true;
        case Action::nextView:
            showView ((currentView + 1) % 3);
            return true;
        case Action::copyPiece:
            editView.copySelectedPiece (false);
            return true;
        case Action::cutPiece:
            editView.copySelectedPiece (true);
            return true;
        case Action::pastePiece:
            editView.pasteAtPlayhead();
            return true;
        case Action::duplicatePiece:
            editView.duplicateSelectedPiece();
            return true;
        case Action::split:
            editView.splitAtPlayhead (false);
            return true;
        case Action::splitAllTracks:
            editView.splitAtPlayhead (true);
            return true;
        case Action::removePoint:
            editView.removeSelectedPoint();
            return true;
        case Action::deletePiece:
            editView.deleteSelectedPiece();
            return true;
        case Action::clearEditSelection:
            editView.selectPiece ({}, -1);
            editView.selectPoint ({}, -1);
            editView.clearRange();
            return true;
        case Action::toggleEffectsPanel:
            setEffectsPanelHidden (! effectsHidden);
            saveEffectsPanelSettings();
            return true;
        case Action::goToStart:
            goToStart();
            return true;
        case Action::toggleLoop:
            toggleLoop();
            return true;
        case Action::toggleTimingBox:
            if (timingBoxRequested)
            {
                timingBoxRequested = false;
                updateTimingBox();
            }
            else if (! recordController.isRecording())
            {
                timingBoxRequested = true;
                updateTimingBox();
            }
            return true;
        case Action::toggleMetronome:
            toggleMetronome();
            return true;
        case Action::toggleRecord:
            toggleRecord();
            return true;
        case Action::undo:
            undoStep (false);
            return true;
        case Action::redo:
            undoStep (true);
            return true;
        case Action::save:
            saveProject ({});
            return true;
        case Action::saveAs:
            saveProjectAs ({});
            return true;
        case Action::openProject:
            openProject();
            return true;
        case Action::newProject:
            newProject();
            return true;
    }
    return false;
}

void MainComponent::togglePlay()
{
    if (recordController.isRecording())
    {
        recordController.stopRecording (RecordController::StopReason::user);
        return;
    }
    if (transport.isPlaying())
        transport.stop();
    else if (canPlay())
    {
        if (lastLoopEnd > lastLoopStart)
        {
            const double at = transport.position();
            if (at < lastLoopStart || at >= lastLoopEnd)
                transport.seek (lastLoopStart);
        }
        transport.play();
    }
    updateTransportState();
}

void MainComponent::goToStart()
{
    if (recordController.isRecording())
    {
        recordController.stopRecording (RecordController::StopReason::user);
        return;
    }
    transport.rewind();
    updateTransportState();
}

void MainComponent::toggleRecord()
{
    if (recordController.isRecording())
    {
        recordController.stopRecording (RecordController::StopReason::user);
        return;
    }
    if (recordController.isWaitingForPorts())
    {
        recordController.cancelWaitingTake();
        updateTransportState();
        return;
    }
    if (genreDialogOpen() || recordSetupOpen())
        return;
    if (anyTaskRunning())
    {
        showMessage (this, translation::tr ("Not right now"),
                     translation::tr ("Please wait until the export (or the measuring of the tracks) has finished, then record."));
        return;
    }
    recordController.recordNewTake();
}

void MainComponent::toggleMetronome()
{
    recordController.setMetronomeOn (! recordController.getMetronomeOn());
    // Shown at once; other writers of the setting reach it by its change message.
    metronomeButton.setToggleState (recordController.getMetronomeOn(), juce::dontSendNotification);
    updateTransportState();
}

void MainComponent::toggleLoop()
{
    if (recordController.isRecording())
        return;
    loopButton.setToggleState (! loopButton.getToggleState(), juce::dontSendNotification);
    updateLoopRange (true);
}

void MainComponent::updateLoopRange (bool force)
{
    const bool loopOn = loopButton.getToggleState();
    const double rate = engineView.sampleRate();
    const auto edit = editView.getRange();
    const auto range = looprange::wanted (loopOn, edit.start, edit.end, rate, engineView.songLengthSamples());

    if (edit.loopOn != loopOn)
    {
        editView.showLoop (loopOn);
    }

    // At another rate the same frames are another part of the song.
    if (! looprange::changed (range, { lastLoopStart, lastLoopEnd }) && rate == lastLoopRate)
        return;
    if (! force && loopOn && anyMouseButtonDown())
        return; // a ruler drag is followed once the button is released

    const auto frames = looprange::frames (range, rate);
    transport.setLoopRange (frames.start, frames.end);
    lastLoopStart = range.start;
    lastLoopEnd = range.end;
    lastLoopRate = rate;

    if (range.start < range.end)
    {
        const double at = rate > 0.0 ? transport.position() : 0.0;
        if (at < range.start || at >= range.end)
            transport.seek (range.start);
    }
}

void MainComponent::updateTimingBox()
{
    const bool recording = recordController.isRecording();
    recordingStrip.setVisible (recording);
    statusLabel.setVisible (! recording);
    timingBar.setVisible (timingBoxRequested && ! recording);
    if (timingBar.isVisible())
    {
        if (! genreDialogOpen() && ! recordSetupOpen())
            timingBar.toFront (false);
        timingBar.refresh();
    }
}

juce::String MainComponent::projectName() const
{
    return session.file == juce::File() ? juce::String ("Untitled") : session.file.getFileNameWithoutExtension();
}

bool MainComponent::canPlay()
{
    // Without a running device the engine has no rate and nothing would move.
    auto* device = deviceManager.getCurrentAudioDevice();
    const auto& view = engineView;
    return device != nullptr && device->isOpen() && view.sampleRate() > 0.0 && view.songLengthSamples() > 0;
}

void MainComponent::updateTransportState()
{
    const bool recording = recordController.isRecording();
    const auto& view = engineView;
    // Without a device the engine's rate is 0; the song is then measured at
    // the rate the tracks are prepared for.
    const double rate = view.sampleRate() > 0.0 ? view.sampleRate() : controller.getSampleRate();
    const double length = rate > 0.0 ? (double) view.songLengthSamples() / rate : 0.0;
    double position = view.position();
    if (! recording)
        position = std::min (position, length);

    const bool playable = canPlay();
    playButton.setEnabled (recording || playable);
    stopButton.setEnabled (recording || playable);
    positionSlider.setEnabled (! recording && playable);
    loopButton.setEnabled (! recording);
    // Lit at once while a take waits for the device's ports.
    recordButton.setToggleState (recording || recordController.isWaitingForPorts(), juce::dontSendNotification);

    const int icon = view.isPlaying() ? 1 : 0;
    if (playButton.iconKind != icon)
    {
        playButton.iconKind = icon;
        playButton.repaint();
    }

    if (std::abs (length - lastSongLength) > 1e-6)
    {
        lastSongLength = length;
        positionSlider.setRange (0.0, std::max (length, 0.01), 0.0);
    }
    if (! positionSlider.isMouseButtonDown())
        positionSlider.setValue (std::min (length, position), juce::dontSendNotification);

    timeLabel.setText (formatMinutesSeconds (position) + " / " + formatMinutesSeconds (std::max (length, position)),
                       juce::dontSendNotification);
    const auto name = projectName();
    if (projectLabel.getText() != name)
        projectLabel.setText (name, juce::dontSendNotification);

    undoButton.setEnabled (session.undoManager.canUndo());
    redoButton.setEnabled (session.undoManager.canRedo());
}

void MainComponent::timerCallback()
{
    if (recordController.isRecording())
        recordingWatchdog.tick();
    recordController.checkWaitingTake();
    recordController.applyMetronome();
    if (deviceWatch.check())
        deviceLost();
    else if (deviceWatch.retryIfDue (juce::Time::getMillisecondCounterHiRes()))
        updateDeviceStatus();
    updateTransportState();
    // The Mixer page's meters rest while the song is stopped.
    if (engineView.isPlaying() || engineView.isRecording())
        mixerView.wake();
    // So does the effects panel's, and while the controller works.
    if (engineView.isPlaying() || engineView.isRecording() || engineView.isCountingIn() || controller.isTimerRunning())
        effectsPanel.wake();
    stageView.transportTick();
    if (repaintAgainAt >= 0.0 && juce::Time::getMillisecondCounterHiRes() >= repaintAgainAt)
    {
        repaintAgainAt = -1.0;
        repaint();
    }
    if (stageWindow != nullptr)
        if (auto* view = stageWindow->getStageView())
            view->transportTick();

    const auto title = juce::String ("Tarvellin ") + JUCE_APPLICATION_VERSION_STRING + " - " + projectName() + (session.dirty ? " *" : "");
    if (title != lastWindowTitle)
    {
        if (auto* window = getTopLevelComponent(); window != nullptr && window != this)
        {
            window->setName (title);
            lastWindowTitle = title;
        }
    }

    const auto& selected = selection.selectedId;
    if (selected != masterChannelId() && ! session.findTrack (selected).isValid())
        selection.select (session.tree.getNumChildren() > 0 ? Session::getTrackId (session.tree.getChild (0)) : juce::String());

    // Dialogs, progress windows and the stage window opened since the last
    // tick stay in front of this window.
    if (auto* window = getTopLevelComponent(); window != this)
        dialogowner::ownDialogs (*window);

    updateLoopRange (false);
    editView.transportTick();
    safetyCopies.keepTake (recordController.takeInProgress());
    if (! opening.isOpening())
        safetyCopies.update (juce::Time::getMillisecondCounterHiRes());
    updateSafetyCopyLabel();
    summaryBar.refresh();
    tickRest.ticked (tickHasWork(), msUntilSomethingDue());
}

void MainComponent::wakeTick() { tickRest.wake(); }

bool MainComponent::tickHasWork()
{
    const bool transport = engineView.isPlaying() || engineView.isRecording() || engineView.isCountingIn();
    const bool take = recordController.isRecording() || recordController.isWaitingForPorts();
    // A task's end opens a box the window must own; a held button holds
    // back a new loop range until its release. (Loading and cleaning tell of
    // each step with a change message, which wakes the tick.)
    const bool busy = opening.isOpening() || safetyCopies.isWriting() || anyTaskRunning();
    return transport || take || busy || repaintAgainAt >= 0.0 || anyMouseButtonDown();
}

int MainComponent::msUntilSomethingDue() const
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    double due = -1.0;
    const auto sooner = [&due] (double ms)
    {
        if (ms >= 0.0 && (due < 0.0 || ms < due))
            due = ms;
    };
    if (deviceWatch.wantsRetry())
        sooner (deviceWatch.msUntilRetry (now));
    sooner (safetyCopies.msUntilDue (now));
    // Due already: the next tick comes at the usual pace.
    return due < 0.0 ? 0 : std::max (tickMs, (int) std::ceil (due));
}

void MainComponent::undoStep (bool redo)
{
    // A gesture never writes on into the unnamed step the undo manager
    // opens after an undo or redo.
    Gesture::interruptAll();
    if (redo)
        session.undoManager.redo();
    else
        session.undoManager.undo();
    updateTransportState();
}
