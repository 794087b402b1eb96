#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Boxes, dialogs and progress windows belong to the main window: the window
// manager keeps them in front of it (X11's WM_TRANSIENT_FOR). Without that a
// click on the main window puts a modal box behind it, and the main window,
// which takes no clicks while the box is up, looks hung.
namespace dialogowner
{
// Marks the window as one that stays in front of the owner's window. Both
// must be on the desktop; nothing happens otherwise, or without an X display.
void keepInFront (juce::Component& window, juce::Component& owner);

// The window the X server has as the one this window stays in front of; 0
// when none (for tests).
unsigned long ownerOf (juce::Component& window);

// Every other window of the program on the desktop that is not owned yet and
// is not temporary (menus, tips) becomes owned by the main window.
void ownDialogs (juce::Component& mainWindow);
} // namespace dialogowner
