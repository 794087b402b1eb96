/*
 * Encodes 16-bit PCM to a constant-bit-rate MP3 file through LAME. SinkWriter needs its steps in
 * order: create, addStream, setInputType, beginWriting, any number of writeSamples, then finalize.
 * The state in Impl (the open file, the encoder, the input channels and the started flag) shows
 * how far it has come, and a step out of turn returns errorNotReady. Encoded bytes pass through
 * one reused buffer, mp3, to put(), which appends them to the file; only finalize goes back to the
 * start, to fill in the info frame.
 */
#include "platform/Mp3Encoder.h"

#include <lame/lame.h>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

namespace mp3encoder
{
namespace
{
constexpr int mpeg1Rates[] = { 32000, 44100, 48000 };
constexpr int mpeg1Layer3Kbps[] = { 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };

// Error codes for steps taken out of order or with a wrong format; LAME's own
// codes are small negative numbers and errno values small positive ones.
constexpr uint32_t errorNotReady = 0x80040001u;
constexpr uint32_t errorBadInput = 0x80040002u;

// LAME's failures are negative and wrap to large values, -1 to 4294967295, so they stay non-zero
// and apart from errno values.
uint32_t lameCode (int status) { return (uint32_t) status; }

uint32_t errnoCode()
{
    // A stdio call may fail without setting errno. Returning that 0 would read as success, so EIO
    // takes its place; callers clear errno first so that an older error is not reported.
    return errno != 0 ? (uint32_t) errno : (uint32_t) EIO;
}
} // namespace

std::vector<OutputType> availableOutputTypes()
{
    std::vector<OutputType> types;
    // 3 rates, 2 channel counts and 14 bit rates make 84 types. 320 kbps is stored as 40000 bytes
    // per second, which kbps() divides back exactly.
    for (int rate : mpeg1Rates)
        for (int channels : { 2, 1 })
            for (int kbps : mpeg1Layer3Kbps)
                types.push_back ({ rate, channels, kbps * 125 });
    return types;
}

bool canStart()
{
    lame_global_flags* gfp = lame_init();
    if (gfp == nullptr)
        return false;
    lame_set_in_samplerate (gfp, 44100);
    lame_set_num_channels (gfp, 2);
    lame_set_brate (gfp, 320);
    // The set-up can still fail here, after lame_init has succeeded, so a typical format is tried
    // in full.
    const bool ok = lame_init_params (gfp) >= 0;
    lame_close (gfp);
    return ok;
}

struct SinkWriter::Impl
{
    std::FILE* file = nullptr;
    lame_global_flags* lame = nullptr;
    OutputType output;
    int inputChannels = 0;
    bool started = false;
    std::vector<unsigned char> mp3;

    // Also the way out for a file that was never finalised: it is closed as it stands, without the
    // flush or the final info frame.
    ~Impl()
    {
        if (lame != nullptr)
            lame_close (lame);
        if (file != nullptr)
            std::fclose (file);
    }

    uint32_t put (const unsigned char* data, int bytes)
    {
        if (bytes <= 0)
            return 0;
        errno = 0;
        if (std::fwrite (data, 1, (size_t) bytes, file) != (size_t) bytes)
            return errnoCode();
        return 0;
    }

