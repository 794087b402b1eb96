/*
 * Joins the recording controller to the main window: the controller's events refresh the timing
 * box, the transport and the safety copies, while the record button, the metronome menu and the
 * Edit view's range lead back into it. A take starts here by two routes: the set-up dialog hands
 * its input to inputChosen, which opens it and begins the take, or recordAgain checks a time range
 * and starts recording over it. Both routes share the controller's record-again target, so a range
 * left from an abandoned attempt has to be cleared before an ordinary take. Dialogs and menus
 * answer later through callbacks, so the state is checked again when the answer arrives.
 */
#include "app/MainComponent.h"

#include "model/Pieces.h"

#include <algorithm>
#include <cmath>

namespace
{
using translation::tr;

// Ids of the Metronome button's menu: the count-in bars are 1 + bars.
constexpr int countInItemBase = 1;
// Must stay clear of the count-in ids 1 to 3, and of 0, which JUCE returns when a menu is
// dismissed.
constexpr int setupItem = 10;
} // namespace

void MainComponent::setUpRecording()
{
    recordController.onNeedsSetup = [this]
    { showRecordSetup(); };
    recordController.onStopped = [this]
    {
        // The tick may be resting with a long wait ahead; waking it lets the window follow the
        // stopped take at once.
        wakeTick();
        safetyCopies.keepTake (recordController.takeInProgress());
        updateTimingBox();
        updateTransportState();
    };
    recordController.onTakeAdded = [this] (const juce::String& trackId)
    {
        selection.select (trackId);
        // The next update shows the box, once the take has stopped.
        timingBoxRequested = true;
    };
    recordController.onProblem = [this] (const juce::String& title, const juce::String& message, bool offer)
    { showRecordingProblem (title, message, offer); };
    // The shared pointer keeps the clip alive for the caller even if the track is given another
    // one meanwhile. An empty result means the track has no engine track or no clip yet, which
    // recordAgain reports as not ready.
    recordController.getTrackAudio = [this] (const juce::String& trackId) -> std::shared_ptr<const AudioClip>
    {
        const auto* runtime = controller.findRuntime (trackId);
        if (runtime == nullptr || runtime->engineTrack == nullptr)
            return {};
        return runtime->engineTrack->clip;
    };
    recordController.onRecordAgainStarted = [this] (const juce::String& trackId, double start, double end)
    { playTrackWithGap (trackId, start, end); };
    recordController.onRecordAgainFinished = [this] (const juce::String& trackId)
    { playTrackAsEdited (trackId); };

    recordButton.onRightClick = [this]
    {
        if (recordController.isRecording())
            return;
        // Set-up opened by hand is for an ordinary take, so an earlier range must not steer it.
        recordController.clearRecordAgainTarget();
        showRecordSetup();
    };
    metronomeButton.onRightClick = [this]
    { showMetronomeMenu(); };
    editView.onRecordAgain = [this] (double start, double end)
    { recordAgain (start, end); };
}

//==============================================================================
// The set-up dialog

void MainComponent::showRecordSetup()
{
    if (recordSetupOpen() || genreDialogOpen())
    {
        recordController.clearRecordAgainTarget();
        return;
    }
    if (recordController.isRecording())
        return;
    // The page starts the take itself.
    recordController.cancelWaitingTake();

    recordSetup = std::make_unique<RecordSetupDialog> (recordController, engineView);
    // Only closing without a start drops the record-again target. inputChosen calls
    // closeRecordSetup directly, so the target is still there when the take begins.
    recordSetup->onClose = [this]
    {
        recordController.clearRecordAgainTarget();
        closeRecordSetup();
    };
    recordSetup->onStart = [this] (const juce::String& deviceName, int channel, bool stereo)
    { inputChosen (deviceName, channel, stereo); };
    addAndMakeVisible (*recordSetup);
    recordSetup->setBounds (getLocalBounds());
    recordSetup->toFront (false);
    // JUCE expects a component to be on screen before it takes the keyboard focus.
    if (isShowing())
        recordSetup->grabKeyboardFocus();
}

void MainComponent::closeRecordSetup()
{
    if (recordSetup == nullptr)
        return;
    recordSetup->setVisible (false);
    // The dialog may be calling from inside its own callback: it is deleted
    // later, and a dialog still waiting from before goes now.
    closingRecordSetup = std::move (recordSetup);
    // The window itself may be gone by the time the message runs; the safe pointer is then null.
    juce::Component::SafePointer<MainComponent> self (this);
    juce::MessageManager::callAsync ([self]
                                     {
                                         if (self == nullptr)
                                             return;
                                         // Moved into a local first, so the member is already
                                         // empty while the dialog is being destroyed. If two
                                         // closes were queued, the second message finds null and
                                         // does nothing.
                                         auto waiting = std::move (self->closingRecordSetup);
                                         waiting.reset(); });
    if (isShowing())
        grabKeyboardFocus();
}

void MainComponent::inputChosen (const juce::String& deviceName, int channel, bool stereo)
{
    // This runs inside the dialog's own callback, and deviceName may refer to the dialog's data.
    // Both stay valid because the deletion waits for a later message.
    closeRecordSetup();
    if (recordController.isRecording())
        return;
    if (anyTaskRunning())
    {
        recordController.clearRecordAgainTarget();
        return;
    }
    if (! recordController.isInputActive (deviceName, channel, stereo))
    {
        const auto error = recordController.setInput (deviceName, channel, stereo);
        if (error.isNotEmpty())
        {
            recordController.clearRecordAgainTarget();
            recordController.reportProblem (tr ("The microphone could not be opened"), error, false);
            return;
        }
    }
    // Stored only once the input is open, so a device that failed is not remembered as the choice.
    settings->setValue ("recordInput", deviceName);
    settings->setValue ("recordChannel", channel);
    settings->setValue ("recordStereo", stereo);
    recordController.beginTake();
}

