#pragma once

// Small helpers for tests that show windows on the X server (Xvfb).
namespace testing_support
{
// Makes the X server know the window-manager atoms that JUCE's windows use,
// so windows can be shown on a bare Xvfb. Does nothing without a display.
void internWindowManagerAtoms();

// Ignores X errors, as the framework does in the program itself (a standalone
// application). The tests share one X server: another test's window that is
// focused, then destroyed, makes the framework's next look at the focus an
// error, and Xlib's own handler would end the test process for it.
void ignoreXErrors();

// Moves the pointer as a mouse would, from a connection of its own, so the
// program's windows get the motion events (warping through JUCE's own
// connection can leave them unread in its queue). False without a display.
bool movePointerTo (int x, int y);
} // namespace testing_support
