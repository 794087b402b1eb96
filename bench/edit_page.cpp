// links: views_edit
// The Edit page with 32 tracks of 4-minute stereo audio at 48 kHz, drawn
// with the software renderer on one core as the message thread would:
// - a full repaint of the page at 1360 x 860, in Pieces mode, with every
//   track cut into 200 pieces, and in Volume mode with a 200-point line on
//   every track over the dimmed pieces;
// - the 33 ms tick while playing (the timer's work and the strips around the
//   old and the new playhead it asks for), and how much a tick asks for when
//   stopped;
// - destroying the view while a tempo detection runs and 32 waveform jobs
//   wait behind it.
#include "../tests/views/edit/EditAccess.h"
#include "engine/MixerEngine.h"
#include "model/Identifiers.h"
#include "model/Session.h"
#include "offline/MixerController.h"
#include "ui/EngineView.h"
#include "ui/TarvellinLook.h"
#include "ui/TrackSelection.h"
#include "views/edit/EditTimeline.h"
#include "views/edit/EditView.h"

#include "PaintBench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
constexpr double rate = 48000.0;
constexpr double songSeconds = 240.0;
constexpr int trackCount = 32;
constexpr double repaintGoalMs = 8.0;
constexpr double tickGoalMs = 2.0;
constexpr double closeGoalMs = 1000.0;

constexpr int piecesPerTrack = 200;

std::vector<double> repaintMs, piecesRepaintMs, lineRepaintMs, tickMs, closeMs;
double stoppedAreas = 0.0, playingAreas = 0.0;
int stoppedTicks = 0, playingTicks = 0;

double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

void pumpUntil (const std::function<bool()>& done)
{
    const auto end = juce::Time::getMillisecondCounter() + 600000u;
    while (! done() && juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

// One 4-minute stereo song; every track plays the same file, which the
// controller decodes once and shares.
juce::File songFile()
{
    static const auto file = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tarvellin-edit-bench.wav");
        if (f.getSize() > 0)
            return f;
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (f), rate, 2, 16, {}, 0));
        juce::AudioBuffer<float> block (2, 48000);
        juce::Random random (3);
        for (int second = 0; second < (int) songSeconds; ++second)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block.getNumSamples(); ++i)
                {
                    const double t = second + i / rate;
                    const double beat = std::exp (-8.0 * std::fmod (t, 0.5));
                    block.setSample (ch, i, (float) ((0.2 + 0.6 * beat) * std::sin (t * 2.0 * 3.14159265 * (110.0 + 55.0 * ch)) + 0.05 * (random.nextFloat() - 0.5f)));
                }
            writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples());
        }
        return f;
    }();
    return file;
}

// Session, engine and controller with tracks of the song, all loaded.
struct Song
{
    Song()
    {
        controller.setSampleRate (rate);
    }

    void addTracks (int count)
    {
        for (int i = 0; i < count; ++i)
        {
            juce::ValueTree track (ids::TRACK);
            track.setProperty (ids::id, Session::newTrackId(), nullptr);
            track.setProperty (ids::name, "Track " + juce::String (session.tree.getNumChildren() + 1), nullptr);
            track.setProperty (ids::file, songFile().getFullPathName(), nullptr);
            session.tree.appendChild (track, nullptr);
        }
        pumpUntil ([this]
                   {
                       for (const auto& child : session.tree)
                       {
                           const auto* runtime = controller.findRuntime (Session::getTrackId (child));
                           if (runtime == nullptr || runtime->loadState == 0)
                               return false;
                       }
                       return true; });
    }

    MixerEngine engine;
    Session session;
    MixerController controller { session, engine };
    EngineView engineView { engine, controller };
    TrackSelection selection;
};

std::unique_ptr<EditView> pageWithPeaks (Song& song)
{
    auto view = std::make_unique<EditView> (song.session, song.controller, song.engineView, song.selection);
    view->setBounds (0, 0, 1360, 860);
    pumpUntil ([&]
               {
                   for (const auto& lane : EditViewTestAccess (*view).lanes)
                       if (lane.peaks == nullptr)
                           return false;
                   return ! EditViewTestAccess (*view).lanes.empty(); });
    view->timerCallback(); // fits the song
    song.selection.selectedId = EditViewTestAccess (*view).lanes[std::min<size_t> (2, EditViewTestAccess (*view).lanes.size() - 1)].id;
    return view;
}

