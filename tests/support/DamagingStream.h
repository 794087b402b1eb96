#pragma once

// A file stream that breaks like storage does: it refuses every write past a
// number of bytes, like a full disk, and can garble the first bytes, so that
// what it wrote is no longer a WAV file.

#include <juce_core/juce_core.h>

namespace testing_support
{
struct DamagingStream : juce::OutputStream
{
    DamagingStream (const juce::File& f, juce::int64 roomBytes, bool garbleHeader = false)
        : inner (f)
        , room (roomBytes)
        , garble (garbleHeader)
    {
    }
    bool write (const void* data, size_t n) override
    {
        if (getPosition() + (juce::int64) n > room)
            return false;
        if (garble && getPosition() == 0 && n >= 4)
        {
            juce::MemoryBlock copy (data, n);
            copy.copyFrom ("JUNK", 0, 4);
            return inner.write (copy.getData(), n);
        }
        return inner.write (data, n);
    }
    void flush() override { inner.flush(); }
    juce::int64 getPosition() override { return inner.getPosition(); }
    bool setPosition (juce::int64 p) override { return inner.setPosition (p); }
    juce::FileOutputStream inner;
    juce::int64 room;
    bool garble;
};
} // namespace testing_support
