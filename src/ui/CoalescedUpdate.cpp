#include "ui/CoalescedUpdate.h"

#include <utility>

CoalescedUpdate::CoalescedUpdate (std::function<void (unsigned)> u)
    : update (std::move (u))
{
}

CoalescedUpdate::~CoalescedUpdate() { cancelPendingUpdate(); }

void CoalescedUpdate::mark (unsigned what)
{
    if (what == 0)
        return;
    pending |= what;
    triggerAsyncUpdate();
}

void CoalescedUpdate::flush() { handleUpdateNowIfNeeded(); }

void CoalescedUpdate::cancel()
{
    cancelPendingUpdate();
    pending = 0;
}

void CoalescedUpdate::handleAsyncUpdate()
{
    // Taken before the call: an update that marks again asks for a new turn.
    const unsigned what = std::exchange (pending, 0u);
    if (what != 0 && update)
        update (what);
}
