#pragma once

#include "model/Identifiers.h"
#include "model/Session.h"

// Appends a track or bus node to the session, outside the undo history.
inline juce::ValueTree addNode (Session& session, const juce::String& id, const juce::String& name, bool bus,
                                const juce::String& output = {})
{
    juce::ValueTree node (ids::TRACK);
    node.setProperty (ids::id, id, nullptr);
    node.setProperty (ids::name, name, nullptr);
    if (bus)
        node.setProperty (ids::isBus, true, nullptr);
    if (output.isNotEmpty())
        node.setProperty (ids::output, output, nullptr);
    session.tree.appendChild (node, nullptr);
    return node;
}
