#pragma once

#include "offline/ExportTypes.h"
#include "platform/Mp3Encoder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Encodes a rendered stereo mix as a constant-bit-rate MP3 file from 16-bit
// stereo input at 44100 or 48000 Hz.
struct Mp3Writer
{
    static constexpr int blockFrames = 8192;

    // kbps: 320 or 192. Returns 0 done, 1 cancelled, 2 failed (with the reason
    // in error). Like the WAV writer it writes beside the target under a
    // hidden name and renames over the target only once complete.
    static int write (const ExportRequest& request, const float* left, const float* right,
                      int64_t frames, int sampleRate, int kbps,
                      const WriterProgress& progress, std::string& error);

    // The same file written block by block as the mix arrives: open, then
    // blocks of blockFrames (the last one may be shorter), then finish (the
    // file complete and synced), then commit (renamed over the target). The
    // blocks write exactly what write() writes, so the bytes are the same.
    // Each step returns 0 done or 2 failed (with the reason in error).
    class Stream
    {
    public:
        Stream();
        ~Stream();
        int open (const ExportRequest& request, int sampleRate, int kbps, std::string& error);
        int writeBlock (const float* left, const float* right, int frames, std::string& error);
        int finish (std::string& error);
        int commit (std::string& error);

    private:
        struct Impl;
        std::unique_ptr<Impl> impl;
    };

    // A failure of a step with the encoder's code: an errno value is named
    // as the system names it, a LAME status as "LAME error -n", anything else
    // in hexadecimal.
    static std::string withCode (const char* what, uint32_t code);

    // The stereo type at the rate whose bytes per second lie closest to
    // wanted; the first of equally close types wins.
    static bool findOutputType (int sampleRate, int wantedBytesPerSecond, mp3encoder::OutputType& out);
    static bool findOutputType (const std::vector<mp3encoder::OutputType>& offered, int sampleRate,
                                int wantedBytesPerSecond, mp3encoder::OutputType& out);
};
