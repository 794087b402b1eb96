#include "views/mixer/MixerView.h"

#include "model/Identifiers.h"
#include "model/Session.h"
#include "offline/MixerController.h"
#include "ui/Palette.h"
#include "ui/Toolkit.h"
#include "ui/TrackSelection.h"
#include "views/mixer/MixerLayout.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace
{
constexpr int meterTickMs = 33;
// Stopped and fallen for this long, the timer rests: a loudness reset the
// audio thread takes a moment for still shows.
constexpr int quietTicksBeforeRest = 30;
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
    session.addSongListener (this);
    controller.addChangeListener (this);
    selection.addChangeListener (this);
    // Any press on the page, a loudness reset or a clip light among them.
    addMouseListener (this, true);
    rebuildStrips();
    wake();
}

MixerView::~MixerView()
{
    stopTimer();
    removeMouseListener (this);
    rebuildLater.cancel();
    selection.removeChangeListener (this);
    controller.removeChangeListener (this);
    session.removeSongListener (this);
    sessionTree.removeListener (this);
    // The last first, as the row was built.
    while (! strips.empty())
        strips.pop_back();
}

ChannelStrip* MixerView::findStrip (const juce::String& trackId) const
{
    for (const auto& strip : strips)
        if (strip->id == trackId)
            return strip.get();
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
    // Read once for all strips, and the old strips hashed by id, so that a
    // song of many tracks rebuilds in linear time.
    const auto buses = session.getBuses();
    std::unordered_map<juce::String, size_t> oldStrips;
    oldStrips.reserve (strips.size());
    for (size_t i = 0; i < strips.size(); ++i)
        oldStrips.emplace (strips[i]->id, i);
    std::vector<std::unique_ptr<ChannelStrip>> kept;
    kept.reserve ((size_t) sessionTree.getNumChildren());
    for (const auto& child : sessionTree)
    {
        // The same node, not an equal copy.
        const auto old = oldStrips.find (Session::getTrackId (child));
        if (old != oldStrips.end() && strips[old->second] != nullptr && strips[old->second]->track == child)
        {
            kept.push_back (std::move (strips[old->second]));
        }
        else
        {
            kept.push_back (std::make_unique<ChannelStrip> (child, session, controller, engine, selection, &buses));
            content.addAndMakeVisible (*kept.back());
        }
    }
    // The strips whose node went, the last first.
    while (! strips.empty())
        strips.pop_back();
    strips = std::move (kept);

    // Bus names, routing and duck sources may have changed: every strip reads them again.
    for (const auto& strip : strips)
    {
        strip->refreshOutputChoices (buses);
        strip->updateChainSummary();
    }
    dropHint.setVisible (strips.empty());
    layoutStrips();
}

void MixerView::layoutStrips()
{
    std::vector<bool> selected;
    selected.reserve (strips.size());
    for (const auto& strip : strips)
        selected.push_back (strip->isSelected());

    const auto row = mixerlayout::stripRow (selected, viewport.getHeight(), viewport.getScrollBarThickness());
    for (size_t i = 0; i < strips.size(); ++i)
        strips[i]->setBounds (row.strips[i]);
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
    for (const auto& strip : strips)
    {
        const auto peak = engine.takeTrackPeak (strip->id);
        strip->meter.setLevels (peak.left, peak.right);
    }
    const auto delay = engine.takeDelayReturnPeak();
    delayStrip.meter.setLevels (delay.left, delay.right);
    const auto reverb = engine.takeReverbReturnPeak();
    reverbStrip.meter.setLevels (reverb.left, reverb.right);
    const auto master = engine.takeMasterPeak();
    masterStrip.meter.setLevels (master.left, master.right);
    masterStrip.loudness.update();
}

void MixerView::wake()
{
    quietTicks = 0;
    if (isShowing())
    {
        if (! isTimerRunning())
            startTimer (meterTickMs);
    }
    else
    {
        stopTimer();
    }
}

bool MixerView::metersAtRest() const
{
    for (const auto& strip : strips)
        if (! strip->meter.isAtRest())
            return false;
    return delayStrip.meter.isAtRest() && reverbStrip.meter.isAtRest() && masterStrip.meter.isAtRest() && masterStrip.loudness.isAtRest();
}

void MixerView::timerCallback()
{
    if (! isShowing())
    {
        stopTimer();
        return;
    }
    feedMeters();
    if (engine.isPlaying() || engine.isRecording() || engine.isCountingIn() || ! metersAtRest())
        quietTicks = 0;
    else if (++quietTicks >= quietTicksBeforeRest)
        stopTimer();
}

void MixerView::structureChanged (const juce::ValueTree& parent)
{
    // A song being replaced in batches is rebuilt once, when it is in place.
    if (session.isReplacing())
        return;
    wake();
    if (parent == sessionTree)
        rebuildLater.mark (1);
}

void MixerView::valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& property)
{
    wake();
    // Routing and bus names show on other strips' Output lists and info lines.
    if (property == ids::output || (property == ids::name && Session::isBus (changed)))
        rebuildLater.mark (1);
}

void MixerView::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&) { structureChanged (parent); }

void MixerView::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree&, int) { structureChanged (parent); }

void MixerView::valueTreeChildOrderChanged (juce::ValueTree& parent, int, int) { structureChanged (parent); }

void MixerView::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    wake();
    if (source == &selection)
        scrollToSelection();
    else if (source == &controller)
        for (const auto& strip : strips)
            strip->updateInfo();
}

void MixerView::songReplaced()
{
    // No strip of the old song may show for a moment, nor its scroll, its
    // peaks, clip lights or loudness.
    rebuildLater.cancel();
    rebuildStrips();
    viewport.setViewPosition (0, 0);
    for (auto* meter : { &delayStrip.meter, &reverbStrip.meter, &masterStrip.meter })
        meter->reset();
    engine.requestLoudnessReset();
    wake();
}
