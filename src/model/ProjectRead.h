#pragma once

#include <juce_data_structures/juce_data_structures.h>

// A project file read and repaired as Session::loadFrom reads it, apart from
// any session (Session::readProject makes it, Session::beginReplacing takes
// it). Named Session::Read.
struct ProjectRead
{
    juce::Result result = juce::Result::ok();
    juce::ValueTree tree; // the SESSION and its tracks
    juce::File file;      // where the next save goes
    bool dirty = false;
};
