/*
 * Runs the page around the timeline: its toolbar, the lanes, the selection, and the zoom and
 * scroll state that the timeline draws from. Changes of the session tree set stale flags at once
 * and mark the updater, whose callback then rebuilds the lanes or repaints. Pieces, the lane index
 * and the end of the pieces are computed again when next asked for. Waveform peaks and tempo are
 * worked out on the pool and come back through the message thread, where results for a vanished
 * view are dropped. Scrolling goes through setScroll and setVerticalScroll, which limit the
 * position and update the bars.
 */
#include "views/edit/EditView.h"

#include "model/Grid.h"
#include "model/Identifiers.h"
#include "model/Session.h"
#include "offline/MixerController.h"
#include "ui/Palette.h"
#include "ui/Toolkit.h"
#include "ui/TrackSelection.h"
#include "views/edit/EditTimeline.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace
{
// About 30 ticks a second while the song plays.
constexpr int timerMs = 33;
// Sibling buttons with the same nonzero group id switch each other off in JUCE.
constexpr int modeTabGroup = 77;

// The position is the lane mode: 0 for pieces, 1 to 4 for the lines. setUpToolbar pairs these
// names with modeTabs by index.
const char* const modeNames[] = { "Pieces", "Volume", "Pan", "Reverb", "Delay" };

bool isGridProperty (const juce::Identifier& p)
{
    return p == ids::gridOn || p == ids::gridBpm || p == ids::gridDivision || p == ids::gridOffset;
}

bool isLineProperty (const juce::Identifier& p)
{
    return p == ids::autoVolume || p == ids::autoPan || p == ids::autoReverb || p == ids::autoDelay;
}

// Track properties that change how a lane looks but not which lanes or pieces there are, so a
// repaint is enough.
bool repaintsLanes (const juce::Identifier& p) { return isLineProperty (p) || p == ids::name || p == ids::mute || p == ids::solo; }
} // namespace

namespace
{
// A job of the view's pool over one track's clip. Its result goes to the
// message thread and reaches the view only while the view exists.
struct ClipJob : juce::ThreadPoolJob
{
    ClipJob (const juce::String& jobName, EditView& view, juce::String id, std::shared_ptr<const AudioClip> c)
        : juce::ThreadPoolJob (jobName)
        , owner (&view)
        , trackId (std::move (id))
        , clip (std::move (c))
    {
    }

    // Copied on the pool's thread but looked into on the message thread, where components are
    // deleted, so the check and the call that follows cannot be split by the view's end.
    juce::Component::SafePointer<EditView> owner;
    juce::String trackId;
    // Shared ownership keeps the audio alive while the job runs, even after the lane has taken
    // another clip.
    std::shared_ptr<const AudioClip> clip;
};
} // namespace

// Builds a clip's waveform peaks on the pool and hands them to the view.
// A build asked to stop is dropped: the view is going, or the clip was replaced.
class EditView::PeaksJob : public ClipJob
{
public:
    PeaksJob (EditView& view, juce::String id, std::shared_ptr<const AudioClip> c)
        : ClipJob ("Waveform peaks", view, std::move (id), std::move (c))
    {
    }

    // The builder polls shouldExit and may return early, so peaks are passed on after asking once
    // more. A stop that comes later still does no harm, because peaksReady compares the clip.
    JobStatus runJob() override
    {
        auto peaks = std::make_shared<const WaveformPeaks> (clip, [this]
                                                            { return shouldExit(); });
        if (shouldExit())
            return jobHasFinished;
        juce::MessageManager::callAsync ([view = owner, id = trackId, c = clip, peaks]
                                         {
                                             if (auto* v = view.getComponent())
                                                 v->peaksReady (id, c, peaks); });
        return jobHasFinished;
    }
};

// Finds the tempo of a clip on the pool. A detection that fails in any way
// counts as one without a tempo; a stopped one reports nothing.
class EditView::TempoJob : public ClipJob
{
public:
    TempoJob (EditView& view, juce::String id, std::shared_ptr<const AudioClip> c)
        : ClipJob ("Tempo detection", view, std::move (id), std::move (c))
    {
    }

    JobStatus runJob() override
    {
        tempodetect::Result result;
        try
        {
            const auto& audio = clip->audio;
            result = tempodetect::detect (audio.getArrayOfReadPointers(), audio.getNumChannels(), audio.getNumSamples(),
                                          clip->sampleRate, [this]
                                          { return shouldExit(); });
        }
        catch (...)
        {
            result = {};
        }
        // cancelPeaks passes over these jobs, so replacing a clip does not stop a detection and
        // tempoDetected still gets to clear the busy flag.
        if (shouldExit())
            return jobHasFinished;
        juce::MessageManager::callAsync ([view = owner, id = trackId, result]
                                         {
                                             if (auto* v = view.getComponent())
                                                 v->tempoDetected (id, result); });
        return jobHasFinished;
    }
};

