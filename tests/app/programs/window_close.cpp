// Asks a window to close as a window manager's close button does: the
// WM_DELETE_WINDOW message of the window's WM_PROTOCOLS. On a bare X server
// there is no title bar, and xdotool can only destroy a window or kill its
// program, neither of which a user does.
//   tv_window_close <window id>
// Exits 1 when the window does not take that message.
//   tv_window_close --hold <seconds>
// Makes the atoms of the window manager's protocols exist on the X server and
// stays connected that long (until it is stopped), so that they stay: the
// framework asks for them only if they exist when a program starts, and a
// bare X server has them only while a client that made them is connected.
// On a desktop the window manager and every other program make them.

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <thread>

int main (int argc, char** argv)
{
    const bool hold = argc == 3 && std::strcmp (argv[1], "--hold") == 0;
    if (argc != 2 && ! hold)
    {
        std::fprintf (stderr, "usage: tv_window_close <window id> | --hold <seconds>\n");
        return 2;
    }
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "tv_window_close: no X display\n");
        return 2;
    }
    if (hold)
    {
        for (const char* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING" })
            XInternAtom (display, name, False);
        XSync (display, False);
        std::printf ("holding\n");
        std::fflush (stdout);
        std::this_thread::sleep_for (std::chrono::duration<double> (std::atof (argv[2])));
        XCloseDisplay (display);
        return 0;
    }
    const auto window = static_cast<Window> (std::strtoul (argv[1], nullptr, 0));
    const Atom protocols = XInternAtom (display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom (display, "WM_DELETE_WINDOW", False);

    Atom* list = nullptr;
    int count = 0;
    bool takesIt = false;
    if (XGetWMProtocols (display, window, &list, &count) != 0)
    {
        for (int i = 0; i < count; ++i)
            takesIt = takesIt || list[i] == deleteWindow;
        XFree (list);
    }
    if (! takesIt)
    {
        std::fprintf (stderr, "tv_window_close: window %s does not take WM_DELETE_WINDOW\n", argv[1]);
        XCloseDisplay (display);
        return 1;
    }
    XEvent e {};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = protocols;
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long> (deleteWindow);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent (display, window, False, NoEventMask, &e);
    XSync (display, False);
    XCloseDisplay (display);
    return 0;
}
