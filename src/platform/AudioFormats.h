#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <limits>
#include <memory>

// Registers every format the program reads, in the order they are tried:
// WAV, AIFF, FLAC, Ogg Vorbis, Opus, MP3. WAV is the default. Every reader
// is a decoder library that is fuzzed upstream (libsndfile with libFLAC,
// libvorbis and libmpg123; libopusfile); none of JUCE's own.
void registerAudioFormats (juce::AudioFormatManager& manager);

namespace audioformats
{
// The length of a reader whose decoder cannot tell it (a FLAC stream written
// to a pipe, an Ogg file cut short): its frames are there until the decoder
// runs dry, and from then on lengthInSamples holds how many there were.
constexpr juce::int64 unknownLength = std::numeric_limits<juce::int64>::max();

// The most frames a file of fileBytes can really hold for the reader's
// encoding: exact for plain samples, a generous bound above anything an
// encoder makes for compressed ones. A header that claims more is lying or
// the file was cut short.
juce::int64 framesHeldBy (const juce::AudioFormatReader& reader, juce::int64 fileBytes);

// A stream over a regular file only, opened without blocking: a FIFO, a
// device or a folder give a stream that did not open. A WAV file cut off
// while it was written reads with its header mended (see WavMend).
std::unique_ptr<juce::InputStream> openRegularFile (const juce::File& file);

// A WAV file whose writing was cut off (a crash, a kill, a full disk) has
// a header that gives its data chunk fewer bytes than follow it. When the
// header says the data chunk is the last one and the file goes on past it,
// the file holds that many more frames.
struct WavMend
{
    // Where the RIFF size and the data chunk's size lie in the file and what
    // they must say; no offsets when the header is to be believed.
    juce::int64 riffSizeAt = -1, dataSizeAt = -1;
    juce::uint32 riffSize = 0, dataSize = 0;
    juce::int64 dataStart = -1; // the first byte of the samples, when found
    bool needed() const noexcept { return riffSizeAt >= 0; }
};

// Reads the chunks of a RIFF WAVE header from its first bytes (all of the
// header must be there) for a file of fileBytes.
WavMend findWavMend (const void* header, size_t headerBytes, juce::int64 fileBytes);

// Makes the header of an open WAV file give exactly the whole frames it
// holds, cutting off a part frame at its end; true when it does (or did).
bool fitWavHeaderToData (int fd);

// True when the path names something that exists and is not a regular file
// or a folder (a FIFO, a device, a socket); links are followed.
bool isSpecialFile (const juce::File& file);
} // namespace audioformats
