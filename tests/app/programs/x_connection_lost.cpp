// A window whose connection to the X server breaks: the program must say so
// on standard error before it ends with status 74, without destroying its
// static objects.
// Usage: tv_x_connection_lost   Needs a display.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "../../support/MessagePump.h"
#include "app/XEventQueue.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <sys/socket.h>

namespace
{
// Xlib ends the program from its handler; static objects destroyed then
// would race the framework's threads, which still run. This one tells.
struct SaysWhenDestroyed
{
    ~SaysWhenDestroyed() { std::fprintf (stderr, "static objects destroyed\n"); }
} saysWhenDestroyed;
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI gui;
    juce::Component window;
    window.setSize (200, 100);
    window.addToDesktop (0);
    window.setVisible (true);
    testing_support::pumpMessagesUntil ([&]
                                        { return window.getPeer() != nullptr; });
    auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
    if (windowing == nullptr || windowing->getDisplay() == nullptr)
    {
        std::fprintf (stderr, "no X display\n");
        return 2;
    }
    xeventqueue::keepDrained();
    // As a server that went away: the next read finds the connection closed.
    ::shutdown (ConnectionNumber (windowing->getDisplay()), SHUT_RDWR);
    window.repaint();
    testing_support::pumpMessages ((int) (testing_support::hangGuardSeconds * 1000.0));
    std::fprintf (stderr, "still running\n");
    return 3;
}
