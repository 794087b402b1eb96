// links: engine model dsp platform
// Callback load of the mixer engine: 8, 32 and 64 tracks with every track
// effect on, reverb and delay sends, two buses and the whole master chain, at
// 64 and 512-sample device blocks and 48 kHz. The load is the callback's time
// as a share of the block's period; the goals are 64 tracks within 50 % of one
// core at 512 samples, and 128 tracks within 40 %. Each is run three times,
// a new engine each time, and the median counts: on a shared machine one
// second of callbacks can lose a few percent to other programs.

#include "../tests/engine/EveryEffect.h"
#include "engine/MixerEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
std::map<std::pair<int, int>, std::vector<double>> loads;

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

    double seconds = 0.0;
    std::int64_t calls = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        engine.audioDeviceIOCallbackWithContext (nullptr, 0, outs, 2, block, context);
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
        ++calls;
        benchmark::DoNotOptimize (outs[0][0]);
    }
    const double load = 100.0 * (seconds / (double) calls) / (block / rate);
    state.counters["load_percent"] = load;
    state.counters["goal_percent"] = numTracks == 128 ? 40.0 : 50.0;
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
    for (auto [key, runs] : loads)
    {
        std::sort (runs.begin(), runs.end());
        const double load = runs[runs.size() / 2];
        const double goal = key.second != 512 ? 0.0 : key.first == 64 ? 50.0
                                                  : key.first == 128  ? 40.0
                                                                      : 0.0;
        std::printf ("engine load: %3d tracks, %3d-sample blocks at 48 kHz: %6.1f %% of one core (median of", key.first, key.second, load);
        for (const double r : runs)
            std::printf (" %.1f", r);
        std::printf (")");
        if (goal > 0.0)
            std::printf (" (goal at most %.0f %%: %s)", goal, load <= goal ? "met" : "missed");
        std::printf ("\n");
    }
    return 0;
}
