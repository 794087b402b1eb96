#include "views/edit/EditView.h"

// The context menus of the timeline and bar 1's moves by a beat.

void EditView::showRulerMenu() {}
void EditView::showRegionMenu (const juce::String&, int, double) {}
void EditView::showLineMenu (const juce::String&, int) {}
void EditView::shiftBarOne (int) {}
