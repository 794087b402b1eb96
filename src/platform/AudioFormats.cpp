/*
 * Registers the audio formats and deals with WAV files whose header gives fewer samples than the
 * file holds. findWavMend works out the right sizes from the first bytes and the file length. The
 * stream from openRegularFile lays those sizes over the bytes it reads and leaves the file alone,
 * while fitWavHeaderToData writes sizes into the file itself. Other helpers tell how many frames a
 * reader's file can hold and whether a path is a special file such as a FIFO or device.
 */
#include "platform/AudioFormats.h"

#include "platform/OpusAudioFormat.h"
#include "platform/SndfileAudioFormat.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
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
        // Checks the open descriptor rather than the path, so the file that was checked is the
        // file that is read.
        if (fd >= 0 && (::fstat (fd, &st) != 0 || ! S_ISREG (st.st_mode)))
        {
            ::close (fd);
            fd = -1;
        }
        // Taken once at opening; the mend is worked out from the same length, so the two agree
        // even if the file grows later.
        length = fd >= 0 ? (juce::int64) st.st_size : 0;
        if (fd >= 0)
        {
            char header[headerBytes];
            const auto got = ::pread (fd, header, sizeof header, 0);
            if (got > 0)
                mend = audioformats::findWavMend (header, (size_t) got, length);
        }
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

    // A position past the end is accepted; read then finds nothing there and returns 0.
    bool setPosition (juce::int64 newPosition) override
    {
        if (newPosition < 0)
            return false;
        position = newPosition;
        return true;
    }

    // Returns what one pread delivers, which may be less than asked. End of file and a read error
    // both give 0 and leave the position where it was.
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
            // Must come before position moves on, since patch places the bytes relative to where
            // this read began.
            if (mend.needed())
            {
                patch (destBuffer, got, mend.riffSizeAt, mend.riffSize);
                patch (destBuffer, got, mend.dataSizeAt, mend.dataSize);
            }
            position += got;
            return (int) got;
        }
    }

private:
    // The header must lie within these first bytes for a mend.
    static constexpr size_t headerBytes = 8192;

    // Writes the little-endian value over what was read where it overlaps.
    void patch (void* dest, ssize_t got, juce::int64 at, juce::uint32 value) const
    {
        // A read may start or end inside the four bytes. With position 2, 4 bytes read and the
        // value at 4, only its two low bytes are written, to dest[2] and dest[3].
        for (int i = 0; i < 4; ++i)
        {
            const auto k = at + i - position;
            if (k >= 0 && k < got)
                static_cast<unsigned char*> (dest)[k] = (unsigned char) (value >> (8 * i));
        }
    }

    int fd = -1;
    juce::int64 length = 0;
    juce::int64 position = 0;
    audioformats::WavMend mend;
};

juce::uint32 readLe32 (const unsigned char* p) noexcept
{
    // Each byte is widened to unsigned first; shifting a byte of 0x80 or more by 24 as an int
    // would reach the sign bit.
    return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
}
} // namespace

// The manager takes ownership of the formats, and WAV is made the default one.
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
// A negative answer means that the format class cannot tell for this reader, so the first other
// answer counts. The largest integer stands for no known limit.
juce::int64 framesHeldBy (const juce::AudioFormatReader& reader, juce::int64 fileBytes)
{
    for (const auto held : { SndfileAudioFormat::framesHeldBy (reader, fileBytes), OpusAudioFormat::framesHeldBy (reader, fileBytes) })
        if (held >= 0)
            return held;
    return std::numeric_limits<juce::int64>::max();
}

// Returns null when the file cannot be opened or is not a regular one.
std::unique_ptr<juce::InputStream> openRegularFile (const juce::File& file)
{
    auto stream = std::make_unique<RegularFileInputStream> (file);
    if (! stream->openedOk())
        return {};
    return stream;
}

