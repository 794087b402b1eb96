#pragma once

#include "model/AudioClip.h"

#include <juce_core/juce_core.h>

#include <functional>

// Writes target as a 32-bit float WAV at rate with the channels of the
// track's audio: first all of that audio, then the whole take file (a mono
// take goes to every channel, a stereo take into a mono track as half left
// plus half right). Returns "" when the file was written and read back
// whole, else the reason in English; a file written badly is deleted.
// freeSpace gives the bytes free on a file's volume, below 0 when unknown.
juce::String writeJoinedFile (const AudioClip& audio, const juce::File& takeFile, double rate, const juce::File& target,
                              const std::function<juce::int64 (const juce::File&)>& freeSpace);
