// links: recording
// The recording strip's 33 ms tick while a take runs: reading the input
// meters, stepping the level bar and drawing what the tick marked dirty (the
// dot and time, the status line, the bar when its picture changed) with the
// software renderer on one core, as the message thread would. The input is a
// singing-like level with a clip now and then and a count-in at the start.
// Goal: all 33 ms timers together (Mixer page with 32 tracks playing, effects
// panel, meters, the strip) at most 2 ms per tick; the strip is one of them.
#include "../tests/recording/RecordingAccess.h"
#include "engine/MixerEngine.h"
#include "model/Session.h"
#include "offline/MixerController.h"
#include "recording/RecordController.h"
#include "recording/RecordingStrip.h"
#include "ui/EngineView.h"
#include "ui/TarvellinLook.h"

#include "PaintBench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
constexpr double allTimersGoalMs = 2.0;

std::vector<double> tickMs;
double areasPainted = 0.0; // rectangles drawn over all ticks

void BM_RecordingStripTick (benchmark::State& state)
{
    TarvellinLook look;
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    {
        juce::AudioDeviceManager devices;
        MixerEngine engine;
        Session session;
        auto settings = paintbench::scratchSettings ("strip-bench.settings");
        RecordController controller (devices, engine, session, *settings);
        MixerController mixer (session, engine);
        EngineView view (engine, mixer);
        RecordControllerTestAccess::recording (controller) = true;
        RecordControllerTestAccess::sampleRate (controller) = 48000.0;
        engine.metronome.sampleRate.store (48000.0);
        engine.countInRemaining.store (96000);

        RecordingStrip strip (controller, view);
        juce::uint32 now = 1000;
        strip.millisecondCounter = [&now]
        { return now; };
        strip.setBounds (0, 0, 1360, 28);
        strip.setVisible (true);
        auto& dirty = paintbench::DirtyAreas::attachTo (strip);

        auto screen = paintbench::paintedScreen (strip);

        juce::Random random (7);
        int tick = 0;
        for (auto _ : state)
        {
            // The audio thread's share.
            const auto input = paintbench::singingInput (tick, random);
            engine.recorder.inputPeak.store (input.peak);
            engine.recorder.inputClipped.store (input.clipped);
            const auto remaining = engine.countInRemaining.load();
            engine.countInRemaining.store (std::max<std::int64_t> (0, remaining - 1584));
            now += 33;
            ++tick;

            const auto timed = paintbench::timeTick (dirty, screen, [&]
                                                     { strip.tick(); });
            areasPainted += timed.areasPainted;
            tickMs.push_back (timed.ms);
            state.SetIterationTime (timed.ms / 1000.0);
        }
        state.counters["goal_ms_all_timers"] = allTimersGoalMs;
        RecordControllerTestAccess::recording (controller) = false; // no take was really started
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

BENCHMARK (BM_RecordingStripTick)->UseManualTime()->Unit (benchmark::kMillisecond)->MinTime (2.0);
} // namespace

int main (int argc, char** argv)
{
    paintbench::runOnOneCore (argc, argv);

    if (! tickMs.empty())
    {
        const auto t = paintbench::spreadOf (tickMs);
        std::printf ("Recording strip, one 33 ms tick with its repaints (software renderer, one core, 1360 x 28): "
                     "median %.3f ms, mean %.3f ms, 99th percentile %.3f ms; goal for all 33 ms timers together "
                     "(32 tracks playing) <= %.1f ms per tick: the strip takes %.1f %% of it (median); %.2f areas drawn per tick\n",
                     t.median, t.mean, t.p99, allTimersGoalMs, 100.0 * t.median / allTimersGoalMs, areasPainted / (double) tickMs.size());
    }
    return 0;
}
