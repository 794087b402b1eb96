#pragma once

#include "model/Session.h"
#include "ui/LanguageAware.h"
#include "ui/ParamKnob.h"
#include "ui/ParamToggle.h"
#include "ui/Translation.h"
#include "views/effects/EffectChainList.h"
#include "views/effects/EqSection.h"
#include "views/effects/MultibandPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class EngineView;

// The master channel's page of the effects panel: the master chain (equaliser,
// multiband compressor, stereo imager, limiter) at the left, the page of the
// effect chosen there at the right. The page shown is kept for the next time
// the master is selected.
class MasterPanel : public juce::Component, private juce::ValueTree::Listener, private LanguageAware
{
public:
    class EqPage;
    class KnobPage;

    MasterPanel (Session& session, EngineView& engine);
    ~MasterPanel() override;

    // 0 equaliser, 1 multiband, 2 imager, 3 limiter; kept for the whole run.
    static int shownPage;

    // Shows a page (clamped to 0..3) and remembers it.
    void showPage (int page);
    // The four rows of the chain list, from the session.
    void refreshChain();

    // The master's live parts, once per tick of the effects panel: the
    // multiband reductions, and wakes the spectrum and correlation timers.
    void tick();

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier&) override;
    // The chain list's details are worked out in the language of the moment.
    void retext() override;
    // The spectrum and correlation timers of the page shown, when they have
    // something to show.
    void wakeTimers();
    // The correlation meter's timer: one step, and whether it runs.
    void correlationTick();
    bool correlationRunning() const;

    juce::ValueTree sessionTree;
    EffectChainList chainList;
    std::unique_ptr<EqPage> eqPage;
    MultibandPanel multibandPage;
    std::unique_ptr<KnobPage> imagerPage, limiterPage;
    std::unique_ptr<juce::Component> correlation;

    friend struct EffectsTestAccess;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MasterPanel)
};

// Title, switch and description in a header row, then the page's controls.
class MasterPanel::EqPage : public juce::Component
{
public:
    EqPage (Session& session, EngineView& engine);
    void resized() override;

    juce::Label title;
    ParamToggle onToggle;
    ScreenTextLabel description;
    EqSection section;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqPage)
};

class MasterPanel::KnobPage : public juce::Component
{
public:
    KnobPage (const juce::ValueTree& tree, Session& session, const juce::String& titleText, const juce::Identifier& onProperty,
              bool onDefault, const juce::String& descriptionText);

    ParamKnob* addKnob (std::unique_ptr<ParamKnob> knob);
    void resized() override;

    juce::Label title;
    ParamToggle onToggle;
    ScreenTextLabel description;
    std::vector<std::unique_ptr<ParamKnob>> knobs;
    juce::Component* sideComponent = nullptr;
    int sideWidth = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KnobPage)
};

namespace masterpanel
{
// The correlation shown after one tick: no signal (2) above 1.5, a jump to
// the first value, then 0.35 of the way each tick.
float followCorrelation (float shown, float measured) noexcept;
} // namespace masterpanel
