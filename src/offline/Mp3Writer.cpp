#include "offline/Mp3Writer.h"

#include "offline/ExportFiles.h"
#include "offline/SampleConversion.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace
{
std::string withCode (const char* what, uint32_t code)
{
    char text[200];
    std::snprintf (text, sizeof text, "%s (Windows error 0x%08lX).", what, (unsigned long) code);
    return text;
}
} // namespace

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
    std::vector<int16_t> block;
};

Mp3Writer::Stream::Stream() = default;
Mp3Writer::Stream::~Stream() = default;

int Mp3Writer::Stream::open (const ExportRequest& request, int sampleRate, int kbps, std::string& error)
{
    if (sampleRate != 44100 && sampleRate != 48000)
    {
        error = "MP3 files need a sample rate of 44100 or 48000 Hz.";
        return 2;
    }
    if (! isMediaFoundationAvailable())
    {
        error = "Windows Media Foundation could not be started, so MP3 files cannot be written on this computer.";
        return 2;
    }

    mp3encoder::OutputType outputType;
    if (! findOutputType (sampleRate, kbps * 125, outputType))
    {
        error = "Windows has no MP3 encoder available on this computer. Please export a WAV file instead.";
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

    for (int64_t i = 0; i < frames; i += blockFrames)
    {
        if (progress && ! progress ((double) i / (double) frames))
            return 1;
        const int n = (int) std::min<int64_t> (blockFrames, frames - i);
        if (stream.writeBlock (left + i, right + i, n, error) != 0)
            return 2;
    }
    if (stream.finish (error) != 0 || stream.commit (error) != 0)
        return 2;

    if (progress)
        progress (1.0);
    return 0;
}
