#pragma once

#include "model/Session.h"

#include <juce_data_structures/juce_data_structures.h>

// The edits of a channel strip that need more than one property write, each
// one named step of the session's undo history.
namespace stripedits
{
// The name a typed text stores: trimmed, or the current name when nothing is
// left.
juce::String editedName (const juce::String& typed, const juce::String& current);

// "Rename bus" or "Rename track".
void rename (Session& session, juce::ValueTree node, const juce::String& typed);

// "Remove bus" or "Remove track". The tracks that played into a removed bus
// go to the master in the same step, so one undo brings back both. Does
// nothing (and returns false) when the node is no longer in the session.
bool remove (Session& session, juce::ValueTree node);

// "Change output" to a bus id, or empty for the master; only when it differs.
bool changeOutput (Session& session, juce::ValueTree track, const juce::String& output);
} // namespace stripedits
