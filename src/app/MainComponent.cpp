/*
 * Builds the main window, connects its buttons and views to the commands, and brings the audio
 * device up and down in step with the engine. Construction restores the settings, places the child
 * components, opens the device and only then attaches the listeners; what needs a finished window
 * waits for a posted message that runs afterConstruction. From then on changes arrive in
 * changeListenerCallback, which wakes the resting tick and handles the device ones further. The
 * destructor undoes this in a fixed order: timer and listeners first, then the device, then the
 * dialogs. Asynchronous callbacks hold a SafePointer, since they can arrive after the window is
 * gone.
 */
#include "app/MainComponent.h"

#include "app/AppSettings.h"
#include "app/BusNaming.h"
#include "app/MainLayout.h"
#include "offline/ExportFiles.h"
#include "platform/OpusAudioFormat.h"
#include "ui/Palette.h"
#include "ui/Toolkit.h"

#include <algorithm>

namespace
{
const juce::Colour dimText (palette::textDim);
} // namespace

MainComponent::MainComponent (juce::PropertiesFile& settingsFile)
    : recordController (deviceManager, engine, session, settingsFile)
    , recordingStrip (recordController, engineView)
    , timingBar (session, controller, selection, recordController, engineView)
    , mixerView (session, controller, engineView, selection)
    , editView (session, controller, engineView, selection)
    , stageView (session, controller, engineView, selection, false)
    , effectsPanel (session, controller, engineView, selection)
    , summaryBar (effectsPanel)
    , settings (&settingsFile)
    , flows ({ *this, session, controller, transport, &settingsFile, fileChooser, [this]
               { return editView.getRange(); },
               [this]
               { return refuseWhileRecording(); },
               [this]
               { return recordSetupOpen(); },
               [this]
               { updateTransportState(); } })
{
    // The file dialog builds its filter from these formats, so they have to be registered before
    // chooseFiles can run.
    registerAudioFormats (formatManager);

    setUpTopBar();

    // Settings of the effects panel.
    effectsPanelHeight = std::clamp (settings->getIntValue ("effectsPanelHeight", 338), 338, 560);
    // The index is the view number the tabs hand to showView: 0 mixer, 1 edit, 2 stage. Without a
    // saved setting only the mixer starts with the panel open.
    hiddenPerView[0] = settings->getBoolValue ("effectsPanelHidden", false);
    hiddenPerView[1] = settings->getBoolValue ("effectsPanelHiddenEdit", true);
    hiddenPerView[2] = settings->getBoolValue ("effectsPanelHiddenStage", true);
    // The window starts on view 0, so the mixer's setting is the one in force. setUpViews reads
    // effectsHidden and must come after this.
    effectsHidden = hiddenPerView[0];

    const int language = appsettings::languageFromSetting (settings->getValue ("tooltipLanguage"),
                                                           translation::systemLanguageIsKorean());
    translation::setLanguage (language);

    positionSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    positionSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    positionSlider.setRange (0.0, 1.0);
    positionSlider.setWantsKeyboardFocus (false);
    positionSlider.setTooltip ("Playback position");
    // Any notified change of the slider seeks. Code that moves it to follow playback must use
    // dontSendNotification, or each update would become a seek.
    positionSlider.onValueChange = [this]
    { transport.seek (positionSlider.getValue()); };
    addAndMakeVisible (positionSlider);

    timeLabel.setJustificationType (juce::Justification::centredLeft);
    timeLabel.setFont (uiFont (20.0f, true));
    timeLabel.setBorderSize ({});
    addAndMakeVisible (timeLabel);
    statusLabel.setJustificationType (juce::Justification::centredLeft);
    statusLabel.setFont (uiFont (12.0f, false));
    statusLabel.setColour (juce::Label::textColourId, dimText);
    addAndMakeVisible (statusLabel);
    // The strip and the timing box are added hidden, unlike the labels around them, and stay so
    // until something shows them.
    addChildComponent (recordingStrip);
    addChildComponent (timingBar);
    timingBar.setSize (mainlayout::timingBoxWidth, mainlayout::timingBoxHeight);
    // Closing withdraws the request that editView.onShowTiming makes in setUpViews; whether the
    // box shows is left to updateTimingBox in both cases.
    timingBar.onClose = [this]
    {
        timingBoxRequested = false;
        updateTimingBox();
    };
    timingBar.onMoved = [this]
    {
        if (settings == nullptr)
            return;
        // The place is kept as fractions of the window's size, not as pixels, so it still makes
        // sense when the window has another size next time.
        const auto f = mainlayout::timingBoxFractions (getWidth(), getHeight(), timingBar.getPosition());
        settings->setValue ("timingBoxX", f.x);
        settings->setValue ("timingBoxY", f.y);
    };

    safetyCopyLabel.setJustificationType (juce::Justification::centredRight);
    safetyCopyLabel.setFont (uiFont (12.0f, false));
    safetyCopyLabel.setColour (juce::Label::textColourId, dimText);
    safetyCopyLabel.setTooltip ("While there are unsaved changes, Tarvellin keeps a safety copy of them about once a "
                                "minute. If it closes unexpectedly, it offers to bring them back the next time it "
                                "starts. This does not replace saving the project.");
    addAndMakeVisible (safetyCopyLabel);

    setUpViews();

    setUpRecording();

    openAudioDevice();

    setWantsKeyboardFocus (true);
    // setSize calls resized at once, so every child it lays out must exist by now.
    setSize (1360, 860);
    updateTransportState();
    // Settings are read when they change, not on every tick.
    metronomeButton.setToggleState (recordController.getMetronomeOn(), juce::dontSendNotification);
    // Each listener added from here on is removed by hand in the destructor. A new one needs its
    // partner there, or a broadcaster could call a window that is half destroyed.
    settings->addChangeListener (this);
    session.addSongListener (this);
    // What the tick follows wakes it when it rests (the song: songWaker).
    session.undoManager.addChangeListener (this);
    selection.addChangeListener (this);
    controller.addChangeListener (this);
    tooltipWindow.onActivity = [this]
    { wakeTick(); };
    wakeTick();

    exportfiles::noteExportsIn (exportfiles::programNotesFolder());

    const bool reopenStage = settings->getBoolValue ("stageWindowOpen", false);
    juce::Component::SafePointer<MainComponent> self (this);
    // The message runs after the constructor has returned. If the window is deleted before that,
    // the SafePointer is null and nothing happens.
    juce::MessageManager::callAsync ([self, reopenStage]
                                     {
                                         if (self != nullptr)
                                             self->afterConstruction (reopenStage); });
}

