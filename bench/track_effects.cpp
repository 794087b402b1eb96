// links: dsp
// The per-track effect chain on a stereo track at 48 kHz in 512-sample blocks:
// the cost of each effect and of the whole chain, and how many such tracks one
// core runs in real time (goal: at least 300), from the processor time of
// the thread that runs the effects (the wall-clock figure beside it also
// counts the time other programs hold the core). Also how far below the
// fundamental the saturator's aliasing lies for a 15 kHz full-scale sine.
#include "dsp/Compressor.h"
#include "dsp/DeEsser.h"
#include "dsp/Ducker.h"
#include "dsp/Equaliser.h"
#include "dsp/NoiseGate.h"
#include "dsp/Saturator.h"
#include "dsp/StereoImager.h"

#include "CpuClock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr double goalTracks = 300.0;
constexpr double pi = 3.14159265358979323846;

// Two seconds of something like a vocal over a band: tones, a pulsing level
// for the dynamics to follow, and bursts of high noise for the de-esser.
struct Source
{
    std::vector<float> left, right, key;
    Source()
    {
        const int n = (int) rate * 2;
        left.resize ((size_t) n);
        right.resize ((size_t) n);
        key.resize ((size_t) n);
        std::mt19937 rng (7);
        std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
        for (int i = 0; i < n; ++i)
        {
            const double t = i / rate;
            const double level = 0.5 + 0.45 * std::sin (2.0 * pi * 3.0 * t);
            const double tones = 0.2 * std::sin (2.0 * pi * 110.0 * t) + 0.15 * std::sin (2.0 * pi * 440.0 * t) + 0.05 * std::sin (2.0 * pi * 3100.0 * t);
            const double hiss = std::fmod (t, 0.5) < 0.1 ? 0.08 * noise (rng) : 0.0;
            left[(size_t) i] = (float) (level * tones + hiss);
            right[(size_t) i] = (float) (level * tones * 0.8 - hiss);
            key[(size_t) i] = (float) std::fabs (0.3 * std::sin (2.0 * pi * 2.0 * t));
        }
    }
};

const Source& source()
{
    static const Source s;
    return s;
}

// Settings as a busy track would have them.
struct ChainSettings
{
    GateSettings gate;
    EqSettings eq;
    DeEsserSettings deEsser;
    CompressorSettings compressor;
    SaturationSettings saturation;
    DuckSettings duck;
    ImagerSettings imager;

    ChainSettings()
    {
        gate.on = true;
        gate.threshold = -45.0f;
        eq.bands[0].on = true;
        eq.bands[1].gain = 3.0f;
        eq.bands[2].gain = -4.0f;
        eq.bands[2].dynamic = true;
        eq.bands[3].gain = 2.5f;
        eq.bands[3].dynamic = true;
        eq.bands[3].threshold = -40.0f;
        eq.bands[4].gain = 2.0f;
        deEsser.on = true;
        compressor.on = true;
        saturation.on = true;
        duck.active = true;
        imager.on = true;
        imager.width = 1.4f;
        imager.bassMono = 120.0f;
    }
};

// Nanoseconds per frame in processor time and on the wall clock.
struct Cost
{
    double cpu = 0.0, wall = 0.0;
};

std::map<std::string, Cost>& nsPerFrame()
{
    static std::map<std::string, Cost> m;
    return m;
}

