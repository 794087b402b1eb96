#include "views/edit/EditView.h"

EditView::EditView (Session& s, MixerController& c, MixerEngine& e, TrackSelection& sel)
    : session (s)
    , controller (c)
    , engine (e)
    , selection (sel)
{
    setOpaque (false);
}

EditView::~EditView() = default;

void EditView::copySelectedPiece (bool) {}
void EditView::pasteAtPlayhead() {}
void EditView::duplicateSelectedPiece() {}
void EditView::splitAtPlayhead (bool) {}
void EditView::deleteSelectedPiece() {}
void EditView::removeSelectedPoint() {}

void EditView::selectPiece (const juce::String& trackId, int index)
{
    selectedTrackId = trackId;
    selectedPieceIndex = index;
    repaint();
}

void EditView::selectPoint (const juce::String& trackId, int index)
{
    selectedTrackId = trackId;
    selectedPointIndex = index;
    repaint();
}

void EditView::clearRange()
{
    rangeStart = 0.0;
    rangeEnd = 0.0;
    repaint();
}

void EditView::repaintTimeline() { repaint(); }

EditRange EditView::getRange() const noexcept
{
    return { loopOn, rangeStart, rangeEnd, selectedPieceIndex, selectedPointIndex };
}

void EditView::paint (juce::Graphics&) {}
