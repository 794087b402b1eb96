// links: views_edit
// The Edit page with 32 tracks of 4-minute stereo audio at 48 kHz, drawn
// with the software renderer on one core as the message thread would:
// - full repaints of the page at 1360 x 860, each case a line of its own,
//   timed in the painting thread's processor time (the machine may be
//   shared) with the wall time beside it: the tracks unedited; every track
//   cut into 10, 50, 200 and 800 pieces with fades, at the zoom that fits
//   the song and at 20 pixels a second; and in Volume mode with 10 to 800
//   points of every track's line in view over 50 dimmed pieces. Zoomed in,
//   the page scrolls a little before each repaint, as a user scrolls it
//   (what is drawn once and kept must serve other positions); the last
//   cases take each repaint at a zoom of its own, as the steps of Ctrl +
//   wheel give (nothing kept from another zoom serves);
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

#include "CpuClock.h"
#include "PaintBench.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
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

std::vector<double> repaintMs, repaintWallMs, tickMs, closeMs;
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

// Every track cut into equal pieces end to end, as cuts in place leave them,
// each with fades of a quarter of the piece, at most a second.
void cutIntoPieces (Session& session, int count)
{
    const double length = songSeconds / count;
    const double fade = std::min (1.0, length / 4.0);
    for (auto track : session.tree)
    {
        PieceList pieces;
        for (int i = 0; i < count; ++i)
            pieces.push_back ({ i * length, i * length, length, fade, fade });
        PieceList::write (track, pieces, nullptr);
    }
}

// A Volume line on every track that moves up and down at each point, with
// this many points in the view from scrollSeconds on, spread evenly.
void writeLines (Session& session, int inView, double viewSeconds)
{
    const double gap = viewSeconds / inView;
    for (auto track : session.tree)
    {
        std::vector<AutomationPoint> points;
        for (int i = 0; gap * i < songSeconds; ++i)
            points.push_back ({ gap * i, -12.0 + 9.0 * std::sin (i * 1.7) });
        AutomationLine::writePoints (track, AutomationLine::Volume, points, nullptr);
    }
}

// Whole repaints of the page into a software image (fonts, glyphs and
// images cached by a first paint that is not timed), each after `before`:
// the painting thread's processor time and the wall time of each.
void timeRepaints (benchmark::State& state, EditView& view, std::vector<double>& cpuMs, std::vector<double>& wallMs,
                   const std::function<void()>& before = {})
{
    auto image = paintbench::paintedScreen (view);
    for (auto _ : state)
    {
        if (before)
            before();
        const auto span = cpuclock::Span::ofThread();
        {
            juce::Graphics g (image);
            view.paintEntireComponent (g, false);
        }
        const double cpu = 1000.0 * span.cpu();
        cpuMs.push_back (cpu);
        wallMs.push_back (1000.0 * span.elapsed());
        state.SetIterationTime (cpu / 1000.0);
    }
    state.counters["goal_ms"] = repaintGoalMs;
}