// Every track cut into equal pieces end to end, each with short fades.
void cutIntoPieces (Session& session)
{
    for (auto track : session.tree)
    {
        PieceList pieces;
        const double length = songSeconds / piecesPerTrack;
        for (int i = 0; i < piecesPerTrack; ++i)
            pieces.push_back ({ i * length, i * length, length, 0.05, 0.05 });
        PieceList::write (track, pieces, nullptr);
    }
}

// lineMode: every track gets a Volume line of 200 points over the song and
// the page shows the Volume lines. manyPieces: every track holds 200 pieces.
void fullRepaints (benchmark::State& state, bool lineMode, std::vector<double>& times, bool manyPieces = false)
{
    TarvellinLook look;
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    {
        Song song;
        song.addTracks (trackCount);
        auto view = pageWithPeaks (song);
        if (manyPieces)
        {
            cutIntoPieces (song.session);
            pumpUntil ([]
                       { return true; });
            view->timerCallback();
        }
        if (lineMode)
        {
            for (auto track : song.session.tree)
            {
                std::vector<AutomationPoint> points;
                for (int i = 0; i < 200; ++i)
                    points.push_back ({ songSeconds * i / 200.0, -12.0 + 6.0 * std::sin (i * 0.3) });
                AutomationLine::writePoints (track, 0, points, nullptr);
            }
            EditViewTestAccess (*view).modeTabs[1].setToggleState (true, juce::sendNotificationSync);
        }
        paintbench::timeFullRepaints (state, *view, times);
        state.counters["goal_ms"] = repaintGoalMs;
        view.reset();
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

void BM_EditPageFullRepaint (benchmark::State& state) { fullRepaints (state, false, repaintMs); }
void BM_EditPageLineModeRepaint (benchmark::State& state) { fullRepaints (state, true, lineRepaintMs); }
void BM_EditPageManyPiecesRepaint (benchmark::State& state) { fullRepaints (state, false, piecesRepaintMs, true); }

void BM_EditPageTick (benchmark::State& state)
{
    TarvellinLook look;
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    {
        Song song;
        song.addTracks (trackCount);
        auto view = pageWithPeaks (song);
        auto* dirty = &paintbench::DirtyAreas::attachTo (*EditViewTestAccess (*view).timeline);
        juce::Image screen (juce::Image::ARGB, EditViewTestAccess (*view).timeline->getWidth(), EditViewTestAccess (*view).timeline->getHeight(), true,
                            juce::SoftwareImageType());

        // As a device would: a rate, and the transport standing still first.
        // Zoomed in so that the playhead moves 3 pixels a tick; it goes
        // round the first 10 seconds, so the view never scrolls.
        song.engine.sampleRate.store (rate);
        song.engine.pendingSeek.store (-1); // no audio thread takes seeks here
        EditViewTestAccess (*view).fitToWindow = false;
        EditViewTestAccess (*view).followButton.setToggleState (false, juce::dontSendNotification);
        view->setZoom (100.0, 0.0, editgeometry::headerWidth);
        for (int i = 0; i < 30; ++i)
        {
            dirty->areas.clear();
            view->timerCallback();
            stoppedAreas += dirty->areas.getNumRectangles();
            ++stoppedTicks;
        }

        song.engine.playing.store (true);
        for (auto _ : state)
        {
            song.engine.playPosition.store ((song.engine.playPosition.load() + 1584) % (std::int64_t) (10.0 * rate));
            dirty->areas.clear();
            const auto t0 = std::chrono::steady_clock::now();
            view->timerCallback();
            for (const auto& r : dirty->areas)
            {
                juce::Graphics g (screen);
                g.reduceClipRegion (r);
                EditViewTestAccess (*view).timeline->paintEntireComponent (g, false);
            }
            const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
            playingAreas += dirty->areas.getNumRectangles();
            ++playingTicks;
            tickMs.push_back (ms);
            state.SetIterationTime (ms / 1000.0);
        }
        song.engine.playing.store (false);
        state.counters["goal_ms"] = tickGoalMs;
        view.reset();
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

void BM_EditViewCloseWhileDetecting (benchmark::State& state)
{
    TarvellinLook look;
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    {
        Song song;
        song.addTracks (1);
        for (auto _ : state)
        {
            state.PauseTiming();
            auto view = pageWithPeaks (song);
            song.selection.selectedId = EditViewTestAccess (*view).lanes[0].id;
            view->detectTempo();
            // The tempo job runs; 32 new tracks queue their waveform jobs behind it.
            pumpUntil ([&]
                       { return EditViewTestAccess (*view).pool.getNumJobs() == 1; });
            const int before = song.session.tree.getNumChildren();
            song.addTracks (trackCount);
            pumpUntil ([&]
                       { return EditViewTestAccess (*view).pool.getNumJobs() == 1 + trackCount; });
            const bool detecting = EditViewTestAccess (*view).tempoJobRunning;
            state.ResumeTiming();

            const auto t0 = std::chrono::steady_clock::now();
            view.reset();
            const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
            closeMs.push_back (ms);
            state.SetIterationTime (ms / 1000.0);
            if (! detecting)
                state.SkipWithError ("the tempo detection had already ended");

            state.PauseTiming();
            while (song.session.tree.getNumChildren() > before)
                song.session.tree.removeChild (song.session.tree.getNumChildren() - 1, nullptr);
            pumpUntil ([]
                       { return true; });
            state.ResumeTiming();
        }
        state.counters["goal_ms"] = closeGoalMs;
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

BENCHMARK (BM_EditPageFullRepaint)->UseManualTime()->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_EditPageManyPiecesRepaint)->UseManualTime()->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_EditPageLineModeRepaint)->UseManualTime()->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_EditPageTick)->UseManualTime()->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_EditViewCloseWhileDetecting)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);
} // namespace

