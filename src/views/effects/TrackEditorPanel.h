#pragma once

#include "ui/LanguageAware.h"
#include "ui/RestingTick.h"
#include "ui/Translation.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class Session;
class MixerController;
class EngineView;
class TrackSelection;
class MasterPanel;

// The effects panel below the pages. It follows the selection: a track's or
// bus's editor (Content), the master's panel, or a hint. Its 33 ms timer,
// running only while the panel is shown, feeds the live parts of what it
// shows: the gain-reduction meters, the status texts of noise reduction and
// pitch correction, the one-line status of every effect, and it wakes the
// equaliser curve's spectrum when sound arrives. It also tells the
// controller which track feeds the engine's track analyser.
class TrackEditorPanel : public juce::Component,
                         private juce::Timer,
                         private LanguageAware
{
public:
    class Content;

    TrackEditorPanel (Session& session, MixerController& controller, EngineView& engine, TrackSelection& selection);
    ~TrackEditorPanel() override;

    static constexpr int tickMs = 33;

    // For the master: those of "EQ", "Multiband", "Imager", "Limiter" that
    // are on; for a track or bus the short labels of its active effects;
    // else empty.
    juce::StringArray activeMasterEffects() const;

    // The editor shown (a track or bus), or null.
    Content* getContent() const noexcept { return content.get(); }
    // The master's panel while the master is shown, or null.
    MasterPanel* getMasterPanel() const noexcept { return masterPanel.get(); }

    // The hint's text and look, shared with the master's page.
    static void setUpHint (ScreenTextLabel& label);

    // Starts the tick again after a rest: playback, recording or the
    // controller's work can change what the panel shows.
    void wake();

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;

private:
    void timerCallback() override;
    void retext() override;

    // Builds what the selection asks for, or keeps what already shows it.
    void showSelection();
    // One tick of the timer.
    void tick();
    // Stopped, the controller idle, the meters fallen: a tick changes nothing
    // (the master's page keeps its own live parts and always ticks).
    bool nothingLive() const;
    // The long status texts of noise reduction and pitch correction, written
    // only when they change.
    void feedStatusLabels();

    Session& session;
    MixerController& controller;
    EngineView& engine;
    TrackSelection& selection;
    ScreenTextLabel hint;
    std::unique_ptr<Content> content;
    std::unique_ptr<MasterPanel> masterPanel;

    // Hears the selection change (the language hook is the panel's own
    // change listener).
    struct SelectionFollower : juce::ChangeListener
    {
        explicit SelectionFollower (TrackEditorPanel& p)
            : panel (p)
        {
        }
        void changeListenerCallback (juce::ChangeBroadcaster*) override { panel.showSelection(); }
        TrackEditorPanel& panel;
    } selectionFollower { *this };

    // After a second of quiet ticks the timer rests.
    static constexpr int quietTicksBeforeRest = 30;
    RestingTick tickRest { *this, tickMs, quietTicksBeforeRest };
    // Every change of the session, which the shown settings and status texts
    // follow, starts the resting tick again.
    WakeOnChange sessionFollower;

    friend struct EffectsTestAccess;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrackEditorPanel)
};

#include "views/effects/TrackEffectEditor.h"
