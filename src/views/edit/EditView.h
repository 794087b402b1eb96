#pragma once

#include "model/AudioClip.h"
#include "model/Automation.h"
#include "model/Pieces.h"
#include "model/Session.h"
#include "offline/TempoDetect.h"
#include "platform/RestingPool.h"
#include "ui/CoalescedUpdate.h"
#include "ui/EngineView.h"
#include "ui/LanguageAware.h"
#include "ui/MessageBoxHolder.h"
#include "ui/Translation.h"
#include "views/edit/EditGeometry.h"
#include "views/edit/LineShape.h"
#include "views/edit/TempoControls.h"
#include "views/edit/WaveformPeaks.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class MixerController;
class EngineView;
class TrackSelection;

// What the main window reads of the Edit view: the range dragged along the
// ruler, the Loop state drawn on it and the selection.
struct EditRange
{
    bool loopOn = false;
    double start = 0.0, end = 0.0; // seconds
    int selectedPiece = -1, selectedPoint = -1;

    // A range exists when it is longer than a microsecond.
    bool hasRange() const noexcept { return end - start > 1e-6; }
    bool hasSelection() const noexcept { return selectedPiece >= 0 || selectedPoint >= 0 || hasRange(); }
};

// The Edit page: a toolbar, the timeline with the ruler and one lane per
// track, the two scroll bars and a hint line. It keeps the lanes in step with
// the session, zooms and scrolls, follows the playhead while playing, and
// computes waveform peaks and tempos on its own one-thread pool.
class EditView : public juce::Component,
                 public juce::ValueTree::Listener,
                 public juce::ChangeListener,
                 public juce::ScrollBar::Listener,
                 public juce::Timer,
                 private Session::SongListener
{
public:
    class Timeline;

    // A floating card of text buttons over the timeline: the piece bar and
    // the record-again bar.
    class PieceBar : public juce::Component
    {
    public:
        void paint (juce::Graphics&) override;
        void resized() override;
        // The width at which every button gets its full width.
        int preferredWidth() const;
    };

    struct Lane
    {
        juce::ValueTree track;
        juce::String id;
        juce::uint32 colour = 0;
        std::shared_ptr<const AudioClip> clip;      // null until loaded
        std::shared_ptr<const WaveformPeaks> peaks; // of clip; null until computed
        mutable bool piecesStale = true;

        // What was read and built for drawing, made when first asked for: a
        // song of many tracks puts up its lanes without touching as much
        // memory again for lanes never drawn.
        struct Drawn
        {
            // The pieces as last read; read again once a change marked them stale.
            PieceList pieces;
            // The automation line as last drawn (EditView::Timeline).
            lineshape::Shape line;
        };
        Lane() = default;
        Lane (Lane&&) = default;
        Lane& operator= (Lane&&) = default;
        Lane (const Lane& o)
            : track (o.track)
            , id (o.id)
            , colour (o.colour)
            , clip (o.clip)
            , peaks (o.peaks)
            , piecesStale (o.piecesStale)
            , drawnPart (o.drawnPart != nullptr ? std::make_unique<Drawn> (*o.drawnPart) : nullptr)
        {
        }

        Drawn& drawn() const
        {
            if (drawnPart == nullptr)
                drawnPart = std::make_unique<Drawn>();
            return *drawnPart;
        }

    private:
        mutable std::unique_ptr<Drawn> drawnPart;
    };

    EditView (Session& session, MixerController& controller, EngineView& engine, TrackSelection& selection);
    ~EditView() override;

    // Edit commands the main window calls on its keys.
    void copySelectedPiece (bool cut);
    void pasteAtPlayhead();
    void duplicateSelectedPiece();
    void splitAtPlayhead (bool allTracks);
    void deleteSelectedPiece();
    void removeSelectedPoint();
    void selectPiece (const juce::String& trackId, int index);
    void clearPieceSelection();
    void selectPoint (const juce::String& trackId, int index);
    void clearRange();
    void splitPieceAt (const juce::String& trackId, double time);
    void removeFades();
    void removeLine (const juce::String& trackId);
    // Every piece or line change of the page goes through these; the caller
    // opens the named undo step.
    void writeLanePieces (Lane& lane, const PieceList& pieces);
    void writeLine (Lane& lane, const std::vector<AutomationPoint>& points);
    void toggleTrackFlag (Lane& lane, const juce::Identifier& property);
    std::vector<double> edgeSnapTimes (const juce::String& trackId, int index);
    // Asks the main window to record the range again on the selected track.
    void recordAgain();
    // Context menus at the mouse.
    void showRulerMenu();
    void showRegionMenu (const juce::String& trackId, int pieceIndex, double time);
    void showLineMenu (const juce::String& trackId, int pointIndex);
    // The menus those show, built from the view as it is now.
    juce::PopupMenu rulerMenuFor();
    juce::PopupMenu regionMenuFor (const juce::String& trackId, int pieceIndex, double time);
    juce::PopupMenu lineMenuFor (const juce::String& trackId, int pointIndex);
    // Bar 1 a beat earlier (-1) or later (+1).
    void shiftBarOne (int beats);
    // Redraws the ruler and lanes.
    void repaintTimeline();
    // The main window's Loop state, drawn on the ruler.
    void showLoop (bool on);
    // 0 pieces, 1..4 the volume, pan, reverb or delay line.
    int currentLaneMode() const noexcept { return laneMode; }
    EditRange getRange() const noexcept;

    // Lanes and what they show. A lane's pieces are read once after each
    // change of its track and kept until the next.
    Lane* findLane (const juce::String& trackId);
    const PieceList& lanePieces (const Lane& lane) const;
    double songEnd() const;
    // The tick's work when the song or the transport may have changed: the
    // zoom follows the song's end, the floating bars and the playhead follow
    // the session and the transport. The main window calls it on its own
    // tick, so the page's tick runs only while playing.
    void transportTick();
    double timelineLength() const;
    double fitZoom() const;
    int currentLineType() const noexcept { return editgeometry::currentLineType (laneMode); }
    // Zoom, scroll and the playhead line as the timeline draws them.
    editgeometry::View geometry() const;

    void setZoom (double pixelsPerSecond, double anchorTime, int anchorX);
    void zoomBy (double factor);
    void setScroll (double seconds);
    void setVerticalScroll (int pixels);
    void updateScrollBars();
    void setPlayhead (double seconds);
    void updatePlayhead();
    void rebuildLanes();
    void refreshClips();
    std::uint64_t loadsSeen = ~std::uint64_t {}; // the controller's load change count at the last refresh
    void updateHint();
    void syncGridControls();
    void updatePieceBar();
    void updateRecordAgainBar();

    // Tempo detection of the selected track on the pool.
    void detectTempo();
    void tempoDetected (const juce::String& trackId, const tempodetect::Result& result);
    void showTempoMessage (const juce::String& text, const juce::StringArray& args);

    // A piece is being moved, trimmed or faded on the timeline.
    bool isInPieceDrag() const;

    void visibilityChanged() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index) override;
    void valueTreeChildOrderChanged (juce::ValueTree& parent, int oldIndex, int newIndex) override;
    void valueTreeRedirected (juce::ValueTree& tree) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void scrollBarMoved (juce::ScrollBar* bar, double newRangeStart) override;
    void timerCallback() override;

    std::function<void()> onExportRange;
    std::function<void()> onToggleLoop;
    std::function<void (const juce::String& trackId)> onShowTiming;
    std::function<void (double start, double end)> onRecordAgain;

