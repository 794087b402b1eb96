#include "platform/SndfileAudioFormat.h"

#include "platform/AudioFormats.h"
#include "platform/DecoderReaders.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
sf_count_t streamLength (void* stream)
{
    return static_cast<juce::InputStream*> (stream)->getTotalLength();
}

sf_count_t streamSeek (sf_count_t offset, int whence, void* stream)
{
    auto* in = static_cast<juce::InputStream*> (stream);
    juce::int64 pos = offset;
    if (whence == SEEK_CUR)
        pos += in->getPosition();
    else if (whence == SEEK_END)
        pos += in->getTotalLength();
    if (pos < 0 || ! in->setPosition (pos))
        return -1;
    return in->getPosition();
}

sf_count_t streamRead (void* ptr, sf_count_t count, void* stream)
{
    auto* in = static_cast<juce::InputStream*> (stream);
    sf_count_t total = 0;
    auto* bytes = static_cast<char*> (ptr);
    while (total < count)
    {
        const int wanted = (int) std::min<sf_count_t> (count - total, 1 << 30);
        const int got = in->read (bytes + total, wanted);
        if (got <= 0)
            break;
        total += got;
    }
    return total;
}

sf_count_t streamWrite (const void*, sf_count_t, void*) { return 0; }

sf_count_t streamTell (void* stream)
{
    return static_cast<juce::InputStream*> (stream)->getPosition();
}

bool belongsTo (int format, SndfileAudioFormat::Family family)
{
    const int major = format & SF_FORMAT_TYPEMASK;
    const int minor = format & SF_FORMAT_SUBMASK;
    switch (family)
    {
        case SndfileAudioFormat::Family::wav:
            return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
        case SndfileAudioFormat::Family::aiff:
            return major == SF_FORMAT_AIFF;
        case SndfileAudioFormat::Family::flac:
            return major == SF_FORMAT_FLAC;
        case SndfileAudioFormat::Family::vorbis:
            return major == SF_FORMAT_OGG && minor == SF_FORMAT_VORBIS;
        case SndfileAudioFormat::Family::mp3:
            return major == SF_FORMAT_MPEG;
    }
    return false;
}

// Bytes of one sample of a WAV or AIFF encoding that stores samples as they
// are; 0 for compressed encodings and for FLAC, Ogg and MP3, whose sub-type
// names only the depth the decoder gives.
int plainSampleBytes (int format)
{
    const int major = format & SF_FORMAT_TYPEMASK;
    if (major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX && major != SF_FORMAT_RF64 && major != SF_FORMAT_AIFF)
        return 0;
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
            return 1;
        case SF_FORMAT_PCM_16:
            return 2;
        case SF_FORMAT_PCM_24:
            return 3;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
            return 4;
        case SF_FORMAT_DOUBLE:
            return 8;
        default:
            return 0;
    }
}

// What a WAV or AIFF header says about its sample data, read by hand: the
// library trims the length to what the file holds, while the program loads a
// file cut short with silence for the rest (and so must know the claim to
// check it).
struct HeaderClaim
{
    juce::int64 dataBytes = -1; // WAV: size of the data chunk; -1 unknown
    juce::int64 frames = -1;    // AIFF: frames of the COMM chunk; -1 unknown
};

juce::uint32 littleEndian32 (const unsigned char* p) { return juce::ByteOrder::littleEndianInt (p); }
juce::uint32 bigEndian32 (const unsigned char* p) { return juce::ByteOrder::bigEndianInt (p); }

