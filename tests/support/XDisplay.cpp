#include "support/XDisplay.h"

#include <X11/Xlib.h>

namespace testing_support
{
namespace
{
Display* testDisplay()
{
    static Display* display = XOpenDisplay (nullptr);
    return display;
}
} // namespace

void internWindowManagerAtoms()
{
    // A bare X server without a window manager has never heard of these, and
    // JUCE writes window properties under them (a property named by atom 0 is
    // an X error that ends the process). The connection stays open: the
    // server forgets its atoms when its last client leaves.
    Display* display = testDisplay();
    if (display == nullptr)
        return;

    const char* names[] = {
        "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
        "_NET_WM_PING", "_NET_WM_PID", "_NET_WM_NAME", "_NET_WM_ICON", "_NET_WM_ICON_NAME",
        "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO",
        "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE",
        "_NET_WM_STATE_FULLSCREEN", "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_MOVE",
        "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_MINIMIZE",
        "_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_FULLSCREEN",
        "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_NET_ACTIVE_WINDOW", "_NET_SUPPORTED",
        "_MOTIF_WM_HINTS", "_WIN_HINTS", "KWM_WIN_DECORATION", "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE",
        "UTF8_STRING", "CLIPBOARD", "TARGETS", "XdndAware", "XdndEnter", "XdndLeave",
        "XdndPosition", "XdndStatus", "XdndDrop", "XdndFinished", "XdndSelection",
        "XdndTypeList", "XdndActionList", "XdndActionDescription", "XdndActionCopy",
        "XdndActionPrivate", "JUCESelection", "JUCE_XEMBED", "_XEMBED", "_XEMBED_INFO",
        "_NET_WM_USER_TIME", "_NET_WM_USER_TIME_WINDOW", "_NET_WM_WINDOW_OPACITY"
    };
    for (const char* name : names)
        XInternAtom (display, name, False);
    XFlush (display);
}
} // namespace testing_support

void testing_support::ignoreXErrors()
{
    XSetErrorHandler ([] (Display*, XErrorEvent*) -> int
                      { return 0; });
}

bool testing_support::movePointerTo (int x, int y)
{
    Display* display = testDisplay();
    if (display == nullptr)
        return false;
    XWarpPointer (display, 0, DefaultRootWindow (display), 0, 0, 0, 0, x, y);
    XSync (display, False);
    return true;
}
