#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>

// A window's title as bytes: the framework writes WM_NAME as UTF8_STRING,
// which XFetchName does not return.
inline std::string titleOf (Display* display, Window w)
{
    const Atom names[] = { XInternAtom (display, "_NET_WM_NAME", False), XA_WM_NAME };
    for (const Atom name : names)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string title;
        if (XGetWindowProperty (display, w, name, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after, &data) == Success && data != nullptr && format == 8)
            title.assign (reinterpret_cast<const char*> (data), count);
        if (data != nullptr)
            XFree (data);
        if (! title.empty())
            return title;
    }
    return {};
}