MainComponent::~MainComponent()
{
    saveEffectsPanelSettings();
    // The timer and the listeners go before anything is taken down, so no tick or change message
    // finds a window with parts missing.
    stopTimer();
    tooltipWindow.onActivity = nullptr;
    controller.removeChangeListener (this);
    selection.removeChangeListener (this);
    session.undoManager.removeChangeListener (this);
    session.removeSongListener (this);
    settings->removeChangeListener (this);
    if (stageWindow != nullptr)
    {
        // A stage window that is still open is stored as open, so the next start can bring it
        // back; one already on its way out is stored as closed.
        saveStageWindowState (! stageWindowClosing);
        stageWindow.reset();
    }
    // This reads the session, which is still whole here because members are destroyed only after
    // this body ends.
    keepSafetyCopyAtExit();
    // The audio thread must be out of the engine before any member goes.
    deviceManager.removeChangeListener (this);
    deviceManager.removeAudioCallback (&engine);
    deviceManager.closeAudioDevice();
    // Boxes and dialogs first: their callbacks must find nothing left to act on.
    recoveryBox.close();
    problemBox.close();
    discardQuestion.close();
    fileChooser.reset();
    addTracksDialog.reset();
    closingRecordSetup.reset();
    recordSetup.reset();
}

void MainComponent::setUpTopBar()
{
    titleLabel.setText ("Tarvellin", juce::dontSendNotification);
    titleLabel.setFont (uiFont (19.0f, true));
    projectLabel.setFont (uiFont (11.5f, false));
    projectLabel.setColour (juce::Label::textColourId, dimText);
    addAndMakeVisible (titleLabel);
    addAndMakeVisible (projectLabel);

    juce::Button* buttons[] = { &fileButton, &addTracksButton, &addBusButton, &playButton, &stopButton,
                                &loopButton, &recordButton, &metronomeButton, &undoButton, &redoButton,
                                &hideEffectsButton };
    for (auto* b : buttons)
    {
        // A button with the keyboard focus would answer Space and Return itself, and the window's
        // own keys would not get them.
        b->setWantsKeyboardFocus (false);
        addAndMakeVisible (b);
    }
    playButton.accent = true;

    int index = 0;
    for (auto* tab : { &mixerTab, &editTab, &stageTab })
    {
        tab->setWantsKeyboardFocus (false);
        tab->setClickingTogglesState (true);
        // The shared group id makes the three tabs exclusive: switching one on switches the other
        // two off.
        tab->setRadioGroupId (1);
        setButtonStyle (*tab, buttonstyle::tab);
        tab->setColour (juce::TextButton::textColourOffId, dimText);
        tab->setColour (juce::TextButton::textColourOnId, juce::Colour (palette::text));
        // The number is copied for each tab; capturing index itself would leave all three
        // callbacks with a reference to a local that is gone by the first click.
        const int view = index++;
        tab->onClick = [this, view]
        { showView (view); };
        addAndMakeVisible (tab);
    }
    // Marks the mixer as the current tab without running its onClick, so showView is not called
    // while the views are still to be added.
    mixerTab.setToggleState (true, juce::dontSendNotification);

    mixerTab.setTooltip ("Show the mixer (Tab goes on to the next view)");
    editTab.setTooltip ("Show the edit view: the waveforms of the tracks, where they can be cut (Tab goes on to the next view)");
    stageTab.setTooltip ("Show the stage: where each track is heard, left to right and low to high (Tab goes on to the next view)");
    fileButton.setTooltip ("New, open and save projects");
    addTracksButton.setTooltip ("Add audio files as new tracks (wav, mp3, flac, ...)");
    addBusButton.setTooltip ("Add a bus: a channel that other tracks can play into (choose it under Output on a track), "
                             "so that one fader and one set of effects control the whole group, for example all drums");
    playButton.setTooltip ("Play / pause (Space)");
    recordButton.setTooltip ("Record (R): plays the song from the playhead and records your microphone into a new track, "
                             "in time with the song. Click again (or press Space) to stop. Right-click: the microphone, "
                             "the metronome and the count-in");
    stopButton.setTooltip ("Stop and go back to the start");
    loopButton.setTooltip ("Repeat the range selected on the ruler of the Edit view over and over (the whole song if there "
                           "is none). Key: L");
    metronomeButton.setTooltip ("Metronome (K): clicks on the beats, at the tempo of the grid in the Edit view. Only you "
                                "hear them (they are never recorded or exported). Right-click: the count-in before a "
                                "recording");
    undoButton.setTooltip ("Undo (Ctrl+Z)");
    redoButton.setTooltip ("Redo (Ctrl+Y)");
    hideEffectsButton.setTooltip ("Hide or show the effects panel below the mixer (Ctrl+E). Drag the bar above the panel "
                                  "to make it taller or shorter");
    divider.setTooltip ("Drag to make the effects panel taller or shorter. Double-click to hide or show it (Ctrl+E)");

    // The button flips before onClick runs, so updateLoopRange already finds the new state. A
    // caller that is not a click has to flip it first, as editView.onToggleLoop does.
    loopButton.setClickingTogglesState (true);
    setButtonStyle (hideEffectsButton, buttonstyle::quiet);

    fileButton.onClick = [this]
    { showFileMenu(); };
    addTracksButton.onClick = [this]
    { chooseFiles(); };
    addBusButton.onClick = [this]
    { addBus(); };
    playButton.onClick = [this]
    { togglePlay(); };
    recordButton.onClick = [this]
    { toggleRecord(); };
    stopButton.onClick = [this]
    { goToStart(); };
    loopButton.onClick = [this]
    { updateLoopRange (true); };
    metronomeButton.onClick = [this]
    { toggleMetronome(); };
    undoButton.onClick = [this]
    { undoStep (false); };
    redoButton.onClick = [this]
    { undoStep (true); };
    // One function serves the button, the summary bar and a double-click on the divider, so all
    // three also save the new state.
    const auto toggleEffects = [this]
    {
        setEffectsPanelHidden (! effectsHidden);
        saveEffectsPanelSettings();
    };
    hideEffectsButton.onClick = toggleEffects;
    summaryBar.showButton.onClick = toggleEffects;
    divider.onDoubleClick = toggleEffects;
    // A hidden panel counts as height 0, so a drag that begins while it is hidden is measured from
    // nothing and not from the height it last had.
    divider.onDragStart = [this]
    { dragStartHeight = effectsHidden ? 0 : effectsPanel.getHeight(); };
    divider.onDrag = [this] (int offset)
    { dividerDragged (offset); };
    divider.onDragEnd = [this]
    { saveEffectsPanelSettings(); };
}

