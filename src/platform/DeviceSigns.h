#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace devicesigns
{
// The folders that change when an audio device appears: ALSA's device nodes,
// and the folders where JACK and the desktop's sound servers put their
// sockets.
std::vector<juce::File> watchedFolders();

// Each folder's identity and last change, to the nanosecond, two numbers per
// folder (-1 for one that is not there): equal while nothing was added to or
// taken from any of them.
std::vector<std::int64_t> look (const std::vector<juce::File>& folders);
} // namespace devicesigns
