#pragma once

#include <juce_core/juce_core.h>

#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>

namespace testing_support
{
// A folder with little room: a small tmpfs mounted on it when this process
// may mount one, else a file-size limit set around the write, which the
// kernel enforces the same way. A write past the limit fails rather than
// ending the process while this lives; the mount, the limit and the signal's
// handler are put back when it goes.
class FullDisk
{
public:
    FullDisk (const juce::File& folderToFill, juce::int64 room)
        : folder (folderToFill)
        , isMounted (::mount ("tarvellin-test", folder.getFullPathName().toRawUTF8(), "tmpfs", MS_NOSUID | MS_NODEV,
                              ("size=" + juce::String (room)).toRawUTF8()) == 0)
    {
        ::getrlimit (RLIMIT_FSIZE, &oldLimit);
        oldHandler = std::signal (SIGXFSZ, SIG_IGN);
    }

    ~FullDisk()
    {
        liftFileSizeLimit();
        std::signal (SIGXFSZ, oldHandler);
        if (isMounted)
            ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
    }

    FullDisk (const FullDisk&) = delete;
    FullDisk& operator= (const FullDisk&) = delete;

    bool mounted() const { return isMounted; }

    // Without the tmpfs, files this process writes stop at that size; with
    // it, its own size does, and this does nothing. False when the limit
    // could not be set.
    bool limitFileSize (juce::int64 bytes)
    {
        if (isMounted)
            return true;
        rlimit limit = oldLimit;
        limit.rlim_cur = (rlim_t) bytes;
        return ::setrlimit (RLIMIT_FSIZE, &limit) == 0;
    }

    void liftFileSizeLimit() { ::setrlimit (RLIMIT_FSIZE, &oldLimit); }

private:
    const juce::File folder;
    const bool isMounted;
    rlimit oldLimit {};
    void (*oldHandler) (int) = nullptr;
};
} // namespace testing_support
