// links: views_mixer
// The Mixer page with 32 tracks (one selected) at 1360 x 860, drawn with the
// software renderer on one core as the message thread would:
// - a full repaint of the page, goal <= 8 ms;
// - one 33 ms meter tick with all 32 tracks, the returns and the master
//   playing, with the repaints it causes, goal <= 1 ms (half of the 2 ms
//   meant for all timers together);
// - stopped and silent: what a tick costs and how many areas it repaints
//   (goal: none; the page's share of the program's idle goal, <= 1 % of a core).
#include "engine/MixerEngine.h"
#include "model/Session.h"
#include "offline/MixerController.h"
#include "ui/EngineView.h"
#include "ui/TarvellinLook.h"
#include "ui/TrackSelection.h"
#include "views/mixer/MixerView.h"

#include "../tests/support/MessagePump.h"
#include "../tests/views/mixer/MixerViewAccess.h"
#include "LoadedTracks.h"
#include "PaintBench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
constexpr int trackCount = 32;
constexpr double repaintGoalMs = 8.0;
constexpr double tickGoalMs = 1.0;
constexpr double idleGoalPercent = 1.0;
constexpr double tickPeriodMs = 33.0;

// A page of 32 loaded tracks (one file, decoded once), the fifth one selected.
struct Page
{
    Page()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        folder.createDirectory();
        const auto file = folder.getChildFile ("track.wav");
        paintbench::writeTone (file, 48000, 0.03, 0.0);
        paintbench::addLoadedTracks (session, controller, file, trackCount);

        view = std::make_unique<MixerView> (session, controller, engineView, selection);
        view->setBounds (0, 0, 1360, 860);
        view->setVisible (true);
        selection.select (Session::getTrackId (session.tree.getChild (4)));
        testing_support::settleMessages();

        dirty = &paintbench::DirtyAreas::attachTo (*view);
        screen = juce::Image (juce::Image::ARGB, 1360, 860, true, juce::SoftwareImageType());
        paintAll(); // fonts and glyphs cached
    }

    ~Page()
    {
        view.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        folder.deleteRecursively();
    }

    void paintAll()
    {
        juce::Graphics g (screen);
        view->paintEntireComponent (g, false);
    }

    // One timer tick and the repaints it caused; returns the milliseconds.
    double tick()
    {
        dirty->areas.clear();
        const auto t0 = std::chrono::steady_clock::now();
        MixerViewTestAccess (*view).feedMeters();
        for (const auto& r : dirty->areas)
        {
            juce::Graphics g (screen);
            g.reduceClipRegion (r);
            view->paintEntireComponent (g, false);
        }
        return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
    }

    // The audio thread's share of a playing song: every peak and the loudness move.
    void play (int n)
    {
        const auto level = [n] (int i)
        { return 0.05f + 0.6f * (float) std::abs (std::sin (n * 0.37 + i)); };
        for (int i = 0; i < trackCount; ++i)
            if (const auto* runtime = controller.findRuntime (Session::getTrackId (session.tree.getChild (i))))
            {
                runtime->engineTrack->peak[0].store (level (i));
                runtime->engineTrack->peak[1].store (level (i + 7));
            }
        for (auto* pair : { &engine.masterPeak, &engine.reverbReturnPeak, &engine.delayReturnPeak })
        {
            (*pair)[0].store (level (40));
            (*pair)[1].store (level (41));
        }
        engine.loudnessMomentary.store (-14.0f - (float) (n % 20) * 0.1f);
        engine.loudnessShortTerm.store (-15.0f - (float) (n % 10) * 0.1f);
        engine.loudnessIntegrated.store (-16.0f);
    }

    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getChildFile ("tarvellin-mixer-bench-" + juce::Uuid().toString());
    TarvellinLook look;
    Session session;
    MixerEngine engine;
    MixerController controller { session, engine };
    EngineView engineView { engine, controller };
    TrackSelection selection;
    std::unique_ptr<MixerView> view;
    paintbench::DirtyAreas* dirty = nullptr;
    juce::Image screen;
};

std::unique_ptr<Page> page;
std::vector<double> repaintMs, playingMs, idleMs;
double playingAreas = 0.0, idleAreas = 0.0;

Page& thePage()
{
    if (page == nullptr)
        page = std::make_unique<Page>();
    return *page;
}

void BM_FullRepaint (benchmark::State& state)
{
    auto& p = thePage();
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        p.paintAll();
        const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
        repaintMs.push_back (ms);
        state.SetIterationTime (ms / 1000.0);
    }
}

void BM_TickPlaying (benchmark::State& state)
{
    auto& p = thePage();
    int n = 0;
    for (auto _ : state)
    {
        p.play (n++);
        const double ms = p.tick();
        playingAreas += p.dirty->areas.getNumRectangles();
        playingMs.push_back (ms);
        state.SetIterationTime (ms / 1000.0);
    }
}

void BM_TickStoppedAndSilent (benchmark::State& state)
{
    auto& p = thePage();
    // The meters fall to the floor and the held peaks run out first.
    for (int i = 0; i < 200; ++i)
        p.tick();
    for (auto _ : state)
    {
        const double ms = p.tick();
        idleAreas += p.dirty->areas.getNumRectangles();
        idleMs.push_back (ms);
        state.SetIterationTime (ms / 1000.0);
    }
}

BENCHMARK (BM_FullRepaint)->UseManualTime()->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_TickPlaying)->UseManualTime()->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_TickStoppedAndSilent)->UseManualTime()->Unit (benchmark::kMicrosecond)->MinTime (1.0);

double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

double percentile99 (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    return v[v.size() * 99 / 100];
}
} // namespace

int main (int argc, char** argv)
{
    paintbench::runOnOneCore (argc, argv, []
                              { page.reset(); });

    std::printf ("Mixer page, 32 tracks (one selected), 1360 x 860, software renderer, one core:\n");
    if (! repaintMs.empty())
        std::printf ("  full repaint: median %.2f ms, 99th percentile %.2f ms; goal <= %.1f ms\n", median (repaintMs),
                     percentile99 (repaintMs), repaintGoalMs);
    if (! playingMs.empty())
        std::printf ("  33 ms tick, 32 tracks playing, with its repaints: median %.3f ms, 99th percentile %.3f ms, "
                     "%.1f areas per tick; goal <= %.1f ms\n",
                     median (playingMs), percentile99 (playingMs), playingAreas / (double) playingMs.size(), tickGoalMs);
    if (! idleMs.empty())
        std::printf ("  stopped and silent: tick median %.4f ms = %.4f %% of one core, %.0f areas repainted in %zu ticks; "
                     "goal <= %.1f %% of one core and no repaint\n",
                     median (idleMs), 100.0 * median (idleMs) / tickPeriodMs, idleAreas, idleMs.size(), idleGoalPercent);
    return 0;
}