// Has three outcomes: no WAV header or data chunk in these bytes gives the default result, a data
// chunk that needs no change gives only dataStart, and one that goes on past its stated size gives
// the new sizes and their places too.
WavMend findWavMend (const void* headerData, size_t headerBytes, juce::int64 fileBytes)
{
    const auto* h = static_cast<const unsigned char*> (headerData);
    WavMend none;
    if (headerBytes < 12 || std::memcmp (h, "RIFF", 4) != 0 || std::memcmp (h + 8, "WAVE", 4) != 0)
        return none;
    // The RIFF size counts from byte 8, after the tag and the size itself.
    const juce::int64 riffEnd = 8 + (juce::int64) readLe32 (h + 4);

    juce::int64 blockAlign = 0;
    for (size_t at = 12; at + 8 <= headerBytes;)
    {
        const auto size = (juce::int64) readLe32 (h + at + 4);
        // The frame size sits 12 bytes into the chunk body, so 14 bytes of it must be at hand. If
        // the data chunk comes first, blockAlign is still 0 and nothing is mended.
        if (std::memcmp (h + at, "fmt ", 4) == 0 && at + 8 + 14 <= headerBytes)
            blockAlign = (juce::int64) h[at + 8 + 12] | ((juce::int64) h[at + 8 + 13] << 8);
        if (std::memcmp (h + at, "data", 4) == 0)
        {
            WavMend found;
            found.dataStart = (juce::int64) at + 8;
            // Only a data chunk that the header calls the last one is taken
            // to go on: chunks written after the samples stay what they are.
            const auto declaredEnd = found.dataStart + size;
            // The pad byte after a chunk of an odd size is no sample.
            if (blockAlign <= 0 || declaredEnd + (size & 1) < riffEnd || fileBytes <= declaredEnd + (size & 1))
                return found;
            constexpr juce::int64 largest = 0xffffffffLL;
            auto held = fileBytes - found.dataStart;
            // Keeps the RIFF size, which is dataStart - 8 larger than the data, within 32 bits.
            held = std::min (held, largest - found.dataStart);
            // Drops a frame that was only partly written. Take a 44-byte header with RIFF size 36,
            // data size 0 and 4-byte frames in a file of 1046 bytes: 1002 bytes follow the header,
            // 1000 are kept, and the RIFF size becomes 1036.
            held -= held % blockAlign;
            if (held <= size)
                return found;
            found.riffSizeAt = 4;
            found.riffSize = (juce::uint32) (found.dataStart - 8 + held);
            found.dataSizeAt = (juce::int64) at + 4;
            found.dataSize = (juce::uint32) held;
            return found;
        }
        // Chunks start at even offsets, so an odd size is followed by one pad byte.
        at += 8 + (size_t) size + (size_t) (size & 1);
        // Such a chunk ends beyond the bytes at hand, so no later one can be seen.
        if (size > (juce::int64) headerBytes)
            break;
    }
    return none;
}

// Sets both sizes to what the file holds, whether the header gave too little or too much.
// Everything after the data start counts as samples, so the data chunk must be the last one. The
// descriptor must allow reading and writing; its file offset is not moved.
bool fitWavHeaderToData (int fd)
{
    struct stat st
    {
    };
    unsigned char header[8192];
    const auto got = ::pread (fd, header, sizeof header, 0);
    if (got < 12 || ::fstat (fd, &st) != 0)
        return false;
    const auto fileBytes = (juce::int64) st.st_size;
    const auto m = findWavMend (header, (size_t) got, fileBytes);
    if (m.dataStart < 0)
        return false;

    // What the file holds in whole frames, whatever the header says now.
    juce::int64 blockAlign = 0;
    // Walks the chunks again because a WavMend does not carry the frame size.
    for (size_t at = 12; at + 8 + 14 <= (size_t) got;)
    {
        const auto size = (size_t) readLe32 (header + at + 4);
        if (std::memcmp (header + at, "fmt ", 4) == 0)
        {
            blockAlign = (juce::int64) header[at + 8 + 12] | ((juce::int64) header[at + 8 + 13] << 8);
            break;
        }
        at += 8 + size + (size & 1);
    }
    if (blockAlign <= 0)
        return false;
    auto held = std::max<juce::int64> (fileBytes - m.dataStart, 0);
    held = std::min (held, 0xffffffffLL - m.dataStart);
    held -= held % blockAlign;

    const auto put = [fd] (juce::int64 at, juce::uint32 v)
    {
        const unsigned char b[4] = { (unsigned char) v, (unsigned char) (v >> 8), (unsigned char) (v >> 16), (unsigned char) (v >> 24) };
        return ::pwrite (fd, b, 4, (off_t) at) == 4;
    };
    // Cuts off a partial frame first, then writes the RIFF size and the data size, stopping at the
    // first failure. With data at 44 and 4-byte frames, a file of 1047 bytes is cut to 1044 and
    // gets sizes 1036 and 1000.
    return (m.dataStart + held == fileBytes || ::ftruncate (fd, (off_t) (m.dataStart + held)) == 0) && put (4, (juce::uint32) (m.dataStart - 8 + held)) && put (m.dataStart - 4, (juce::uint32) held);
}

// Follows symbolic links, so a link to a device counts as one. An empty or missing path gives
// false, so false does not mean that the file exists.
bool isSpecialFile (const juce::File& file)
{
    struct stat st
    {
    };
    const auto path = file.getFullPathName();
    return path.isNotEmpty() && ::stat (path.toRawUTF8(), &st) == 0 && ! S_ISREG (st.st_mode) && ! S_ISDIR (st.st_mode);
}
} // namespace audioformats
