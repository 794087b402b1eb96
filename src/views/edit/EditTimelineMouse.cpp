#include "views/edit/EditTimeline.h"

// Pressing, dragging and the wheel on the ruler and the lanes.

editmouse::PieceHit EditView::Timeline::hitTestPiece (int, int) const { return {}; }
double EditView::Timeline::snapTime (double t, bool) const { return t; }
double EditView::Timeline::snapToEdges (double) const { return -1.0; }
void EditView::Timeline::mouseMove (const juce::MouseEvent&) {}
void EditView::Timeline::mouseExit (const juce::MouseEvent&) {}
void EditView::Timeline::mouseDown (const juce::MouseEvent&) {}
void EditView::Timeline::mouseDrag (const juce::MouseEvent&) {}
void EditView::Timeline::mouseUp (const juce::MouseEvent&) {}
void EditView::Timeline::mouseDoubleClick (const juce::MouseEvent&) {}
void EditView::Timeline::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) {}
