/*
 * Builds clips from a formula and runs a MixerEngine on a virtual device, so that a test decides
 * exactly how many frames pass. A Rig opens and starts the device in its constructor. A test then
 * hands over tracks, calls play and pumps, and gets the output samples back by channel and frame.
 */
#pragma once

#include "engine/MixerEngine.h"
#include "support/VirtualAudioDevice.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace enginetest
{
inline std::shared_ptr<const AudioClip> makeClip (int channels, int frames, std::function<float (int ch, int i)> f,
                                                  double rate = 48000.0)
{
    auto clip = std::make_shared<AudioClip>();
    clip->audio.setSize (channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            clip->audio.setSample (ch, i, f (ch, i));
    clip->sampleRate = rate;
    return clip;
}

inline std::shared_ptr<const AudioClip> constantClip (int channels, int frames, float value)
{
    return makeClip (channels, frames, [value] (int, int)
                     { return value; });
}

// An engine on a virtual device that the test pumps from its own thread.
struct Rig
{
    explicit Rig (virtualaudio::Config c = {})
        : config (std::move (c))
        , device ("Virtual device", config, {})
    {
        juce::BigInteger ins, outs;
        ins.setRange (0, config.numInputs, true);
        outs.setRange (0, config.numOutputs, true);
        device.open (ins, outs, config.sampleRate, config.blockSize);
        device.start (&engine);
    }

    ~Rig() { device.close(); }

    // Pumps frames and returns the outputs of just these frames.
    std::vector<std::vector<float>> pump (std::int64_t frames)
    {
        std::vector<std::vector<float>> out;
        device.pump (frames, &out);
        return out;
    }

    void setTracks (std::vector<std::shared_ptr<EngineTrack>> tracks, std::vector<int> outputs = {}, std::vector<int> duck = {})
    {
        // Short lists are filled up with -1, so { 1 } for three tracks becomes { 1, -1, -1 };
        // entries beyond the track count are dropped.
        outputs.resize (tracks.size(), -1);
        duck.resize (tracks.size(), -1);
        engine.setTracks (std::move (tracks), std::move (outputs), std::move (duck));
    }

    // Members are built in this order and destroyed in reverse: the device reads config when it is
    // made, and goes before the engine it calls.
    virtualaudio::Config config;
    MixerEngine engine;
    virtualaudio::Device device;
};

inline float peak (const std::vector<float>& v, size_t from = 0, size_t to = SIZE_MAX)
{
    float p = 0.0f;
    // The end is clamped to the vector, and an empty range gives 0.
    for (size_t i = from; i < std::min (to, v.size()); ++i)
        p = std::max (p, std::abs (v[i]));
    return p;
}
} // namespace enginetest
