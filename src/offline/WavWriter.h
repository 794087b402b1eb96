#pragma once

#include "offline/ExportTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Writes a rendered stereo mix as RIFF/WAVE: 16-bit with triangular dither,
// 24-bit, or 32-bit float. The header holds the final sizes, so the file is
// written in one pass.
struct WavWriter
{
    // The largest data chunk we write, 1 MiB below 4 GiB so the RIFF size
    // still fits in 32 bits.
    static constexpr int64_t maxDataBytes = 0xFFF00000LL;
    static constexpr int blockFrames = 16384;

    // format: ExportFormat::wav16, wav24 or wavFloat. Returns 0 done,
    // 1 cancelled, 2 failed (with the reason in error). The file is written
    // beside the target under a hidden name and renamed over it only once
    // complete, so an earlier file of that name survives a cancel or failure.
    static int write (const ExportRequest& request, const float* left, const float* right,
                      int64_t frames, int sampleRate, int format,
                      const WriterProgress& progress, std::string& error);

    // The header for the given layout, as written before the samples.
    static std::vector<uint8_t> makeHeader (int64_t frames, int sampleRate, int format);

    // The same file written block by block as the mix arrives: open, then
    // blocks of at most blockFrames, then finish (the header gets the final
    // sizes and the file is synced), then commit (renamed over the target).
    // The bytes are those write() writes. Each step returns 0 done or 2
    // failed (with the reason in error); a stream dropped before commit
    // leaves no file behind.
    class Stream
    {
    public:
        Stream();
        ~Stream();
        int open (const ExportRequest& request, int sampleRate, int format, std::string& error);
        int writeBlock (const float* left, const float* right, int frames, std::string& error);
        int finish (std::string& error);
        int commit (std::string& error);

    private:
        struct Impl;
        std::unique_ptr<Impl> impl;
    };
};
