#pragma once

#include "ui/Toolkit.h"

#include <juce_events/juce_events.h>

// The one selected channel, shared by every view: a track or bus id,
// masterChannelId(), or empty. Change messages are asynchronous and coalesced,
// so listeners read selectedId when called.
class TrackSelection : public juce::ChangeBroadcaster
{
public:
    // Read directly; written only through select.
    juce::String selectedId;

    void select (const juce::String& id)
    {
        if (id == selectedId)
            return;
        selectedId = id;
        sendChangeMessage();
    }

    bool isMaster() const { return selectedId == masterChannelId(); }
};
