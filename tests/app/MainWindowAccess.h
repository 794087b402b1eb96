#pragma once

#include "app/MainComponent.h"

// The main-window tests' one way into the window: what they read and drive
// of its members, in one place.
struct MainWindowTestAccess
{
    MainComponent& m;

    Session& session() const { return m.session; }
    MixerEngine& engine() const { return m.engine; }
    MixerController& controller() const { return m.controller; }
    EngineView& engineView() const { return m.engineView; }
    TrackSelection& selection() const { return m.selection; }
    RecordController& recordController() const { return m.recordController; }
    EditView& editView() const { return m.editView; }
    MixerView& mixerView() const { return m.mixerView; }
    StageView& stageView() const { return m.stageView; }
    TrackEditorPanel& effectsPanel() const { return m.effectsPanel; }
    EffectsSummaryBar& summaryBar() const { return m.summaryBar; }
    int currentView() const { return m.currentView; }
    void setEffectsPanelHidden (bool hidden) const { m.setEffectsPanelHidden (hidden); }
};