// The updater's callback reads what as a set of bits. rebuildLanes repaints by itself, hence the
// else, and it has to come before followSongEnd, which measures the pieces of the lanes.
EditView::EditView (Session& s, MixerController& c, EngineView& e, TrackSelection& sel)
    : session (s)
    , controller (c)
    , engine (e)
    , selection (sel)
    , sessionTree (s.tree)
    , updater ([this] (unsigned what)
               {
                   if ((what & lanesChanged) != 0)
                       rebuildLanes();
                   else
                       repaintTimeline();
                   followSongEnd();
                   updatePieceBar();
                   updateRecordAgainBar(); })
{
    setUpToolbar();

    hint.setFont (uiFont (12.0f, false));
    hint.setColour (juce::Label::textColourId, palette::colour (palette::textMuted));
    hint.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (hint);
    updateHint();

    setUpBars();

    setOpaque (true);
    // Has to exist before rebuildLanes and syncGridControls below, since both repaint it and the
    // scroll limits read its height.
    timeline = std::make_unique<Timeline> (*this);
    addAndMakeVisible (*timeline);
    for (auto* bar : { &horizontalBar, &verticalBar })
    {
        bar->addListener (this);
        bar->setAutoHide (false);
        addAndMakeVisible (bar);
    }

    // The view listens from here on, so changes made after the first rebuildLanes are not missed.
    sessionTree.addListener (this);
    session.addSongListener (this);
    controller.addChangeListener (this);
    selection.addChangeListener (this);
    rebuildLanes();
    deleteButton.setEnabled (false);
    syncGridControls();
}

// Ticks stop first, then the jobs, then the listening, so nothing calls into the view while its
// members go.
EditView::~EditView()
{
    stopTimer();
    // Running jobs stop on request; only then does anything they hold go.
    pool.endAll();
    selection.removeChangeListener (this);
    controller.removeChangeListener (this);
    session.removeSongListener (this);
    sessionTree.removeListener (this);
    messageBox.close();
}

// Drops what belonged to the old song, the clipboard included, and shows the new one whole. The
// lanes are rebuilt first, because fitZoom measures the song through their pieces.
void EditView::songReplaced()
{
    messageBox.close();
    hasClipboard = false;
    clipboardTrack = {};
    clipboardPiece = {};
    rebuildLanes();
    clearPieceSelection();
    selectPoint ({}, -1);
    clearRange();
    fitToWindow = true;
    // No song ends at a negative time, so the next followSongEnd takes the end as changed and fits
    // again.
    lastSongEnd = -1.0;
    pixelsPerSecond = fitZoom();
    setScroll (0.0);
    setVerticalScroll (0);
}

