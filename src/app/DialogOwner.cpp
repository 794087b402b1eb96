#include "app/DialogOwner.h"

// After the framework's headers: Xlib's macros would clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace dialogowner
{
namespace
{
const juce::Identifier ownedProperty ("tarvellinOwnedBy");

// A connection of our own: window ids are the server's, so properties set
// through it reach the windows the framework made.
Display* display()
{
    static Display* const connection = XOpenDisplay (nullptr);
    return connection;
}

::Window windowOf (juce::Component& component)
{
    auto* peer = component.getPeer();
    return peer == nullptr ? 0 : (::Window) reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle());
}
} // namespace

void keepInFront (juce::Component& window, juce::Component& owner)
{
    auto* top = owner.getTopLevelComponent();
    const auto child = windowOf (window);
    const auto parent = top == nullptr ? 0 : windowOf (*top);
    auto* x = display();
    if (child == 0 || parent == 0 || child == parent || x == nullptr)
        return;
    XSetTransientForHint (x, child, parent);
    XFlush (x);
    // The framework makes a new X window when a window's style changes.
    window.getProperties().set (ownedProperty, (juce::int64) child);
}

unsigned long ownerOf (juce::Component& window)
{
    const auto child = windowOf (window);
    auto* x = display();
    ::Window owner = 0;
    if (child == 0 || x == nullptr || XGetTransientForHint (x, child, &owner) == 0)
        return 0;
    return (unsigned long) owner;
}

void ownDialogs (juce::Component& mainWindow)
{
    if (mainWindow.getPeer() == nullptr)
        return;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
    {
        auto* window = desktop.getComponent (i);
        if (window == nullptr || window == &mainWindow)
            continue;
        auto* windowPeer = window->getPeer();
        if (windowPeer == nullptr || (windowPeer->getStyleFlags() & juce::ComponentPeer::windowIsTemporary) != 0)
            continue;
        if ((juce::int64) window->getProperties()[ownedProperty] == (juce::int64) windowOf (*window))
            continue;
        keepInFront (*window, mainWindow);
    }
}
} // namespace dialogowner
