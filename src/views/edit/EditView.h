#pragma once

#include "ui/EngineView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class Session;
class MixerController;
class MixerEngine;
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

// The Edit page. The timeline with its lanes, pieces and ruler is still to
// come: for now this keeps the state and the commands the main window uses,
// and the commands do nothing yet.
class EditView : public juce::Component
{
public:
    EditView (Session& session, MixerController& controller, MixerEngine& engine, TrackSelection& selection);
    ~EditView() override;

    void copySelectedPiece (bool cut);
    void pasteAtPlayhead();
    void duplicateSelectedPiece();
    void splitAtPlayhead (bool allTracks);
    void deleteSelectedPiece();
    void removeSelectedPoint();
    void selectPiece (const juce::String& trackId, int index);
    void selectPoint (const juce::String& trackId, int index);
    void clearRange();
    // Redraws the ruler and lanes (after loopOn changed).
    void repaintTimeline();
    EditRange getRange() const noexcept;

    void paint (juce::Graphics&) override;

    // 0 pieces, 1..4 the volume, pan, reverb or delay line.
    int laneMode = 0;
    // The range dragged along the ruler, in seconds; a range exists when
    // rangeEnd - rangeStart > 1e-6.
    double rangeStart = 0.0, rangeEnd = 0.0;
    int selectedPieceIndex = -1, selectedPointIndex = -1;
    juce::String selectedTrackId;
    // Written by the main window: the Loop button's state, drawn on the ruler.
    bool loopOn = false;

    std::function<void()> onExportRange;
    std::function<void()> onToggleLoop;
    std::function<void (const juce::String& trackId)> onShowTiming;
    std::function<void (double start, double end)> onRecordAgain;

    Session& session;
    MixerController& controller;
    EngineView engine;
    TrackSelection& selection;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EditView)
};
