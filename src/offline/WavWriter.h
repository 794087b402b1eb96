#pragma once

#include "offline/ExportTypes.h"

#include <cstdint>
#include <string>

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
};
