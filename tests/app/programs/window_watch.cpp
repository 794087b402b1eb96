// Waits for a window whose title matches a pattern, from the X server's own
// notices rather than by asking again and again: a window that shows for a
// moment (a short export's progress) is seen even when a busy machine lets a
// script look only once a second.
//   tv_window_watch <extended regular expression> <seconds> [<picture.ppm> <RRGGBB>]
// Prints "watching" once the notices are asked for (start the action after
// that line), then the id of the first matching window. Exits 1 when none
// came in time.
// With a picture named, the window's content is also kept as a PPM file, taken
// as soon as the window is drawn: once the middle of its left, right and
// bottom edges, a few pixels in, show the given colour (its background). A
// window that shows for less than a second cannot be pictured by a script.
// Exits 3 when it went, or the time ran out, before it was drawn.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "WindowTitle.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace
{
// A window can go between its notice and our question about it.
int ignoreErrors (Display*, XErrorEvent*) { return 0; }

// Asks for the window's title changes first, then reads the title, so a title
// set in between is not missed.
bool watchAndMatch (Display* display, Window w, const std::regex& pattern)
{
    XSelectInput (display, w, PropertyChangeMask);
    return std::regex_search (titleOf (display, w), pattern);
}

// Top-level windows and, under a window manager, the clients inside its frames.
Window findExisting (Display* display, Window parent, const std::regex& pattern, int depth)
{
    Window root = 0, up = 0, *children = nullptr;
    unsigned int count = 0;
    if (! XQueryTree (display, parent, &root, &up, &children, &count))
        return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i)
    {
        if (watchAndMatch (display, children[i], pattern))
            found = children[i];
        else if (depth > 1)
            found = findExisting (display, children[i], pattern, depth - 1);
    }
    if (children != nullptr)
        XFree (children);
    return found;
}
// The window's content once it shows its background colour at the three
// points, as rows of RGB bytes; empty when it was not drawn by the deadline.
std::vector<unsigned char> drawnContent (Display* display, Window w, unsigned long colour,
                                         std::chrono::steady_clock::time_point end, int& width, int& height)
{
    std::vector<unsigned char> rgb;
    while (std::chrono::steady_clock::now() < end)
    {
        XWindowAttributes a {};
        if (! XGetWindowAttributes (display, w, &a))
            return rgb; // gone
        XImage* image = a.map_state == IsViewable && a.width > 16 && a.height > 16
                            ? XGetImage (display, w, 0, 0, (unsigned) a.width, (unsigned) a.height, AllPlanes, ZPixmap)
                            : nullptr;
        if (image != nullptr)
        {
            const auto at = [image] (int x, int y)
            { return XGetPixel (image, x, y) & 0xffffff; };
            if (at (6, a.height / 2) == colour && at (a.width - 7, a.height / 2) == colour &&
                at (a.width / 2, a.height - 7) == colour)
            {
                width = a.width;
                height = a.height;
                rgb.reserve ((size_t) width * (size_t) height * 3);
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                    {
                        const auto p = XGetPixel (image, x, y);
                        rgb.push_back ((unsigned char) ((p >> 16) & 0xff));
                        rgb.push_back ((unsigned char) ((p >> 8) & 0xff));
                        rgb.push_back ((unsigned char) (p & 0xff));
                    }
            }
            XDestroyImage (image);
            if (! rgb.empty())
                return rgb;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return rgb;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3 && argc != 5)
    {
        std::fprintf (stderr, "usage: tv_window_watch <pattern> <seconds> [<picture.ppm> <RRGGBB>]\n");
        return 2;
    }
    std::regex pattern;
    try
    {
        pattern = std::regex (argv[1], std::regex::extended);
    }
    catch (const std::regex_error&)
    {
        std::fprintf (stderr, "tv_window_watch: not a pattern: %s\n", argv[1]);
        return 2;
    }
    const auto seconds = std::atof (argv[2]);
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        std::fprintf (stderr, "tv_window_watch: no X display\n");
        return 2;
    }
    XSetErrorHandler (ignoreErrors);
    const Window root = DefaultRootWindow (display);
    XSelectInput (display, root, SubstructureNotifyMask);
    Window found = findExisting (display, root, pattern, 3);
    std::printf ("watching\n");
    std::fflush (stdout);

    const auto end = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (seconds));
    while (found == 0)
    {
        while (found == 0 && XPending (display) > 0)
        {
            XEvent e;
            XNextEvent (display, &e);
            if (e.type == CreateNotify)
            {
                if (watchAndMatch (display, e.xcreatewindow.window, pattern))
                    found = e.xcreatewindow.window;
            }
            else if (e.type == ReparentNotify)
            {
                // A frame's new client: its title may already be set.
                if (watchAndMatch (display, e.xreparent.window, pattern))
                    found = e.xreparent.window;
            }
            else if (e.type == PropertyNotify)
            {
                if (std::regex_search (titleOf (display, e.xproperty.window), pattern))
                    found = e.xproperty.window;
            }
        }
        if (found != 0)
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd fd { ConnectionNumber (display), POLLIN, 0 };
        poll (&fd, 1, static_cast<int> (left.count()));
    }
    int status = found != 0 ? 0 : 1;
    if (found != 0 && argc == 5)
    {
        int width = 0, height = 0;
        const auto rgb = drawnContent (display, found, std::strtoul (argv[4], nullptr, 16), end, width, height);
        FILE* out = rgb.empty() ? nullptr : std::fopen (argv[3], "wb");
        if (out != nullptr)
        {
            std::fprintf (out, "P6\n%d %d\n255\n", width, height);
            const bool written = std::fwrite (rgb.data(), 1, rgb.size(), out) == rgb.size();
            if (std::fclose (out) != 0 || ! written)
                status = 3;
        }
        else
            status = 3;
    }
    if (found != 0)
        std::printf ("%lu\n", static_cast<unsigned long> (found));
    XCloseDisplay (display);
    return status;
}
