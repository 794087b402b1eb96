#include "platform/DiskSpace.h"

#include <sys/statvfs.h>

namespace diskspace
{
juce::int64 bytesFree (const juce::File& file)
{
    if (! file.getFullPathName().startsWithChar ('/'))
        return unknown;

    auto f = file;
    while (! f.exists())
    {
        const auto parent = f.getParentDirectory();
        if (parent == f)
            return unknown;
        f = parent;
    }

    struct statvfs info
    {
    };
    if (::statvfs (f.getFullPathName().toRawUTF8(), &info) != 0)
        return unknown;
    // A volume of no blocks tells no size at all (procfs, some network and
    // FUSE mounts): it is not full.
    if (info.f_blocks == 0)
        return unknown;
    // f_bavail: the blocks left to users without the reserve kept for root.
    return (juce::int64) info.f_bavail * (juce::int64) info.f_frsize;
}
} // namespace diskspace
