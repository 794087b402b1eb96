#include "views/mixer/MixerView.h"

#include "model/Identifiers.h"
#include "model/Session.h"
#include "offline/MixerController.h"
#include "ui/Palette.h"
#include "ui/Toolkit.h"
#include "ui/TrackSelection.h"
#include "views/mixer/MixerLayout.h"

#include <vector>

namespace
{
constexpr int meterTickMs = 33;
} // namespace

MixerView::MixerView (Session& s, MixerController& c, EngineView& e, TrackSelection& sel)
    : session (s)
    , controller (c)
    , engine (e)
    , selection (sel)
    , sessionTree (s.tree)
    , delayStrip (s, e)
    , reverbStrip (s, e)
    , masterStrip (s, e, sel)
{
    viewport.setViewedComponent (&content, false);
    viewport.setScrollBarsShown (false, true);
    addAndMakeVisible (viewport);
    addAndMakeVisible (delayStrip);
    addAndMakeVisible (reverbStrip);
    addAndMakeVisible (masterStrip);
    masterStrip.onMatchLoudness = [this] (juce::Component& button)
    {
        if (onMatchLoudness)
            onMatchLoudness (button);
    };
    masterStrip.onGenrePreset = [this]
    {
        if (onGenrePreset)
            onGenrePreset();
    };

    dropHint.setSourceText ("Drop audio files here, or click \"Add tracks...\"");
    dropHint.setFont (uiFont (17.0f, false));
    dropHint.setJustificationType (juce::Justification::centred);
    dropHint.setMinimumHorizontalScale (1.0f);
    dropHint.setColour (juce::Label::textColourId, juce::Colour (palette::textDim));
    dropHint.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (dropHint);

    sessionTree.addListener (this);
    controller.addChangeListener (this);
    selection.addChangeListener (this);
    rebuildStrips();
    startTimer (meterTickMs);
}

MixerView::~MixerView()
{
    stopTimer();
    rebuildLater.cancel();
    selection.removeChangeListener (this);
    controller.removeChangeListener (this);
    sessionTree.removeListener (this);
    for (int i = strips.size(); --i >= 0;)
        delete strips.getUnchecked (i);
    strips.clear();
}

ChannelStrip* MixerView::findStrip (const juce::String& trackId) const
{
    for (auto* strip : strips)
        if (strip->id == trackId)
            return strip;
    return nullptr;
}

void MixerView::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (palette::page));
}

void MixerView::resized()
{
    const auto layout = mixerlayout::page (getWidth(), getHeight());
    masterStrip.setBounds (layout.master);
    reverbStrip.setBounds (layout.reverb);
    delayStrip.setBounds (layout.delay);
    viewport.setBounds (layout.viewport);
    dropHint.setBounds (layout.viewport);
    layoutStrips();
}

void MixerView::rebuildStrips()
{
    ++rebuilds;
    juce::Array<ChannelStrip*> kept;
    for (const auto& child : sessionTree)
    {
        ChannelStrip* strip = nullptr;
        for (int i = 0; i < strips.size() && strip == nullptr; ++i)
            if (strips.getUnchecked (i)->track == child) // the same node, not an equal copy
                strip = strips.removeAndReturn (i);
        if (strip == nullptr)
        {
            strip = new ChannelStrip (child, session, controller, selection);
            content.addAndMakeVisible (strip);
        }
        kept.add (strip);
    }
    for (int i = strips.size(); --i >= 0;)
        delete strips.getUnchecked (i);
    strips.swapWith (kept);

    // Bus names, routing and duck sources may have changed: every strip reads them again.
    for (auto* strip : strips)
    {
        strip->refreshOutputChoices();
        strip->updateChainSummary();
    }
    dropHint.setVisible (strips.isEmpty());
    layoutStrips();
}

void MixerView::layoutStrips()
{
    std::vector<bool> selected;
    selected.reserve ((size_t) strips.size());
    for (auto* strip : strips)
        selected.push_back (strip->isSelected());

    const auto row = mixerlayout::stripRow (selected, viewport.getHeight(), viewport.getScrollBarThickness());
    for (int i = 0; i < strips.size(); ++i)
        strips.getUnchecked (i)->setBounds (row.strips[(size_t) i]);
    content.setSize (row.contentWidth, row.height);
}

void MixerView::scrollToSelection()
{
    layoutStrips();
    const auto* strip = findStrip (selection.selectedId);
    if (strip == nullptr || selection.selectedId.isEmpty())
        return;
    const auto visible = viewport.getViewArea();
    if (const auto x = mixerlayout::scrollForSelection (strip->getX(), strip->getRight(), visible.getX(), visible.getWidth()))
        viewport.setViewPosition (*x, 0);
}

void MixerView::feedMeters()
{
    for (auto* strip : strips)
    {
        const auto peak = engine.takeTrackPeak (strip->id);
        strip->meter.setLevels (peak.left, peak.right);
    }
    const auto delay = delayStrip.engine.takeDelayReturnPeak();
    delayStrip.meter.setLevels (delay.left, delay.right);
    const auto reverb = reverbStrip.engine.takeReverbReturnPeak();
    reverbStrip.meter.setLevels (reverb.left, reverb.right);
    const auto master = masterStrip.engine.takeMasterPeak();
    masterStrip.meter.setLevels (master.left, master.right);
    masterStrip.loudness.update();
}

void MixerView::structureChanged (const juce::ValueTree& parent)
{
    if (parent == sessionTree)
        rebuildLater.mark (1);
}

void MixerView::valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& property)
{
    // Routing and bus names show on other strips' Output lists and info lines.
    if (property == ids::output || (property == ids::name && Session::isBus (changed)))
        rebuildLater.mark (1);
}

void MixerView::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&) { structureChanged (parent); }

void MixerView::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int) { structureChanged (parent); }

void MixerView::valueTreeChildOrderChanged (juce::ValueTree& parent, int, int) { structureChanged (parent); }

void MixerView::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &selection)
        scrollToSelection();
    else if (source == &controller)
        for (auto* strip : strips)
            strip->updateInfo();
}