void EditView::setUpToolbar()
{
    // Without keyboard focus, a button that was clicked does not start taking key presses for
    // itself.
    const auto button = [this] (juce::TextButton& b, const char* tip)
    {
        b.setTooltip (tip);
        b.setWantsKeyboardFocus (false);
        addAndMakeVisible (b);
    };
    button (zoomOutButton, "Zoom out (Ctrl + mouse wheel over the lanes zooms too)");
    button (zoomInButton, "Zoom in (Ctrl + mouse wheel over the lanes zooms too)");
    button (fitButton, "Show the whole song");
    button (followButton, "While playing, scroll along with the playhead");
    button (splitButton, "Cut the selected track in two at the playhead (S). Hold Shift to cut every track (Shift + S).");
    button (deleteButton, "Remove the selected piece (Delete). Undo brings it back.");
    followButton.setClickingTogglesState (true);
    followButton.setToggleState (true, juce::dontSendNotification);

    zoomOutButton.onClick = [this]
    { zoomBy (editgeometry::zoomOutFactor); };
    zoomInButton.onClick = [this]
    { zoomBy (editgeometry::zoomInFactor); };
    // Fitting is also a lasting state: until a zoom turns it off, a resize or a new song end fits
    // the song again.
    fitButton.onClick = [this]
    {
        fitToWindow = true;
        pixelsPerSecond = fitZoom();
        setScroll (0.0);
    };
    // Shift is read at the moment of the click, so one button serves both the selected track and
    // all tracks.
    splitButton.onClick = [this]
    { splitAtPlayhead (juce::ModifierKeys::getCurrentModifiers().isShiftDown()); };
    deleteButton.onClick = [this]
    { deleteSelectedPiece(); };

    title.setText ("EDIT", juce::dontSendNotification);
    title.setFont (uiFont (10.5f, true));
    title.setColour (juce::Label::textColourId, palette::colour (palette::textDim));
    title.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (title);

    for (int i = 0; i < 5; ++i)
    {
        auto& tab = modeTabs[(size_t) i];
        tab.setButtonText (modeNames[i]);
        tab.setClickingTogglesState (true);
        tab.setRadioGroupId (modeTabGroup, juce::dontSendNotification);
        tab.setColour (juce::TextButton::buttonOnColourId, palette::colour (palette::textSoft));
        button (tab, i == 0 ? "Edit the pieces of the tracks: select, move, shorten, cut and fade them"
                            : "Draw a line that makes this setting change over the song (louder in the chorus, more "
                              "reverb at the end, ...)");
        tab.onClick = [this, i]
        {
            // A tab that its group switches off can report a click as well; just the tab that is
            // now on may set the mode.
            if (modeTabs[(size_t) i].getToggleState())
                setLaneMode (i);
        };
    }
    // No notification: the click handler would lead to setLaneMode, which repaints a timeline that
    // is not made yet.
    modeTabs[0].setToggleState (true, juce::dontSendNotification);

    button (gridButton, "Show bars and beats, and snap to them while editing (hold Shift to stop snapping)");
    gridButton.setClickingTogglesState (true);
    gridButton.onClick = [this]
    { grid.setGridOn (gridButton.getToggleState()); };
    tempoLabel.setTooltip ("The tempo of the song, in beats per minute. Click to type it in, or use Tap.");
    tempoLabel.setJustificationType (juce::Justification::centred);
    tempoLabel.setFont (uiFont (13.0f, true));
    tempoLabel.setColour (juce::Label::backgroundColourId, palette::colour (palette::well));
    tempoLabel.setColour (juce::Label::outlineColourId, palette::colour (palette::outline));
    // One click opens the editor, and leaving it keeps the typed text.
    tempoLabel.setEditable (true, false, false);
    tempoLabel.onTextChange = [this]
    {
        grid.tempoTextEdited (tempoLabel.getText());
        syncGridControls(); // an invalid entry shows the current tempo again
    };
    addAndMakeVisible (tempoLabel);
    button (tapButton, "Click this along with the beat of the song (at least 3 times) to measure its tempo");
    tapButton.onClick = [this]
    { tapButton.setButtonText (grid.tap()); };
    button (detectButton, "Find the tempo of the selected track from its audio, and where bar 1 begins. It is a good "
                          "guess: listen to check it.");
    detectButton.onClick = [this]
    { detectTempo(); };
    // The item ids are the division numbers themselves: onChange passes the id to the grid, and
    // syncGridControls selects by the stored number. Changing an id changes what saved settings
    // mean.
    divisionBox.addItem ("Bars", 1);
    divisionBox.addItem ("Beats", 2);
    divisionBox.addItem ("1/2 beats", 3);
    divisionBox.addItem ("1/4 beats", 4);
    divisionBox.setTooltip ("How fine the grid is: what the edges of pieces snap to");
    divisionBox.setWantsKeyboardFocus (false);
    divisionBox.onChange = [this]
    { grid.setDivision (divisionBox.getSelectedId()); };
    addAndMakeVisible (divisionBox);
    button (barOneButton, "Make bar 1 begin at the playhead (first put the playhead on the first beat of the song)");
    barOneButton.onClick = [this]
    { grid.barOneHere (engine.position()); };
}

// -------------------------------------------------------------- selection
void EditView::selectPiece (const juce::String& trackId, int index)
{
    const bool valid = index >= 0 && trackId.isNotEmpty();
    selectedPieceTrack = valid ? trackId : juce::String();
    selectedPieceIndex = valid ? index : -1;
    deleteButton.setEnabled (valid);
    updatePieceBar();
    repaintTimeline();
}

void EditView::clearPieceSelection() { selectPiece ({}, -1); }

// Follows the same rule as selectPiece. The index counts in the line of the current mode, which is
// why setLaneMode clears it.
void EditView::selectPoint (const juce::String& trackId, int index)
{
    const bool valid = index >= 0 && trackId.isNotEmpty();
    selectedPointTrack = valid ? trackId : juce::String();
    selectedPointIndex = valid ? index : -1;
    repaintTimeline();
}

// Equal start and end stand for no range.
void EditView::clearRange()
{
    rangeStart = 0.0;
    rangeEnd = 0.0;
    updateRecordAgainBar();
    repaintTimeline();
}

void EditView::repaintTimeline() { timeline->repaint(); }

void EditView::showLoop (bool on)
{
    if (loopOn == on)
        return;
    loopOn = on;
    repaintTimeline();
}