// Each iteration copies the whole source into the work buffers (not timed)
// and runs fn over it block by block, as a track's chain meets a song. The
// clocks are read once a pass: reading the thread's clock is a system call
// that costs microseconds here, as much as a cheap effect's block.
template <typename Fn>
void runBlocks (benchmark::State& state, const char* name, Fn&& fn)
{
    const auto& src = source();
    std::vector<float> left (src.left.size()), right (src.right.size());
    const size_t blocksPerPass = left.size() / block;
    Cost seconds;
    std::int64_t blocks = 0;
    for (auto _ : state)
    {
        std::copy (src.left.begin(), src.left.end(), left.begin());
        std::copy (src.right.begin(), src.right.end(), right.begin());
        const auto span = cpuclock::Span::ofThread();
        for (size_t b = 0; b < blocksPerPass; ++b)
        {
            float* ch[2] = { left.data() + b * block, right.data() + b * block };
            fn (ch, src.key.data() + b * block);
        }
        seconds.cpu += span.cpu();
        seconds.wall += span.elapsed();
        benchmark::DoNotOptimize (left.data());
        blocks += (std::int64_t) blocksPerPass;
    }
    const double frames = (double) blocks * block;
    const Cost ns { seconds.cpu * 1e9 / frames, seconds.wall * 1e9 / frames };
    nsPerFrame()[name] = ns;
    state.counters["cpu_ns_per_frame"] = ns.cpu;
    state.counters["wall_ns_per_frame"] = ns.wall;
    state.counters["tracks_per_core"] = 1e9 / rate / ns.cpu;
}

void BM_Gate (benchmark::State& state)
{
    ChainSettings s;
    NoiseGate fx;
    fx.prepare (rate);
    fx.setSettings (s.gate);
    runBlocks (state, "gate", [&] (float* const* ch, const float*)
               { fx.process (ch, 2, block); });
}

void BM_Equaliser (benchmark::State& state)
{
    ChainSettings s;
    Equaliser fx;
    fx.prepare (rate);
    fx.update (s.eq);
    runBlocks (state, "equaliser", [&] (float* const* ch, const float*)
               { fx.process (ch, 2, block); });
}

void BM_DeEsser (benchmark::State& state)
{
    ChainSettings s;
    DeEsser fx;
    fx.prepare (rate);
    fx.setSettings (s.deEsser);
    runBlocks (state, "de-esser", [&] (float* const* ch, const float*)
               { fx.process (ch, 2, block); });
}

void BM_Compressor (benchmark::State& state)
{
    ChainSettings s;
    Compressor fx;
    fx.prepare (rate);
    fx.setSettings (s.compressor);
    runBlocks (state, "compressor", [&] (float* const* ch, const float*)
               { fx.process (ch, 2, block); });
}

void BM_Saturator (benchmark::State& state)
{
    ChainSettings s;
    Saturator fx;
    fx.prepare (rate);
    fx.setParameters (s.saturation);
    runBlocks (state, "saturator", [&] (float* const* ch, const float*)
               { fx.process (ch, 2, block); });
}

// A mono track, as the vocals of a song are; per mono frame.
void BM_SaturatorMono (benchmark::State& state)
{
    ChainSettings s;
    Saturator fx;
    fx.prepare (rate);
    fx.setParameters (s.saturation);
    runBlocks (state, "saturator mono", [&] (float* const* ch, const float*)
               { fx.process (ch, 1, block); });
}

void BM_Ducker (benchmark::State& state)
{
    ChainSettings s;
    Ducker fx;
    fx.prepare (rate);
    fx.setSettings (s.duck);
    runBlocks (state, "ducker", [&] (float* const* ch, const float* key)
               { fx.process (ch, 2, block, key); });
}

void BM_Imager (benchmark::State& state)
{
    ChainSettings s;
    StereoImager fx;
    fx.prepare (rate);
    fx.setSettings (s.imager);
    runBlocks (state, "imager (master)", [&] (float* const* ch, const float*)
               { fx.process (ch[0], ch[1], block); });
}

void BM_Chain (benchmark::State& state)
{
    ChainSettings s;
    NoiseGate gate;
    Equaliser eq;
    DeEsser deEsser;
    Compressor comp;
    Saturator sat;
    Ducker duck;
    gate.prepare (rate);
    eq.prepare (rate);
    deEsser.prepare (rate);
    comp.prepare (rate);
    sat.prepare (rate);
    duck.prepare (rate);
    gate.setSettings (s.gate);
    eq.update (s.eq);
    deEsser.setSettings (s.deEsser);
    comp.setSettings (s.compressor);
    sat.setParameters (s.saturation);
    duck.setSettings (s.duck);
    runBlocks (state, "whole chain", [&] (float* const* ch, const float* key)
               {
        gate.process (ch, 2, block);
        eq.process (ch, 2, block);
        deEsser.process (ch, 2, block);
        comp.process (ch, 2, block);
        sat.process (ch, 2, block);
        duck.process (ch, 2, block, key); });
}

