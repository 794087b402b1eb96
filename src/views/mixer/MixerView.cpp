/*
 * Keeps three views of the row in step: the session's child nodes, a rectangle for each, and
 * components just for the rectangles that meet the viewport. A structural change marks a delayed
 * rebuild, which reads the nodes, then places them, then makes or drops strips; a resize or a new
 * selection enters at the placing step, a scroll at the last one. The node list and the rectangles
 * share one index, so they must be refreshed together. The meter timer runs beside this and stops
 * itself once nothing moves.
 */
#include "views/mixer/MixerView.h"

#include "model/Identifiers.h"
#include "model/Session.h"
#include "offline/MixerController.h"
#include "ui/Palette.h"
#include "ui/Toolkit.h"
#include "ui/TrackSelection.h"
#include "views/mixer/MixerLayout.h"

#include <algorithm>
#include <vector>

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
    // False leaves ownership here: content is a member, so the viewport must not delete it.
    viewport.setViewedComponent (&content, false);
    viewport.onMove = [this]
    { viewMoved(); };
    viewport.setScrollBarsShown (false, true);
    addAndMakeVisible (viewport);
    addAndMakeVisible (delayStrip);
    addAndMakeVisible (reverbStrip);
    addAndMakeVisible (masterStrip);
    // The callback is tested at the click, not here, so the owner may set it after construction.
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
    // The hint covers the same area as the viewport and lies in front of it, so presses have to
    // pass through.
    dropHint.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (dropHint);

    // JUCE ties a listener to the ValueTree object it was added to, which is why the page holds
    // its own sessionTree. Changes deeper in the tree are reported here too.
    sessionTree.addListener (this);
    session.addSongListener (this);
    controller.addChangeListener (this);
    selection.addChangeListener (this);
    // Any press on the page, a loudness reset or a clip light among them.
    addMouseListener (this, true);
    // The page has no size yet, so this fills row but finds no strip in view; the first strips are
    // made from resized().
    rebuildStrips();
    wake();
}

MixerView::~MixerView()
{
    // Ticks, pending rebuilds and listener calls are ended before the strips they would touch.
    meterRest.rest();
    removeMouseListener (this);
    rebuildLater.cancel();
    selection.removeChangeListener (this);
    controller.removeChangeListener (this);
    session.removeSongListener (this);
    sessionTree.removeListener (this);
    // The last first, as the row was built.
    while (! strips.empty())
        strips.pop_back();
    endRetired();
}

ChannelStrip* MixerView::findStrip (const juce::String& trackId) const
{
    // Searches just the strips in view: a track scrolled out of sight gives nullptr although it is
    // in the session.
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
    // Must follow the viewport's new bounds, as the strip height is taken from them.
    layoutStrips();
}

void MixerView::rebuildStrips()
{
    ++rebuilds;
    // Linear in the number of tracks: only the strips in view are components.
    buses = session.getBuses();
    row.clear();
    row.reserve ((size_t) sessionTree.getNumChildren());
    for (const auto& child : sessionTree)
        row.push_back (child);

    // Bus names, routing and duck sources may have changed: the strips kept read them again.
    for (const auto& strip : strips)
    {
        strip->refreshOutputChoices (buses);
        strip->updateChainSummary();
    }
    dropHint.setVisible (row.empty());
    layoutStrips();
}

void MixerView::layoutStrips()
{
    std::vector<bool> selected;
    selected.reserve (row.size());
    const auto& selectedId = selection.selectedId;
    // Without the test for an empty selection, a node with an empty id would count as selected.
    for (const auto& node : row)
        selected.push_back (selectedId.isNotEmpty() && Session::getTrackId (node) == selectedId);

    // Three tracks with the second selected are 92, 232 and 92 px wide, so they start at x = 0, 98
    // and 336 and the content is 428 px wide.
    placed = mixerlayout::stripRow (selected, viewport.getHeight(), viewport.getScrollBarThickness());
    {
        // The content's new size may move the view: the strips follow below, once.
        const juce::ScopedValueSetter<bool> laying (layingOut, true);
        content.setSize (placed.contentWidth, placed.height);
    }
    showStrips (true);
}

