#include "offline/WavWriter.h"

#include "offline/SampleConversion.h"

#include <cmath>
#include <cstring>

namespace
{
int blockAlignOf (int format)
{
    return format == ExportFormat::wav16 ? 4 : format == ExportFormat::wav24 ? 6
                                                                             : 8;
}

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
                std::memcpy (out, &x, 4);
                out += 4;
            }
            else if (format == ExportFormat::wav16)
            {
                const float scaled = exportsamples::clampUnit (x) * 32767.0f + dither.next();
                const long v = juce::jlimit (-32768L, 32767L, std::lrintf (scaled));
                out[0] = (uint8_t) (v & 0xff);
                out[1] = (uint8_t) ((v >> 8) & 0xff);
                out += 2;
            }
            else
            {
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
    const uint32_t dataBytes = (uint32_t) (frames * (int64_t) align);

    std::vector<uint8_t> h;
    h.reserve (58);
    putTag (h, "RIFF");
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

    const int align = blockAlignOf (format);
    if (frames * (int64_t) align > maxDataBytes)
    {
        error = "The mix is too long for a WAV file (more than 4 GB).";
        return 2;
    }

    const auto header = makeHeader (frames, sampleRate, format);

    const juce::File target = request.outputPath;
    if (target == juce::File() || target.isDirectory())
    {
        error = "The file could not be created.";
        return 2;
    }

    // The temporary file is deleted when this goes out of scope unless it
    // has been moved over the target.
    juce::TemporaryFile temp (target, juce::TemporaryFile::useHiddenFile);
    const char* const diskFull = "Writing the file failed. Is the disk full?";
    {
        juce::FileOutputStream stream (temp.getFile(), 1 << 16);
        if (! stream.openedOk())
        {
            error = "The file could not be created.";
            return 2;
        }

        bool ok = stream.write (header.data(), header.size());
        std::vector<uint8_t> buffer ((size_t) align * blockFrames, 0);
        exportsamples::TriangularDither dither;
        constexpr int64_t syncBytes = 16 << 20;
        int64_t unsynced = 0;

        for (int64_t i = 0; i < frames; i += blockFrames)
        {
            if (progress && ! progress ((double) i / (double) frames))
                return 1;

            const int count = (int) std::min<int64_t> (blockFrames, frames - i);
            convertBlock (left, right, i, count, format, dither, buffer.data());
            ok = stream.write (buffer.data(), (size_t) count * (size_t) align) && ok;
            // Synced as we go, so the last sync before the rename is short
            // and a cancel never waits long for the disk.
            unsynced += (int64_t) count * align;
            if (unsynced >= syncBytes)
            {
                stream.flush();
                unsynced = 0;
            }
            if (! ok || stream.getStatus().failed())
            {
                error = diskFull;
                return 2;
            }
        }

        stream.flush(); // also syncs to disk before the rename below
        if (! ok || stream.getStatus().failed())
        {
            error = diskFull;
            return 2;
        }
    }

    if (! temp.overwriteTargetFileWithTemporary())
    {
        error = "The file could not be created.";
        return 2;
    }

    if (progress)
        progress (1.0);
    return 0;
}
