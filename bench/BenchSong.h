#pragma once

// The song the export and loudness benchmarks render: 4 minutes at 48 kHz,
// two vocals through their whole chain, six music tracks on three clips (the
// first ducked under the lead vocal), reverb and delay sends, and the master
// chain.
#include "offline/GenrePreset.h"
#include "offline/MixExporter.h"
#include "offline/MixerController.h"

#include <cmath>
#include <memory>

namespace bench_song
{
constexpr double rate = 48000.0;
constexpr int songFrames = 4 * 60 * (int) rate;
constexpr double twoPi = 2.0 * M_PI;
constexpr int numVocals = 2;
constexpr int numMusicTracks = 6;
constexpr int duckedTrack = numVocals; // the first music track, under the lead vocal

inline std::shared_ptr<const AudioClip> makeClip (int channels, unsigned seed, double pitch, bool vocal)
{
    auto clip = std::make_shared<AudioClip>();
    clip->sampleRate = rate;
    clip->audio.setSize (channels, songFrames);
    juce::Random random ((juce::int64) seed);
    for (int ch = 0; ch < channels; ++ch)
    {
        float* x = clip->audio.getWritePointer (ch);
        for (int i = 0; i < songFrames; ++i)
        {
            const double t = i / rate;
            double v = std::sin (twoPi * pitch * t) + 0.4 * std::sin (twoPi * 2.0 * pitch * t + ch) + 0.2 * std::sin (twoPi * 5.0 * pitch * t);
            if (vocal)
                v *= 0.5 + 0.5 * std::sin (twoPi * 2.5 * t); // syllables
            x[i] = (float) (0.25 * v) + 0.01f * (random.nextFloat() - 0.5f);
        }
    }
    return clip;
}

// Made once: every session shares the clips, as tracks of one song do.
inline const std::shared_ptr<const AudioClip>& vocalClip (int v)
{
    static const std::shared_ptr<const AudioClip> vocals[numVocals] = { makeClip (1, 1, 220.0, true),
                                                                        makeClip (1, 2, 330.0, true) };
    return vocals[v];
}

inline const std::shared_ptr<const AudioClip>& musicClip (int m)
{
    static const std::shared_ptr<const AudioClip> music[3] = { makeClip (2, 3, 55.0, false),
                                                               makeClip (2, 4, 110.0, false), makeClip (2, 5, 440.0, false) };
    return music[m % 3];
}

// A fresh vocal track with its sends; its whole chain on, or else only a flat EQ.
inline std::shared_ptr<EngineTrack> vocalTrack (int v, bool chain = true)
{
    auto t = std::make_shared<EngineTrack> (vocalClip (v));
    t->reverbSend = 0.3f;
    t->delaySend = 0.15f;
    t->pan = v == 0 ? -0.1f : 0.1f;
    if (! chain)
    {
        EqSettings flat;
        for (auto& b : flat.bands)
            b.on = false;
        t->eqSlot.store (flat);
        return t;
    }
    GateSettings gate;
    gate.on = true;
    t->gateSlot.store (gate);
    EqSettings eq;
    eq.bands[0].on = true;
    eq.bands[0].freq = 90.0f;
    eq.bands[2].gain = 3.0f;
    eq.bands[3].dynamic = true;
    t->eqSlot.store (eq);
    DeEsserSettings deEss;
    deEss.on = true;
    t->deEsserSlot.store (deEss);
    CompressorSettings comp;
    comp.on = true;
    t->compressorSlot.store (comp);
    SaturationSettings sat;
    sat.on = true;
    sat.drive = 6.0f;
    t->saturationSlot.store (sat);
    return t;
}

// A fresh music track; its EQ on, or else flat.
inline std::shared_ptr<EngineTrack> musicTrack (int m, bool eqOn = true)
{
    auto t = std::make_shared<EngineTrack> (musicClip (m));
    EqSettings eq;
    eq.bands[1].gain = -2.0f;
    if (! eqOn)
        for (auto& b : eq.bands)
            b.on = false;
    t->eqSlot.store (eq);
    t->gain = 0.5f;
    t->pan = -0.5f + 0.2f * (float) m;
    t->reverbSend = 0.1f;
    DuckSettings duck;
    duck.active = m == 0;
    t->duckSlot.store (duck);
    return t;
}

// Limiter driven, stereo width, master EQ; the multiband as asked.
inline void masterChainOn (ExportRequest& r, bool multiband)
{
    r.limiter.on = true;
    r.limiter.gain = 3.0f;
    r.multiband.on = multiband;
    r.imager.on = true;
    r.imager.width = 1.2f;
    r.imager.bassMono = 120.0f;
    r.masterEq.bands[1].gain = 1.5f;
}
// Fresh render copies of the eight tracks, as the mixer controller makes them,
// every fader scaled by level.
inline MixerController::RenderTracks renderTracks (float level = 1.0f)
{
    MixerController::RenderTracks r;
    for (int v = 0; v < numVocals; ++v)
        r.tracks.push_back (vocalTrack (v));
    for (int m = 0; m < numMusicTracks; ++m)
        r.tracks.push_back (musicTrack (m));
    r.outputBus.assign (r.tracks.size(), -1);
    r.duckSource.assign (r.tracks.size(), -1);
    r.duckSource[duckedTrack] = 0;
    for (auto& t : r.tracks)
        t->gain = t->gain.load() * level;
    return r;
}

// A genre preset on the song: dance pop at 120 BPM, the six music tracks
// rendered together and each vocal alone without its sends.
inline genrepreset::Request genreRequest()
{
    genrepreset::Request request;
    request.genre = genrepreset::dancePop;
    request.tempo = 120.0;
    request.musicMaxBoost = 6.0;
    request.musicMaxCut = -59.0;
    request.hasMusic = true;
    request.musicStageText = "Measuring the music...";
    const auto t = renderTracks();
    request.music.sampleRate = rate;
    for (int m = 0; m < numMusicTracks; ++m)
    {
        request.music.tracks.push_back (t.tracks[(size_t) (numVocals + m)]);
        request.music.trackOutputs.push_back (-1);
        request.music.duckSources.push_back (-1);
    }
    for (int v = 0; v < numVocals; ++v)
    {
        genrepreset::VocalInput in;
        in.trackId = v == 0 ? "lead" : "backing";
        in.role = v == 0 ? genrepreset::leadVocal : genrepreset::backingVocal;
        in.mono = true;
        in.stageText = "Measuring a vocal...";
        auto track = vocalTrack (v);
        track->reverbSend = 0.0f;
        track->delaySend = 0.0f;
        in.render.sampleRate = rate;
        in.render.format = ExportFormat::wavFloat;
        in.render.tracks = { track };
        in.render.trackOutputs = { -1 };
        in.render.duckSources = { -1 };
        request.vocals.push_back (std::move (in));
    }
    return request;
}
} // namespace bench_song
