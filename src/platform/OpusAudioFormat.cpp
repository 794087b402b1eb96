#include "platform/OpusAudioFormat.h"

#include "platform/DecoderReaders.h"

#include <opus/opusfile.h>

#include <cstdio>
#include <limits>
#include <vector>

namespace
{
int readCallback (void* stream, unsigned char* ptr, int nbytes)
{
    return static_cast<juce::InputStream*> (stream)->read (ptr, nbytes);
}

int seekCallback (void* stream, opus_int64 offset, int whence)
{
    auto* in = static_cast<juce::InputStream*> (stream);
    juce::int64 pos = offset;
    if (whence == SEEK_CUR)
        pos += in->getPosition();
    else if (whence == SEEK_END)
    {
        const juce::int64 total = in->getTotalLength();
        if (total < 0)
            return -1;
        pos += total;
    }
    return pos >= 0 && in->setPosition (pos) ? 0 : -1;
}

opus_int64 tellCallback (void* stream)
{
    return static_cast<juce::InputStream*> (stream)->getPosition();
}

class OpusReader : public juce::AudioFormatReader
{
public:
    explicit OpusReader (juce::InputStream* in)
        : juce::AudioFormatReader (in, "Opus file")
    {
        // Without a close callback; the stream belongs to this reader.
        const OpusFileCallbacks callbacks { readCallback, seekCallback, tellCallback, nullptr };
        int error = 0;
        file = op_open_callbacks (in, &callbacks, nullptr, 0, &error);
        if (file == nullptr)
            return;

        const opus_int64 total = op_pcm_total (file, -1);
        const int channels = op_channel_count (file, -1);
        if (total < 0 || channels < 1)
        {
            op_free (file);
            file = nullptr;
            return;
        }
        // Chained streams may change the channel count from link to link.
        for (int link = 0; link < op_link_count (file); ++link)
            maxChannels = juce::jmax (maxChannels, op_channel_count (file, link));

        // Room for a whole packet of the widest link: a packet is decoded
        // at once, and what a read does not take waits for the next one.
        scratch.resize ((size_t) (maxPacketFrames * maxChannels));

        sampleRate = 48000.0; // opus always decodes at 48 kHz
        numChannels = (unsigned int) channels;
        lengthInSamples = total;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    ~OpusReader() override
    {
        if (file != nullptr)
            op_free (file);
    }

    bool isOpen() const noexcept { return file != nullptr; }

    // Fills every requested frame: what the decoder does not deliver is
    // silence, and then the result is false.
    bool readSamples (int* const* destSamples, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        clearSamplesBeyondAvailableLength (destSamples, numDestChannels, startOffsetInDestBuffer,
                                           startSampleInFile, numSamples, lengthInSamples);
        if (numSamples <= 0)
            return true;

        if (startSampleInFile != position)
        {
            held = taken = 0;
            if (op_pcm_seek (file, startSampleInFile) != 0)
            {
                position = -1; // where the decoder stands is not known now
                silence (destSamples, numDestChannels, startOffsetInDestBuffer, numSamples);
                return false;
            }
            position = startSampleInFile;
        }

        while (numSamples > 0)
        {
            if (taken == held)
            {
                // A link with fewer channels than the widest gives more frames
                // for the same room than a read may want: they are kept here
                // and handed out as they are asked for.
                int link = -1;
                const int got = op_read_float (file, scratch.data(), (int) scratch.size(), &link);
                if (got == OP_HOLE)
                    continue; // a gap in the data: carry on after it
                if (got <= 0)
                {
                    silence (destSamples, numDestChannels, startOffsetInDestBuffer, numSamples);
                    return false;
                }
                held = got;
                taken = 0;
                heldChannels = op_channel_count (file, link);
            }

            const int n = juce::jmin (numSamples, held - taken);
            decoderreaders::deinterleave (scratch.data() + (size_t) taken * (size_t) heldChannels, heldChannels, n, n,
                                          destSamples, numDestChannels, startOffsetInDestBuffer);
            taken += n;
            startOffsetInDestBuffer += n;
            numSamples -= n;
            position += n;
        }
        return true;
    }

private:
    // What the decoder does not deliver reads as silence.
    static void silence (int* const* destSamples, int numDestChannels, int offset, int numSamples)
    {
        decoderreaders::deinterleave (nullptr, 1, 0, numSamples, destSamples, numDestChannels, offset);
    }

    // The longest packet: 120 ms at 48 kHz.
    static constexpr int maxPacketFrames = 5760;

    OggOpusFile* file = nullptr;
    juce::int64 position = 0; // of the next frame a read hands out
    int maxChannels = 1;
    std::vector<float> scratch;
    int held = 0, taken = 0, heldChannels = 1; // frames decoded into scratch, and handed out
};
} // namespace

OpusAudioFormat::OpusAudioFormat()
    : juce::AudioFormat ("Opus file", juce::StringArray (".opus", ".ogg"))
{
}

juce::Array<int> OpusAudioFormat::getPossibleSampleRates()
{
    return { 48000 };
}

juce::Array<int> OpusAudioFormat::getPossibleBitDepths()
{
    return { 32 };
}

juce::AudioFormatReader* OpusAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                           bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    return decoderreaders::openedOrNothing (std::make_unique<OpusReader> (sourceStream), deleteStreamIfOpeningFails);
}

juce::AudioFormatWriter* OpusAudioFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                           const juce::StringPairArray&, int)
{
    return nullptr;
}

juce::int64 OpusAudioFormat::framesHeldBy (const juce::AudioFormatReader& reader, juce::int64 fileBytes)
{
    if (dynamic_cast<const OpusReader*> (&reader) == nullptr)
        return -1;
    // A packet of one byte can stand for 120 ms (5760 frames).
    return decoderreaders::framesBound (fileBytes, 8192);
}
