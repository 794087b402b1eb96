#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "app/XEventQueue.h"

#include <juce_gui_basics/juce_gui_basics.h>
// The framework's own hand-over to a descriptor's handler (its plug-in
// wrappers use it too); it needs the module headers above.
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <X11/Xlibint.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <sys/eventfd.h>
#include <unistd.h>

namespace
{
// Every event Xlib takes from the server passes through its converter for
// the event's type; each one is wrapped to raise the wake-up.
using Converter = Bool (*) (Display*, XEvent*, xEvent*);
std::array<Converter, 128> originals {};
int wakeFd = -1;
int connectionFd = -1;
std::atomic<bool> wakeRaised { false };
// A key or button came in: what it changes is painted as soon as it has been
// handed on (message thread reads it).
std::atomic<bool> inputArrived { false };
// Message thread only: a paint asked for by input waits for the server to
// finish the window's previous one.
bool paintOwed = false;

// The window manager's last synthetic ConfigureNotify for each of a few
// windows. Only touched by the converter, which runs with the display locked.
struct Answer
{
    Window window = 0;
    int x = 0, y = 0, width = 0, height = 0;
};
std::array<Answer, 16> answers {};
std::size_t nextAnswer = 0;

// Whether a synthetic ConfigureNotify says what the last one for its window
// said (then nothing moved); remembers it otherwise.
bool repeatsLastAnswer (const XConfigureEvent& e)
{
    for (auto& a : answers)
        if (a.window == e.window)
        {
            const bool same = a.x == e.x && a.y == e.y && a.width == e.width && a.height == e.height;
            a = { e.window, e.x, e.y, e.width, e.height };
            return same;
        }
    answers[nextAnswer] = { e.window, e.x, e.y, e.width, e.height };
    nextAnswer = (nextAnswer + 1) % answers.size();
    return false;
}

// Whether the framework already has the window where the answer puts it:
// then the answer tells it nothing. A refused resize is answered with the
// size the window keeps, which the framework, holding the size it asked for,
// must read back. Its windows are only looked at on the message thread; an
// answer read elsewhere is kept.
bool frameworkHolds (const XConfigureEvent& e)
{
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || ! messages->isThisTheMessageThread())
        return false;
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
    {
        auto* peer = juce::ComponentPeer::getPeer (i);
        if ((::Window) reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle()) != e.window)
            continue;
        const auto held = juce::Desktop::getInstance().getDisplays().logicalToPhysical (peer->getBounds());
        return held == juce::Rectangle<int> (e.x, e.y, e.width, e.height);
    }
    return false;
}

Bool convertAndWake (Display* display, XEvent* event, xEvent* wire)
{
    const Converter original = originals[(size_t) (wire->u.u.type & 0x7f)];
    const Bool kept = original != nullptr ? original (display, event, wire) : False;
    const int type = wire->u.u.type & 0x7f;
    // ConfigureNotify (22) sent by another client: the window manager's
    // answer. One that repeats the last, about a window the framework already
    // has there, is not queued at all.
    if (kept && type == 22 && event->xany.send_event && repeatsLastAnswer (event->xconfigure) && frameworkHolds (event->xconfigure))
        return False;
    // KeyPress, KeyRelease, ButtonPress, ButtonRelease (the framework undefines
    // Xlib's names, which clash with its own).
    if (type >= 2 && type <= 5)
        inputArrived.store (true, std::memory_order_release);
    // Called with the display locked, on whichever thread read: only an
    // atomic flag and a write to the event descriptor.
    if (! wakeRaised.exchange (true, std::memory_order_acq_rel))
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof one);
    }
    return kept;
}

// Xlib calls exit once this returns, which would destroy static objects while
// the framework's threads still use them: the program ends here instead, with
// the usual status for an input/output error (74), which no sanitizer uses,
// so a sanitizer's own exit is never taken for this one.
int sayConnectionLost (Display*)
{
    static constexpr char message[] = "Tarvellin: the connection to the X server was lost; the program ends.\n";
    [[maybe_unused]] const auto written = ::write (STDERR_FILENO, message, sizeof message - 1);
    std::fflush (stdout);
    std::fflush (stderr);
    ::_exit (74);
}

// The framework paints a window's changes on its next frame tick, which its
// timer thread sends; on a busy machine that thread can wait 100 ms and more
// for a processor, and the answer to a key press with it. Painting here, on
// the message thread, takes it out of the way. False while the server still
// draws a window's previous paint: its completion event wakes the loop again.
bool paintNow()
{
    auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
    if (windowing == nullptr)
        return true;
    bool allPainted = true;
    for (int i = juce::ComponentPeer::getNumPeers(); --i >= 0;)
    {
        auto* peer = juce::ComponentPeer::getPeer (i);
        const auto window = (::Window) reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle());
        windowing->processPendingPaintsForWindow (window);
        if (windowing->getNumPaintsPendingForWindow (window) > 0)
        {
            allPainted = false;
            continue;
        }
        peer->performAnyPendingRepaintsNow();
    }
    return allPainted;
}

void onWake (int fd)
{
    std::uint64_t count = 0;
    [[maybe_unused]] const auto got = ::read (fd, &count, sizeof count);
    wakeRaised.store (false, std::memory_order_release);
    // The framework's own handler for the connection: it hands on every
    // event queued so far (and reads nothing new when there is none).
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (connectionFd);
    if (inputArrived.exchange (false, std::memory_order_acq_rel))
        paintOwed = true;
    if (paintOwed)
        paintOwed = ! paintNow();
}
} // namespace

namespace xeventqueue
{
void keepDrained()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (wakeFd >= 0)
        return;
    auto* windowing = juce::XWindowSystem::getInstanceWithoutCreating();
    Display* display = windowing != nullptr ? windowing->getDisplay() : nullptr;
    if (display == nullptr)
        return;
    wakeFd = ::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0)
        return;
    connectionFd = ConnectionNumber (display);
    XSetIOErrorHandler (sayConnectionLost);
    juce::LinuxEventLoop::registerFdCallback (wakeFd, onWake);
    // Types 0 and 1 are errors and replies, never queued.
    for (int type = 2; type < (int) originals.size(); ++type)
        originals[(size_t) type] = XESetWireToEvent (display, type, convertAndWake);
}
} // namespace xeventqueue
