#include "platform/DeviceSigns.h"

#include <cstdlib>
#include <sys/stat.h>

namespace devicesigns
{
std::vector<juce::File> watchedFolders()
{
    // JACK's sockets go to /dev/shm; PipeWire's and PulseAudio's to the
    // user's runtime folder.
    std::vector<juce::File> folders { juce::File ("/dev/snd"), juce::File ("/dev/shm") };
    if (const char* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
    {
        folders.emplace_back (juce::CharPointer_UTF8 (runtime));
        folders.push_back (folders.back().getChildFile ("pulse"));
    }
    return folders;
}

std::vector<std::int64_t> look (const std::vector<juce::File>& folders)
{
    std::vector<std::int64_t> signs;
    signs.reserve (folders.size() * 2);
    for (const auto& folder : folders)
    {
        struct stat info
        {
        };
        if (::stat (folder.getFullPathName().toRawUTF8(), &info) != 0)
        {
            signs.insert (signs.end(), { -1, -1 });
            continue;
        }
        // The inode too: a folder made again can carry an older time.
        signs.push_back ((std::int64_t) info.st_ino);
        signs.push_back ((std::int64_t) info.st_mtim.tv_sec * 1000000000 + info.st_mtim.tv_nsec);
    }
    return signs;
}
} // namespace devicesigns