BENCHMARK (BM_Gate);
BENCHMARK (BM_Equaliser);
BENCHMARK (BM_DeEsser);
BENCHMARK (BM_Compressor);
BENCHMARK (BM_Saturator);
BENCHMARK (BM_SaturatorMono);
BENCHMARK (BM_Ducker);
BENCHMARK (BM_Imager);
BENCHMARK (BM_Chain);

// A full-scale 15 kHz sine at 48 kHz repeats every 16 samples, so the output
// holds only multiples of 3 kHz: the fundamental, and everything else is
// aliasing or what the filters let through. Returns the largest of the rest
// in dB relative to the fundamental.
double aliasingDb (float drive, float colour)
{
    SaturationSettings s;
    s.on = true;
    s.drive = drive;
    s.colour = colour;
    Saturator sat;
    sat.prepare (rate);
    sat.setParameters (s);

    const int settle = (int) rate;
    const int measure = 16384;
    std::vector<float> x ((size_t) (settle + measure));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (float) std::sin (2.0 * pi * 15000.0 * (double) i / rate);
    for (size_t pos = 0; pos < x.size(); pos += block)
    {
        float* ch[1] = { x.data() + pos };
        sat.process (ch, 1, (int) std::min<size_t> (block, x.size() - pos));
    }

    auto amplitude = [&] (double f)
    {
        double re = 0.0, im = 0.0;
        for (int i = 0; i < measure; ++i)
        {
            const double ph = 2.0 * pi * f * i / rate;
            re += x[(size_t) (settle + i)] * std::cos (ph);
            im += x[(size_t) (settle + i)] * std::sin (ph);
        }
        return std::sqrt (re * re + im * im) * (f == 0.0 || f == rate / 2 ? 1.0 : 2.0) / measure;
    };
    const double fundamental = amplitude (15000.0);
    double worst = 0.0;
    for (int k = 1; k <= 8; ++k)
        if (k != 5)
            worst = std::max (worst, amplitude (3000.0 * k));
    return 20.0 * std::log10 (std::max (worst, 1e-12) / fundamental);
}
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf ("\nStereo track at 48 kHz, 512-sample blocks, per stereo frame in processor time, wall clock beside "
                 "(\"saturator mono\": a mono track, per frame; goal: whole chain >= %.0f tracks per core)\n",
                 goalTracks);
    std::string costliest;
    double costliestNs = 0.0;
    for (const auto& [name, ns] : nsPerFrame())
    {
        std::printf ("  %-16s %8.1f ns per frame  %8.0f tracks per core   (wall clock %.1f ns, %.0f tracks)\n", name.c_str(),
                     ns.cpu, 1e9 / rate / ns.cpu, ns.wall, 1e9 / rate / ns.wall);
        if (name != "whole chain" && name != "imager (master)" && name != "saturator mono" && ns.cpu > costliestNs)
        {
            costliestNs = ns.cpu;
            costliest = name;
        }
    }
    if (nsPerFrame().count ("whole chain"))
    {
        const auto ns = nsPerFrame()["whole chain"];
        const double tracks = 1e9 / rate / ns.cpu;
        std::printf ("  whole chain: %.0f tracks per core in processor time (wall clock %.0f), goal at least %.0f: %s; "
                     "costliest stage: %s (%.1f ns per frame)\n",
                     tracks, 1e9 / rate / ns.wall, goalTracks, tracks >= goalTracks ? "met" : "MISSED", costliest.c_str(),
                     costliestNs);
    }

    std::printf ("\nSaturator aliasing of a full-scale 15 kHz sine at 48 kHz (below the fundamental):\n");
    std::printf ("  drive 12 dB, colour 0: %.1f dB\n", aliasingDb (12.0f, 0.0f));
    std::printf ("  drive 12 dB, colour 1: %.1f dB\n", aliasingDb (12.0f, 1.0f));
    std::printf ("  drive 24 dB, colour 1: %.1f dB\n", aliasingDb (24.0f, 1.0f));
    return 0;
}