HeaderClaim readHeaderClaim (juce::InputStream& in)
{
    HeaderClaim claim;
    unsigned char head[12];
    if (! in.setPosition (0) || in.read (head, 12) != 12)
        return claim;
    const bool riff = std::memcmp (head, "RIFF", 4) == 0 && std::memcmp (head + 8, "WAVE", 4) == 0;
    const bool rf64 = (std::memcmp (head, "RF64", 4) == 0 || std::memcmp (head, "BW64", 4) == 0) && std::memcmp (head + 8, "WAVE", 4) == 0;
    const bool aiff = std::memcmp (head, "FORM", 4) == 0 && (std::memcmp (head + 8, "AIFF", 4) == 0 || std::memcmp (head + 8, "AIFC", 4) == 0);
    if (! riff && ! rf64 && ! aiff)
        return claim;

    juce::int64 dataSize64 = -1;
    juce::int64 pos = 12;
    const juce::int64 total = in.getTotalLength();
    for (int chunk = 0; chunk < 1000 && pos + 8 <= total; ++chunk)
    {
        unsigned char header[8];
        if (! in.setPosition (pos) || in.read (header, 8) != 8)
            break;
        const juce::int64 size = aiff ? bigEndian32 (header + 4) : littleEndian32 (header + 4);
        if (rf64 && std::memcmp (header, "ds64", 4) == 0)
        {
            unsigned char sizes[16];
            if (in.read (sizes, 16) == 16)
                dataSize64 = (juce::int64) juce::ByteOrder::littleEndianInt64 (sizes + 8);
        }
        else if (! aiff && std::memcmp (header, "data", 4) == 0)
        {
            claim.dataBytes = rf64 && size == 0xffffffff ? dataSize64 : size;
            // 0, all ones and sox's 0x7ffff000 stand for "until the end" in
            // streamed files.
            if (! rf64 && (size == 0 || size == 0xffffffff || size == 0x7ffff000))
                claim.dataBytes = -1;
            break;
        }
        else if (aiff && std::memcmp (header, "COMM", 4) == 0)
        {
            unsigned char comm[6];
            if (in.read (comm, 6) == 6)
                claim.frames = bigEndian32 (comm + 2);
            break;
        }
        pos += 8 + size + (size & 1);
    }
    return claim;
}

class SndfileReader : public juce::AudioFormatReader
{
public:
    SndfileReader (juce::InputStream* in, const juce::String& formatName, SndfileAudioFormat::Family family)
        : juce::AudioFormatReader (in, formatName)
    {
        const auto claim = readHeaderClaim (*in);
        if (! open (family))
            return;
        sampleRate = (double) info.samplerate;
        numChannels = (unsigned int) info.channels;
        // A stream written to a pipe, or an Ogg file cut short, has no length
        // the library can find: it says SF_COUNT_MAX.
        lengthKnown = info.frames != SF_COUNT_MAX;

        // A FLAC encoder writing to a pipe cannot go back to its header: the
        // length there is a guess (from a WAV header written to a pipe too,
        // 536,869,888 frames for 16-bit stereo) or nothing. A download that
        // stopped claims more than it holds as well. So the claim stands only
        // when the decoder reaches its last frame; otherwise the length is
        // found by decoding.
        if (lengthKnown && family == SndfileAudioFormat::Family::flac && info.frames > 0)
        {
            const bool reached = reachesFrame (info.frames);
            // The decoder is not used again after a seek, whatever came of it.
            sf_close (file);
            file = nullptr;
            if (! open (family))
                return;
            lengthKnown = reached;
        }
        lengthInSamples = lengthKnown ? info.frames : audioformats::unknownLength;

        // Plain samples: the length the header claims, which may be more than
        // the file holds (what is missing reads as silence).
        const int sampleBytes = plainSampleBytes (info.format);
        juce::int64 claimed = -1;
        if (sampleBytes > 0 && claim.dataBytes >= 0)
            claimed = claim.dataBytes / ((juce::int64) sampleBytes * info.channels);
        else if (sampleBytes > 0 && claim.frames >= 0)
            claimed = claim.frames;
        lengthInSamples = std::max<juce::int64> (lengthInSamples, claimed);
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    ~SndfileReader() override
    {
        if (file != nullptr)
            sf_close (file);
    }

    bool isOpen() const noexcept { return file != nullptr; }
    int getFormatCode() const noexcept { return info.format; }

    // Fills every requested frame: what the decoder does not deliver is
    // silence, and then the result is false.
    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        clearSamplesBeyondAvailableLength (destSamples, numDestChannels, startOffsetInDestBuffer,
                                           startSampleInFile, numSamples, lengthInSamples);
        if (numSamples <= 0)
            return true;

        // position is where the decoder stands (-1: not known after a seek
        // that failed); ended, that it ran dry there.
        if (startSampleInFile != position)
        {
            const bool moved = sf_seek (file, startSampleInFile, SEEK_SET) >= 0;
            position = moved ? startSampleInFile : -1;
            ended = ! moved;
        }
        bool complete = ! ended;

        // The interleaved scratch stays small whatever the channel count.
        const int channels = (int) numChannels;
        const int framesPerRead = std::max (1, std::min (numSamples, scratchSamples / channels));
        while (numSamples > 0)
        {
            const int wanted = std::min (numSamples, framesPerRead);
            sf_count_t got = 0;
            if (complete)
            {
                scratch.resize ((size_t) (wanted * channels));
                got = sf_readf_float (file, scratch.data(), wanted);
                if (got < wanted)
                {
                    complete = false;
                    ended = true;
                }
                got = std::max<sf_count_t> (got, 0);
            }
            decoderreaders::deinterleave (scratch.data(), channels, (int) got, wanted, destSamples, numDestChannels,
                                          startOffsetInDestBuffer);
            startOffsetInDestBuffer += wanted;
            numSamples -= wanted;
            position += got;
        }
        // Where the decoder ran dry is the length it did not know.
        if (ended && ! lengthKnown && position >= 0)
        {
            lengthInSamples = position;
            lengthKnown = true;
        }
        return complete;
    }

private:
    static constexpr int scratchSamples = 1 << 18;

