#include "views/edit/EditView.h"

// The floating piece bar and record-again bar.

void EditView::PieceBar::paint (juce::Graphics&) {}
void EditView::PieceBar::resized() {}
int EditView::PieceBar::preferredWidth() const { return 0; }

void EditView::setUpBars()
{
    addChildComponent (pieceBar);
    addChildComponent (recordAgainBar);
}

void EditView::updatePieceBar() {}
void EditView::updateRecordAgainBar() {}
void EditView::recordAgain() {}