//==============================================================================
// Boxes and menus

void MainComponent::showRecordingProblem (const juce::String& title, const juce::String& message, bool offerSettings)
{
    if (! (offerSettings && RecordController::canOpenMicrophoneSettings))
    {
        showMessage (this, title, message);
        return;
    }
    auto box = messageboxes::makeBox (title, message, juce::MessageBoxIconType::WarningIcon, this,
                                      { { "Open Windows settings", 1, false, false }, { "OK", 0, true, true } });
    problemBox.show (std::move (box), [] (int result)
                     {
                         if (result == 1)
                             RecordController::openMicrophonePrivacySettings(); });
}

juce::PopupMenu MainComponent::makeMetronomeMenu()
{
    const int bars = recordController.getCountInBars();
    const bool enabled = ! recordController.isRecording();
    juce::PopupMenu menu;
    menu.addSectionHeader ("Count-in before a recording");
    // The tick follows the current setting: with 2 bars only the third item, id 3, is ticked.
    menu.addItem (countInItemBase, "No count-in", enabled, bars == 0);
    menu.addItem (countInItemBase + 1, "1 bar", enabled, bars == 1);
    menu.addItem (countInItemBase + 2, juce::String (2) + " bars", enabled, bars == 2);
    menu.addSeparator();
    menu.addItem (setupItem, "Metronome volume and more: recording setup...", enabled, false);
    return menu;
}

void MainComponent::showMetronomeMenu()
{
    juce::Component::SafePointer<MainComponent> self (this);
    makeMetronomeMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&metronomeButton).withMousePosition(),
                                       [self] (int id)
                                       {
                                           if (self != nullptr)
                                               self->metronomeMenuItemChosen (id);
                                       });
}

void MainComponent::metronomeMenuItemChosen (int id)
{
    // Id 3 gives 3 - 1 = 2 bars. A dismissed menu sends 0, which matches neither branch and
    // changes nothing.
    if (id >= countInItemBase && id <= countInItemBase + 2)
    {
        recordController.setCountInBars (id - countInItemBase);
    }
    else if (id == setupItem && ! recordController.isRecording())
    {
        recordController.clearRecordAgainTarget();
        showRecordSetup();
    }
}

//==============================================================================
// Recording a part of a track again

void MainComponent::recordAgain (double start, double end)
{
    if (recordController.isRecording() || genreDialogOpen() || recordSetupOpen())
        return;
    if (anyTaskRunning())
    {
        showMessage (this, tr ("Not right now"),
                     tr ("Please wait until the export (or the measuring of the tracks) has finished, then record."));
        return;
    }
    const auto trackId = selection.isMaster() ? juce::String() : selection.selectedId;
    // Cleared before the checks below, so every refusal leaves no target behind.
    recordController.clearRecordAgainTarget();
    const auto track = session.findTrack (trackId);
    if (trackId.isEmpty() || ! track.isValid() || Session::isBus (track))
    {
        recordController.reportProblem (tr ("Choose the track first"),
                                        tr ("Click the track to record again (its lane in the Edit view), then try again."), false);
        return;
    }
    const auto clip = recordController.getTrackAudio ? recordController.getTrackAudio (trackId) : nullptr;
    // Written as a negated comparison so that a NaN sample rate is refused too.
    if (clip == nullptr || ! (clip->sampleRate > 0.0) || clip->audio.getNumSamples() <= 0)
    {
        recordController.reportProblem (tr ("The track is not ready"),
                                        tr ("Its audio is still being loaded (or could not be loaded). Try again in a moment."), false);
        return;
    }
    // The length is measured from the clamped start: -0.5 to 0.1 leaves 0.1 s and is refused, -0.5
    // to 0.3 leaves 0.3 s and is recorded as 0.0 to 0.3. A reversed range gives a negative length
    // and fails as well. The finite checks are needed because a comparison with NaN is false and
    // would let it through.
    if (! std::isfinite (start) || ! std::isfinite (end) || end - std::max (start, 0.0) < 0.2)
    {
        recordController.reportProblem (tr ("The part is too short"),
                                        tr ("Select at least a fifth of a second on the ruler of the Edit view."), false);
        return;
    }
    // The target has to be in place before the start, since startRecording is not passed the
    // range.
    recordController.setRecordAgainTarget ({ trackId, std::max (start, 0.0), end });
    recordController.startRecording();
}

void MainComponent::playTrackWithGap (const juce::String& trackId, double start, double end)
{
    controller.setSilentPart (trackId, start, end);
    updateEngineSongLength();
}

void MainComponent::playTrackAsEdited (const juce::String&)
{
    // The track id is ignored: an empty id with a zero range takes the gap away, whichever track
    // had it.
    controller.setSilentPart ({}, 0.0, 0.0);
    updateEngineSongLength();
}

void MainComponent::updateEngineSongLength()
{
    // The song ends with its latest track: ends of 96000 and 480000 give 480000. Tracks without a
    // clip are skipped, and with no clips at all the length is 0.
    std::int64_t length = 0;
    for (const auto& t : engine.tracks)
        if (t != nullptr && t->clip != nullptr)
            length = std::max (length, t->getTrackEnd());
    engine.songLength.exchange (length);
}
