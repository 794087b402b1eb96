// links: app
// The Stage page at its size in the main window's default 1360 x 860 (the
// effects panel hidden, as a new user first sees it), drawn
// with the software renderer on one core as the message thread would, each
// tick followed by the repaint it asks for, painted as the window's peer
// paints it (one paint clipped to the areas asked for). Times are the
// thread's processor time, the wall time beside it:
// - 32 loaded stereo tracks of 20 s playing, each with volume, pan and reverb
//   lines of 2,000 points, each heard moving as its lines move it: tick and
//   repaint together, goal <= 4 % of a core at the 33 ms tick;
// - a tick that measures one track's height (20 one-second windows), goal
//   <= 5 ms;
// - a full repaint with 32 circles and the side panel, goal <= 8 ms;
// - shown, stopped and settled: what the tick costs and how many areas it
//   repaints (goal: none; the program idle <= 1 % of a core);
// - at scale, 1,000 and 10,000 tracks all playing (a third of them in the
//   middle): the tick alone, ticks back to back, goal <= 5 ms at 1,000; it
//   and the tick with its repaint grow no faster than the number of tracks
//   (at most 11 x for 10 x the tracks), the two sizes timed in alternation.
#include "../tests/support/MessagePump.h"
#include "../tests/views/stage/StageAccess.h"
#include "CpuClock.h"
#include "LoadedTracks.h"
#include "PaintBench.h"

#include "app/MainLayout.h"
#include "engine/EngineTrack.h"
#include "engine/MixerEngine.h"
#include "model/Automation.h"
#include "model/Identifiers.h"
#include "model/Session.h"
#include "offline/MixerController.h"
#include "ui/EngineView.h"
#include "ui/TarvellinLook.h"
#include "ui/TrackSelection.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

namespace
{
constexpr int trackCount = 32;
constexpr int linePoints = 2000;
constexpr double tickPeriodMs = 33.0;
constexpr double playingGoalPercent = 4.0;
constexpr double measureGoalMs = 5.0;
constexpr double paintGoalMs = 8.0;
constexpr double idleGoalPercent = 1.0;
constexpr int samplesPerTick = 1600;
constexpr double scaleGoalMs = 5.0;
constexpr double scaleGrowthGoal = 11.0;
const int scaleCounts[] = { 1000, 10000 };

// One tick and its repaint: processor time of the tick alone and of both,
// the wall time of both, the areas painted and the pixels they cover.
struct Timed
{
    double tickCpu = 0.0, cpu = 0.0, wall = 0.0;
    int areas = 0;
    std::int64_t pixels = 0;
};

struct Figures
{
    std::vector<double> tickCpu, cpu, wall;
    double areas = 0.0, pixels = 0.0;

    void add (const Timed& t)
    {
        tickCpu.push_back (t.tickCpu);
        cpu.push_back (t.cpu);
        wall.push_back (t.wall);
        areas += t.areas;
        pixels += (double) t.pixels;
    }
};

// Lines over the 20 s song, a point every 10 ms, each value moving.
void addLines (juce::ValueTree track, int index)
{
    std::vector<AutomationPoint> volume, pan, reverb;
    for (int k = 0; k < linePoints; ++k)
    {
        const double t = 20.0 * k / linePoints;
        volume.push_back ({ t, -12.0 + 12.0 * std::abs (std::sin (0.7 * t + index)) });
        pan.push_back ({ t, 0.8 * std::sin (0.3 * t + index) });
        reverb.push_back ({ t, -40.0 + 30.0 * std::abs (std::sin (0.2 * t + index)) });
    }
    AutomationLine::writePoints (track, AutomationLine::Volume, volume, nullptr);
    AutomationLine::writePoints (track, AutomationLine::Pan, pan, nullptr);
    AutomationLine::writePoints (track, AutomationLine::Reverb, reverb, nullptr);
}

struct Page
{
    explicit Page (int count = trackCount, int frames = 20 * 48000, bool lines = true)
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
            if (lines)
                addLines (track, i);
            ++i;
        }

        // The page as a new user first sees it: the effects panel hidden.
        const auto l = mainlayout::compute (1360, 860, true, mainlayout::minEffectsPanelHeight);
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

