#include "recording/TimingBar.h"

TimingBar::TimingBar (Session& s, MixerController& c, TrackSelection& sel, RecordController& r)
    : session (s)
    , controller (c)
    , selection (sel)
    , recorder (r)
{
    setWantsKeyboardFocus (false);
    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    // The whole box always stays inside the main window.
    constrainer.setMinimumOnscreenAmounts (146, 716, 146, 716);
    closeButton.setWantsKeyboardFocus (false);
    closeButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };
    addAndMakeVisible (closeButton);
}

TimingBar::~TimingBar() = default;

void TimingBar::refresh() { repaint(); }

void TimingBar::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (juce::Colour (0xff1b1d21));
    g.fillRoundedRectangle (area, 12.0f);
    g.setColour (juce::Colour (0xff2a2e34));
    g.drawRoundedRectangle (area, 12.0f, 1.0f);
}

void TimingBar::resized() { closeButton.setBounds (getWidth() - 40, 10, 28, 28); }

void TimingBar::mouseDown (const juce::MouseEvent& e)
{
    dragged = false;
    dragger.startDraggingComponent (this, e);
}

void TimingBar::mouseDrag (const juce::MouseEvent& e)
{
    dragged = true;
    dragger.dragComponent (this, e, &constrainer);
}

void TimingBar::mouseUp (const juce::MouseEvent&)
{
    if (dragged && onMoved)
        onMoved();
    dragged = false;
}
