// The framework's own X connection and its loaded Xlib, reached through its
// X headers: only this file sees them (their macros clash with other code).
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "app/ProgressTasks.h"

namespace progresstasks
{
void keepInFrontOf (juce::Component& window, juce::Component* owner)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* ownerWindow = owner != nullptr ? owner->getTopLevelComponent() : nullptr;
    auto* ownerPeer = ownerWindow != nullptr ? ownerWindow->getPeer() : nullptr;
    auto* peer = window.getPeer();
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    if (ownerPeer == nullptr || peer == nullptr || ownerPeer == peer || system == nullptr || ! system->isX11Available())
        return;

    // WM_TRANSIENT_FOR: the window manager keeps the window above its owner
    // and does not let a click on the owner bury it.
    auto* display = system->getDisplay();
    const auto handle = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    const auto ownerHandle = (::Window) (juce::pointer_sized_uint) ownerPeer->getNativeHandle();
    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* x = juce::X11Symbols::getInstance();
    x->xChangeProperty (display, handle, XA_WM_TRANSIENT_FOR, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*> (&ownerHandle), 1);
    x->xFlush (display);
}
} // namespace progresstasks
