#include "views/edit/EditTimeline.h"

// The automation line lanes: drawing the line and editing its points.

int EditView::Timeline::pointAt (const Lane&, juce::Rectangle<int>, int, int) const { return -1; }
void EditView::Timeline::paintLineLane (juce::Graphics&, const Lane&, juce::Rectangle<int>, juce::Rectangle<int>) {}
void EditView::Timeline::lineMouseDown (const juce::MouseEvent&, int) {}
void EditView::Timeline::lineMouseDrag (const juce::MouseEvent&) {}
void EditView::Timeline::lineMouseDoubleClick (const juce::MouseEvent&) {}
