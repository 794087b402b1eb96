/*
 * Wraps a MainComponent so that tests and benchmarks can reach its members. inside (m) makes a
 * wrapper on the spot, and most accessors return references to the window's own members, so a
 * change made through them acts on the live window at once. The wrapper holds nothing but a
 * reference, so several over one window see the same state. A few plain values come back as copies
 * and can only be read.
 */
#pragma once

#include "app/MainComponent.h"

// The main-window tests' and benchmarks' one way into the window: what they
// read and drive of its members, in one place.
struct MainWindowTestAccess
{
    // The window must outlive the wrapper and any reference taken from it. Constness does not pass
    // through a reference member, which is why const accessors can return references that allow
    // writing.
    MainComponent& m;

    juce::AudioDeviceManager& deviceManager() const { return m.deviceManager; }
    AudioDeviceWatch& deviceWatch() const { return m.deviceWatch; }
    MixerEngine& engine() const { return m.engine; }
    Session& session() const { return m.session; }
    MixerController& controller() const { return m.controller; }
    EngineView& engineView() const { return m.engineView; }
    SafetyCopyStore& safetyCopies() const { return m.safetyCopies; }
    TrackSelection& selection() const { return m.selection; }
    RecordController& recordController() const { return m.recordController; }
    RecordingWatchdog& recordingWatchdog() const { return m.recordingWatchdog; }
    RestingTick& tickRest() const { return m.tickRest; }

    juce::Label& projectLabel() const { return m.projectLabel; }
    IconButton& playButton() const { return m.playButton; }
    IconButton& recordButton() const { return m.recordButton; }
    IconButton& stopButton() const { return m.stopButton; }
    IconButton& loopButton() const { return m.loopButton; }
    IconButton& metronomeButton() const { return m.metronomeButton; }
    IconButton& undoButton() const { return m.undoButton; }
    IconButton& redoButton() const { return m.redoButton; }
    juce::Slider& positionSlider() const { return m.positionSlider; }
    juce::Label& timeLabel() const { return m.timeLabel; }
    juce::Label& statusLabel() const { return m.statusLabel; }
    RecordingStrip& recordingStrip() const { return m.recordingStrip; }
    TimingBar& timingBar() const { return m.timingBar; }
    // A reference, so a test can set the flag directly; the assignment alone runs none of the
    // window's code.
    bool& timingBoxRequested() const { return m.timingBoxRequested; }
    juce::Label& safetyCopyLabel() const { return m.safetyCopyLabel; }

    EditView& editView() const { return m.editView; }
    MixerView& mixerView() const { return m.mixerView; }
    StageView& stageView() const { return m.stageView; }
    TrackEditorPanel& effectsPanel() const { return m.effectsPanel; }
    EffectsSummaryBar& summaryBar() const { return m.summaryBar; }
    int currentView() const { return m.currentView; }
    bool effectsHidden() const { return m.effectsHidden; }
    // effectsHidden() gives only a copy, so a test changes the panel's state here, through the
    // window's own method.
    void setEffectsPanelHidden (bool hidden) const { m.setEffectsPanelHidden (hidden); }

    // This refers to the owning pointer, not the chooser: a test can compare it with nullptr to
    // see whether one exists. The window keeps ownership, and resetting or moving from it would
    // take the object away from the window.
    std::unique_ptr<juce::FileChooser>& fileChooser() const { return m.fileChooser; }
    std::unique_ptr<AddTracksDialog>& addTracksDialog() const { return m.addTracksDialog; }
    RestingTooltips& tooltips() const { return m.tooltipWindow; }
    messageboxes::Holder& discardQuestion() const { return m.discardQuestion; }
    bool& discardQuestionShowing() const { return m.discardQuestionShowing; }
    juce::String& lastFolder() const { return m.lastFolder; }
    std::unique_ptr<RecordSetupDialog>& recordSetup() const { return m.recordSetup; }
    std::unique_ptr<RecordSetupDialog>& closingRecordSetup() const { return m.closingRecordSetup; }
    messageboxes::Holder& problemBox() const { return m.problemBox; }
    juce::String& deviceError() const { return m.deviceError; }
    // A copy from the moment of the call, so read it again after the loop changes.
    double lastLoopStart() const { return m.lastLoopStart; }
    double lastLoopEnd() const { return m.lastLoopEnd; }
    messageboxes::Holder& recoveryBox() const { return m.recoveryBox; }
    std::unique_ptr<StageWindow>& stageWindow() const { return m.stageWindow; }
    TaskFlows& flows() const { return m.flows; }
    ProjectOpening& opening() const { return m.opening; }
};

// The window's inside, for a test: inside (m).session().
inline MainWindowTestAccess inside (MainComponent& m) { return { m }; }
