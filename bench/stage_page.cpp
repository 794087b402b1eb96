// links: app
// The Stage page at its size in the main window's default 1360 x 860, a song
// of 32 loaded stereo tracks of 20 s, drawn with the software renderer on one
// core as the message thread would:
// - one 33 ms tick of the view with all 32 tracks playing (live values read,
//   every circle moved, the overlap search), goal <= 2 ms; printed also with
//   the repaint it causes;
// - a tick that measures one track's height (20 one-second windows), goal
//   <= 5 ms;
// - a full repaint with 32 circles and the side panel, goal <= 8 ms;
// - shown, stopped and settled: what the tick costs and how many areas it
//   repaints (goal: none; the program idle <= 1 % of a core);
// - at scale, a tick with 1,000 and 10,000 tracks all playing (a third of
//   them in the middle), goal <= 5 ms at 1,000 and growing no faster than the
//   number of tracks.
#include "../tests/support/MessagePump.h"
#include "../tests/views/stage/StageAccess.h"
#include "LoadedTracks.h"
#include "PaintBench.h"

#include "app/MainLayout.h"
#include "engine/EngineTrack.h"
#include "engine/MixerEngine.h"
#include "model/Identifiers.h"
#include "model/Session.h"
#include "offline/MixerController.h"
#include "ui/EngineView.h"
#include "ui/TarvellinLook.h"
#include "ui/TrackSelection.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace
{
constexpr int trackCount = 32;
constexpr double tickGoalMs = 2.0;
constexpr double measureGoalMs = 5.0;
constexpr double paintGoalMs = 8.0;
constexpr double idleGoalPercent = 1.0;
constexpr double tickPeriodMs = 33.0;
constexpr int samplesPerTick = 1600;
constexpr double scaleTickGoalMs = 5.0;
const int scaleCounts[] = { 1000, 10000 };

struct Page
{
    explicit Page (int count = trackCount, int frames = 20 * 48000)
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        folder.createDirectory();
        const auto file = folder.getChildFile ("track.wav");
        paintbench::writeTone (file, frames, 0.03, 0.01);
        controller.setSampleRate (48000.0);
        paintbench::addLoadedTracks (session, controller, file, count);
        int i = 0;
        for (auto track : session.tree)
        {
            track.setProperty (ids::name, "Track " + juce::String (i + 1), nullptr);
            track.setProperty (ids::pan, -1.0 + 2.0 * (i % 9) / 8.0, nullptr);
            track.setProperty (ids::gainDb, -(double) (i % 7) * 4.0, nullptr);
            track.setProperty (ids::reverbSend, -30.0 + (double) (i % 4) * 6.0, nullptr);
            track.setProperty (ids::mute, i % 11 == 3, nullptr);
            ++i;
        }

        const auto l = mainlayout::compute (1360, 860, false, mainlayout::minEffectsPanelHeight);
        view = std::make_unique<StageView> (session, controller, engineView, selection, false);
        view->onShowEqualiser = [] (const juce::String&) {};
        view->setBounds (l.views);
        view->setVisible (true);
        selection.select (Session::getTrackId (session.tree.getChild (4)));
        testing_support::settleMessages();
        engine.sampleRate.store (48000.0);
        // Every height measured, as after the first ticks.
        if (count == trackCount)
            for (int t = 0; t < trackCount; ++t)
                StageTestAccess::tick (*view);
        else
            for (auto& item : StageTestAccess::items (*view))
                item.analysed = true;

        dirty = &paintbench::DirtyAreas::attachTo (*view);
        screen = paintbench::paintedScreen (*view);
    }

    ~Page()
    {
        view.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        folder.deleteRecursively();
    }

    // What the audio thread does in 33 ms of a playing song: every track's
    // stage analyser gets a block after its fader.
    void play (int n)
    {
        engine.playing.store (true);
        std::vector<float> left ((size_t) samplesPerTick), right ((size_t) samplesPerTick);
        int i = 0;
        for (const auto& track : session.tree)
        {
            const float gain = 0.05f + 0.3f * (float) std::abs (std::sin (n * 0.05 + i));
            const float pan = (float) (i % 9) / 8.0f;
            for (int s = 0; s < samplesPerTick; ++s)
            {
                const float v = gain * (float) std::sin ((n * samplesPerTick + s) * (0.01 + 0.004 * i));
                left[(size_t) s] = v * (1.0f - pan);
                right[(size_t) s] = v * pan;
            }
            if (const auto* runtime = controller.findRuntime (Session::getTrackId (track)))
                runtime->engineTrack->stageAnalyser.process (left.data(), right.data(), samplesPerTick);
            ++i;
        }
    }

    // What the analysers publish after 33 ms of a song of many tracks, put in
    // place without running them: a third of the tracks in the middle, the
    // rest spread, each at its own height and level.
    void playAtScale (int n)
    {
        engine.playing.store (true);
        int i = 0;
        for (const auto& track : session.tree)
        {
            if (const auto* runtime = controller.findRuntime (Session::getTrackId (track)))
            {
                auto& a = runtime->engineTrack->stageAnalyser;
                const float level = 0.01f * (1.0f + (float) ((i * 7 + n) % 13));
                const float side = i % 3 == 0 ? 0.5f : (float) ((i * 37) % 101) / 100.0f;
                a.leftEnergy.store (level * (1.0f - side));
                a.rightEnergy.store (level * side);
                a.crossEnergy.store (0.5f * level * std::sqrt (side * (1.0f - side)));
                for (int b = 0; b < 5; ++b)
                    a.bandEnergy[b].store (level * (float) (1 + (i * (b + 3) + n / 8) % 17));
                a.updateCount.fetch_add (1);
            }
            ++i;
        }
    }

    // One tick with the repaint it asks for (when paint is true).
    paintbench::TickTime tick (bool paint)
    {
        if (paint)
            return paintbench::timeTick (*dirty, screen, [this]
                                         { StageTestAccess::tick (*view); });
        const auto t0 = std::chrono::steady_clock::now();
        StageTestAccess::tick (*view);
        const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
        dirty->areas.clear();
        return { ms, 0 };
    }

    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getChildFile ("tarvellin-stage-bench-" + juce::Uuid().toString());
    TarvellinLook look;
    Session session;
    MixerEngine engine;
    MixerController controller { session, engine };
    EngineView engineView { engine, controller };
    TrackSelection selection;
    std::unique_ptr<StageView> view;
    paintbench::DirtyAreas* dirty = nullptr;
    juce::Image screen;
};

