#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <vector>

// MP3 encoding through the LAME library, shaped like a media sink writer:
// the caller picks one of the offered output types, gives the PCM input
// format, writes 16-bit interleaved blocks and finalises the file.
namespace mp3encoder
{
struct OutputType
{
    int sampleRate = 0;
    int channels = 0;
    int averageBytesPerSecond = 0; // the constant bit rate in bytes per second

    int kbps() const noexcept { return averageBytesPerSecond / 125; }
};

// Every constant-bit-rate type LAME encodes at the MPEG-1 rates (32, 44.1 and
// 48 kHz), stereo and mono, rate by rate.
std::vector<OutputType> availableOutputTypes();

// True when an encoder can be set up on this machine.
bool canStart();

// Writes one MP3 file. Every step returns 0 on success or a non-zero error
// code (a LAME status or an errno value) for the caller's message. The
// destructor closes the file without finalising it.
class SinkWriter
{
public:
    SinkWriter();
    ~SinkWriter();

    uint32_t create (const juce::File& file);
    uint32_t addStream (const OutputType& type);
    uint32_t setInputType (int sampleRate, int channels, int bitsPerSample);
    uint32_t beginWriting();
    // frames of interleaved signed 16-bit samples in the input channel count.
    uint32_t writeSamples (const int16_t* interleaved, int frames);
    // Encodes what the encoder still holds and puts the info frame (exact
    // length, encoder delay and padding) over the first frame of the file.
    uint32_t finalize();

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (SinkWriter)
};
} // namespace mp3encoder

// Whether MP3 files can be written on this computer; shows nothing itself.
bool isMediaFoundationAvailable();