void MainComponent::setUpViews()
{
    addAndMakeVisible (mixerView);
    addChildComponent (editView);
    addChildComponent (stageView);
    addAndMakeVisible (divider);
    addChildComponent (effectsPanel);
    addChildComponent (summaryBar);
    // The panel and the summary bar stand in for each other: just one of them is visible, and both
    // calls must follow the same flag.
    effectsPanel.setVisible (! effectsHidden);
    summaryBar.setVisible (effectsHidden);
    updateHideEffectsButton();

    editView.onToggleLoop = [this]
    {
        // The loop stays as it is while a take runs, so the range the song is played over does not
        // change under the recording.
        if (recordController.isRecording())
            return;
        // The flip is silent and the update is called explicitly, because setting the state from
        // code without notification runs no onClick.
        loopButton.setToggleState (! loopButton.getToggleState(), juce::dontSendNotification);
        updateLoopRange (true);
    };
    editView.onShowTiming = [this] (const juce::String& trackId)
    {
        // An empty id means no particular track and keeps the selection. A given one is selected
        // before the box is updated, so the box comes up for that track.
        if (trackId.isNotEmpty())
            selection.select (trackId);
        timingBoxRequested = true;
        updateTimingBox();
    };
    editView.onExportRange = [this]
    { showRangeExportMenu(); };
    mixerView.onMatchLoudness = [this] (juce::Component& button)
    { showMatchLoudnessMenu (button); };
    mixerView.onGenrePreset = [this]
    { showGenrePreset(); };
    stageView.onPopOut = [this]
    { openStageWindow(); };
    stageView.onShowEqualiser = [this] (const juce::String& trackId)
    { showEqualiserOf (trackId); };
}