std::unique_ptr<Page> page;
std::vector<double> tickMs, tickPaintMs, measureMs, paintMs, idleMs;
std::map<int, std::vector<double>> scaleTickMs;
double idleAreas = 0.0;
juce::Rectangle<int> paintSize;

Page& thePage()
{
    if (page == nullptr)
        page = std::make_unique<Page>();
    return *page;
}

void BM_TickPlaying (benchmark::State& state)
{
    auto& p = thePage();
    int n = 0;
    for (auto _ : state)
    {
        p.play (n++);
        const auto t = p.tick (false);
        tickMs.push_back (t.ms);
        state.SetIterationTime (t.ms / 1000.0);
    }
}

void BM_TickPlayingWithRepaint (benchmark::State& state)
{
    auto& p = thePage();
    int n = 0;
    for (auto _ : state)
    {
        p.play (n++);
        const auto t = p.tick (true);
        tickPaintMs.push_back (t.ms);
        state.SetIterationTime (t.ms / 1000.0);
    }
}

void BM_TickMeasuring (benchmark::State& state)
{
    auto& p = thePage();
    int n = 0;
    for (auto _ : state)
    {
        StageTestAccess::items (*p.view)[(size_t) (n % trackCount)].analysed = false;
        p.play (n++);
        const auto t = p.tick (false);
        measureMs.push_back (t.ms);
        state.SetIterationTime (t.ms / 1000.0);
    }
}

void BM_FullRepaint (benchmark::State& state)
{
    auto& p = thePage();
    paintSize = p.view->getLocalBounds();
    paintbench::timeFullRepaints (state, *p.view, paintMs);
    state.counters["goal_ms"] = paintGoalMs;
}