    // The buffer only grows. 1152 frames need 1440 + 7200 = 8640 bytes; 0 frames still give the
    // 7200 that the flush in finalize needs.
    void reserveFor (int frames)
    {
        // LAME's own worst case for one call.
        const size_t needed = (size_t) frames * 5 / 4 + 7200;
        if (mp3.size() < needed)
            mp3.resize (needed);
    }
};

SinkWriter::SinkWriter()
    : impl (std::make_unique<Impl>())
{
}
SinkWriter::~SinkWriter() = default;

uint32_t SinkWriter::create (const juce::File& file)
{
    if (impl->file != nullptr)
        return errorNotReady;
    errno = 0;
    // Opening with "wb" empties a file that already exists, before any format has been checked.
    impl->file = std::fopen (file.getFullPathName().toRawUTF8(), "wb");
    return impl->file != nullptr ? 0 : errnoCode();
}

uint32_t SinkWriter::addStream (const OutputType& type)
{
    if (impl->file == nullptr || impl->lame != nullptr)
        return errorNotReady;

    bool offered = false;
    // Only an exact match with an offered type passes, so the encoder is never set up with another
    // rate or bit rate.
    for (const auto& t : availableOutputTypes())
        offered = offered || (t.sampleRate == type.sampleRate && t.channels == type.channels && t.averageBytesPerSecond == type.averageBytesPerSecond);
    if (! offered)
        return errorBadInput;

    impl->lame = lame_init();
    if (impl->lame == nullptr)
        return lameCode (LAME_NOMEM);

    auto* gfp = impl->lame;
    lame_set_out_samplerate (gfp, type.sampleRate);
    lame_set_mode (gfp, type.channels == 1 ? MONO : JOINT_STEREO);
    lame_set_VBR (gfp, vbr_off);
    lame_set_brate (gfp, type.kbps());
    lame_set_bWriteVbrTag (gfp, 1);           // the info frame with the exact length
    lame_set_write_id3tag_automatic (gfp, 0); // so that frame is the file's first bytes
    impl->output = type;
    return 0;
}

uint32_t SinkWriter::setInputType (int sampleRate, int channels, int bitsPerSample)
{
    if (impl->lame == nullptr || impl->started)
        return errorNotReady;
    // The encoder does not resample: the input comes at the output's rate.
    if (sampleRate != impl->output.sampleRate || channels < 1 || channels > 2 || bitsPerSample != 16)
        return errorBadInput;
    lame_set_in_samplerate (impl->lame, sampleRate);
    lame_set_num_channels (impl->lame, channels);
    // A non-zero count is also what tells beginWriting that the input format was given.
    impl->inputChannels = channels;
    return 0;
}

uint32_t SinkWriter::beginWriting()
{
    if (impl->lame == nullptr || impl->inputChannels == 0 || impl->started)
        return errorNotReady;
    const int status = lame_init_params (impl->lame);
    if (status < 0)
        return lameCode (status);
    impl->started = true;
    return 0;
}

uint32_t SinkWriter::writeSamples (const int16_t* interleaved, int frames)
{
    if (! impl->started || impl->file == nullptr)
        return errorNotReady;
    if (frames <= 0)
        return 0;

    impl->reserveFor (frames);
    auto* pcm = const_cast<short*> (reinterpret_cast<const short*> (interleaved));
    // Mono has no right channel, so LAME gets null for it. A result of 0 bytes is normal: the
    // encoder holds samples back until it has a frame to give, and put() takes 0 as success.
    const int bytes = impl->inputChannels == 2
                          ? lame_encode_buffer_interleaved (impl->lame, pcm, frames, impl->mp3.data(), (int) impl->mp3.size())
                          : lame_encode_buffer (impl->lame, pcm, nullptr, frames, impl->mp3.data(), (int) impl->mp3.size());
    if (bytes < 0)
        return lameCode (bytes);
    return impl->put (impl->mp3.data(), bytes);
}

uint32_t SinkWriter::finalize()
{
    if (! impl->started || impl->file == nullptr)
        return errorNotReady;

    impl->reserveFor (0);
    // Must come before the info frame is asked for, since the last frames count towards the length
    // it records.
    const int bytes = lame_encode_flush (impl->lame, impl->mp3.data(), (int) impl->mp3.size());
    if (bytes < 0)
        return lameCode (bytes);
    if (const uint32_t e = impl->put (impl->mp3.data(), bytes))
        return e;

    // The info frame was reserved as the first frame when encoding began;
    // now that the length is known it is written over it.
    const size_t tagBytes = lame_get_lametag_frame (impl->lame, impl->mp3.data(), impl->mp3.size());
    // LAME returns the size it needs when the buffer is too small and writes nothing, so the
    // buffer holds no frame to store then.
    if (tagBytes > impl->mp3.size())
        return lameCode (LAME_GENERICERROR);
    if (tagBytes > 0)
    {
        errno = 0;
        if (std::fseek (impl->file, 0, SEEK_SET) != 0)
            return errnoCode();
        if (const uint32_t e = impl->put (impl->mp3.data(), (int) tagBytes))
            return e;
    }

    errno = 0;
    // fflush hands stdio's buffer to the system and fsync sends it on to the disk; the other way
    // round the last bytes would miss the sync.
    if (std::fflush (impl->file) != 0 || ::fsync (::fileno (impl->file)) != 0)
        return errnoCode();
    std::FILE* f = impl->file;
    // Cleared before closing, because a FILE is gone even when fclose fails and the destructor
    // must not close it again. From here writeSamples and finalize return errorNotReady.
    impl->file = nullptr;
    errno = 0;
    if (std::fclose (f) != 0)
        return errnoCode();
    return 0;
}
} // namespace mp3encoder

bool isMediaFoundationAvailable()
{
    return mp3encoder::canStart();
}
