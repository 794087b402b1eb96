/*
 * Shows the pop-out button when the page is embedded and handles keys when it has its own window;
 * inWindow picks between the two.
 */
#include "views/mixer/StageView.h"

StageView::StageView (Session& s, MixerController& c, EngineView& e, TrackSelection& sel, bool window)
    : session (s)
    , controller (c)
    , engine (e)
    , selection (sel)
    , inWindow (window)
{
    setWantsKeyboardFocus (inWindow);
    if (! inWindow)
    {
        popOutButton.setWantsKeyboardFocus (false);
        popOutButton.onClick = [this]
        {
            if (onPopOut)
                onPopOut();
        };
        addAndMakeVisible (popOutButton);
    }
}

StageView::~StageView() = default;

void StageView::resized()
{
    popOutButton.setBounds (getLocalBounds().reduced (16, 12).removeFromTop (30).removeFromRight (150));
}

bool StageView::keyPressed (const juce::KeyPress& key)
{
    // An unset onKey is not called, and a false result lets JUCE offer the key to the parent
    // component.
    return inWindow && onKey && onKey (key);
}
