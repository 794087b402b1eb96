#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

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
};
