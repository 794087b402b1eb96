#pragma once

#include <juce_data_structures/juce_data_structures.h>

class Session;

// A take that was running when the program went down: the safety copy keeps
// a TAKE child that says where its file lies and where on the timeline it
// goes, and recovering the copy turns it into a track by what the file holds.
namespace takerecovery
{
inline const juce::Identifier TAKE { "TAKE" };

struct Description
{
    juce::String file, recordedWith;
    double sampleRate = 0.0, correctionMs = 0.0;
    juce::int64 startSample = 0, latencySamples = 0, outputDelay = 0;
};

juce::ValueTree toTree (const Description& take);

// The TAKE child of a safety copy's outer element, read as it stands.
bool readFromCopy (const juce::File& safetyCopy, Description& take);

// Adds the take of a recovered safety copy as a new track where it would
// have gone; the new track's id, or "" when the copy knew of no take or its
// file holds no audio (any more).
juce::String recoverTake (const juce::File& safetyCopy, Session& session);
} // namespace takerecovery