void MainComponent::showEqualiserOf (const juce::String& trackId)
{
    selection.select (trackId);
    // The effect number goes into the static as well as to the editor, because getContent can
    // return null and then nothing else would hold the choice.
    TrackEditorPanel::Content::shownEffect = 3;
    if (auto* editor = effectsPanel.getContent())
        editor->showEffect (3);
    // The panel is opened last, after the effect is chosen, and the open state is saved as if the
    // user had shown it.
    setEffectsPanelHidden (false);
    saveEffectsPanelSettings();
}

void MainComponent::openAudioDevice()
{
    // Must come before initialise, which looks through the device types and so may reach JACK.
    audiodevice::keepJackQuiet();
    // Asks for no inputs and two outputs, with no saved device state. The returned text is empty
    // on success; otherwise it is the error that updateDeviceStatus shows.
    deviceError = deviceManager.initialise (0, 2, nullptr, false, {}, nullptr);
    // The engine is registered even when opening failed, so a device that opens later plays it
    // without further wiring.
    deviceManager.addAudioCallback (&engine);
    deviceManager.addChangeListener (this);
    deviceWatch.check();
    updateDeviceStatus();
}

void MainComponent::afterConstruction (bool reopenStageWindow)
{
    wakeTick();
    if (reopenStageWindow)
        openStageWindow();
    // A page's first paint builds its cached pictures and glyphs (the Stage
    // page's card alone takes tens of ms); done once here, while nobody
    // waits, instead of on the first key press or click that shows it. Each
    // is painted at the size it is shown at, which the effects panel's
    // place on that page sets.
    const int shownView = currentView;
    for (int view : { 1, 2 })
    {
        auto& page = view == 1 ? (juce::Component&) editView : (juce::Component&) stageView;
        // The page already in front paints itself. A stage that has moved to its own window has
        // another parent and must not be pulled through the page switch.
        if (view == shownView || page.getParentComponent() != this)
            continue;
        showView (view);
        // The picture is thrown away; painting it is the point, since that fills the caches. A
        // page with no area has nothing to paint.
        if (! page.getLocalBounds().isEmpty())
            page.createComponentSnapshot (page.getLocalBounds());
    }
    // Goes back to the page that was in front before the loop, so the switching leaves the user
    // where they were and offerRecovery asks over the right page.
    showView (shownView);
    // What exports killed in an earlier run left half-written beside their targets.
    exportfiles::removeNotedLeftovers (exportfiles::notesFolder());
    offerRecovery();
}