EditRange EditView::getRange() const noexcept
{
    return { loopOn, rangeStart, rangeEnd, selectedPieceIndex, selectedPointIndex };
}

// The mode indexes modeTabs, so it has to be 0 to 4. Both selections are cleared, because their
// indices mean nothing in another mode.
void EditView::setLaneMode (int mode)
{
    if (laneMode != mode)
        laneMode = mode;
    // Quiet, so that setting the tab from here does not call this method again.
    modeTabs[(size_t) mode].setToggleState (true, juce::dontSendNotification);
    updatePieceBar();
    selectPoint ({}, -1);
    clearPieceSelection();
    updateHint();
    repaintTimeline();
}

void EditView::updateHint()
{
    hint.setSourceText (laneMode == 0 ? "Click a piece to select it.   Drag its edges to make it shorter.   S: cut at the "
                                        "playhead.   Drag the ruler: select a range.   Ctrl + wheel: zoom."
                                      : "Click the line: add a point.   Drag a point (Shift: only up/down).   "
                                        "Double-click: remove.   Inside a selected range: drag to raise or lower it.");
}

void EditView::Language::retext()
{
    // The base class goes first; the hint is then chosen again by lane mode, and the texts the
    // timeline paints itself need a repaint.
    LanguageAware::retext();
    view.updateHint();
    view.repaintTimeline();
}

// ------------------------------------------------------------------- grid
void EditView::syncGridControls()
{
    const auto settings = readGridSettings (sessionTree);
    gridButton.setToggleState (settings.on, juce::dontSendNotification);
    tempoLabel.setText (tempocontrols::tempoLabelText (settings.bpm), juce::dontSendNotification);
    divisionBox.setSelectedId (settings.division, juce::dontSendNotification);
    repaintTimeline();
}

// ------------------------------------------------------------------ lanes
const std::unordered_map<juce::String, size_t>& EditView::laneIndex() const
{
    if (laneIndexStale)
    {
        laneIndexCache.clear();
        laneIndexCache.reserve (lanes.size());
        for (size_t i = 0; i < lanes.size(); ++i)
            laneIndexCache.emplace (lanes[i].id, i);
        laneIndexStale = false;
    }
    return laneIndexCache;
}

// The pointer goes into lanes and holds until rebuildLanes swaps in a new list, so it should not
// be kept between events. It is null for an unknown id.
EditView::Lane* EditView::findLane (const juce::String& trackId)
{
    const auto& index = laneIndex();
    const auto found = index.find (trackId);
    return found != index.end() ? &lanes[found->second] : nullptr;
}

// Reads the pieces from the track when they are stale. The clip's length goes in because an
// unedited track is one piece over its file. The reference is to the lane's stored list, so a
// caller that wants to edit takes a copy.
const PieceList& EditView::lanePieces (const Lane& lane) const
{
    if (lane.piecesStale)
    {
        lane.drawn().pieces = PieceList::read (lane.track, editgeometry::clipSeconds (lane.clip));
        lane.piecesStale = false;
    }
    return lane.drawn().pieces;
}

// Flags the lanes that show this very node; the pieces are read again when next needed, so a burst
// of changes costs one read per lane.
void EditView::piecesChanged (const juce::ValueTree& track)
{
    for (auto& lane : lanes)
        if (lane.track == track)
            lane.piecesStale = true;
    piecesEndStale = true;
}

// The pieces' end is cached behind piecesEndStale, so code that changes pieces, clips or lanes has
// to set that flag too.
double EditView::songEnd() const
{
    if (piecesEndStale)
    {
        double end = 0.0;
        for (const auto& lane : lanes)
        {
            // An unedited lane is one piece over its file (none without
            // one): read here, it keeps no list until it is drawn.
            if (lane.piecesStale && ! hasEditedPieces (lane.track))
                for (const auto& piece : PieceList::read (lane.track, editgeometry::clipSeconds (lane.clip)))
                    end = std::max (end, piece.end());
            else
                for (const auto& piece : lanePieces (lane))
                    end = std::max (end, piece.end());
        }
        piecesEnd = end;
        piecesEndStale = false;
    }
    // The engine's length is asked for each time, so it needs no flag: with 180 s from the engine
    // and a last piece ending at 200 s, the song ends at 200.
    return std::max (engine.songLengthSeconds(), piecesEnd);
}

double EditView::timelineLength() const { return editgeometry::timelineLength (songEnd()); }

double EditView::fitZoom() const
{
    return editgeometry::fitZoom (editgeometry::visibleLanesWidth (timeline->getWidth()), timelineLength());
}

