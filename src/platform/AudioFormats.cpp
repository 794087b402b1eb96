#include "platform/AudioFormats.h"

#include "platform/OpusAudioFormat.h"
#include "platform/SndfileAudioFormat.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Reads a regular file through its own descriptor, opened without blocking
// so that a FIFO put in its place meanwhile cannot hold the reader.
class RegularFileInputStream : public juce::InputStream
{
public:
    explicit RegularFileInputStream (const juce::File& file)
    {
        fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat st
        {
        };
        if (fd >= 0 && (::fstat (fd, &st) != 0 || ! S_ISREG (st.st_mode)))
        {
            ::close (fd);
            fd = -1;
        }
        length = fd >= 0 ? (juce::int64) st.st_size : 0;
    }

    ~RegularFileInputStream() override
    {
        if (fd >= 0)
            ::close (fd);
    }

    bool openedOk() const noexcept { return fd >= 0; }

    juce::int64 getTotalLength() override { return length; }
    bool isExhausted() override { return position >= length; }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        if (newPosition < 0)
            return false;
        position = newPosition;
        return true;
    }

    int read (void* destBuffer, int maxBytesToRead) override
    {
        if (fd < 0 || maxBytesToRead <= 0)
            return 0;
        for (;;)
        {
            const ssize_t got = ::pread (fd, destBuffer, (size_t) maxBytesToRead, (off_t) position);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return 0;
            position += got;
            return (int) got;
        }
    }

private:
    int fd = -1;
    juce::int64 length = 0;
    juce::int64 position = 0;
};
} // namespace

void registerAudioFormats (juce::AudioFormatManager& manager)
{
    using Family = SndfileAudioFormat::Family;
    manager.registerFormat (new SndfileAudioFormat ("WAV file", { ".wav", ".bwf" }, Family::wav), true);
    manager.registerFormat (new SndfileAudioFormat ("AIFF file", { ".aiff", ".aif" }, Family::aiff), false);
    manager.registerFormat (new SndfileAudioFormat ("FLAC file", { ".flac" }, Family::flac), false);
    manager.registerFormat (new SndfileAudioFormat ("Ogg-Vorbis file", { ".ogg" }, Family::vorbis), false);
    manager.registerFormat (new OpusAudioFormat(), false);
    manager.registerFormat (new SndfileAudioFormat ("MP3 file", { ".mp3" }, Family::mp3), false);
}

namespace audioformats
{
juce::int64 framesHeldBy (const juce::AudioFormatReader& reader, juce::int64 fileBytes)
{
    for (const auto held : { SndfileAudioFormat::framesHeldBy (reader, fileBytes), OpusAudioFormat::framesHeldBy (reader, fileBytes) })
        if (held >= 0)
            return held;
    return std::numeric_limits<juce::int64>::max();
}

std::unique_ptr<juce::InputStream> openRegularFile (const juce::File& file)
{
    auto stream = std::make_unique<RegularFileInputStream> (file);
    if (! stream->openedOk())
        return {};
    return stream;
}

bool isSpecialFile (const juce::File& file)
{
    struct stat st
    {
    };
    const auto path = file.getFullPathName();
    return path.isNotEmpty() && ::stat (path.toRawUTF8(), &st) == 0 && ! S_ISREG (st.st_mode) && ! S_ISDIR (st.st_mode);
}
} // namespace audioformats