void MainComponent::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // A changed setting is handled completely here and returns before wakeTick. The toggle is set
    // silently so that it reflects the setting without acting as a click.
    if (source == settings)
    {
        metronomeButton.setToggleState (recordController.getMetronomeOn(), juce::dontSendNotification);
        // The engine has the metronome's settings at once, tick or not.
        recordController.applyMetronome();
        // A microphone's correction, which the timing box shows, is a setting.
        timingBar.wake();
        return;
    }
    wakeTick();
    // Undo, selection and controller changes need no more than the tick; the rest concerns the
    // device alone.
    if (source != &deviceManager)
        return;
    // deviceLost posts another change message that ends up here again, so check has to report one
    // loss only once, or this would repeat without end. The steps below still run after a loss.
    if (deviceWatch.check())
        deviceLost();
    recordController.applyMonitoring();
    recordingWatchdog.deviceChanged();
    recordController.checkWaitingTake();
    updateDeviceStatus();
}

void MainComponent::deviceLost()
{
    transport.stop();
    // An error left from opening would otherwise be shown as the reason. Cleared, it makes
    // updateDeviceStatus fall through to its plain "No audio output device".
    deviceError = {};
    updateDeviceStatus();
    updateTransportState();
    // A take stops, and its monitoring, as on any device change.
    deviceManager.sendChangeMessage();
}

void MainComponent::updateDeviceStatus()
{
    // A device object can exist without being open, so both are tested before its rate and buffer
    // size are read.
    if (auto* device = deviceManager.getCurrentAudioDevice(); device != nullptr && device->isOpen())
    {
        const double rate = device->getCurrentSampleRate();
        // The controller learns the device's rate here, not only the label. Skipping this call
        // after a device change would leave it working at the old rate.
        controller.setSampleRate (rate);
        juce::String text = "Output: " + device->getName();
        const auto input = recordController.getInputDeviceName();
        if (input.isNotEmpty())
            text << "   |   Mic: " << input;
        text << "   |   " << juce::String (juce::roundToInt (rate)) << " Hz"
             << "   |   buffer " << juce::String (device->getCurrentBufferSizeSamples()) << " samples";
        statusLabel.setText (text, juce::dontSendNotification);
    }
    else if (deviceError.isNotEmpty())
    {
        statusLabel.setText (translation::trf ("No audio output: %1", { deviceError }), juce::dontSendNotification);
    }
    else
    {
        statusLabel.setText (translation::tr ("No audio output device"), juce::dontSendNotification);
    }
}