// A snapshot of the current state. Code that changes the zoom has to call it again, since a View
// taken earlier keeps the old numbers.
editgeometry::View EditView::geometry() const
{
    return { pixelsPerSecond, scrollSeconds, editgeometry::visibleLanesWidth (timeline->getWidth()), timelineLength() };
}

// Builds a new list from the tree, moves clips and peaks over by track id, and swaps it in. A
// track that merely changed its place therefore keeps its waveform. Pointers and indices into the
// old list are invalid afterwards.
void EditView::rebuildLanes()
{
    // Hashed, so that a song of many tracks rebuilds in linear time; a first
    // song has no old lanes to look through.
    const auto* oldIndex = lanes.empty() ? nullptr : &laneIndex();
    std::vector<Lane> fresh;
    fresh.reserve ((size_t) sessionTree.getNumChildren());
    for (const auto& child : sessionTree)
    {
        if (! child.hasType (ids::TRACK) || Session::isBus (child))
            continue;
        auto& lane = fresh.emplace_back();
        lane.track = child;
        lane.id = Session::getTrackId (child);
        // The lane is already in the list, so the first one gets colour 0. Colours go by position
        // and can change when tracks are moved or removed.
        lane.colour = editgeometry::laneColour ((int) fresh.size() - 1);
        if (oldIndex == nullptr)
            continue;
        if (const auto old = oldIndex->find (lane.id); old != oldIndex->end())
        {
            lane.clip = lanes[old->second].clip;
            lane.peaks = lanes[old->second].peaks;
        }
    }
    // After the swap, fresh holds the old lanes, which the loop below searches for tracks that are
    // gone.
    std::swap (lanes, fresh);
    // Set before the findLane calls below, which would otherwise use positions in the old list.
    laneIndexStale = true;
    // The peaks still being built for tracks now gone are not waited for.
    for (const auto& old : fresh)
        if (old.clip != nullptr && findLane (old.id) == nullptr)
            cancelPeaks (old.id);
    piecesEndStale = true;
    // The selected track is gone or has become a bus, and its piece can no longer be edited.
    if (selectedPieceIndex >= 0 && findLane (selectedPieceTrack) == nullptr)
        clearPieceSelection();
    refreshClips();
    // Fewer lanes may leave the old position past the end, so the same value is limited again.
    setVerticalScroll (verticalScroll);
    repaintTimeline();
}

// Compares each lane's clip with the engine's by pointer and does work just where they differ. A
// new clip clears the old peaks, makes the pieces stale and queues a build.
void EditView::refreshClips()
{
    // Noted before the clips are read, so a load that is counted later shows up as a difference in
    // changeListenerCallback.
    loadsSeen = controller.getLoadChangeCount();
    for (auto& lane : lanes)
    {
        auto clip = engine.trackClip (lane.id);
        if (clip == lane.clip)
            continue;
        // Has to come before the new job is added: cancelPeaks goes by track id alone and would
        // take that one too.
        if (lane.clip != nullptr)
            cancelPeaks (lane.id);
        lane.clip = clip;
        lane.peaks = nullptr;
        lane.piecesStale = true; // an unedited track is one piece over its file
        piecesEndStale = true;
        // The pool owns the job and deletes it when it is finished.
        if (clip != nullptr)
            pool.addJob (new PeaksJob (*this, lane.id, clip), true);
    }
    repaintTimeline();
}

void EditView::cancelPeaks (const juce::String& trackId)
{
    // Its clip was replaced: a build still waiting goes, a running one is
    // asked to stop; neither is waited for.
    struct OfTrack : juce::ThreadPool::JobSelector
    {
        explicit OfTrack (const juce::String& id)
            : trackId (id)
        {
        }
        bool isJobSuitable (juce::ThreadPoolJob* job) override
        {
            // The pool also runs tempo jobs; for those the cast gives null and they are left
            // alone.
            const auto* peaks = dynamic_cast<PeaksJob*> (job);
            return peaks != nullptr && peaks->trackId == trackId;
        }
        juce::String trackId;
    } selector (trackId);
    // True asks running jobs to stop, and a wait of 0 ms returns at once.
    pool.removeAllJobs (true, 0, &selector);
}

void EditView::peaksReady (const juce::String& trackId, const std::shared_ptr<const AudioClip>& clip,
                           std::shared_ptr<const WaveformPeaks> peaks)
{
    // A removed track, or a clip replaced meanwhile (its own job is queued),
    // finds no lane: the peaks are dropped.
    const auto& index = laneIndex();
    const auto first = index.find (trackId);
    if (first == index.end())
        return;
    // Begins at the first lane with this id and goes on, as a repeated id may belong to a later
    // lane that holds the matching clip.
    for (size_t i = first->second; i < lanes.size(); ++i)
    {
        auto& lane = lanes[i];
        if (lane.id == trackId && lane.clip == clip)
        {
            lane.peaks = std::move (peaks);
            repaintTimeline();
            return;
        }
    }
}

