#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

// 20 s of mono clicks every 0.5 s from 0.25 s, every fourth one louder: a
// 120 BPM track whose bars begin at 0.25 + 2 k s.
inline juce::AudioBuffer<float> clickTrack (double rate)
{
    const int frames = static_cast<int> (20.0 * rate);
    juce::AudioBuffer<float> audio (1, frames);
    audio.clear();
    juce::Random noise (7);
    for (int beat = 0; 0.25 + beat * 0.5 < 19.9; ++beat)
    {
        const int at = static_cast<int> ((0.25 + beat * 0.5) * rate);
        const float level = beat % 4 == 0 ? 0.9f : 0.45f;
        for (int i = 0; i < 1000; ++i)
            audio.setSample (0, at + i, level * std::exp (-i / 150.0f) * (noise.nextFloat() * 2.0f - 1.0f));
    }
    return audio;
}
