// links: model dsp
// Builds the play regions of a track of 2,000 pieces, and evaluates a
// 2,000-point automation line once for every 1,024-sample block of a 4-minute
// song at 48 kHz.
#include "model/Automation.h"
#include "model/Identifiers.h"
#include "model/Pieces.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

namespace
{
constexpr double rate = 48000.0;
constexpr double songSeconds = 240.0;
constexpr int pieceCount = 2000;
constexpr int pointCount = 2000;
constexpr int blockSize = 1024;

// Goals of our own: rebuilding a track must fit easily in one 200 ms tick of
// the mixer controller, and the automation of a song must cost nothing
// next to mixing it.
constexpr double regionsGoalMs = 5.0;
constexpr double automationGoalMs = 5.0;

double lastRegionsMs = 0.0, lastAutomationMs = 0.0;

// Pieces as an editor leaves them: cut pieces left in place (joins), gaps,
// moved pieces with fades.
juce::ValueTree makeTrack()
{
    juce::ValueTree track (ids::TRACK);
    PieceList pieces;
    juce::Random random (3);
    const double step = songSeconds / pieceCount;
    for (int i = 0; i < pieceCount; ++i)
    {
        const double start = i * step;
        const bool moved = random.nextInt (4) == 0;
        const double offset = moved ? random.nextDouble() * (songSeconds - step) : start;
        const double length = step * (random.nextInt (5) == 0 ? 0.8 : 1.0);
        pieces.push_back ({ start, offset, length, moved ? 0.01 : 0.0, moved ? 0.01 : 0.0 });
    }
    PieceList::write (track, pieces, nullptr);
    return track;
}

void BM_PlayRegions2000Pieces (benchmark::State& state)
{
    const auto track = makeTrack();
    AudioClip clip;
    clip.audio.setSize (1, static_cast<int> (songSeconds * rate));
    clip.sampleRate = rate;

    size_t count = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        const auto regions = buildPlayRegions (track, clip);
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (regions.data());
        count = regions.size();
        lastRegionsMs = std::chrono::duration<double, std::milli> (t1 - t0).count();
        state.SetIterationTime (lastRegionsMs / 1000.0);
    }
    state.counters["regions"] = static_cast<double> (count);
    state.counters["goal_ms"] = regionsGoalMs;
}

void BM_Automation2000PointsWholeSong (benchmark::State& state)
{
    std::vector<AutomationPoint> points;
    juce::Random random (5);
    for (int i = 0; i < pointCount; ++i)
        points.push_back ({ songSeconds * i / pointCount, random.nextDouble() * 66.0 - 60.0 });
    juce::ValueTree track (ids::TRACK);
    AutomationLine::writePoints (track, AutomationLine::Volume, points, nullptr);
    const auto parsed = AutomationLine::parsePoints (track, AutomationLine::Volume);

    const int64_t samples = static_cast<int64_t> (songSeconds * rate);
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        double sum = 0.0;
        for (int64_t s = 0; s < samples; s += blockSize)
            sum += AutomationLine::valueAt (parsed, static_cast<double> (s) / rate, 0.0);
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize (sum);
        lastAutomationMs = std::chrono::duration<double, std::milli> (t1 - t0).count();
        state.SetIterationTime (lastAutomationMs / 1000.0);
    }
    state.counters["blocks"] = static_cast<double> ((samples + blockSize - 1) / blockSize);
    state.counters["goal_ms"] = automationGoalMs;
}

BENCHMARK (BM_PlayRegions2000Pieces)->UseManualTime()->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Automation2000PointsWholeSong)->UseManualTime()->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf ("Play regions of a track of 2,000 pieces: %.3f ms (goal: under %.0f ms)\n", lastRegionsMs,
                 regionsGoalMs);
    std::printf ("2,000-point automation line, every 1,024-sample block of 4 minutes at 48 kHz: %.3f ms "
                 "(goal: under %.0f ms)\n",
                 lastAutomationMs, automationGoalMs);
    return 0;
}