// ---------------------------------------------------------- zoom, scroll
void EditView::setZoom (double z, double anchorTime, int anchorX)
{
    const auto v = editgeometry::setZoom (geometry(), z, anchorTime, anchorX);
    pixelsPerSecond = v.pixelsPerSecond;
    setScroll (v.scrollSeconds);
}

void EditView::zoomBy (double factor)
{
    // The anchor is worked out with the old zoom, before anything changes.
    const auto anchor = editgeometry::zoomAnchor (geometry(), engine.position());
    fitToWindow = false;
    setZoom (pixelsPerSecond * factor, anchor.time, anchor.x);
}

// Limits the position for the current zoom and song length. The playhead's pixel is stored here as
// well, because the full repaint already draws it there; updatePlayhead then has no old strip to
// repaint.
void EditView::setScroll (double seconds)
{
    scrollSeconds = editgeometry::limitScroll (geometry(), seconds);
    updateScrollBars();
    playheadX = editgeometry::playheadX (geometry(), engine.position());
    repaintTimeline();
}

void EditView::setVerticalScroll (int pixels)
{
    verticalScroll = editgeometry::limitVerticalScroll (pixels, (int) lanes.size(),
                                                        editgeometry::visibleLanesHeight (timeline->getHeight()));
    updateScrollBars();
    repaintTimeline();
}

// Quiet updates: a notification would come back through scrollBarMoved and scroll again.
void EditView::updateScrollBars()
{
    const auto bars = editgeometry::scrollBars (geometry(), verticalScroll, (int) lanes.size(),
                                                editgeometry::visibleLanesHeight (timeline->getHeight()));
    horizontalBar.setRangeLimits (bars.horizontalLimits, juce::dontSendNotification);
    horizontalBar.setCurrentRange (bars.horizontalRange, juce::dontSendNotification);
    verticalBar.setRangeLimits (bars.verticalLimits.getStart(), bars.verticalLimits.getEnd(), juce::dontSendNotification);
    verticalBar.setCurrentRange (bars.verticalRange.getStart(), bars.verticalRange.getLength(), juce::dontSendNotification);
}

// The horizontal bar counts in seconds, the vertical one in pixels, which have to be whole.
void EditView::scrollBarMoved (juce::ScrollBar* bar, double newRangeStart)
{
    if (bar == &horizontalBar)
        setScroll (newRangeStart);
    else if (bar == &verticalBar)
        setVerticalScroll (juce::roundToInt (newRangeStart));
}

// Limited by the engine's length, not by songEnd: with 180 s from the engine, a click at 200 s on
// a piece that reaches further puts the playhead at 180.
void EditView::setPlayhead (double seconds)
{
    // Without a device the song has no length in seconds: the playhead stays at 0.
    engine.setPosition (juce::jlimit (0.0, std::max (engine.songLengthSeconds(), 0.0), seconds));
    updatePlayhead();
}

// Repaints just the strip the playhead leaves and the one it enters. Many ticks move it by less
// than a pixel, and these paint nothing.
void EditView::updatePlayhead()
{
    const int x = editgeometry::playheadX (geometry(), engine.position());
    if (x == playheadX)
        return;
    const int height = timeline->getHeight();
    timeline->repaint (editgeometry::playheadStrip (playheadX, height));
    timeline->repaint (editgeometry::playheadStrip (x, height));
    playheadX = x;
}

bool EditView::isInPieceDrag() const { return timeline->isPieceDrag(); }

// Catches up with changes made while the song stands still, and starts the faster timer when
// playback begins. A hidden view does nothing here; visibilityChanged brings it up to date.
void EditView::transportTick()
{
    if (! visibleInWindow (*this))
        return;
    updatePieceBar();
    updateRecordAgainBar();
    followSongEnd();
    updatePlayhead();
    if (engine.isPlaying() && ! isTimerRunning())
        startTimer (timerMs);
}

// Adapts zoom and scroll when the song grows or shrinks. During a piece drag it waits, since a new
// scale would move the piece under the pointer; lastSongEnd stays unchanged, so the first call
// after the release catches up.
void EditView::followSongEnd()
{
    const double end = songEnd();
    if (std::abs (end - lastSongEnd) > 1e-6 && ! isInPieceDrag())
    {
        lastSongEnd = end;
        if (fitToWindow)
        {
            pixelsPerSecond = fitZoom();
            setScroll (0.0);
        }
        else
        {
            // The zoom stays the same; the call applies the limits for the new length and keeps
            // the time at the lanes' left edge in place.
            setZoom (pixelsPerSecond, scrollSeconds, editgeometry::headerWidth);
        }
    }
}

