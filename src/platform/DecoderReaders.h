#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <limits>
#include <memory>

// What the readers over the decoder libraries share.
namespace decoderreaders
{
// The reader, for the caller, when it opened; otherwise nothing, and the
// stream stays the caller's unless the caller asked for it to be deleted.
template <typename Reader>
juce::AudioFormatReader* openedOrNothing (std::unique_ptr<Reader> reader, bool deleteStreamIfOpeningFails)
{
    if (reader->isOpen())
        return reader.release();

    if (! deleteStreamIfOpeningFails)
        reader->input = nullptr;
    return nullptr;
}

// Spreads `got` frames of `channels` interleaved samples over the float
// destination channels from `offset` on (channels the source lacks read
// silence), and writes silence after them up to `wanted` frames.
inline void deinterleave (const float* interleaved, int channels, int got, int wanted, int* const* destSamples,
                          int numDestChannels, int offset)
{
    for (int ch = 0; ch < numDestChannels; ++ch)
    {
        if (destSamples[ch] == nullptr)
            continue;
        auto* dest = reinterpret_cast<float*> (destSamples[ch]) + offset;
        for (int i = 0; i < got; ++i)
            dest[i] = ch < channels ? interleaved[(size_t) (i * channels + ch)] : 0.0f;
        std::fill (dest + got, dest + std::max (got, wanted), 0.0f);
    }
}

// fileBytes x framesPerByte, held at the largest 64-bit count.
inline juce::int64 framesBound (juce::int64 fileBytes, juce::int64 framesPerByte)
{
    return fileBytes > std::numeric_limits<juce::int64>::max() / framesPerByte ? std::numeric_limits<juce::int64>::max()
                                                                               : fileBytes * framesPerByte;
}
} // namespace decoderreaders
