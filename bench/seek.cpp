// links: engine model dsp platform
// What a seek during playback costs the audio callback at 96 kHz in 64-sample
// blocks (a 667 us period), with 8 tracks through every effect, reverb and
// delay sends, and the whole master chain: the block that fades out and
// seeks, and the first block at the new place, next to an ordinary block.
// Goal: a seek costs no more than an ordinary block. Emptying the reverb and
// delay at once, as a seek did before, is timed beside it.

#include "../tests/engine/EveryEffect.h"
#include "engine/MixerEngine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 96000.0;
constexpr int block = 64;
constexpr int numTracks = 8;

using Clock = std::chrono::steady_clock;

std::shared_ptr<const AudioClip> makeVoice (int seed)
{
    auto clip = std::make_shared<AudioClip>();
    const int frames = (int) rate * 20;
    clip->audio.setSize (1, frames);
    std::mt19937 rng ((unsigned) seed);
    std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
    const float f = 0.005f + 0.001f * (float) (seed % 13);
    for (int i = 0; i < frames; ++i)
        clip->audio.setSample (0, i, 0.3f * std::sin ((float) i * f) * (i % 48000 < 32000 ? 1.0f : 0.1f) + noise (rng));
    clip->sampleRate = rate;
    return clip;
}

std::unique_ptr<MixerEngine> busyEngine()
{
    auto engine = std::make_unique<MixerEngine>();
    engine->prepareForRender (rate);
    std::vector<std::shared_ptr<EngineTrack>> tracks;
    for (int i = 0; i < numTracks; ++i)
    {
        auto t = std::make_shared<EngineTrack> (makeVoice (i + 1));
        EqSettings e;
        e.bands[1].gain = 2.0f;
        e.bands[3].gain = 3.0f;
        e.bands[3].dynamic = true;
        enginetest::everyEffectOn (*t, e, 0.3f, 0.2f);
        tracks.push_back (t);
    }
    ReverbSettings reverb;
    reverb.size = 1.0f;
    reverb.decay = 6.0f;
    engine->setReverbSettings (reverb);
    DelaySettings delay;
    delay.time = 2500.0f;
    delay.feedback = 0.6f;
    engine->setDelaySettings (delay);
    enginetest::masterChainOn (*engine, 0.0f, 1.2f, MasterEqSettings());
    engine->setTracks (tracks, {}, {});
    engine->play();
    return engine;
}

struct Times
{
    std::vector<double> ordinary, seek, after, wholeReset;
};
Times times;

double mean (const std::vector<double>& v)
{
    return v.empty() ? 0.0 : std::accumulate (v.begin(), v.end(), 0.0) / (double) v.size();
}

// The share-th smallest; 0.5 is the median.
double quantile (std::vector<double> v, double share)
{
    if (v.empty())
        return 0.0;
    const auto k = (size_t) std::min ((double) v.size() - 1.0, share * (double) v.size());
    std::nth_element (v.begin(), v.begin() + (std::ptrdiff_t) k, v.end());
    return v[k];
}

double microseconds (Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::micro> (to - from).count();
}

void BM_SeekWhilePlaying (benchmark::State& state)
{
    auto engine = busyEngine();
    juce::AudioBuffer<float> out (2, block);
    float* outs[] = { out.getWritePointer (0), out.getWritePointer (1) };
    const juce::AudioIODeviceCallbackContext context {};
    auto callback = [&]
    {
        const auto t0 = Clock::now();
        engine->audioDeviceIOCallbackWithContext (nullptr, 0, outs, 2, block, context);
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize (outs[0][0]);
        return microseconds (t0, t1);
    };
    // Two seconds in, so the reverb and the delay are full of sound.
    for (int i = 0; i < 2 * (int) rate / block; ++i)
        callback();

    std::mt19937 rng (5);
    std::uniform_real_distribution<double> where (1.0, 15.0);
    for (auto _ : state)
    {
        for (int i = 0; i < 32; ++i)
            times.ordinary.push_back (callback());
        engine->setPosition (where (rng));
        times.seek.push_back (callback());  // fades out, then seeks
        times.after.push_back (callback()); // the first block at the new place
    }
    state.counters["ordinary_us"] = mean (times.ordinary);
    state.counters["seek_us"] = mean (times.seek);
    state.counters["after_us"] = mean (times.after);
}

void BM_WholeResetOfTheReturns (benchmark::State& state)
{
    auto engine = busyEngine();
    juce::AudioBuffer<float> out (2, block);
    float* outs[] = { out.getWritePointer (0), out.getWritePointer (1) };
    const juce::AudioIODeviceCallbackContext context {};
    for (auto _ : state)
    {
        for (int i = 0; i < 32; ++i)
            engine->audioDeviceIOCallbackWithContext (nullptr, 0, outs, 2, block, context);
        const auto t0 = Clock::now();
        engine->reverbBus.reset();
        engine->delayBus.reset();
        times.wholeReset.push_back (microseconds (t0, Clock::now()));
    }
    state.counters["whole_reset_us"] = mean (times.wholeReset);
}
} // namespace

BENCHMARK (BM_SeekWhilePlaying)->Unit (benchmark::kMicrosecond)->MinTime (2.0);
BENCHMARK (BM_WholeResetOfTheReturns)->Unit (benchmark::kMicrosecond)->MinTime (1.0);

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double period = 1.0e6 * block / rate;
    std::printf ("seek during playback, 96 kHz, %d-sample blocks (period %.0f us), %d tracks; mean, median, 99th percentile:\n",
                 block, period, numTracks);
    auto line = [] (const char* what, const std::vector<double>& v, const char* goal)
    { std::printf ("  %-34s %7.1f %7.1f %7.1f us%s\n", what, mean (v), quantile (v, 0.5), quantile (v, 0.99), goal); };
    line ("ordinary block", times.ordinary, "");
    line ("block that fades out and seeks", times.seek, " (goal: no more than an ordinary block)");
    line ("first block after the seek", times.after, " (goal: no more than an ordinary block)");
    line ("returns emptied at once (before)", times.wholeReset, " (what a seek added before)");
    return 0;
}
