/*
 * Converts stereo float samples to interleaved WAV data and puts it in place of the target file
 * only at the end. A Stream goes through open, writeBlock, finish and commit in that order: open
 * writes a header with zero sizes to a temporary file, the blocks append samples and count frames,
 * finish rewrites the header from that count, and commit moves the file over the target.
 * WavWriter::write drives the same steps for a mix already in memory and adds progress and
 * cancelling.
 */
#include "offline/WavWriter.h"

#include "offline/ExportFiles.h"
#include "offline/SampleConversion.h"

#include <cmath>
#include <cstring>

namespace
{
// Bytes per stereo frame. Any format other than wav16 and wav24 counts as float, so callers check
// the format first.
int blockAlignOf (int format)
{
    return format == ExportFormat::wav16 ? 4 : format == ExportFormat::wav24 ? 6
                                                                             : 8;
}

// WAV stores numbers low byte first; bits above the lowest 16 are dropped.
void put16 (std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back ((uint8_t) (v & 0xff));
    out.push_back ((uint8_t) ((v >> 8) & 0xff));
}

void put32 (std::vector<uint8_t>& out, uint32_t v)
{
    put16 (out, v & 0xffff);
    put16 (out, v >> 16);
}

void putTag (std::vector<uint8_t>& out, const char* tag)
{
    out.insert (out.end(), tag, tag + 4);
}

// Samples are converted one block at a time into one reused buffer.
void convertBlock (const float* left, const float* right, int64_t first, int count, int format,
                   exportsamples::TriangularDither& dither, uint8_t* out)
{
    const float* channels[2] = { left, right };
    for (int i = 0; i < count; ++i)
    {
        for (const float* channel : channels)
        {
            const float x = exportsamples::finiteOrZero (channel[first + i]);
            if (format == ExportFormat::wavFloat)
            {
                // The bytes are copied in the processor's own order, which matches WAV on
                // little-endian machines. Float samples are not clamped, so peaks above 1 survive.
                std::memcpy (out, &x, 4);
                out += 4;
            }
            else if (format == ExportFormat::wav16)
            {
                const float scaled = exportsamples::clampUnit (x) * 32767.0f + dither.next();
                // The dither is added after the clamp and can push a full-scale sample past 32767;
                // without this limit it would wrap to a loud negative value.
                const long v = juce::jlimit (-32768L, 32767L, std::lrintf (scaled));
                out[0] = (uint8_t) (v & 0xff);
                out[1] = (uint8_t) ((v >> 8) & 0xff);
                out += 2;
            }
            else
            {
                // No dither at this depth. A clamped value of 1.0 becomes 8388607, stored as FF FF
                // 7F.
                const long v = juce::jlimit (-8388608L, 8388607L, std::lrintf (exportsamples::clampUnit (x) * 8388607.0f));
                out[0] = (uint8_t) (v & 0xff);
                out[1] = (uint8_t) ((v >> 8) & 0xff);
                out[2] = (uint8_t) ((v >> 16) & 0xff);
                out += 3;
            }
        }
    }
}
} // namespace

std::vector<uint8_t> WavWriter::makeHeader (int64_t frames, int sampleRate, int format)
{
    const bool isFloat = format == ExportFormat::wavFloat;
    const uint32_t align = (uint32_t) blockAlignOf (format);
    // The cast keeps only 32 bits, so callers hold the data to maxDataBytes. Frames are 4, 6 or 8
    // bytes, so the chunk is always even and needs no pad byte.
    const uint32_t dataBytes = (uint32_t) (frames * (int64_t) align);

    std::vector<uint8_t> h;
    h.reserve (58);
    putTag (h, "RIFF");
    // The RIFF size leaves out its own first 8 bytes: the header is 44 bytes for integer samples
    // and 58 for float. 100 frames of 24-bit give 600 data bytes, a RIFF size of 636 and a file of
    // 644.
    put32 (h, dataBytes + (isFloat ? 50u : 36u));
    putTag (h, "WAVE");
    putTag (h, "fmt ");
    put32 (h, isFloat ? 18u : 16u);
    put16 (h, isFloat ? 3u : 1u);
    put16 (h, 2u);
    put32 (h, (uint32_t) sampleRate);
    put32 (h, (uint32_t) sampleRate * align);
    put16 (h, align);
    put16 (h, align * 4u); // 16, 24 or 32 bits: two channels per frame
    // Float adds an empty format extension and a fact chunk with the frame count, 14 bytes more
    // than the integer layout.
    if (isFloat)
    {
        put16 (h, 0u);
        putTag (h, "fact");
        put32 (h, 4u);
        put32 (h, (uint32_t) frames);
    }
    putTag (h, "data");
    put32 (h, dataBytes);
    return h;
}

struct WavWriter::Stream::Impl
{
    // Declared before the stream so the stream is closed before the
    // temporary file is deleted.
    std::unique_ptr<exportfiles::Temporary> temp;
    std::unique_ptr<juce::FileOutputStream> stream;
    std::vector<uint8_t> buffer;
    exportsamples::TriangularDither dither;
    int format = ExportFormat::wav24;
    int sampleRate = 0;
    int align = 6;
    // Frames handed to the stream so far; finish derives both header sizes from it.
    int64_t frames = 0;
    // Bytes written since the last flush.
    int64_t unsynced = 0;
};