int main (int argc, char** argv)
{
    paintbench::runOnOneCore (argc, argv);

    std::printf ("Edit page, full repaint at 1360 x 860 with %d lanes of 4-minute stereo waveforms (software renderer, "
                 "one core): median %.3f ms, worst %.3f ms; goal <= %.1f ms\n",
                 trackCount, median (repaintMs), repaintMs.empty() ? 0.0 : *std::max_element (repaintMs.begin(), repaintMs.end()),
                 repaintGoalMs);
    std::printf ("Edit page, full repaint with %d lanes of %d pieces each (6,400 pieces, fades on every piece): "
                 "median %.3f ms, worst %.3f ms; goal <= %.1f ms\n",
                 trackCount, piecesPerTrack, median (piecesRepaintMs),
                 piecesRepaintMs.empty() ? 0.0 : *std::max_element (piecesRepaintMs.begin(), piecesRepaintMs.end()),
                 repaintGoalMs);
    std::printf ("Edit page in Volume mode, full repaint with a 200-point line on each of %d lanes: median %.3f ms, "
                 "worst %.3f ms; goal <= %.1f ms\n",
                 trackCount, median (lineRepaintMs),
                 lineRepaintMs.empty() ? 0.0 : *std::max_element (lineRepaintMs.begin(), lineRepaintMs.end()), repaintGoalMs);
    std::printf ("Edit page, 33 ms tick while playing with %d lanes (the timer's work and its repaints): median %.3f ms, "
                 "worst %.3f ms, %.2f areas per tick; goal <= %.1f ms. Stopped: %.2f areas per tick; goal 0\n",
                 trackCount, median (tickMs), tickMs.empty() ? 0.0 : *std::max_element (tickMs.begin(), tickMs.end()),
                 playingTicks > 0 ? playingAreas / playingTicks : 0.0, tickGoalMs,
                 stoppedTicks > 0 ? stoppedAreas / stoppedTicks : 0.0);
    std::printf ("Edit view destroyed during a tempo detection with %d waveform jobs queued: median %.1f ms, worst %.1f ms; "
                 "goal <= %.0f ms\n",
                 trackCount, median (closeMs), closeMs.empty() ? 0.0 : *std::max_element (closeMs.begin(), closeMs.end()),
                 closeGoalMs);
    return 0;
}
