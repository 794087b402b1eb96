#pragma once

#include "app/AddTracksDialog.h"
#include "app/AudioDeviceWatch.h"
#include "app/EffectsSummaryBar.h"
#include "app/GenrePresetDialog.h"
#include "app/KeyboardHome.h"
#include "app/MessageBoxes.h"
#include "app/PanelDivider.h"
#include "app/ProgressTasks.h"
#include "app/ProjectOpening.h"
#include "app/StageWindow.h"
#include "app/TaskFlows.h"
#include "engine/MixerEngine.h"
#include "engine/Transport.h"
#include "model/SafetyCopyStore.h"
#include "model/Session.h"
#include "offline/MixerController.h"
#include "recording/RecordController.h"
#include "recording/RecordSetupDialog.h"
#include "recording/RecordingStrip.h"
#include "recording/RecordingWatchdog.h"
#include "recording/TimingBar.h"
#include "ui/EngineView.h"
#include "ui/IconButton.h"
#include "ui/RestingTick.h"
#include "ui/RestingTooltips.h"
#include "ui/TrackSelection.h"
#include "ui/Translation.h"
#include "views/edit/EditView.h"
#include "views/effects/TrackEditorPanel.h"
#include "views/mixer/MixerView.h"
#include "views/stage/StageView.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <memory>