void EditView::timerCallback()
{
    updatePieceBar();
    updateRecordAgainBar();
    followSongEnd();

    // followScroll gives a position just when the view has to move. This runs after followSongEnd,
    // so it works with the final zoom.
    if (followButton.getToggleState() && engine.isPlaying())
        if (const auto scroll = editgeometry::followScroll (geometry(), engine.position()))
            setScroll (*scroll);

    updatePlayhead();
    // Stopped, nothing moves on its own: the main window's tick
    // (transportTick) starts this again with playback.
    if (! engine.isPlaying())
        stopTimer();
}

// Hidden, the view stops its ticks. Shown again, it fetches clips that changed meanwhile and fits
// the song if that state is on.
void EditView::visibilityChanged()
{
    if (! isVisible())
    {
        stopTimer();
        return;
    }
    refreshClips();
    if (fitToWindow)
    {
        pixelsPerSecond = fitZoom();
        setScroll (0.0);
    }
    updateScrollBars();
    // One tick by hand refreshes the bars and the playhead. It stops the timer when nothing plays,
    // so the timer is started after it.
    timerCallback();
    if (engine.isPlaying())
        startTimer (timerMs);
}

// ----------------------------------------------------------------- layout
void EditView::resized()
{
    const auto l = editgeometry::pageLayout (getWidth(), getHeight());
    title.setBounds (l.title);
    for (size_t i = 0; i < modeTabs.size(); ++i)
        modeTabs[i].setBounds (l.modeTabs[i]);
    splitButton.setBounds (l.split);
    deleteButton.setBounds (l.deletePiece);
    gridButton.setBounds (l.grid);
    tempoLabel.setBounds (l.tempo);
    tapButton.setBounds (l.tap);
    detectButton.setBounds (l.detect);
    divisionBox.setBounds (l.division);
    barOneButton.setBounds (l.barOne);
    zoomOutButton.setBounds (l.zoomOut);
    zoomInButton.setBounds (l.zoomIn);
    fitButton.setBounds (l.fit);
    followButton.setBounds (l.follow);
    separators = l.separators;
    timeline->setBounds (l.timeline);
    verticalBar.setBounds (l.verticalBar);
    horizontalBar.setBounds (l.horizontalBar);
    hint.setBounds (l.hint);

    // With fitToWindow on this gives a zoom for the new width; setScroll and setVerticalScroll
    // then bring both positions inside the new limits.
    const auto v = editgeometry::reapplyZoom (geometry(), fitToWindow);
    pixelsPerSecond = v.pixelsPerSecond;
    setScroll (v.scrollSeconds);
    setVerticalScroll (verticalScroll);
}

void EditView::paint (juce::Graphics& g)
{
    const auto l = editgeometry::pageLayout (getWidth(), getHeight());
    // The timeline is opaque and drawn over all of its bounds after this:
    // the page's ground and frame go only around it.
    juce::Graphics::ScopedSaveState state (g);
    g.excludeClipRegion (timeline->getBounds());
    g.fillAll (palette::colour (palette::page));
    const auto panel = l.toolbar.toFloat();
    g.setColour (palette::colour (palette::panel));
    g.fillRoundedRectangle (panel, 14.0f);
    g.setColour (palette::colour (palette::separator));
    g.drawRoundedRectangle (panel.reduced (0.5f), 14.0f, 1.0f);
    // Laid out by resized, so a change of the layout has to go through there to show.
    for (const auto& s : separators)
        g.fillRect (s);
    g.drawRoundedRectangle (l.frame.toFloat(), 10.0f, 1.0f);
}

// -------------------------------------------------------------- listening
void EditView::keepSelectionAfterPieceChange (const juce::ValueTree& track)
{
    // The stored index may point at another piece after anyone else's edit.
    if (! writingPieces && selectedPieceIndex >= 0 && Session::getTrackId (track) == selectedPieceTrack)
        clearPieceSelection();
}