void MixerView::showStrips (bool endAtOnce)
{
    const auto view = viewport.getViewArea();
    const auto range = mixerlayout::visibleStrips (placed, view.getX(), view.getWidth());
    std::vector<std::unique_ptr<ChannelStrip>> shown;
    shown.reserve (range.last - range.first);
    // The index serves both row and placed.strips. Going upwards keeps the new list in session
    // order.
    for (auto i = range.first; i < range.last; ++i)
    {
        // The same node, not an equal copy; the strips in view are few.
        const auto same = std::find_if (strips.begin(), strips.end(), [&node = row[i]] (const auto& strip)
                                        { return strip != nullptr && strip->track == node; });
        if (same != strips.end())
        {
            // Moving the strip out leaves a null in the old list. That is why the search tests for
            // null, and why what is not null afterwards is out of view.
            shown.push_back (std::move (*same));
        }
        else
        {
            shown.push_back (std::make_unique<ChannelStrip> (row[i], session, controller, engine, selection, &buses));
            content.addAndMakeVisible (*shown.back());
        }
        shown.back()->setBounds (placed.strips[i]);
    }

    // The strips out of view, the last first. A scroll may come from an event
    // on one of them: those end on the next turn of the message loop.
    while (! strips.empty())
    {
        // When endAtOnce is true the body is skipped and gone deletes the strip as the if ends;
        // pop_back then removes an empty pointer.
        if (auto gone = std::move (strips.back()); gone != nullptr && ! endAtOnce)
        {
            gone->setVisible (false);
            // Retired strips are not searched again, so scrolling back before they end makes a new
            // strip for the same node.
            retired.push_back (std::move (gone));
            endRetiredLater.mark (1);
        }
        strips.pop_back();
    }
    strips = std::move (shown);
}

void MixerView::viewMoved()
{
    if (! layingOut)
        showStrips (false);
}

void MixerView::endRetired()
{
    while (! retired.empty())
        retired.pop_back();
}

void MixerView::scrollToSelection()
{
    // Selecting widens one strip and shifts those to its right, so the row is placed anew before
    // its edges are read.
    layoutStrips();
    const auto& selectedId = selection.selectedId;
    if (selectedId.isEmpty())
        return;
    const auto found = std::find_if (row.begin(), row.end(), [&selectedId] (const juce::ValueTree& node)
                                     { return Session::getTrackId (node) == selectedId; });
    if (found == row.end())
        return;
    const auto& strip = placed.strips[(size_t) (found - row.begin())];
    const auto visible = viewport.getViewArea();
    // With 500 px visible from 0, a strip from 490 to 722 scrolls the view to 222. The move comes
    // back through viewMoved(), which makes the strips that appear.
    if (const auto x = mixerlayout::scrollForSelection (strip.getX(), strip.getRight(), visible.getX(), visible.getWidth()))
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

void MixerView::wake() { meterRest.wakeIf (isShowing()); }

bool MixerView::metersAtRest() const
{
    // Tracks out of view have no meter here and so do not keep the timer awake.
    for (const auto& strip : strips)
        if (! strip->meter.isAtRest())
            return false;
    return delayStrip.meter.isAtRest() && reverbStrip.meter.isAtRest() && masterStrip.meter.isAtRest() && masterStrip.loudness.isAtRest();
}

void MixerView::timerCallback()
{
    if (! isShowing())
    {
        // A hidden page rests at once, without the quiet ticks; wake() starts it again when it is
        // shown.
        meterRest.rest();
        return;
    }
    // Fed first, so that the rest test below sees this tick's levels. Thirty quiet ticks of 33 ms
    // make about one second.
    feedMeters();
    meterRest.ticked (engine.isPlaying() || engine.isRecording() || engine.isCountingIn() || ! metersAtRest());
}

void MixerView::structureChanged (const juce::ValueTree& parent)
{
    // A song being replaced in batches is rebuilt once, when it is in place.
    if (session.isReplacing())
        return;
    wake();
    // Only the session's own children are strips; a change further down just wakes the meters.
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
    // Runs now instead of through rebuildLater, whose pending mark was cancelled so the row is not
    // built twice.
    rebuildStrips();
    viewport.setViewPosition (0, 0);
    // These three strips outlive a song, while a channel strip ends once its node has left the
    // row.
    for (auto* meter : { &delayStrip.meter, &reverbStrip.meter, &masterStrip.meter })
        meter->reset();
    engine.requestLoudnessReset();
    wake();
}
