#include "support/BoundedWait.h"
#include "support/RunCommand.h"
#include "support/TempFolder.h"
#include "support/XServer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

// Last: its macros (None, Bool...) clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace
{
std::string titleOf (Display* display, Window w)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty (display, w, XA_WM_NAME, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after,
                            &data) == Success &&
        data != nullptr && format == 8)
        title.assign (reinterpret_cast<const char*> (data), count);
    if (data != nullptr)
        XFree (data);
    return title;
}

// The main window once its content is there: "Tarvellin <version> - <song>".
Window mainWindowOf (Display* display)
{
    Window root = 0, up = 0, *children = nullptr;
    unsigned int count = 0;
    if (! XQueryTree (display, DefaultRootWindow (display), &root, &up, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i)
    {
        const auto title = titleOf (display, children[i]);
        if (title.rfind ("Tarvellin ", 0) == 0 && title.find (" - ") != std::string::npos)
            found = children[i];
    }
    if (children != nullptr)
        XFree (children);
    return found;
}

// The atoms of a window's list property; none when the property's name was
// never made on this server.
std::vector<Atom> atomsOf (Display* display, Window w, const char* property)
{
    std::vector<Atom> atoms;
    const Atom name = XInternAtom (display, property, True);
    if (name == None)
        return atoms;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty (display, w, name, 0, 64, False, AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        data != nullptr && format == 32)
        atoms.assign (reinterpret_cast<Atom*> (data), reinterpret_cast<Atom*> (data) + count);
    if (data != nullptr)
        XFree (data);
    return atoms;
}
} // namespace

// On an X server where no window manager has run yet, the main window still
// says that it can be asked to close; a window manager started later asks,
// and the program quits as after its own close button, instead of having to
// be killed with the work unsaved.
TEST (LateWindowManager, CanAskTheProgramToClose)
{
    testing_support::PrivateXServer server;
    ASSERT_TRUE (server.start()) << server.error();
    // Only looks: this connection makes no atom.
    Display* display = XOpenDisplay (server.displayName().c_str());
    ASSERT_NE (display, nullptr);
    testing_support::TempFolder home;
    testing_support::CommandResult result;
    std::thread program ([&]
                         { result = testing_support::runCommand (
                               { "env", juce::String ("DISPLAY=") + server.displayName(),
                                 "HOME=" + home.dir.getFullPathName(),
                                 "XDG_CONFIG_HOME=" + home.dir.getChildFile (".config").getFullPathName(),
                                 "JACK_DEFAULT_SERVER=none-" + juce::String (::getpid()), TV_PROGRAM },
                               120.0); });

    Window window = 0;
    testing_support::waitUntilStepping ([&]
                                        { return (window = mainWindowOf (display)) != 0; },
                                        []
                                        { std::this_thread::sleep_for (std::chrono::milliseconds (50)); });
    const auto pids = window != 0 ? atomsOf (display, window, "_NET_WM_PID") : std::vector<Atom>();
    const Atom protocols = XInternAtom (display, "WM_PROTOCOLS", True);
    const Atom close = XInternAtom (display, "WM_DELETE_WINDOW", True);
    const auto listed = window != 0 ? atomsOf (display, window, "WM_PROTOCOLS") : std::vector<Atom>();
    const bool closable = close != None && std::find (listed.begin(), listed.end(), close) != listed.end();
    EXPECT_NE (window, 0u) << "no main window";
    EXPECT_TRUE (closable) << "the main window lists " << listed.size() << " protocols, not WM_DELETE_WINDOW";

    if (closable)
    {
        // What a window manager sends for its close button.
        XEvent e {};
        e.xclient.type = ClientMessage;
        e.xclient.window = window;
        e.xclient.message_type = protocols;
        e.xclient.format = 32;
        e.xclient.data.l[0] = (long) close;
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent (display, window, False, NoEventMask, &e);
        XFlush (display);
    }
    else if (! pids.empty())
    {
        ::kill ((pid_t) pids[0], SIGTERM);
    }
    program.join();
    XCloseDisplay (display);
    EXPECT_TRUE (result.succeeded()) << result.describe();
}
