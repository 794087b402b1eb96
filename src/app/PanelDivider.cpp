/*
 * Turns mouse events on the bar into optional callbacks and paints its grip; it resizes nothing
 * itself.
 */
#include "app/PanelDivider.h"

#include "ui/Palette.h"

#include <cmath>

PanelDivider::PanelDivider()
{
    setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    setWantsKeyboardFocus (false);
    setRepaintsOnMouseActivity (true);
}

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3.
int PanelDivider::dragOffset (float deltaY) { return (int) std::lround (deltaY); }

void PanelDivider::mouseDown (const juce::MouseEvent&)
{
    if (onDragStart)
        onDragStart();
}

void PanelDivider::mouseDrag (const juce::MouseEvent& e)
{
    // The offset is the total since the press, not the step since the last event.
    if (onDrag)
        onDrag (dragOffset (e.position.y - e.mouseDownPosition.y));
}

// Also runs after a press without movement, so a start and end can come with no onDrag between
// them.
void PanelDivider::mouseUp (const juce::MouseEvent&)
{
    if (onDragEnd)
        onDragEnd();
}

void PanelDivider::mouseDoubleClick (const juce::MouseEvent&)
{
    if (onDoubleClick)
        onDoubleClick();
}

void PanelDivider::mouseEnter (const juce::MouseEvent&) { repaint(); }
void PanelDivider::mouseExit (const juce::MouseEvent&) { repaint(); }

void PanelDivider::paint (juce::Graphics& g)
{
    const bool hot = isMouseOverOrDragging();
    g.fillAll (juce::Colour (hot ? palette::dividerHot : palette::divider));
    g.setColour (palette::colour (hot ? palette::dividerGripHot : palette::dividerGrip));
    const int x = (getWidth() - 44) / 2;
    // The grip is 4 pixels high: in a 9-pixel bar its lines lie at y 2 and 5.
    const int y = (getHeight() - 4) / 2;
    g.fillRect (x, y, 44, 1);
    g.fillRect (x, y + 3, 44, 1);
}
