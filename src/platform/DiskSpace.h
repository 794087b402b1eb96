#pragma once

#include <juce_core/juce_core.h>

namespace diskspace
{
constexpr juce::int64 unknown = -1;

// Bytes that this user may still write on the volume that holds file (or, when
// it does not exist yet, its nearest existing folder). 0 means the volume is
// full; unknown means the volume could not be asked. The framework's own query
// gives 0 for both, which would let a take run on a full disk.
juce::int64 bytesFree (const juce::File& file);
} // namespace diskspace
