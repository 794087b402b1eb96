// links: recording
// The recording strip's 33 ms tick while a take runs: reading the input
// meters, stepping the level bar and drawing what the tick marked dirty (the
// dot and time, the status line, the bar when its picture changed) with the
// software renderer on one core, as the message thread would. The input is a
// singing-like level with a clip now and then and a count-in at the start.
// Goal: all 33 ms timers together (Mixer page with 32 tracks playing, effects
// panel, meters, the strip) at most 2 ms per tick; the strip is one of them.
#include "engine/MixerEngine.h"
#include "model/Session.h"
#include "recording/RecordController.h"
#include "recording/RecordingStrip.h"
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
        juce::PropertiesFile::Options o;
        o.applicationName = "TarvellinBench";
        o.millisecondsBeforeSaving = -1;
        juce::PropertiesFile settings (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("strip-bench.settings"), o);
        RecordController controller (devices, engine, session, settings);
        controller.recording = true;
        controller.sampleRate = 48000.0;
        engine.metronome.sampleRate.store (48000.0);
        engine.countInRemaining.store (96000);

        RecordingStrip strip (controller);
        juce::uint32 now = 1000;
        strip.millisecondCounter = [&now]
        { return now; };
        strip.setBounds (0, 0, 1360, 28);
        strip.setVisible (true);
        auto* dirty = new paintbench::DirtyAreas();
        dirty->owner = &strip;
        strip.setCachedComponentImage (dirty);

        juce::Image screen (juce::Image::ARGB, strip.getWidth(), strip.getHeight(), true, juce::SoftwareImageType());
        {
            juce::Graphics g (screen);
            strip.paintEntireComponent (g, false); // fonts and glyphs cached
        }

        juce::Random random (7);
        int tick = 0;
        for (auto _ : state)
        {
            // The audio thread's share: a level that moves, a clip every 5 s.
            const float level = 0.05f + 0.6f * (float) std::abs (std::sin (tick * 0.21)) * random.nextFloat();
            engine.recorder.inputPeak.store (tick % 150 == 0 ? 1.0f : level);
            engine.recorder.inputClipped.store (tick % 150 == 0);
            const auto remaining = engine.countInRemaining.load();
            engine.countInRemaining.store (std::max<std::int64_t> (0, remaining - 1584));
            now += 33;
            ++tick;

            dirty->areas.clear();
            const auto t0 = std::chrono::steady_clock::now();
            strip.tick();
            for (const auto& r : dirty->areas)
            {
                juce::Graphics g (screen);
                g.reduceClipRegion (r);
                strip.paintEntireComponent (g, false);
            }
            const auto t1 = std::chrono::steady_clock::now();
            areasPainted += dirty->areas.getNumRectangles();
            const double ms = std::chrono::duration<double, std::milli> (t1 - t0).count();
            tickMs.push_back (ms);
            state.SetIterationTime (ms / 1000.0);
        }
        state.counters["goal_ms_all_timers"] = allTimersGoalMs;
        controller.recording = false; // no take was really started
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
        auto sorted = tickMs;
        std::sort (sorted.begin(), sorted.end());
        const double median = sorted[sorted.size() / 2];
        const double p99 = sorted[sorted.size() * 99 / 100];
        double mean = 0.0;
        for (double t : tickMs)
            mean += t;
        mean /= (double) tickMs.size();
        std::printf ("Recording strip, one 33 ms tick with its repaints (software renderer, one core, 1360 x 28): "
                     "median %.3f ms, mean %.3f ms, 99th percentile %.3f ms; goal for all 33 ms timers together "
                     "(32 tracks playing) <= %.1f ms per tick: the strip takes %.1f %% of it (median); %.2f areas drawn per tick\n",
                     median, mean, p99, allTimersGoalMs, 100.0 * median / allTimersGoalMs, areasPainted / (double) tickMs.size());
    }
    return 0;
}
