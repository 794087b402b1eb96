#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <optional>

// Decoded audio of one track at the engine's sample rate. Always shared as a
// pointer to const and never changed once handed out, so the message thread,
// jobs and the audio thread can read it at once.
struct AudioClip
{
    juce::AudioBuffer<float> audio; // one or two channels
    double sampleRate = 0.0;        // the rate the samples are at
    // In a clip that was both noise-reduced and pitch-corrected: the clip that
    // is only noise-reduced, kept so a later pitch change can start from it.
    std::shared_ptr<const AudioClip> noiseReducedStage;
    // Whether it sounds mono (soundsMono), found by its maker off the message
    // thread; empty when nobody looked.
    std::optional<bool> mono;
};

// One channel, or two whose difference holds at most 1e-4 of the power of
// their sum (every 7th sample is enough to tell).
inline bool soundsMono (const juce::AudioBuffer<float>& audio)
{
    if (audio.getNumChannels() < 2)
        return true;
    const float* left = audio.getReadPointer (0);
    const float* right = audio.getReadPointer (1);
    double sum = 0.0, difference = 0.0;
    for (int i = 0; i < audio.getNumSamples(); i += 7)
    {
        const double s = (double) left[i] + right[i];
        const double d = (double) right[i] - left[i];
        sum += s * s;
        difference += d * d;
    }
    return difference <= 1e-4 * sum;
}
