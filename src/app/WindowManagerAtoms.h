#pragma once

// The framework looks up the window manager's protocol atoms once, when it
// opens its X display, and only if they exist already; they exist once a
// window manager has run on that server. On a server where none ever ran
// (one started before the desktop's, or after a restart of it) the main
// window then carries no WM_PROTOCOLS: a window manager that comes later
// cannot ask it to close, and its close button kills the program, unsaved
// work and all, without the question whether to save.
namespace windowmanageratoms
{
// Makes the atoms on a connection of its own, kept open (the server forgets
// its atoms when its last client leaves). Call before the first window;
// nothing happens without an X display or when called again.
void make();
} // namespace windowmanageratoms