private:
    friend struct EditViewTestAccess;

    Session& session;
    MixerController& controller;
    EngineView& engine;
    TrackSelection& selection;
    juce::ValueTree sessionTree;

    std::vector<Lane> lanes;
    // The first lane of each track id: every finished peaks build looks its
    // lane up. Made again at the first look after the lanes changed, so that
    // putting up a song of many tracks does not wait for it.
    const std::unordered_map<juce::String, size_t>& laneIndex() const;
    mutable std::unordered_map<juce::String, size_t> laneIndexCache;
    mutable bool laneIndexStale = true;
    double pixelsPerSecond = 10.0;
    double scrollSeconds = 0.0;
    int verticalScroll = 0;
    bool fitToWindow = true;
    int playheadX = -1;
    double lastSongEnd = -1.0;
    // The latest end of any piece, while piecesEndStale is false.
    mutable double piecesEnd = 0.0;
    mutable bool piecesEndStale = true;
    juce::String selectedPieceTrack;
    int selectedPieceIndex = -1;
    bool writingPieces = false, writingLine = false;
    juce::String clipboardTrack;
    Piece clipboardPiece;
    bool hasClipboard = false;
    // The range dragged along the ruler, in seconds; a range exists when
    // rangeEnd - rangeStart > 1e-6.
    double rangeStart = 0.0, rangeEnd = 0.0;
    // Written by the main window: the Loop button's state, drawn on the ruler.
    bool loopOn = false;
    // 0 pieces, 1..4 the volume, pan, reverb or delay line.
    int laneMode = 0;
    juce::String selectedPointTrack;
    int selectedPointIndex = -1;

    juce::TextButton zoomOutButton { "-" }, zoomInButton { "+" }, fitButton { "Fit" }, followButton { "Follow" };
    juce::TextButton splitButton { "Split" }, deleteButton { "Delete" };
    juce::Label title;
    std::array<juce::TextButton, 5> modeTabs;
    juce::TextButton gridButton { "Grid" }, tapButton { "Tap" }, detectButton { "Detect" }, barOneButton { "Bar 1 here" };
    juce::Label tempoLabel;
    juce::ComboBox divisionBox;
    ScreenTextLabel hint;
    juce::Array<juce::Rectangle<int>> separators;
    juce::TextButton pieceSplitButton { "Split" }, pieceCopyButton { "Copy" }, pieceDuplicateButton { "Duplicate" },
        pieceRemoveFadesButton { "Remove fades" }, pieceTimingButton { "Timing" }, pieceDeleteButton { "Delete" };
    PieceBar pieceBar, recordAgainBar;
    juce::TextButton recordAgainButton { "Record again" };
    std::unique_ptr<Timeline> timeline;
    juce::ScrollBar horizontalBar { false }, verticalBar { true };
    bool tempoJobRunning = false;
    // The tempo message or question shown now; a new one replaces it.
    messageboxes::Holder messageBox;
    RestingPool pool { 1, 10000 };

    // Texts again after a language change, then the layout.
    struct Language : LanguageAware
    {
        explicit Language (EditView& v)
            : LanguageAware (&v)
            , view (v)
        {
        }
        void retext() override;
        EditView& view;
    };

    // Another song was opened or started: the range, clipboard, hand-chosen
    // zoom and selections of the old one go.
    void songReplaced() override;
    void cancelPeaks (const juce::String& trackId);
    void peaksReady (const juce::String& trackId, const std::shared_ptr<const AudioClip>& clip,
                     std::shared_ptr<const WaveformPeaks> peaks);
    void showTempoBox (const tempocontrols::TempoQuestion& question);
    void setLaneMode (int mode);
    void keepSelectionAfterPieceChange (const juce::ValueTree& track);
    // The pieces of the track's lane are read again before their next use.
    void piecesChanged (const juce::ValueTree& track);
    void followSongEnd();
    void setUpToolbar();
    void setUpBars();

    enum : unsigned
    {
        lanesChanged = 1,
        timelineChanged = 2
    };
    CoalescedUpdate updater;
    tempocontrols::TempoGridPresenter grid { sessionTree };
    Language language { *this };

    class PeaksJob;
    class TempoJob;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditView)
};