    bool open (SndfileAudioFormat::Family family)
    {
        input->setPosition (0);
        SF_VIRTUAL_IO io { streamLength, streamSeek, streamRead, streamWrite, streamTell };
        info = {};
        file = sf_open_virtual (&io, SFM_READ, &info, input);
        if (file != nullptr && (! belongsTo (info.format, family) || info.channels < 1 || info.samplerate < 1 || info.frames < 0))
        {
            sf_close (file);
            file = nullptr;
        }
        return file != nullptr;
    }

    // Whether the decoder delivers every frame before `frames`: it seeks into
    // a frame before the last (the largest FLAC block is 65,535 frames; the
    // seek into the last one searches slowly) and decodes to there.
    bool reachesFrame (sf_count_t frames)
    {
        const sf_count_t from = std::max<sf_count_t> (0, frames - 65536);
        if (sf_seek (file, from, SEEK_SET) != from)
            return false;
        const int channels = info.channels;
        const auto framesPerRead = std::min<sf_count_t> (frames - from, std::max (1, scratchSamples / channels));
        scratch.resize ((size_t) framesPerRead * (size_t) channels);
        for (sf_count_t left = frames - from; left > 0;)
        {
            const auto wanted = std::min<sf_count_t> (left, framesPerRead);
            const auto got = sf_readf_float (file, scratch.data(), wanted);
            if (got <= 0)
                return false;
            left -= got;
        }
        return true;
    }

    SF_INFO info {};
    SNDFILE* file = nullptr;
    juce::int64 position = 0;
    bool ended = false;
    bool lengthKnown = true;
    std::vector<float> scratch;
};
} // namespace

SndfileAudioFormat::SndfileAudioFormat (const juce::String& name, const juce::StringArray& extensions, Family f)
    : juce::AudioFormat (name, extensions)
    , family (f)
{
}

bool SndfileAudioFormat::isCompressed()
{
    return family == Family::flac || family == Family::vorbis || family == Family::mp3;
}

juce::AudioFormatReader* SndfileAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                              bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    return decoderreaders::openedOrNothing (std::make_unique<SndfileReader> (sourceStream, getFormatName(), family),
                                            deleteStreamIfOpeningFails);
}

juce::int64 SndfileAudioFormat::framesHeldBy (const juce::AudioFormatReader& reader, juce::int64 fileBytes)
{
    const auto* r = dynamic_cast<const SndfileReader*> (&reader);
    if (r == nullptr)
        return -1;
    const int sampleBytes = plainSampleBytes (r->getFormatCode());
    if (sampleBytes > 0)
        return fileBytes / ((juce::int64) sampleBytes * (juce::int64) reader.numChannels);
    // A silent FLAC frame in the largest blocks packs about 4,000 frames in a
    // byte; nothing an encoder makes comes near twice that.
    return decoderreaders::framesBound (fileBytes, 8192);
}
