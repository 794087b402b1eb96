// links: recording
// support: AllocTrap XServer
// The record set-up page's 33 ms tick while it is open: reading the input
// meters, stepping the level bar and, every 10th tick, refreshing the
// warnings (device, settings file, texts), then drawing what the tick marked
// dirty with the software renderer on one core, as the message thread would.
// The page is 1360 x 860 over a microphone of the virtual device, with a
// singing-like level and a clip now and then.
// Goal: all 33 ms timers together (Mixer page with 32 tracks playing, effects
// panel, meters, this page) at most 2 ms per tick; the page is one of them.
#include "engine/MixerEngine.h"
#include "model/Session.h"
#include "offline/MixerController.h"
#include "recording/RecordController.h"
#include "recording/RecordSetupDialog.h"
#include "support/VirtualAudioDevice.h"
#include "support/XServer.h"
#include "ui/EngineView.h"
#include "ui/TarvellinLook.h"

#include "PaintBench.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
constexpr double allTimersGoalMs = 2.0;

std::vector<double> tickMs, refreshTickMs;
double areasPainted = 0.0;

void BM_RecordSetupTick (benchmark::State& state)
{
    TarvellinLook look;
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    {
        juce::AudioDeviceManager devices;
        virtualaudio::install (devices);
        virtualaudio::open (devices, virtualaudio::micName);
        MixerEngine engine;
        Session session;
        auto settings = paintbench::scratchSettings ("setup-bench.settings");
        settings->setValue ("recordInput", virtualaudio::micName);
        settings->setValue ("monitorOn", true);
        RecordController controller (devices, engine, session, *settings);
        MixerController mixer (session, engine);
        EngineView view (engine, mixer);

        RecordSetupDialog page (controller, view);
        page.setBounds (0, 0, 1360, 860);
        page.setVisible (true);
        auto& dirty = paintbench::DirtyAreas::attachTo (page);

        auto screen = paintbench::paintedScreen (page);

        juce::Random random (7);
        int tick = 0;
        for (auto _ : state)
        {
            // The audio thread's share.
            const auto input = paintbench::singingInput (tick, random);
            engine.recorder.inputPeak.store (input.peak);
            engine.recorder.inputClipped.store (input.clipped);
            ++tick;

            const auto timed = paintbench::timeTick (dirty, screen, [&]
                                                     { page.tick(); });
            areasPainted += timed.areasPainted;
            const double ms = timed.ms;
            tickMs.push_back (ms);
            if (tick % 10 == 0)
                refreshTickMs.push_back (ms);
            state.SetIterationTime (ms / 1000.0);
        }
        state.counters["goal_ms_all_timers"] = allTimersGoalMs;
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

BENCHMARK (BM_RecordSetupTick)->UseManualTime()->Unit (benchmark::kMillisecond)->MinTime (2.0);
} // namespace

int main (int argc, char** argv)
{
    // The page's lists and text boxes talk to the X server: one of its own.
    testing_support::PrivateXServer display;
    if (! display.start())
    {
        std::printf ("record_setup_tick: no X server could be started: %s\n", display.error().c_str());
        return 1;
    }
    ::setenv ("DISPLAY", display.displayName().c_str(), 1);
    paintbench::runOnOneCore (argc, argv);

    if (! tickMs.empty())
    {
        const auto t = paintbench::spreadOf (tickMs);
        const auto r = paintbench::spreadOf (refreshTickMs);
        std::printf ("Record set-up page, one 33 ms tick with its repaints (software renderer, one core, 1360 x 860): "
                     "median %.3f ms, mean %.3f ms, 99th percentile %.3f ms, largest %.3f ms; ticks that refresh the "
                     "warnings (every 10th): median %.3f ms; goal for all 33 ms timers together (32 tracks playing) "
                     "<= %.1f ms per tick: the page takes %.1f %% of it (mean); %.2f areas drawn per tick\n",
                     t.median, t.mean, t.p99, t.max, r.median, allTimersGoalMs, 100.0 * t.mean / allTimersGoalMs,
                     areasPainted / (double) tickMs.size());
    }
    return 0;
}