void MainComponent::addBus()
{
    juce::StringArray names;
    for (const auto& bus : session.getBuses())
        names.add (bus.getProperty (ids::name).toString());
    const int n = busnaming::nextBusNumber (names);

    // Starts a new undo step, so one Ctrl+Z takes back the bus and not also the edit before it.
    session.undoManager.beginNewTransaction ("Add bus");
    juce::ValueTree bus (ids::TRACK);
    // The properties are set without the undo manager while the bus is still outside the session.
    // Only appendChild is recorded, and undoing that one action removes the finished bus as a
    // whole.
    bus.setProperty (ids::id, Session::newTrackId(), nullptr);
    bus.setProperty (ids::isBus, true, nullptr);
    bus.setProperty (ids::name, "Bus " + juce::String (n), nullptr);
    bus.setProperty (ids::gainDb, 0.0, nullptr);
    bus.setProperty (ids::pan, 0.0, nullptr);
    bus.setProperty (ids::mute, false, nullptr);
    bus.setProperty (ids::solo, false, nullptr);
    session.tree.appendChild (bus, &session.undoManager);
    // Selected after it joined the tree, so whoever looks the id up in the session finds it.
    selection.select (Session::getTrackId (bus));
}

void MainComponent::chooseFiles()
{
    juce::StringArray patterns;
    for (auto* format : formatManager)
        for (auto extension : format->getFileExtensions())
        {
            extension = extension.toLowerCase();
            if (extension.isEmpty())
                continue;
            // Formats may name their extensions with or without the dot: ".WAV" becomes "*.wav"
            // and "flac" becomes "*.flac". One shared by several formats is listed once.
            patterns.addIfNotAlreadyThere (extension.startsWithChar ('.') ? "*" + extension : "*." + extension);
        }

    juce::Component::SafePointer<MainComponent> self (this);
    // Without a dialog from the platform the program's own one is used. It gets the same folder
    // and patterns, and its files end up in addFiles too.
    if (! juce::FileChooser::isPlatformDialogAvailable())
    {
        addTracksDialog = std::make_unique<AddTracksDialog> (dialogFolder(), patterns.joinIntoString (";"));
        addTracksDialog->launch ([self] (const juce::Array<juce::File>& files)
                                 {
                                     if (self == nullptr)
                                         return;
                                     self->addTracksDialog.reset();
                                     self->repaintAfterDialog();
                                     self->addFiles (files); });
        return;
    }
    // The chooser is a member because launchAsync returns at once and the object must outlive the
    // open dialog. Assigning a new one destroys the one before.
    fileChooser = std::make_unique<juce::FileChooser> ("Select audio files to add", dialogFolder(),
                                                       patterns.joinIntoString (";"));
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles | juce::FileBrowserComponent::canSelectMultipleItems,
                              [self] (const juce::FileChooser& chooser)
                              {
                                  if (self == nullptr)
                                      return;
                                  self->repaintAfterDialog();
                                  // After a cancel the results are an empty array, so addFiles
                                  // must accept an empty list.
                                  self->addFiles (chooser.getResults());
                              });
}

void MainComponent::repaintAfterDialog()
{
    // The window manager takes the dialog's frame away after the dialog is
    // gone; what lay under it is drawn again now and once more after that,
    // so no part of the dialog stays on the page.
    // The window's own timer does the later one: a timer of its own would be
    // left behind if the program ended first.
    repaint();
    // The tick compares against this time: set at 1000 ms, the second repaint is due from 1250 ms
    // on.
    repaintAgainAt = juce::Time::getMillisecondCounterHiRes() + 250.0;
    // A resting timer would not notice the new time, and the second repaint could come much too
    // late.
    wakeTick();
}

// Only recordSetup counts as open; a dialog held in closingRecordSetup is waiting to be deleted
// and is not looked at.
bool MainComponent::recordSetupOpen() const { return recordSetup != nullptr; }

bool MainComponent::refuseWhileRecording()
{
    if (! recordController.isRecording())
        return false;
    showMessage (this, translation::tr ("Recording"), translation::tr ("Stop the recording first (the record button, or Space)."));
    return true;
}
