// links: engine model dsp platform
// Callback load of the mixer engine: 8, 32 and 64 tracks with every track
// effect on, reverb and delay sends, two buses and the whole master chain, at
// 64 and 512-sample device blocks and 48 kHz. The load is the callback's
// processor time (the clock of the thread that calls it) as a share of the
// block's period, with the wall-clock share beside it: on a shared machine the
// wall clock also counts the time other programs hold the core. The goal:
// 128 tracks within 40 % of one core at 512 samples. Each is run three times,
// a new engine each time, and the median counts.

#include "../tests/engine/EveryEffect.h"
#include "engine/MixerEngine.h"

#include "CpuClock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr double goalPercent = 40.0;
constexpr int goalTracks = 128;
constexpr int goalBlock = 512;

struct Load
{
    double cpu = 0.0, wall = 0.0;
};
std::map<std::pair<int, int>, std::vector<Load>> loads;

std::shared_ptr<const AudioClip> makeVoice (int channels, int seed)
{
    auto clip = std::make_shared<AudioClip>();
    const int frames = (int) rate * 10;
    clip->audio.setSize (channels, frames);
    std::mt19937 rng ((unsigned) seed);
    std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
    const float f = 0.01f + 0.002f * (float) (seed % 13);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            clip->audio.setSample (ch, i, 0.3f * std::sin ((float) i * f) * (i % 24000 < 16000 ? 1.0f : 0.1f) + noise (rng));
    clip->sampleRate = rate;
    return clip;
}

void configure (EngineTrack& t)
{
    EqSettings e;
    e.bands[0].on = true;
    e.bands[1].gain = 2.0f;
    e.bands[2].gain = -3.0f;
    e.bands[3].gain = 3.0f;
    e.bands[3].dynamic = true;
    e.bands[4].gain = 1.5f;
    enginetest::everyEffectOn (t, e, 0.25f, 0.1f);
}

void BM_EngineLoad (benchmark::State& state)
{
    const int numTracks = (int) state.range (0);
    const int block = (int) state.range (1);

    MixerEngine engine;
    engine.prepareForRender (rate);

    std::vector<std::shared_ptr<EngineTrack>> tracks;
    std::vector<int> outputs, duck;
    tracks.push_back (std::make_shared<EngineTrack> (rate)); // bus 0
    tracks.push_back (std::make_shared<EngineTrack> (rate)); // bus 1
    outputs = { -1, -1 };
    duck = { -1, -1 };
    for (int i = 0; i < numTracks; ++i)
    {
        auto t = std::make_shared<EngineTrack> (makeVoice (i == 0 ? 2 : 1, i + 1));
        configure (*t);
        tracks.push_back (t);
        outputs.push_back (i % 3 == 0 ? -1 : i % 3 - 1);
        duck.push_back (i == 0 ? 3 : -1); // the backing track ducks under the first vocal
    }
    for (auto& bus : { tracks[0], tracks[1] })
        configure (*bus);

    EqSettings me = MasterEqSettings();
    me.bands[2].gain = 1.0f;
    enginetest::masterChainOn (engine, 0.0f, 1.2f, me);
    engine.setTracks (tracks, outputs, duck);
    engine.loopStart = 0;
    engine.loopEnd = (std::int64_t) rate * 10;
    engine.play();

    juce::AudioBuffer<float> out (2, block);
    float* outs[] = { out.getWritePointer (0), out.getWritePointer (1) };
    const juce::AudioIODeviceCallbackContext context {};
    for (int i = 0; i < 200; ++i)
        engine.audioDeviceIOCallbackWithContext (nullptr, 0, outs, 2, block, context);

    // The clocks are read around the whole run: reading the thread's clock
    // is a system call that costs microseconds here, as much as a callback
    // of a few tracks.
    std::int64_t calls = 0;
    const auto span = cpuclock::Span::ofThread();
    for (auto _ : state)
    {
        engine.audioDeviceIOCallbackWithContext (nullptr, 0, outs, 2, block, context);
        ++calls;
        benchmark::DoNotOptimize (outs[0][0]);
    }
    const double cpuSeconds = span.cpu(), wallSeconds = span.elapsed();
    const double period = block / rate;
    const Load load { 100.0 * (cpuSeconds / (double) calls) / period, 100.0 * (wallSeconds / (double) calls) / period };
    state.counters["cpu_load_percent"] = load.cpu;
    state.counters["wall_load_percent"] = load.wall;
    loads[{ numTracks, block }].push_back (load);
}

// Five seconds of audio per run, so each run is one call of the function
// (the framework's own choice of a count calls it several times).
constexpr double secondsOfAudio = 5.0;
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    for (const int tracks : { 8, 32, 64, 128 })
        for (const int block : { 64, 512 })
            benchmark::RegisterBenchmark ("BM_EngineLoad", BM_EngineLoad)
                ->Args ({ tracks, block })
                ->Unit (benchmark::kMicrosecond)
                ->Iterations ((benchmark::IterationCount) (secondsOfAudio * rate / block))
                ->Repetitions (3);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto median = [] (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        return v[v.size() / 2];
    };
    for (const auto& [key, runs] : loads)
    {
        std::vector<double> cpu, wall;
        for (const auto& r : runs)
        {
            cpu.push_back (r.cpu);
            wall.push_back (r.wall);
        }
        const double load = median (cpu);
        std::printf ("engine load: %3d tracks, %3d-sample blocks at 48 kHz: %6.1f %% of one core in processor time (median of",
                     key.first, key.second, load);
        for (const double r : cpu)
            std::printf (" %.1f", r);
        std::printf ("; wall clock %.1f %%)", median (wall));
        if (key.first == goalTracks && key.second == goalBlock)
            std::printf (" (goal at most %.0f %%: %s)", goalPercent, load <= goalPercent ? "met" : "MISSED");
        std::printf ("\n");
    }
    return 0;
}
