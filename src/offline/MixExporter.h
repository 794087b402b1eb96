#pragma once

#include "offline/ExportTypes.h"

#include <cstdint>
#include <functional>
#include <vector>

// Offline mixing and export of a whole song or a range of it. Both run on the
// caller's thread with a private engine that never sees a device.
struct MixExporter
{
    // Frames per render block; the engine mixes them in chunks of at most 1024.
    static constexpr int renderBlockFrames = 8192;

    // A render's mix before the master fader (the reverb and delay returns
    // included), every frame before any trimming.
    struct KeptMix
    {
        std::vector<float> left, right;
        std::int64_t songLength = 0;
    };

    // Renders, converts the rate when the MP3 encoder needs it, and writes
    // the file. An earlier file at the output path is only ever replaced by a
    // complete new one.
    static ExportResult run (const ExportRequest& request, const ProgressCallback& progress);

    // Mixes the request exactly as playback would, with the master chain and
    // the tails, into left and right (cleared first), and measures peak,
    // loudness and true peak. The result's sample rate stays 0.
    // With kept given, the mix before the master fader is kept there too.
    // A whole song with kept or mixAhead mixes its tracks on further threads,
    // a block ahead of the master chain: the same samples, in about half the
    // time where cores are free. With loudnessOnly the passes over the whole
    // mix for its peak and true peak are left out (both read -100 dB).
    static ExportResult renderMix (const ExportRequest& request, const ProgressCallback& progress,
                                   std::vector<float>& left, std::vector<float>& right, KeptMix* kept = nullptr,
                                   bool mixAhead = false, bool loudnessOnly = false);

    // Runs only the master chain of a whole-song request over a mix kept by
    // renderMix of the same tracks with the limiter switched the same way
    // (it sets how long the render runs): the same samples as rendering the
    // request, whatever its master fader and chain, without mixing the tracks
    // again. Nothing is measured: only status and seconds are filled in.
    // keepGoing is asked every 64 chunks; false cancels. framesDone, when
    // given, hears every 8 chunks how many frames from the start are written
    // (before any trimming), with the channels' first samples; with the
    // multiband on and the limiter off it hears it from a second thread,
    // which finishes the multiband and imager of each chunk.
    using FramesDone = std::function<void (float* left, float* right, std::int64_t frames)>;
    static ExportResult remaster (const ExportRequest& request, const KeptMix& kept,
                                  const std::function<bool()>& keepGoing, std::vector<float>& left, std::vector<float>& right,
                                  const FramesDone& framesDone = {});

private:
    // A whole-song WAV, or MP3 at the encoder's rate: rendered and written at once.
    static ExportResult runOverlapped (const ExportRequest& request, const ProgressCallback& progress);
};
