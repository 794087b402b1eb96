/*
 * Synthesizes a five-part song and wraps it as mixer tracks or as a complete export request.
 * clips() makes the audio for a length once and keeps it; tracks() puts new EngineTrack objects
 * around those shared, constant clips; request() adds the format and effect settings. Gains, pans
 * and sends set on one call's tracks therefore do not reach the next call's.
 */
#pragma once

#include "engine/EngineTestSupport.h"
#include "offline/ExportTypes.h"
#include "offline/MixerController.h"

#include <cmath>
#include <memory>
#include <random>
#include <vector>

// A short song for offline flows: kick, bass, chords, hats and a sung line,
// with sends into the reverb and delay. Clips are made once; each call gives
// fresh tracks, as the mixer controller's render copies would be.
namespace songtest
{
constexpr double fs = 48000.0;

struct Clips
{
    std::shared_ptr<const AudioClip> kick, bass, chords, hats, voice;
};

inline const Clips& clips (double seconds)
{
    // One cache for the whole program, searched by the exact length in seconds. The returned
    // reference points into this vector, so a later call with a new length may invalidate it.
    static std::vector<std::pair<double, Clips>> made;
    for (const auto& m : made)
        if (m.first == seconds)
            return m.second;

    const int n = (int) (seconds * fs);
    constexpr double pi = 3.14159265358979323846;
    Clips c;
    c.kick = enginetest::makeClip (1, n, [] (int, int i)
                                   {
        // Hits come every 0.5 s. The pitch factor falls from 130 towards 50 Hz, and by the next
        // hit the level has decayed by exp(-9), to about 0.0001.
        const double t = std::fmod (i / fs, 0.5);
        return (float) (0.8 * std::exp (-t * 18.0) * std::sin (2.0 * pi * (50.0 + 80.0 * std::exp (-t * 30.0)) * t)); });
    c.bass = enginetest::makeClip (1, n, [] (int, int i)
                                   {
        const double t = i / fs;
        const double f = (int) (t / 2.0) % 2 == 0 ? 55.0 : 73.4;
        // The level falls from full towards 0.6 in each quarter second, so the bass pulses without
        // pausing.
        return (float) (0.35 * std::sin (2.0 * pi * f * t) * (0.6 + 0.4 * std::exp (-std::fmod (t, 0.25) * 8.0))); });
    c.chords = enginetest::makeClip (2, n, [] (int ch, int i)
                                     {
        const double t = i / fs;
        double v = 0.0;
        // The right channel is tuned 0.3 % higher, 220.66 against 220 Hz, so the two channels
        // drift in phase and differ.
        for (double f : { 220.0, 277.2, 329.6, 440.0 })
            v += std::sin (2.0 * pi * f * (ch == 0 ? 1.0 : 1.003) * t);
        return (float) (0.07 * v); });
    // The fixed seed repeats the same hiss, and drawing it beforehand ties each value to its
    // sample index.
    std::mt19937 rng (11);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<float> hiss ((size_t) n);
    for (auto& x : hiss)
        x = noise (rng);
    c.hats = enginetest::makeClip (1, n, [&hiss] (int, int i)
                                   {
        const double t = std::fmod (i / fs, 0.125);
        return (float) (0.3 * std::exp (-t * 60.0)) * hiss[(size_t) i]; });
    c.voice = enginetest::makeClip (1, n, [] (int, int i)
                                    {
        const double t = i / fs;
        // The sine is negative from 1.2 to 1.5 s of each phrase; clamping it to 0 leaves a 0.3 s
        // rest.
        const double env = std::max (0.0, std::sin (pi * std::fmod (t, 1.5) / 1.2));
        const double f = 330.0 * (1.0 + 0.01 * std::sin (2.0 * pi * 5.0 * t));
        double v = 0.0;
        for (int k = 1; k <= 6; ++k)
            v += std::sin (2.0 * pi * k * f * t) / k;
        return (float) (0.25 * env * v); });
    made.emplace_back (seconds, c);
    return made.back().second;
}

// level scales every track's fader.
inline MixerController::RenderTracks tracks (double seconds, float level)
{
    const auto& c = clips (seconds);
    MixerController::RenderTracks r;
    // This order sets the indices used below: pans[3] belongs to the hats, tracks[4] is the voice
    // and tracks[2] the chords.
    for (const auto& clip : { c.kick, c.bass, c.chords, c.hats, c.voice })
        r.tracks.push_back (std::make_shared<EngineTrack> (clip));
    const float pans[] = { 0.0f, 0.0f, 0.0f, 0.4f, -0.1f };
    for (size_t i = 0; i < r.tracks.size(); ++i)
    {
        r.tracks[i]->gain = level;
        r.tracks[i]->pan = pans[i];
    }
    r.tracks[4]->reverbSend = 0.3f;
    r.tracks[4]->delaySend = 0.15f;
    r.tracks[2]->reverbSend = 0.1f;
    // Both lists run parallel to tracks and need one entry for each.
    r.outputBus.assign (r.tracks.size(), -1);
    r.duckSource.assign (r.tracks.size(), -1);
    return r;
}

inline ExportRequest request (double seconds, float level, bool multiband)
{
    ExportRequest r;
    r.sampleRate = fs;
    r.format = ExportFormat::wavFloat;
    auto t = tracks (seconds, level);
    r.tracks = t.tracks;
    r.trackOutputs = t.outputBus;
    r.duckSources = t.duckSource;
    r.reverb.on = true;
    r.delay.on = true;
    r.multiband.on = multiband;
    r.imager.on = true;
    r.imager.width = 1.2f;
    r.masterEq.bands[1].gain = 2.0f;
    return r;
}
} // namespace songtest