    // What the audio thread does in 33 ms of a playing song: the play
    // position moves on and every track's stage analyser gets a block after
    // its fader.
    void play (int n)
    {
        engine.playing.store (true);
        engine.playPosition.store ((std::int64_t) (n % 600) * samplesPerTick);
        std::vector<float> left ((size_t) samplesPerTick), right ((size_t) samplesPerTick);
        int i = 0;
        for (const auto& track : session.tree)
        {
            // Each track's level and place move, as its lines move them.
            const float gain = 0.05f + 0.3f * (float) std::abs (std::sin (n * 0.05 + i));
            const float pan = 0.5f + 0.4f * (float) std::sin (n * 0.01 + i);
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
        engine.playPosition.store ((std::int64_t) (n % 3) * samplesPerTick);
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

    // One tick with the repaint it asks for.
    Timed tick()
    {
        dirty->areas.clear();
        Timed t;
        const auto span = cpuclock::Span::ofThread();
        StageTestAccess::tick (*view);
        t.tickCpu = 1000.0 * span.cpu();
        t.areas = dirty->paintAsPeer (screen, &t.pixels);
        t.cpu = 1000.0 * span.cpu();
        t.wall = 1000.0 * span.elapsed();
        return t;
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
Figures playing, measuring, idle;
std::map<int, Figures> scale;
std::map<int, std::vector<double>> scaleTicks;
std::vector<double> paintMs;
juce::Rectangle<int> paintSize;

Page& thePage()
{
    if (page == nullptr)
        page = std::make_unique<Page>();
    return *page;
}

void BM_PlayingTickAndRepaint (benchmark::State& state)
{
    auto& p = thePage();
    int n = 0;
    for (auto _ : state)
    {
        p.play (n++);
        const auto t = p.tick();
        playing.add (t);
        state.SetIterationTime (t.cpu / 1000.0);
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
        const auto t = p.tick();
        measuring.add (t);
        state.SetIterationTime (t.tickCpu / 1000.0);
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
        p.tick();
    for (auto _ : state)
    {
        const auto t = p.tick();
        idle.add (t);
        state.SetIterationTime (t.cpu / 1000.0);
    }
}

void BM_AtScale (benchmark::State& state)
{
    page.reset();
    // Both sizes built first and their ticks timed in alternation, the same
    // number of each: the machine's load moves over the minute the two take,
    // and would otherwise weigh on one size and not the other.
    Page small (scaleCounts[0], 4800, false);
    Page large (scaleCounts[1], 4800, false);
    Page* const pages[] = { &small, &large };
    int next[] = { 0, 0 };
    // The circles settle where the live values put them, as after a few
    // seconds of playing.
    for (int k = 0; k < 2; ++k)
        for (; next[k] < 30; ++next[k])
        {
            pages[k]->playAtScale (next[k]);
            pages[k]->tick();
        }
    // Ticks back to back, the tick alone, as a song of many tracks plays
    // through them, in rounds of ten of each size; then ticks with their
    // repaints, as the user meets them, one of each size an iteration.
    for (int round = 0; round < 6; ++round)
        for (int k = 0; k < 2; ++k)
        {
            auto& p = *pages[k];
            auto& alone = scaleTicks[scaleCounts[k]];
            for (int i = 0; i < 10; ++i)
            {
                p.playAtScale (next[k]++);
                const auto span = cpuclock::Span::ofThread();
                StageTestAccess::tick (*p.view);
                alone.push_back (1000.0 * span.cpu());
                p.dirty->areas.clear();
            }
        }
    for (auto _ : state)
    {
        double cpu = 0.0;
        for (int k = 0; k < 2; ++k)
        {
            auto& p = *pages[k];
            p.playAtScale (next[k]++);
            const auto t = p.tick();
            scale[scaleCounts[k]].add (t);
            cpu += t.cpu;
        }
        state.SetIterationTime (cpu / 1000.0);
    }
}

// Fixed counts: a tick takes far less than the audio made for it, so a
// minimum of measured time would run for minutes.
BENCHMARK (BM_PlayingTickAndRepaint)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (600);
BENCHMARK (BM_TickMeasuring)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (300);
BENCHMARK (BM_FullRepaint)->UseManualTime()->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_TickStoppedAndSettled)->UseManualTime()->Unit (benchmark::kMicrosecond)->Iterations (3000);
BENCHMARK (BM_AtScale)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (20);

const char* verdict (bool met) { return met ? "met" : "MISSED"; }
} // namespace

int main (int argc, char** argv)
{
    paintbench::runOnOneCore (argc, argv, []
                              { page.reset(); });

    std::printf ("Stage page, 1360 x 860 window, software renderer, one core; processor time of the thread (wall time beside it):\n");
    if (! playing.cpu.empty())
    {
        const auto cpu = paintbench::spreadOf (playing.cpu);
        const auto tick = paintbench::spreadOf (playing.tickCpu);
        const auto wall = paintbench::spreadOf (playing.wall);
        const double share = 100.0 * cpu.median / tickPeriodMs;
        std::printf ("  32 tracks playing, lines of %d points: tick and repaint median %.3f ms (tick alone %.3f ms), 99th percentile "
                     "%.3f ms, wall %.3f ms; %.0f areas of %.0f pixels a tick = %.2f %% of a core at a %.0f ms tick; "
                     "goal <= %.1f %%: %s\n",
                     linePoints, cpu.median, tick.median, cpu.p99, wall.median, playing.areas / (double) playing.cpu.size(),
                     playing.pixels / (double) playing.cpu.size(), share, tickPeriodMs, playingGoalPercent,
                     verdict (share <= playingGoalPercent));
    }
    if (! measuring.cpu.empty())
    {
        const auto s = paintbench::spreadOf (measuring.tickCpu);
        std::printf ("  tick measuring one track (20 windows of 1 s, 48 kHz stereo): median %.3f ms, 99th percentile %.3f ms; "
                     "goal <= %.1f ms: %s\n",
                     s.median, s.p99, measureGoalMs, verdict (s.median <= measureGoalMs));
    }
    if (! paintMs.empty())
    {
        const auto s = paintbench::spreadOf (paintMs);
        std::printf ("  full repaint, 32 circles and the side panel (%d x %d), wall: median %.3f ms, 99th percentile %.3f ms; "
                     "goal <= %.1f ms: %s\n",
                     paintSize.getWidth(), paintSize.getHeight(), s.median, s.p99, paintGoalMs, verdict (s.median <= paintGoalMs));
    }
    if (! idle.cpu.empty())
    {
        const auto s = paintbench::spreadOf (idle.cpu);
        const double share = 100.0 * s.median / tickPeriodMs;
        std::printf ("  shown, stopped and settled: tick median %.4f ms = %.4f %% of one core, %.0f areas repainted in %zu ticks; "
                     "goal <= %.1f %% of one core and no repaint: %s\n",
                     s.median, share, idle.areas, idle.cpu.size(), idleGoalPercent,
                     verdict (share <= idleGoalPercent && idle.areas == 0.0));
    }
    if (scale.size() == 2)
    {
        const auto smallAlone = paintbench::spreadOf (scaleTicks[scaleCounts[0]]);
        const auto largeAlone = paintbench::spreadOf (scaleTicks[scaleCounts[1]]);
        std::printf ("  tick alone, ticks back to back, %d tracks playing: median %.3f ms, 99th percentile %.3f ms; goal <= %.1f ms: %s\n",
                     scaleCounts[0], smallAlone.median, smallAlone.p99, scaleGoalMs, verdict (smallAlone.median <= scaleGoalMs));
        const double aloneGrowth = largeAlone.median / smallAlone.median;
        std::printf ("  tick alone, ticks back to back, %d tracks playing: median %.3f ms, 99th percentile %.3f ms = %.1f x the "
                     "%d-track tick; goal: linear, <= %.0f x: %s\n",
                     scaleCounts[1], largeAlone.median, largeAlone.p99, aloneGrowth, scaleCounts[0], scaleGrowthGoal,
                     verdict (aloneGrowth <= scaleGrowthGoal));
        const auto& smallFigures = scale[scaleCounts[0]];
        const auto& largeFigures = scale[scaleCounts[1]];
        const auto small = paintbench::spreadOf (smallFigures.cpu);
        const auto large = paintbench::spreadOf (largeFigures.cpu);
        std::printf ("  tick and repaint, %d tracks playing: median %.3f ms (tick %.3f ms), 99th percentile %.3f ms, wall %.3f ms, "
                     "%.0f pixels a tick\n",
                     scaleCounts[0], small.median, paintbench::spreadOf (smallFigures.tickCpu).median, small.p99,
                     paintbench::spreadOf (smallFigures.wall).median, smallFigures.pixels / (double) smallFigures.cpu.size());
        const double growth = large.median / small.median;
        std::printf ("  tick and repaint, %d tracks playing: median %.3f ms (tick %.3f ms), 99th percentile %.3f ms, wall %.3f ms "
                     "= %.1f x the %d-track figure; goal: linear, <= %.0f x: %s\n",
                     scaleCounts[1], large.median, paintbench::spreadOf (largeFigures.tickCpu).median, large.p99,
                     paintbench::spreadOf (largeFigures.wall).median, growth, scaleCounts[0], scaleGrowthGoal,
                     verdict (growth <= scaleGrowthGoal));
    }
    return 0;
}
