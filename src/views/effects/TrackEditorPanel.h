#pragma once

#include "ui/EngineView.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

class Session;
class MixerController;
class EngineView;
class TrackSelection;

// The effects panel below the views. The effect sections, the master panel
// and their meters are still to come: for now it follows the selection and
// keeps what the main window's summary bar reads (the shown channel, its
// active effects and the status texts).
class TrackEditorPanel : public juce::Component, private juce::ChangeListener
{
public:
    // The editor of one track or bus.
    class Content : public juce::Component
    {
    public:
        Content (juce::ValueTree track, Session& session);

        // Shows the section of an effect kind (clamped to 0..7).
        void showEffect (int kind);
        // The short labels of the track's active effects, in signal order.
        juce::StringArray activeEffects() const;

        juce::ValueTree track;
        juce::String trackId;
        bool trackIsBus = false;
        // One status line per effect kind.
        juce::StringArray statusTexts;

        // Kept across editors: the section shown and the effect pinned
        // (-1 none), so a newly selected track opens where the user was.
        static int shownEffect;
        static int pinnedEffect;

        Session& session;
    };

    TrackEditorPanel (Session& session, MixerController& controller, EngineView& engine, TrackSelection& selection);
    ~TrackEditorPanel() override;

    // For the master: those of "EQ", "Multiband", "Imager", "Limiter" that
    // are on; for a track the short labels of its active effects; else empty.
    juce::StringArray activeMasterEffects() const;

    // Shows a track's or bus's content, the master, or nothing; the panel
    // calls it whenever the selection changes.
    void showChannel (const juce::String& id);
    bool showsMaster() const noexcept { return masterShown; }

    void paint (juce::Graphics&) override;
    void resized() override;

    Session& session;
    MixerController& controller;
    EngineView& engine;
    TrackSelection& selection;
    std::unique_ptr<Content> content;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    bool masterShown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrackEditorPanel)
};