void BM_TickStoppedAndSettled (benchmark::State& state)
{
    auto& p = thePage();
    p.engine.playing.store (false);
    for (int i = 0; i < 200; ++i)
        p.tick (true);
    for (auto _ : state)
    {
        const auto t = p.tick (true);
        idleAreas += t.areasPainted;
        idleMs.push_back (t.ms);
        state.SetIterationTime (t.ms / 1000.0);
    }
}

void BM_TickAtScale (benchmark::State& state)
{
    const int count = (int) state.range (0);
    page.reset();
    Page p (count, 4800);
    auto& times = scaleTickMs[count];
    int n = 0;
    for (auto _ : state)
    {
        p.playAtScale (n++);
        const auto t = p.tick (false);
        times.push_back (t.ms);
        state.SetIterationTime (t.ms / 1000.0);
    }
}

// Fixed counts: a tick takes far less than the audio made for it, so a
// minimum of measured time would run for minutes.
BENCHMARK (BM_TickPlaying)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (600);
BENCHMARK (BM_TickPlayingWithRepaint)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (600);
BENCHMARK (BM_TickMeasuring)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (300);
BENCHMARK (BM_FullRepaint)->UseManualTime()->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_TickStoppedAndSettled)->UseManualTime()->Unit (benchmark::kMicrosecond)->Iterations (3000);
BENCHMARK (BM_TickAtScale)->Arg (scaleCounts[0])->Arg (scaleCounts[1])->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (60);
} // namespace

int main (int argc, char** argv)
{
    paintbench::runOnOneCore (argc, argv, []
                              { page.reset(); });

    std::printf ("Stage page, 32 tracks, 1360 x 860 window, software renderer, one core:\n");
    if (! tickMs.empty())
    {
        const auto s = paintbench::spreadOf (tickMs);
        std::printf ("  tick, 32 tracks playing: median %.3f ms, 99th percentile %.3f ms; goal <= %.1f ms\n", s.median, s.p99, tickGoalMs);
    }
    if (! tickPaintMs.empty())
    {
        const auto s = paintbench::spreadOf (tickPaintMs);
        std::printf ("  the same tick with the repaint it causes: median %.3f ms, 99th percentile %.3f ms\n", s.median, s.p99);
    }
    if (! measureMs.empty())
    {
        const auto s = paintbench::spreadOf (measureMs);
        std::printf ("  tick measuring one track (20 windows of 1 s, 48 kHz stereo): median %.3f ms, 99th percentile %.3f ms; "
                     "goal <= %.1f ms\n",
                     s.median, s.p99, measureGoalMs);
    }
    if (! paintMs.empty())
    {
        const auto s = paintbench::spreadOf (paintMs);
        std::printf ("  full repaint, 32 circles and the side panel (%d x %d): median %.3f ms, 99th percentile %.3f ms; goal <= %.1f ms\n",
                     paintSize.getWidth(), paintSize.getHeight(), s.median, s.p99, paintGoalMs);
    }
    if (! idleMs.empty())
    {
        const auto s = paintbench::spreadOf (idleMs);
        std::printf ("  shown, stopped and settled: tick median %.4f ms = %.4f %% of one core, %.0f areas repainted in %zu ticks; "
                     "goal <= %.1f %% of one core and no repaint\n",
                     s.median, 100.0 * s.median / tickPeriodMs, idleAreas, idleMs.size(), idleGoalPercent);
    }
    if (scaleTickMs.size() == 2)
    {
        const auto small = paintbench::spreadOf (scaleTickMs[scaleCounts[0]]);
        const auto large = paintbench::spreadOf (scaleTickMs[scaleCounts[1]]);
        std::printf ("  tick, %d tracks playing: median %.3f ms, 99th percentile %.3f ms; goal <= %.1f ms\n", scaleCounts[0],
                     small.median, small.p99, scaleTickGoalMs);
        std::printf ("  tick, %d tracks playing: median %.3f ms, 99th percentile %.3f ms = %.1f x the %d-track tick; "
                     "goal: linear, about %.0f x\n",
                     scaleCounts[1], large.median, large.p99, large.median / small.median, scaleCounts[0],
                     (double) scaleCounts[1] / scaleCounts[0]);
    }
    return 0;
}