namespace
{
const char* const diskFull = "Writing the file failed. Is the disk full?";
const char* const notCreated = "The file could not be created.";
} // namespace

// Defined here, where Impl is complete, because the unique_ptr must be able to delete it.
WavWriter::Stream::Stream() = default;
WavWriter::Stream::~Stream() = default;

// Must succeed before the other steps, which use impl without checking it. On failure the
// temporary file goes when impl is replaced or the stream destroyed.
int WavWriter::Stream::open (const ExportRequest& request, int sampleRate, int format, std::string& error)
{
    const juce::File target = request.outputPath;
    if (target == juce::File() || target.isDirectory())
    {
        error = notCreated;
        return 2;
    }
    impl = std::make_unique<Impl>();
    impl->format = format;
    impl->sampleRate = sampleRate;
    impl->align = blockAlignOf (format);
    // The temporary file is deleted with the stream unless it has been moved
    // over the target.
    impl->temp = std::make_unique<exportfiles::Temporary> (target);
    if (! impl->temp->isOpen())
    {
        error = notCreated;
        return 2;
    }
    impl->stream = std::make_unique<juce::FileOutputStream> (impl->temp->getFile(), 1 << 16);
    if (! impl->stream->openedOk())
    {
        error = notCreated;
        return 2;
    }
    // The sizes are put right by finish once the length is known.
    const auto header = makeHeader (0, sampleRate, format);
    // Sized once for a full block, 98304 bytes for 24-bit; a longer block would run past its end.
    impl->buffer.resize ((size_t) impl->align * blockFrames);
    // The header's length depends only on the format, so this one holds the exact place that
    // finish writes over.
    if (! impl->stream->write (header.data(), header.size()))
    {
        error = diskFull;
        return 2;
    }
    return 0;
}

int WavWriter::Stream::writeBlock (const float* left, const float* right, int frames, std::string& error)
{
    jassert (impl != nullptr && frames <= blockFrames);
    auto& s = *impl;
    // Checked before anything is converted, so a refused block leaves the count and the file as
    // they were. For 24-bit the limit is 715653120 frames, a little over four hours at 48000 Hz.
    if ((s.frames + frames) * (int64_t) s.align > maxDataBytes)
    {
        error = "The mix is too long for a WAV file (more than 4 GB).";
        return 2;
    }
    convertBlock (left, right, 0, frames, s.format, s.dither, s.buffer.data());
    bool ok = s.stream->write (s.buffer.data(), (size_t) frames * (size_t) s.align);
    s.frames += frames;
    // Synced as we go, so the last sync before the rename is short and a
    // cancel never waits long for the disk.
    constexpr int64_t syncBytes = 16 << 20;
    s.unsynced += (int64_t) frames * s.align;
    if (s.unsynced >= syncBytes)
    {
        s.stream->flush();
        s.unsynced = 0;
    }
    // The stream buffers its output and flush returns nothing, so a late disk error shows only in
    // the status.
    if (! ok || s.stream->getStatus().failed())
    {
        error = diskFull;
        return 2;
    }
    return 0;
}

int WavWriter::Stream::finish (std::string& error)
{
    auto& s = *impl;
    const auto header = makeHeader (s.frames, s.sampleRate, s.format);
    bool ok = s.stream->setPosition (0) && s.stream->write (header.data(), header.size());
    s.stream->flush(); // also syncs to disk before the rename
    ok = ok && ! s.stream->getStatus().failed();
    // Closes the file before commit renames it. No further block can be written after this.
    s.stream.reset();
    if (! ok)
    {
        error = diskFull;
        return 2;
    }
    return 0;
}

int WavWriter::Stream::commit (std::string& error)
{
    if (! impl->temp->replaceTarget())
    {
        error = notCreated;
        return 2;
    }
    return 0;
}

int WavWriter::write (const ExportRequest& request, const float* left, const float* right,
                      int64_t frames, int sampleRate, int format,
                      const WriterProgress& progress, std::string& error)
{
    if (frames < 1 || sampleRate < 1)
    {
        error = "There is no audio to write.";
        return 2;
    }
    if (format != ExportFormat::wav16 && format != ExportFormat::wav24 && format != ExportFormat::wavFloat)
        return 2; // the exporter words this one

    // Refuses a mix that is too long before a file is created; writeBlock would notice only after
    // gigabytes of output.
    if (frames * (int64_t) blockAlignOf (format) > maxDataBytes)
    {
        error = "The mix is too long for a WAV file (more than 4 GB).";
        return 2;
    }

    Stream stream;
    if (stream.open (request, sampleRate, format, error) != 0)
        return 2;
    // 40000 frames go out as blocks of 16384, 16384 and 7232, with progress 0, 0.41 and 0.82.
    // Returning early destroys the stream, and the temporary file with it.
    for (int64_t i = 0; i < frames; i += blockFrames)
    {
        if (progress && ! progress ((double) i / (double) frames))
            return 1;
        const int count = (int) std::min<int64_t> (blockFrames, frames - i);
        if (stream.writeBlock (left + i, right + i, count, error) != 0)
            return 2;
    }
    if (stream.finish (error) != 0 || stream.commit (error) != 0)
        return 2;

    // The file is already in place, so the answer to this last call is ignored.
    if (progress)
        progress (1.0);
    return 0;
}
