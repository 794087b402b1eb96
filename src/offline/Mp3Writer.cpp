/*
 * Encodes a stereo float mix to MP3 through mp3encoder, writing to a temporary file that replaces
 * the target only at the end. Stream does the work in a fixed order, open, writeBlock for each
 * block, finish, then commit, and these steps share the Impl that open creates. Mp3Writer::write
 * drives the same sequence over a whole mix and adds progress and cancelling.
 */
#include "offline/Mp3Writer.h"

#include "offline/ExportFiles.h"
#include "offline/SampleConversion.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// strerror_r is the GNU one (a text) or the POSIX one (0 when it filled the buffer).
[[maybe_unused]] const char* errnoText (const char* text, const char*) { return text; }
// Overload resolution on strerror_r's return type picks the right reading of its result, so the
// call in withCode compiles with either variant.
[[maybe_unused]] const char* errnoText (int result, const char* buffer) { return result == 0 ? buffer : "unknown error"; }
} // namespace

// The signed view of the code picks the wording: a status of -3 arrives as 0xFFFFFFFD and turns
// back into -3 here, while 0 or 4096 fits neither range and is printed in hexadecimal.
std::string Mp3Writer::withCode (const char* what, uint32_t code)
{
    // LAME's statuses are small negative numbers, errno values small positive ones.
    const auto value = (int32_t) code;
    char text[200];
    if (value > 0 && value < 4096)
    {
        // The GNU strerror_r may return a text of its own and leave this buffer untouched, so the
        // returned pointer has to be used, not the buffer.
        char buffer[128] = {};
        std::snprintf (text, sizeof text, "%s (%s).", what, errnoText (strerror_r (value, buffer, sizeof buffer), buffer));
    }
    else if (value < 0 && value > -1000)
    {
        std::snprintf (text, sizeof text, "%s (LAME error %d).", what, (int) value);
    }
    else
    {
        std::snprintf (text, sizeof text, "%s (error 0x%08lX).", what, (unsigned long) code);
    }
    return text;
}

// There is no limit on the distance, so the type found can be far from the wanted rate; out stays
// untouched when nothing matches.
bool Mp3Writer::findOutputType (const std::vector<mp3encoder::OutputType>& offered, int sampleRate,
                                int wantedBytesPerSecond, mp3encoder::OutputType& out)
{
    bool found = false;
    long bestDistance = 0;
    for (const auto& type : offered)
    {
        if (type.sampleRate != sampleRate || type.channels != 2)
            continue;
        const long distance = std::labs ((long) type.averageBytesPerSecond - (long) wantedBytesPerSecond);
        // The found flag lets the first match in although bestDistance starts at 0. With 24000
        // wanted, types of 20000 and 28000 are both 4000 away, and the strict comparison keeps the
        // earlier one.
        if (! found || distance < bestDistance)
        {
            found = true;
            bestDistance = distance;
            out = type;
        }
    }
    return found;
}

bool Mp3Writer::findOutputType (int sampleRate, int wantedBytesPerSecond, mp3encoder::OutputType& out)
{
    return findOutputType (mp3encoder::availableOutputTypes(), sampleRate, wantedBytesPerSecond, out);
}

struct Mp3Writer::Stream::Impl
{
    // Declared before the writer so the writer closes the file before the
    // temporary file is deleted.
    std::unique_ptr<exportfiles::Temporary> temp;
    mp3encoder::SinkWriter writer;
    // Interleaved left and right samples, sized once at the end of open and reused for each block.
    std::vector<int16_t> block;
};

// Defaulted here because unique_ptr can only delete Impl where its definition is complete.
Mp3Writer::Stream::Stream() = default;
Mp3Writer::Stream::~Stream() = default;

