#pragma once

#include "views/effects/TrackEditorPanel.h"

#include "model/Session.h"
#include "ui/CoalescedUpdate.h"
#include "ui/IconButton.h"
#include "ui/LanguageAware.h"
#include "ui/Meters.h"
#include "ui/ParamKnob.h"
#include "ui/ParamToggle.h"
#include "ui/Toolkit.h"
#include "ui/Translation.h"
#include "views/effects/EditorLayout.h"
#include "views/effects/EffectChainList.h"
#include "views/effects/EqSection.h"
#include "views/effects/SectionBoxes.h"

#include <array>
#include <functional>
#include <memory>
#include <vector>

// The editor of one track or bus: the chain list of its eight effects at the
// left, the section of one effect beside it, and at the right edge, while
// another effect is pinned, that effect's main controls. Which effect shows
// and which is pinned are kept for the next editor.
//
// The sections are rows of one table (sections): each names its switch, the
// components shown and hidden with it, and how it lays out its body. The
// rows are filled by the build functions of the section groups, each in a
// file of its own (TrackEffectEditor*.cpp).
class TrackEditorPanel::Content : public juce::Component,
                                  private juce::ValueTree::Listener,
                                  private LanguageAware
{
public:
    Content (const juce::ValueTree& track, Session& session, MixerController& controller, EngineView& engine);
    ~Content() override;

    // Kept across editors: the effect shown (3, the equaliser, at start) and
    // the effect pinned (5, the compressor; -1 = none).
    static int shownEffect;
    static int pinnedEffect;

    // Shows the section of an effect kind (clamped to 0..7).
    void showEffect (int kind);
    // Pins an effect kind, or none with -1. Any value is kept; only 0..7
    // show a panel.
    void setPinnedEffect (int kind);
    // The one-line status of every effect; the panel calls it each tick after
    // feeding the meters and the status labels.
    void refreshStatus();
    // The short labels of the track's active effects, in signal order.
    juce::StringArray activeEffects() const;

    const juce::ValueTree& getTrack() const noexcept { return track; }
    const juce::String& getTrackId() const noexcept { return trackId; }
    bool isBus() const noexcept { return trackIsBus; }
    // The last status line of an effect kind; empty outside 0..7.
    juce::String getStatusText (int kind) const;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    // One row of the section table.
    struct Section
    {
        juce::Button* onOff = nullptr;                           // the switch by the title (none for ducking)
        std::vector<juce::Component*> parts;                     // shown and hidden with the section
        std::function<void (const editorlayout::Frame&)> layout; // lays out its body
    };

    // The section groups, each building its controls and its table rows.
    void buildEqualiserSection();
    void buildDynamicsSections();
    void buildCleaningSections();
    void buildDuckingSection();

    void valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& property) override;
    void retext() override;
    void refreshRows();
    bool pinnedPanelShows() const noexcept;
    // Which noise sample is in use; Hear removed only while noise reduction is on.
    void refreshNoiseButtons();
    void learnNoiseHere();
    void measureNoiseAutomatically();
    // The tips and notices, in the language shown.
    void retextCleaningSections();
    void retextDuckingSection();
    // The Amount knob works only while a track to make room for is chosen.
    void refreshDuckingControls();

    // The pinned panel.
    void buildPinnedPanel();
    void rebuildPinnedKnobs();
    void layOutPinnedPanel();
    void paintPinnedPanel (juce::Graphics&);
    void refreshPinnedStatus();

    juce::ValueTree track;
    MixerController& controller;
    const juce::String trackId;
    Session& session;
    EngineView& engine;
    const bool trackIsBus;

    ParamToggle eqToggle;
    EqSection eqSection;

    ParamToggle compToggle;
    std::array<std::unique_ptr<ParamKnob>, 6> compressorKnobs;
    GainReductionMeter compMeter;
    ParamToggle gateToggle;
    std::array<std::unique_ptr<ParamKnob>, 5> gateKnobs;
    ParamToggle deEssToggle;
    std::array<std::unique_ptr<ParamKnob>, 3> deEssKnobs;
    GainReductionMeter deEssMeter;
    ParamToggle satToggle;
    std::array<std::unique_ptr<ParamKnob>, 4> satKnobs;

    ParamToggle nrToggle;
    std::array<std::unique_ptr<ParamKnob>, 3> nrKnobs;
    juce::Label noiseStatusLabel;
    juce::Label noiseTipLabel;
    juce::Label busNotice;
    juce::TextButton learnHereButton { "Learn here" };
    juce::TextButton autoNoiseButton { "Auto" };
    juce::TextButton hearRemovedButton { "Hear removed" };
    juce::String lastNoiseStatus;
    ParamToggle pcToggle;
    juce::Label keyCaption;
    PitchKeyBox keyBox;
    std::array<std::unique_ptr<ParamKnob>, 2> pcKnobs;
    juce::Label pitchStatusLabel;
    juce::Label pitchTipLabel;
    juce::String lastPitchStatus;
    // Learn here and Auto are one named step each.
    Gesture noiseGesture;

    juce::Label duckCaption;
    WrappingLabel duckHelpLabel;
    DuckSourceBox duckSourceBox;
    std::unique_ptr<ParamKnob> duckAmountKnob;
    GainReductionMeter duckMeter;

    EffectChainList chainList;
    juce::Label sectionTitle;
    ScreenTextLabel sectionDescription;
    std::array<juce::String, 8> statusTexts;

    // The pinned panel: a copy of the pinned effect's main knobs, its status
    // and, for the compressor, de-esser and ducking, a gain-reduction bar.
    juce::Label pinnedCaption;
    juce::Label pinnedTitle;
    juce::Label pinnedStatus;
    IconButton unpinButton { "Unpin", icons::pin, false };
    juce::TextButton openButton { "Open" };
    ScreenTextLabel pinHint;
    std::array<std::unique_ptr<ParamKnob>, 2> pinnedKnobs;
    juce::Rectangle<int> pinnedArea;      // empty while the panel is hidden
    juce::Rectangle<int> pinnedMeterArea; // empty without a bar
    float pinnedReduction = 0.0f;

    std::array<Section, 8> sections;
    CoalescedUpdate rowsLater { [this] (unsigned)
                                { refreshRows(); } };

    friend class TrackEditorPanel;
    friend struct EffectsTestAccess;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Content)
};
