/*
 * Binds references to the members of a live EditView when it is constructed, so nothing is copied
 * and a write lands in the page at once. Such a write runs no page code, so a test that sets a
 * field must then call the update that reads it. The timeline's references go through the Timeline
 * that the page holds at that moment, so that object must already exist, and it and the page must
 * outlive this struct. The paint helpers gather the page's present geometry and pass it to the
 * timeline's own drawing.
 */
#pragma once

#include "views/edit/EditTimeline.h"
#include "views/edit/EditView.h"

// The Edit page tests' and benchmarks' one way into the page's and its
// timeline's state: references under the members' own names, so that
// EditViewTestAccess (view).rangeStart reads and writes the page's range.
struct EditViewTestAccess
{
    // Sets only `view`; the default member initialisers below bind the rest, in the order of
    // declaration.
    explicit EditViewTestAccess (EditView& v)
        : view (v)
    {
    }

    // Has to stay the first member, because every initialiser below reads through it.
    EditView& view;

    Session& session = view.session;
    MixerController& controller = view.controller;
    EngineView& engine = view.engine;
    TrackSelection& selection = view.selection;
    juce::ValueTree& sessionTree = view.sessionTree;
    // Refers to the vector itself, so it stays valid when lanes are added, unlike a reference to a
    // single Lane.
    std::vector<EditView::Lane>& lanes = view.lanes;
    double& pixelsPerSecond = view.pixelsPerSecond;
    double& scrollSeconds = view.scrollSeconds;
    int& verticalScroll = view.verticalScroll;
    bool& fitToWindow = view.fitToWindow;
    int& playheadX = view.playheadX;
    juce::String& selectedPieceTrack = view.selectedPieceTrack;
    int& selectedPieceIndex = view.selectedPieceIndex;
    bool& writingPieces = view.writingPieces;
    juce::String& clipboardTrack = view.clipboardTrack;
    Piece& clipboardPiece = view.clipboardPiece;
    bool& hasClipboard = view.hasClipboard;
    double& rangeStart = view.rangeStart;
    double& rangeEnd = view.rangeEnd;
    bool& loopOn = view.loopOn;
    int& laneMode = view.laneMode;
    juce::String& selectedPointTrack = view.selectedPointTrack;
    int& selectedPointIndex = view.selectedPointIndex;

    juce::TextButton& zoomOutButton = view.zoomOutButton;
    juce::TextButton& zoomInButton = view.zoomInButton;
    juce::TextButton& fitButton = view.fitButton;
    juce::TextButton& followButton = view.followButton;
    juce::TextButton& splitButton = view.splitButton;
    juce::TextButton& deleteButton = view.deleteButton;
    juce::Label& title = view.title;
    std::array<juce::TextButton, 5>& modeTabs = view.modeTabs;
    juce::TextButton& gridButton = view.gridButton;
    juce::TextButton& tapButton = view.tapButton;
    juce::TextButton& detectButton = view.detectButton;
    juce::TextButton& barOneButton = view.barOneButton;
    juce::Label& tempoLabel = view.tempoLabel;
    juce::ComboBox& divisionBox = view.divisionBox;
    ScreenTextLabel& hint = view.hint;
    juce::Array<juce::Rectangle<int>>& separators = view.separators;
    juce::TextButton& pieceSplitButton = view.pieceSplitButton;
    juce::TextButton& pieceCopyButton = view.pieceCopyButton;
    juce::TextButton& pieceDuplicateButton = view.pieceDuplicateButton;
    juce::TextButton& pieceRemoveFadesButton = view.pieceRemoveFadesButton;
    juce::TextButton& pieceTimingButton = view.pieceTimingButton;
    juce::TextButton& pieceDeleteButton = view.pieceDeleteButton;
    EditView::PieceBar& pieceBar = view.pieceBar;
    EditView::PieceBar& recordAgainBar = view.recordAgainBar;
    juce::TextButton& recordAgainButton = view.recordAgainButton;
    // Refers to the owning pointer, so it would follow a replaced Timeline; `line` and the
    // references taken from it would not.
    std::unique_ptr<EditView::Timeline>& timeline = view.timeline;
    juce::ScrollBar& horizontalBar = view.horizontalBar;
    juce::ScrollBar& verticalBar = view.verticalBar;
    bool& tempoJobRunning = view.tempoJobRunning;
    messageboxes::Holder& messageBox = view.messageBox;
    RestingPool& pool = view.pool;

    // The timeline's drag.
    EditView::Timeline& line = *view.timeline;
    // From here on the members are bound through `line`, which must therefore be declared before
    // them.
    EditView::Timeline::DragMode& dragMode = line.dragMode;
    juce::String& dragTrackId = line.dragTrackId;
    int& dragPieceIndex = line.dragPieceIndex;
    bool& dragChanged = line.dragChanged;
    double& snapGuide = line.snapGuide;
    bool& bodiesOnGround = line.bodiesOnGround;
    juce::String& lineTrackId = line.lineTrackId;
    int& dragPointIndex = line.dragPointIndex;
    juce::String& dragValueText = line.dragValueText;

    // The pieces of a lane whose area is `area` drawn on g, as a paint of
    // g's clip draws them.
    void paintPieces (juce::Graphics& g, const EditView::Lane& lane, juce::Rectangle<int> area)
    {
        // Built anew on each call, so a zoom, scroll or grid change made between two calls shows
        // in the next drawing.
        EditView::Timeline::LanePaint shared;
        shared.view = view.geometry();
        shared.step = editgeometry::rulerStep (view.pixelsPerSecond);
        shared.grid = readGridSettings (view.sessionTree);
        // A caller can limit what is drawn by reducing g's clip region first.
        shared.clip = g.getClipBounds();
        shared.laneCount = (int) view.lanes.size();
        shared.songEnd = view.songEnd();
        line.paintPieces (g, lane, area, shared);
    }

    // A lane's header drawn with paths and text at (x, y), as it looks now.
    void paintHeader (juce::Graphics& g, const EditView::Lane& lane, int x, int y)
    {
        line.paintHeader (g, line.headerLook (lane), x, y);
    }
    // A method, not a reference, because size() yields a value that would go stale.
    size_t headerPictures() const { return line.headers.size(); }
};