void BM_EditPageFullRepaint (benchmark::State& state)
{
    TarvellinLook look;
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    {
        Song song;
        song.addTracks (trackCount);
        auto view = pageWithPeaks (song);
        timeRepaints (state, *view, repaintMs, repaintWallMs);
        view.reset();
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

// A song as users edit it: pieces and fades, or a Volume line, at a zoom.
struct PaintCase
{
    int pieces = 50;      // per lane
    bool fit = true;      // else 20 pixels a second, in the middle of the song
    int pointsInView = 0; // per lane; 0 in Pieces mode
    bool zooming = false; // zoomed to another zoom between 20 and 32 px/s before each repaint, not scrolled
    std::vector<double> cpuMs, wallMs;
    double pixelsPerSecond = 0.0;

    std::string name() const
    {
        return std::string (pointsInView > 0 ? "BM_EditPageVolumeRepaint/points:" + std::to_string (pointsInView)
                                             : "BM_EditPagePiecesRepaint/pieces:" + std::to_string (pieces)) +
               (fit ? "/fit" : zooming ? "/zooming"
                                       : "/20px_per_s");
    }
};

std::vector<PaintCase> paintCases()
{
    std::vector<PaintCase> cases;
    for (const bool fit : { true, false })
        for (const int pieces : { 10, 50, 200, 800 })
            cases.push_back ({ pieces, fit, 0, false, {}, {}, 0.0 });
    for (const bool fit : { true, false })
        for (const int points : { 10, 50, 200, 800 })
            cases.push_back ({ 50, fit, points, false, {}, {}, 0.0 });
    // Each repaint at a zoom of its own, as the steps of Ctrl + wheel give.
    cases.push_back ({ 800, false, 0, true, {}, {}, 0.0 });
    for (const int points : { 200, 800 })
        cases.push_back ({ 50, false, points, true, {}, {}, 0.0 });
    return cases;
}

std::vector<PaintCase> cases = paintCases();

// One song and page for all the cases, made at the first and kept until the
// framework shuts down.
struct SharedPage
{
    TarvellinLook look;
    Song song;
    std::unique_ptr<EditView> view;
};
std::unique_ptr<SharedPage> shared;

void paintCase (benchmark::State& state, PaintCase& c)
{
    if (shared == nullptr)
    {
        shared = std::make_unique<SharedPage>();
        juce::LookAndFeel::setDefaultLookAndFeel (&shared->look);
        shared->song.addTracks (trackCount);
        shared->view = pageWithPeaks (shared->song);
    }
    auto& view = *shared->view;
    EditViewTestAccess page (view);
    auto& session = shared->song.session;

    cutIntoPieces (session, c.pieces);
    if (c.fit)
    {
        page.fitToWindow = true;
        view.setZoom (view.fitZoom(), 0.0, editgeometry::headerWidth);
    }
    else
    {
        page.fitToWindow = false;
        const int lanesWidth = editgeometry::visibleLanesWidth (page.timeline->getWidth());
        view.setZoom (20.0, songSeconds / 2.0, editgeometry::headerWidth + lanesWidth / 2);
    }
    page.modeTabs[c.pointsInView > 0 ? 1 : 0].setToggleState (true, juce::sendNotificationSync);
    if (c.pointsInView > 0)
    {
        const auto g = view.geometry();
        writeLines (session, c.pointsInView, g.visibleWidth / g.pixelsPerSecond);
    }
    // A piece in view selected on the selected track.
    const auto g = view.geometry();
    const int middle = (int) ((g.scrollSeconds + g.visibleWidth / g.pixelsPerSecond / 2.0) / (songSeconds / c.pieces));
    view.selectPiece (page.lanes[2].id, std::min (middle, c.pieces - 1));
    pumpUntil ([]
               { return true; });
    c.pixelsPerSecond = view.geometry().pixelsPerSecond;

    // Zoomed in, the page scrolls along the song between repaints as a user
    // scrolls it, 13.7 pixels at a time through two minutes.
    const double firstScroll = view.geometry().scrollSeconds;
    int step = 0;
    const int middleX = editgeometry::headerWidth + editgeometry::visibleLanesWidth (page.timeline->getWidth()) / 2;
    timeRepaints (state, view, c.cpuMs, c.wallMs, [&]
                  {
                      if (c.zooming)
                          view.setZoom (20.0 * std::pow (1.6, std::fmod (0.37 * step++, 1.0)), songSeconds / 2.0, middleX);
                      else if (! c.fit)
                          view.setScroll (firstScroll - 60.0 + std::fmod (13.7 / 20.0 * step++, 120.0)); });
    // What the next case starts from: no line, Pieces mode.
    for (auto track : session.tree)
        AutomationLine::writePoints (track, AutomationLine::Volume, {}, nullptr);
}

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
BENCHMARK (BM_EditPageTick)->UseManualTime()->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_EditViewCloseWhileDetecting)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (5);
} // namespace

int main (int argc, char** argv)
{
    for (auto& c : cases)
        benchmark::RegisterBenchmark (c.name().c_str(), [&c] (benchmark::State& state)
                                      { paintCase (state, c); })
            ->UseManualTime()
            ->Unit (benchmark::kMillisecond)
            ->MinTime (1.0);
    paintbench::runOnOneCore (argc, argv, []
                              {
                                  if (shared != nullptr)
                                      shared->view.reset();
                                  shared.reset();
                                  juce::LookAndFeel::setDefaultLookAndFeel (nullptr); });

    if (! repaintMs.empty())
        std::printf ("Edit page, full repaint at 1360 x 860 with %d lanes of 4-minute stereo waveforms, unedited (software "
                     "renderer, one core): processor median %.3f ms, worst %.3f ms (wall median %.3f ms); goal <= %.1f ms: %s\n",
                     trackCount, median (repaintMs), *std::max_element (repaintMs.begin(), repaintMs.end()), median (repaintWallMs),
                     repaintGoalMs, median (repaintMs) <= repaintGoalMs ? "met" : "MISSED");
    for (const auto& c : cases)
    {
        if (c.cpuMs.empty())
            continue;
        const double cpu = median (c.cpuMs);
        const auto what = c.pointsInView > 0
                              ? juce::String::formatted ("in Volume mode, %d points of each line in view over %d pieces",
                                                         c.pointsInView, c.pieces)
                              : juce::String::formatted ("%d pieces each (%.0f px wide), fades", c.pieces,
                                                         songSeconds / c.pieces * c.pixelsPerSecond);
        std::printf ("Edit page, full repaint of %d lanes %s at %s (%.1f px/s): processor median %.3f ms, worst %.3f ms "
                     "(wall median %.3f ms); goal <= %.1f ms: %s\n",
                     trackCount, what.toRawUTF8(), c.fit ? "fit zoom" : c.zooming ? "a new zoom each time, 20 to 32"
                                                                                  : "20 px/s",
                     c.pixelsPerSecond, cpu,
                     *std::max_element (c.cpuMs.begin(), c.cpuMs.end()), median (c.wallMs), repaintGoalMs,
                     cpu <= repaintGoalMs ? "met" : "MISSED");
    }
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
