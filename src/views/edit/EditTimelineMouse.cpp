#include "views/edit/EditTimeline.h"

#include "ui/TrackSelection.h"

// Pressing, dragging and the wheel on the ruler and the lanes.

editmouse::PieceHit EditView::Timeline::hitTestPiece (int, int) const { return {}; }
double EditView::Timeline::snapTime (double t, bool) const { return t; }
double EditView::Timeline::snapToEdges (double) const { return -1.0; }

void EditView::Timeline::mouseMove (const juce::MouseEvent&) {}
void EditView::Timeline::mouseExit (const juce::MouseEvent&) {}

void EditView::Timeline::mouseDown (const juce::MouseEvent& e)
{
    dragMode = none;
    dragChanged = false;
    snapGuide = -1.0;
    gridAtPress = readGridSettings (owner.sessionTree);
    const int x = e.x, y = e.y;
    if (y < editgeometry::rulerHeight)
        return;
    const int lane = laneAt (y);
    if (lane < 0 || x < editgeometry::headerWidth)
        return;
    owner.selection.select (owner.lanes[(size_t) lane].id);
    if (owner.laneMode > 0)
        lineMouseDown (e, lane);
}

void EditView::Timeline::mouseDrag (const juce::MouseEvent& e)
{
    if (dragMode >= movePoint)
        lineMouseDrag (e);
}

void EditView::Timeline::mouseUp (const juce::MouseEvent&)
{
    dragMode = none;
    dragChanged = false;
    snapGuide = -1.0;
    repaint();
}

void EditView::Timeline::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (owner.laneMode > 0)
        lineMouseDoubleClick (e);
    dragMode = none;
}

void EditView::Timeline::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) {}
