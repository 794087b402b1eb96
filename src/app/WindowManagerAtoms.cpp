#include "app/WindowManagerAtoms.h"

#include <X11/Xlib.h>

namespace windowmanageratoms
{
void make()
{
    static bool made = false;
    if (made)
        return;
    made = true;
    // The framework's threads share Xlib: threads on before the first call.
    XInitThreads();
    static Display* const display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;
    // What the framework puts in WM_PROTOCOLS and answers: a close request,
    // the keyboard handed over, and a window manager's ping.
    const char* names[] = { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING" };
    for (const char* name : names)
        XInternAtom (display, name, False);
    XSync (display, False);
}
} // namespace windowmanageratoms
