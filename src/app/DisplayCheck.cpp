/*
 * Tests the X server that DISPLAY names by connecting to it and closing the connection at once; an
 * empty DISPLAY counts as unset.
 */
#include "app/DisplayCheck.h"

#include <cstdlib>

#include <X11/Xlib.h>

namespace displaycheck
{
std::string problem()
{
    const char* name = std::getenv ("DISPLAY");
    if (name == nullptr || *name == '\0')
        return "Tarvellin: DISPLAY is not set, so there is no X server to show the window on; the program ends.\n";
    Display* display = XOpenDisplay (name);
    if (display == nullptr)
        return std::string ("Tarvellin: no X server answers at DISPLAY=") + name + "; the program ends.\n";
    XCloseDisplay (display);
    return {};
}
} // namespace displaycheck