// The content of the main window and the owner of everything that lives for
// the whole run: the audio device, the engine, the session and its controller,
// the safety copies, the views and the bars around them.
//
// Split by concern: MainComponent.cpp builds and wires, MainComponentLayout.cpp
// lays out and switches views, MainComponentTransport.cpp has the transport,
// the keys and the timer, MainComponentProject.cpp the project commands,
// MainComponentRecording.cpp the recording hooks; the export, loudness and
// genre flows are TaskFlows'. Message thread only.
class MainComponent : public juce::Component,
                      public juce::FileDragAndDropTarget,
                      public juce::ChangeListener,
                      public juce::Timer,
                      private Session::SongListener
{
public:
    explicit MainComponent (juce::PropertiesFile& settings);
    ~MainComponent() override;

    // --- Layout and views (MainComponentLayout.cpp)
    void paint (juce::Graphics&) override;
    void resized() override;
    // In a window now: its title comes with the next tick.
    void parentHierarchyChanged() override { wakeTick(); }
    void showView (int view);
    void setEffectsPanelHidden (bool hidden);
    void updateHideEffectsButton();
    void saveEffectsPanelSettings();
    void openStageWindow();
    void closeStageWindow();
    void saveStageWindowState (bool open);

    // --- Transport, keys and timer (MainComponentTransport.cpp)
    bool keyPressed (const juce::KeyPress& key) override;
    void togglePlay();
    // A running device and something to play.
    bool canPlay();
    void goToStart();
    void toggleRecord();
    void toggleMetronome();
    void toggleLoop();
    void updateLoopRange (bool force);
    void updateTimingBox();
    void updateTransportState();
    // Ctrl+Z / Ctrl+Y and the two buttons.
    void undoStep (bool redo);
    // One tick of the window's 50 ms timer. It rests after a quiet second
    // (nothing plays or records, no project opens, no copy is written) and then
    // ticks only when the next device try or safety copy falls due; every
    // change it follows wakes it (wakeTick).
    void timerCallback() override;
    void wakeTick();

    // --- Project commands (MainComponentProject.cpp)
    void showFileMenu();
    juce::PopupMenu makeFileMenu();
    void fileMenuItemChosen (int id);
    // Runs the action once unsaved changes are dealt with (saved, or the user
    // chose not to); a cancelled question runs nothing.
    void confirmDiscardChanges (std::function<void()> action);
    // The window is closing: once the changes are saved or given up, quit
    // runs. Work the program quits without saving leaves no safety copy.
    void confirmQuit (std::function<void()> quit);
    void newProject();
    void openProject();
    void loadProject (const juce::File& file);
    void saveProject (std::function<void()> followUp);
    void saveProjectAs (std::function<void()> followUp);
    bool saveProjectTo (const juce::File& file);
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    void addFiles (const juce::Array<juce::File>& files);
    // Where the file dialogs start: the last folder used, else Documents.
    juce::File dialogFolder() const;
    void setLanguage (bool korean);
    void offerRecovery();
    void updateSafetyCopyLabel();
    // The name a "Save as" choice is stored under: a project extension is kept,
    // anything else becomes ".tarvellin".
    static juce::File projectFileFor (const juce::File& chosen);
    static bool isProjectFile (const juce::File& file);

    // --- Building and wiring (MainComponent.cpp)
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void updateDeviceStatus();
    // The device went away: the transport stops and the status says so.
    void deviceLost();
    void addBus();
    void chooseFiles();
    // After a dialog over the window closed.
    void repaintAfterDialog();
    // True while any of the background tasks (export, loudness, genre) exists.
    bool anyTaskRunning() const { return flows.anyTaskRunning(); }
    // True while a dialog that takes every key is open over the window.
    bool genreDialogOpen() const { return flows.openGenreDialog() != nullptr; }
    bool recordSetupOpen() const;
    // While a take runs: says so in a box and returns true.
    bool refuseWhileRecording();

    // --- Recording (MainComponentRecording.cpp)
    void showRecordSetup();
    // The dialog is deleted by a later message, never inside its own callback.
    void closeRecordSetup();
    // The set-up dialog's choice: switches to that input and starts the take.
    void inputChosen (const juce::String& deviceName, int channel, bool stereo);
    void showRecordingProblem (const juce::String& title, const juce::String& message, bool offerSettings);
    juce::PopupMenu makeMetronomeMenu();
    void showMetronomeMenu();
    void metronomeMenuItemChosen (int id);
    // Records the part start..end (seconds) of the selected track again.
    void recordAgain (double start, double end);
    // While a part is recorded again, the engine plays the track with a gap
    // there; afterwards the track as the session has it.
    void playTrackWithGap (const juce::String& trackId, double start, double end);
    void playTrackAsEdited (const juce::String& trackId);
    void updateEngineSongLength();

    // --- Export, loudness matching and genre presets (TaskFlows)
    // False for an id that is no export item.
    bool exportMenuItemChosen (int id) { return flows.exportMenuItemChosen (id); }
    void showRangeExportMenu() { flows.showRangeExportMenu(); }
    void exportMix (int format, bool range) { flows.exportMix (format, range); }
    // The file the save dialog proposes.
    juce::File proposedExportFile (int format, bool range) const { return flows.proposedExportFile (format, range); }
    void runExport (const juce::File& chosen, int format, bool range, double rangeStartSeconds, double rangeEndSeconds)
    {
        flows.runExport (chosen, format, range, rangeStartSeconds, rangeEndSeconds);
    }
    void buildExportRequest (ExportRequest& request, const MixerController::RenderTracks& tracks) const
    {
        flows.buildExportRequest (request, tracks);
    }
    void exportFinished (const juce::File& file, int format, int missingTracks, const juce::String& rangeText,
                         const ExportResult& result)
    {
        flows.exportFinished (file, format, missingTracks, rangeText, result);
    }
    void showMatchLoudnessMenu (juce::Component& button) { flows.showMatchLoudnessMenu (button); }
    // The menu's answer: 0 (dismissed) does nothing.
    void matchLoudnessMenuItemChosen (int id, const std::vector<loudnessmatch::Target>& targets)
    {
        flows.matchLoudnessMenuItemChosen (id, targets);
    }
    void matchLoudness (const loudnessmatch::Target& target) { flows.matchLoudness (target); }
    void matchFinished (const loudnessmatch::Target& target, int missingTracks, const loudnessmatch::Outcome& outcome)
    {
        flows.matchFinished (target, missingTracks, outcome);
    }
    void showGenrePreset() { flows.showGenrePreset(); }
    void closeGenrePreset() { flows.closeGenrePreset(); }
    void startGenrePreset (genrepreset::Genre genre, const std::vector<GenrePresetDialog::TrackChoice>& choices)
    {
        flows.startGenrePreset (genre, choices);
    }
    void genrePresetFinished (genrepreset::Genre genre, const juce::StringArray& musicIds, const genrepreset::Outcome& outcome)
    {
        flows.genrePresetFinished (genre, musicIds, outcome);
    }

private:
    friend struct MainWindowTestAccess; // tests and benchmarks look inside

    // --- Members, in construction order
    juce::AudioDeviceManager deviceManager;
    AudioDeviceWatch deviceWatch { deviceManager };
    juce::AudioFormatManager formatManager;
    MixerEngine engine;
    // Play, stop, seek and the loop range: the engine's transport as this window changes it.
    Transport transport { engine };
    Session session;
    MixerController controller { session, engine };
    // What the views read of the engine; they are handed this one.
    EngineView engineView { engine, controller };
    SafetyCopyStore safetyCopies { session };
    // A project being opened in batches; the window stays usable meanwhile.
    ProjectOpening opening { session };
    TrackSelection selection;
    RecordController recordController;
    RecordingWatchdog recordingWatchdog { recordController };
    // The tooltip window, made while the pointer moves over the program.
    RestingTooltips tooltipWindow { *this };
    // Takes the keyboard back when a field's editing ends or a window closes.
    KeyboardHome keyboardHome { *this };

    juce::Label titleLabel, projectLabel;
    juce::TextButton fileButton { "File" }, addTracksButton { "Add tracks..." }, addBusButton { "Add bus" };
    juce::TextButton mixerTab { "Mixer" }, editTab { "Edit" }, stageTab { "Stage" };
    IconButton playButton { "Play", 0, true };
    IconButton recordButton { "Record", 11, true };
    IconButton stopButton { "Stop", 2, true };
    IconButton loopButton { "Loop", 3, true };
    IconButton metronomeButton { "Metronome", 12, true };
    IconButton undoButton { "Undo", 4, false };
    IconButton redoButton { "Redo", 5, false };
    juce::Slider positionSlider;
    juce::Label timeLabel, statusLabel;
    RecordingStrip recordingStrip;
    TimingBar timingBar;
    bool timingBoxRequested = false;
    juce::Label safetyCopyLabel;
    juce::TextButton hideEffectsButton { "Hide effects" };

    MixerView mixerView;
    EditView editView;
    StageView stageView;
    PanelDivider divider;
    TrackEditorPanel effectsPanel;
    EffectsSummaryBar summaryBar;

    juce::PropertiesFile* settings = nullptr;
    int currentView = 0;
    int effectsPanelHeight = 338;
    int dragStartHeight = 0;
    bool effectsHidden = false;
    bool hiddenPerView[3] { false, true, true };

    std::unique_ptr<juce::FileChooser> fileChooser;
    std::unique_ptr<AddTracksDialog> addTracksDialog;
    double repaintAgainAt = -1.0; // when the page is drawn again after a dialog, none if negative
    messageboxes::Holder discardQuestion;
    bool discardQuestionShowing = false;
    juce::String lastWindowTitle;
    juce::String lastFolder;
    std::unique_ptr<RecordSetupDialog> recordSetup, closingRecordSetup;
    messageboxes::Holder problemBox;
    juce::String deviceError;
    double lastSongLength = -1.0;
    double lastLoopStart = 0.0, lastLoopEnd = 0.0;
    double lastLoopRate = 0.0; // the rate the engine's loop frames were worked out at
    messageboxes::Holder recoveryBox;
    std::unique_ptr<StageWindow> stageWindow;
    bool stageWindowClosing = false;

    static constexpr int tickMs = 50;
    static constexpr int quietTicksBeforeRest = 20;
    RestingTick tickRest { *this, tickMs, quietTicksBeforeRest };
    // Every change of the song wakes it: the title, the buttons, the
    // selection and the safety copy follow the song.
    WakeOnChange songWaker { session.tree, [this]
                             { wakeTick(); } };
    // True while a tick has work on every turn: playing, recording, a take
    // waiting, a project opening, a copy being written, a task, a held
    // button, a repaint to come.
    bool tickHasWork();
    // Ms until a resting tick has something to do (a device try, a safety
    // copy), 0 when nothing is due.
    int msUntilSomethingDue() const;

    // The change count at which the program quit after the user answered
    // "Don't save": work given up that way needs no safety copy at exit.
    juce::int64 discardedChangeCount = -1;

    // The background tasks and the genre dialog; declared after the views,
    // so they go before them.
    TaskFlows flows;

    void afterConstruction (bool reopenStageWindow);
    void setUpTopBar();
    void setUpViews();
    // The stage's advice button, on the page and in the stage window: the
    // track is selected and its equaliser shown in the effects panel.
    void showEqualiserOf (const juce::String& trackId);
    void setUpRecording();
    void openAudioDevice();
    void dividerDragged (int offset);
    // Another song is open now (opened, recovered or started): the tasks
    // working on the old one stop, and the timing box, the record-again part
    // and the loop go with it.
    void songReplaced() override;
    juce::String projectName() const;
    void keepSafetyCopyAtExit();
    void startOpening (const juce::File& file, Session::LoadMode mode, std::function<void (const juce::Result&)> done);
    bool textFieldHasFocus() const;
    // What the key does; false when it is not one of the program's.
    bool answerKey (const juce::KeyPress& key);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