// The checks that need no file come first, so a refused rate or format creates nothing on disk.
// Only after a return of 0 may the other steps be called, as they use impl unchecked.
int Mp3Writer::Stream::open (const ExportRequest& request, int sampleRate, int kbps, std::string& error)
{
    if (sampleRate != 44100 && sampleRate != 48000)
    {
        error = "MP3 files need a sample rate of 44100 or 48000 Hz.";
        return 2;
    }
    if (! isMediaFoundationAvailable())
    {
        error = "The MP3 encoder (LAME, libmp3lame) could not be started, so MP3 files cannot be written on this computer.";
        return 2;
    }

    mp3encoder::OutputType outputType;
    // One kbit/s is 125 bytes per second, so 320 kbps asks for 40000.
    if (! findOutputType (sampleRate, kbps * 125, outputType))
    {
        error = "The MP3 encoder (LAME, libmp3lame) has no stereo format for this sample rate and bit rate. Please export a WAV file instead.";
        return 2;
    }

    const juce::File target = request.outputPath;
    if (target == juce::File() || target.isDirectory())
    {
        error = withCode ("The MP3 file could not be created", (uint32_t) EISDIR);
        return 2;
    }

    impl = std::make_unique<Impl>();
    impl->temp = std::make_unique<exportfiles::Temporary> (target);
    auto& writer = impl->writer;
    if (! impl->temp->isOpen())
    {
        error = withCode ("The MP3 file could not be created", (uint32_t) impl->temp->getError());
        return 2;
    }
    if (const uint32_t e = writer.create (impl->temp->getFile()))
    {
        error = withCode ("The MP3 file could not be created", e);
        return 2;
    }
    if (const uint32_t e = writer.addStream (outputType))
    {
        error = withCode ("The MP3 encoder did not accept the output format", e);
        return 2;
    }
    // Must match what writeBlock delivers: two interleaved channels of 16 bits. Writing begins
    // only if this is accepted, and e keeps the first failure.
    uint32_t e = writer.setInputType (sampleRate, 2, 16);
    if (e == 0)
        e = writer.beginWriting();
    if (e != 0)
    {
        error = withCode ("The MP3 encoder could not be started", e);
        return 2;
    }
    impl->block.resize ((size_t) blockFrames * 2);
    return 0;
}

// frames must not exceed blockFrames: the block buffer holds just that many stereo pairs, and the
// assertion is active in debug builds only.
int Mp3Writer::Stream::writeBlock (const float* left, const float* right, int frames, std::string& error)
{
    jassert (impl != nullptr && frames <= blockFrames);
    auto* block = impl->block.data();
    exportsamples::interleaveInt16 (left, right, block, frames);
    if (const uint32_t we = impl->writer.writeSamples (block, frames))
    {
        error = withCode ("Writing the MP3 file failed", we);
        return 2;
    }
    return 0;
}

int Mp3Writer::Stream::finish (std::string& error)
{
    if (const uint32_t fe = impl->writer.finalize())
    {
        error = withCode ("Finishing the MP3 file failed", fe);
        return 2;
    }
    return 0;
}

int Mp3Writer::Stream::commit (std::string& error)
{
    if (! impl->temp->replaceTarget())
    {
        error = withCode ("The MP3 file could not be created", (uint32_t) EIO);
        return 2;
    }
    return 0;
}

int Mp3Writer::write (const ExportRequest& request, const float* left, const float* right,
                      int64_t frames, int sampleRate, int kbps,
                      const WriterProgress& progress, std::string& error)
{
    if (frames < 1)
    {
        error = "MP3 files need a sample rate of 44100 or 48000 Hz.";
        return 2;
    }
    Stream stream;
    if (stream.open (request, sampleRate, kbps, error) != 0)
        return 2;

    // For 20000 frames the blocks are 8192, 8192 and 3616 long, with progress reported as 0,
    // 0.4096 and 0.8192 before them.
    for (int64_t i = 0; i < frames; i += blockFrames)
    {
        // Cancelling leaves before commit, so the target is not replaced.
        if (progress && ! progress ((double) i / (double) frames))
            return 1;
        const int n = (int) std::min<int64_t> (blockFrames, frames - i);
        if (stream.writeBlock (left + i, right + i, n, error) != 0)
            return 2;
    }
    // The short circuit keeps commit from running after a failed finish, so an incomplete file
    // never replaces the target.
    if (stream.finish (error) != 0 || stream.commit (error) != 0)
        return 2;

    // The answer is ignored, since the target has already been replaced and it is too late to
    // cancel.
    if (progress)
        progress (1.0);
    return 0;
}
