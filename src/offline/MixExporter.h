#pragma once

#include "offline/ExportTypes.h"

#include <vector>

// Offline mixing and export of a whole song or a range of it. Both run on the
// caller's thread with a private engine that never sees a device.
struct MixExporter
{
    // Frames per render block; the engine mixes them in chunks of at most 1024.
    static constexpr int renderBlockFrames = 8192;

    // Renders, converts the rate when the MP3 encoder needs it, and writes
    // the file. An earlier file at the output path is only ever replaced by a
    // complete new one.
    static ExportResult run (const ExportRequest& request, const ProgressCallback& progress);

    // Mixes the request exactly as playback would, with the master chain and
    // the tails, into left and right (cleared first), and measures peak,
    // loudness and true peak. The result's sample rate stays 0.
    static ExportResult renderMix (const ExportRequest& request, const ProgressCallback& progress,
        std::vector<float>& left, std::vector<float>& right);
};
