#pragma once

// Shared by the audio fuzzer and the test that replays its corpus: under
// which names an input is loaded, and what a load may come to.
#include "model/AudioClip.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace audioinput
{
// The extensions an input is tried under, chosen from its first bytes as a
// user's file of that kind would be named. Ogg data is tried as both Ogg
// Vorbis and Opus; anything else as MP3 (whose frames may start anywhere)
// and as WAV.
inline juce::StringArray extensionsFor (const void* data, size_t size)
{
    const auto startsWith = [&] (const char* magic)
    {
        const size_t n = std::strlen (magic);
        return size >= n && std::memcmp (data, magic, n) == 0;
    };
    if (startsWith ("RIFF") || startsWith ("RF64") || startsWith ("BW64"))
        return { "wav" };
    if (startsWith ("FORM"))
        return { "aiff" };
    if (startsWith ("fLaC"))
        return { "flac" };
    if (startsWith ("OggS"))
        return { "ogg", "opus" };
    return { "mp3", "wav" };
}

// Empty when the outcome is one the loader may give: a clip of one or two
// channels of finite samples at the rate asked for, or one of its failure
// texts (empty when it was stopped); else what is wrong.
inline juce::String problemWith (const std::shared_ptr<const AudioClip>& clip, const juce::String& error, double rate)
{
    if (clip == nullptr)
    {
        for (const char* text : { "", "The file could not be found", "This file type is not supported or the file is damaged",
                                  "The file contains no audio", "Files longer than 60 minutes are not supported", "The file is too long",
                                  "Not enough memory to load this file" })
            if (error == text)
                return {};
        return "unknown failure text: " + error;
    }
    if (error.isNotEmpty())
        return "a clip with a failure text: " + error;
    if (clip->sampleRate != rate)
        return "a clip at another rate";
    const int channels = clip->audio.getNumChannels();
    if (channels < 1 || channels > 2 || clip->audio.getNumSamples() < 1)
        return "a clip of " + juce::String (channels) + " channels and " + juce::String (clip->audio.getNumSamples()) + " frames";
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* x = clip->audio.getReadPointer (ch);
        for (int i = 0; i < clip->audio.getNumSamples(); ++i)
            if (! std::isfinite (x[i]))
                return "a sample that is not a number";
    }
    return {};
}
} // namespace audioinput
