// links: views_edit
// Builds the waveform peaks of a 4-minute stereo clip at 48 kHz, and asks
// them for every column of a lane 1,136 pixels wide, at the zoom that shows
// the whole song and at a zoom whose columns are just under 4,096 frames (the
// most blocks a column reads).
#include "views/edit/WaveformPeaks.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr double songSeconds = 240.0;
constexpr int columns = 1136;

// The build must keep up with tracks loading one after another; a lane's
// columns must cost nothing next to the 8 ms repaint of 32 lanes.
constexpr double buildGoalMs = 50.0;
constexpr double laneGoalMs = 0.1;

std::vector<double> buildMs, fitLaneMs, closeLaneMs;

double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

std::shared_ptr<const AudioClip> makeClip()
{
    static const auto clip = []
    {
        auto c = std::make_shared<AudioClip>();
        c->sampleRate = rate;
        const int frames = static_cast<int> (songSeconds * rate);
        c->audio.setSize (2, frames);
        juce::Random random (7);
        for (int ch = 0; ch < 2; ++ch)
        {
            auto* p = c->audio.getWritePointer (ch);
            for (int i = 0; i < frames; ++i)
                p[i] = 0.5f * std::sin (static_cast<float> (i) * (0.01f + 0.003f * ch)) + 0.1f * (random.nextFloat() - 0.5f);
        }
        return std::shared_ptr<const AudioClip> (c);
    }();
    return clip;
}

double elapsedMs (std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
}

void BM_Build4MinuteStereo (benchmark::State& state)
{
    const auto clip = makeClip();
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        const auto peaks = std::make_shared<const WaveformPeaks> (clip);
        const double ms = elapsedMs (t0);
        benchmark::DoNotOptimize (peaks->max4096.data());
        buildMs.push_back (ms);
        state.SetIterationTime (ms / 1000.0);
    }
    state.counters["goal_ms"] = buildGoalMs;
}

// Every column of one lane, as the timeline asks for them.
void lane (benchmark::State& state, double framesPerColumn, std::vector<double>& times)
{
    const WaveformPeaks peaks (makeClip());
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        float sum = 0.0f;
        for (int c = 0; c < columns; ++c)
        {
            float mn = 0.0f, mx = 0.0f;
            peaks.getMinMax (static_cast<juce::int64> (c * framesPerColumn), static_cast<juce::int64> ((c + 1) * framesPerColumn), mn, mx);
            sum += mx - mn;
        }
        const double ms = elapsedMs (t0);
        benchmark::DoNotOptimize (sum);
        times.push_back (ms);
        state.SetIterationTime (ms / 1000.0);
    }
    state.counters["goal_ms"] = laneGoalMs;
}

void BM_LaneAtFitZoom (benchmark::State& state) { lane (state, songSeconds * rate / columns, fitLaneMs); }
void BM_LaneOf4095FrameColumns (benchmark::State& state) { lane (state, 4095.0, closeLaneMs); }

BENCHMARK (BM_Build4MinuteStereo)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LaneAtFitZoom)->UseManualTime()->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_LaneOf4095FrameColumns)->UseManualTime()->Unit (benchmark::kMicrosecond);
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf ("Waveform peaks of a 4-minute stereo 48 kHz clip: %.2f ms, median of %zu (goal: at most %.0f ms)\n",
                 median (buildMs), buildMs.size(), buildGoalMs);
    std::printf ("1,136 columns of a lane at the fit zoom: %.4f ms (our goal: under %.1f ms)\n", median (fitLaneMs),
                 laneGoalMs);
    std::printf ("1,136 columns of 4,095 frames: %.4f ms (our goal: under %.1f ms)\n", median (closeLaneMs), laneGoalMs);
    return 0;
}