// Sorts a change by the type of its node: grid settings on the session, values of a piece, or
// properties of a track. Flags are set at once while repainting is left to the updater, so code
// that asks for pieces in between already gets the new ones.
void EditView::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    if (tree.hasType (ids::SESSION))
    {
        if (isGridProperty (property))
            syncGridControls();
    }
    else if (tree.hasType (ids::REGION))
    {
        // An undo may change only the values of the nodes, the order of the
        // pieces included.
        piecesChanged (tree.getParent());
        keepSelectionAfterPieceChange (tree.getParent());
        updater.mark (timelineChanged);
    }
    else if (tree.hasType (ids::TRACK))
    {
        // A track that becomes a bus loses its lane, and one that stops being a bus gains one, so
        // a repaint would not do.
        if (property == ids::isBus)
            updater.mark (lanesChanged);
        else if (property == ids::regionsEdited)
        {
            piecesChanged (tree);
            keepSelectionAfterPieceChange (tree);
            updater.mark (timelineChanged);
        }
        else if (repaintsLanes (property))
        {
            // The stored point index may point at another point after anyone else's edit.
            if (isLineProperty (property) && ! writingLine && selectedPointIndex >= 0 && Session::getTrackId (tree) == selectedPointTrack)
                selectPoint ({}, -1);
            updater.mark (timelineChanged);
        }
    }
}

// Under the session a track came or went, so the lanes change; under a track it was a piece. The
// removal and order callbacks end here too, as the child itself is not looked at.
void EditView::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree&)
{
    if (parent.hasType (ids::SESSION))
    {
        // Set even during a replacement, so that a song end asked for in between does not come
        // from the old cache.
        piecesEndStale = true;
        // A song being replaced in batches is rebuilt once, when it is in place.
        if (! session.isReplacing())
            updater.mark (lanesChanged);
    }
    else if (parent.hasType (ids::TRACK))
    {
        piecesChanged (parent);
        keepSelectionAfterPieceChange (parent);
        updater.mark (timelineChanged);
    }
}

void EditView::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int)
{
    valueTreeChildAdded (parent, child);
}

void EditView::valueTreeChildOrderChanged (juce::ValueTree& parent, int, int)
{
    juce::ValueTree none;
    valueTreeChildAdded (parent, none);
}

// The tree now refers to other data, so each cached list is out of date whatever its track.
void EditView::valueTreeRedirected (juce::ValueTree&)
{
    for (auto& lane : lanes)
        lane.piecesStale = true;
    piecesEndStale = true;
    updater.mark (lanesChanged);
}

void EditView::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // A song put in place track by track has its lanes rebuilt once it is
    // complete; otherwise every lane is looked at only when a clip changed.
    if (source == &controller)
    {
        // The controller also reports changes that load nothing; the count tells them apart.
        if (! session.isReplacing() && controller.getLoadChangeCount() != loadsSeen)
            refreshClips();
    }
    else if (source == &selection)
        repaintTimeline();
}

// ------------------------------------------------------------------ tempo
void EditView::detectTempo()
{
    if (tempoJobRunning)
        return;
    const auto id = selection.selectedId;
    const auto* lane = id == masterChannelId() ? nullptr : findLane (id);
    const auto name = lane != nullptr ? lane->track[ids::name].toString() : juce::String();
    const bool hasAudio = lane != nullptr && lane->clip != nullptr && lane->clip->sampleRate > 0.0;
    const auto* runtime = lane != nullptr ? controller.findRuntime (lane->id) : nullptr;
    // A length of -1 stands for no audio, and a track unknown to the controller is treated like
    // load state 0. The lane is used without a test further down, so checkDetect must not answer
    // run when its first argument is false.
    const auto check = tempocontrols::checkDetect (lane != nullptr, name, hasAudio ? editgeometry::clipSeconds (lane->clip) : -1.0,
                                                   runtime == nullptr || runtime->loadState == 0);
    if (! check.run)
    {
        showTempoMessage (check.text, check.args);
        return;
    }
    tempoJobRunning = true;
    detectButton.setEnabled (false);
    pool.addJob (new TempoJob (*this, lane->id, lane->clip), true);
}

void EditView::tempoDetected (const juce::String& trackId, const tempodetect::Result& result)
{
    // Cleared before the lane is looked up, so a track removed meanwhile does not block later
    // detections.
    tempoJobRunning = false;
    detectButton.setEnabled (true);
    const auto* lane = findLane (trackId);
    if (lane == nullptr)
        return;
    // Uses the pieces as they are now, not as they were when the detection began.
    showTempoBox (tempocontrols::tempoQuestion (lane->track[ids::name].toString(), result, lanePieces (*lane)));
}

void EditView::showTempoMessage (const juce::String& text, const juce::StringArray& args)
{
    showTempoBox (tempocontrols::tempoMessage (text, args));
}

// Shows questions and plain messages alike, but passes the answer to the grid just for a question.
// The question is captured by value, because the answer comes after this call has returned.
void EditView::showTempoBox (const tempocontrols::TempoQuestion& question)
{
    // The holder answers only while this view (its owner) is there.
    messageBox.show (tempocontrols::makeTempoBox (question, this), [this, question] (int answer)
                     {
                         if (question.question)
                             grid.answerTempoQuestion (question, answer); });
}
