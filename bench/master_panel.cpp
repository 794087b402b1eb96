// links: app
// The master's panel below the Mixer page at the main window's default size
// (1360 x 860; the panel 338 high), a song of 32 loaded tracks playing, the
// master selected with its multiband page open (compressor on, every band
// turning down), drawn with the software renderer on one core as the message
// thread would:
// - one paint of the multiband picture with the live spectrum, at its size
//   in that window, goal <= 2 ms (it repaints every 33 ms while sound flows);
// - one 33 ms tick of the panel, the picture's spectrum timer and the
//   correlation meter's timer with the repaints they cause, in processor
//   time of the message thread (the wall clock beside), goal <= 2 ms for
//   all 33 ms timers; printed also with the Mixer page's meter tick added;
// - the master shown, stopped and settled: what the ticks cost and how many
//   areas they repaint (goal: none; idle <= 1 % of a core);
// - a whole repaint of the panel with each of the master's pages shown (the
//   equaliser, the multiband, the imager, the limiter), in English and in
//   Korean, while the song plays, goal <= 8 ms each, in processor time of the
//   painting thread.
#include "../tests/support/MessagePump.h"
#include "../tests/views/effects/EffectsAccess.h"
#include "../tests/views/mixer/MixerViewAccess.h"
#include "CpuClock.h"
#include "LoadedTracks.h"
#include "PaintBench.h"
#include "PanelRepaints.h"

#include "app/MainLayout.h"
#include "engine/MixerEngine.h"
#include "model/ParamIds.h"
#include "model/Session.h"
#include "offline/MixerController.h"
#include "ui/EngineView.h"
#include "ui/TarvellinLook.h"
#include "ui/TrackSelection.h"
#include "views/mixer/MixerView.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
constexpr int trackCount = 32;
constexpr double viewGoalMs = 2.0;
constexpr double tickGoalMs = 2.0;
constexpr double idleGoalPercent = 1.0;
constexpr double tickPeriodMs = 33.0;
constexpr int samplesPerTick = 1600;

struct Window
{
    Window()
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&look);
        folder.createDirectory();
        const auto file = folder.getChildFile ("track.wav");
        paintbench::writeTone (file, 48000, 0.03, 0.0);
        controller.setSampleRate (48000.0);
        paintbench::addLoadedTracks (session, controller, file, trackCount);

        session.tree.setProperty (ids::mbOn, true, nullptr);
        session.tree.setProperty (ids::imagerOn, true, nullptr);
        MasterPanel::shownPage = 1;

        const auto l = mainlayout::compute (1360, 860, false, mainlayout::minEffectsPanelHeight);
        root.setBounds (0, 0, 1360, 860);
        mixer = std::make_unique<MixerView> (session, controller, engineView, selection);
        panel = std::make_unique<TrackEditorPanel> (session, controller, engineView, selection);
        mixer->setBounds (l.views);
        panel->setBounds (l.effectsArea);
        root.addAndMakeVisible (*mixer);
        root.addAndMakeVisible (*panel);
        root.setVisible (true);
        selection.select (masterChannelId());
        testing_support::settleMessages();
        master = panel->getMasterPanel();
        view = &EffectsTestAccess::view (EffectsTestAccess::multibandPage (*master));

        engine.sampleRate.store (48000.0);
        dirty = &paintbench::DirtyAreas::attachTo (root);
        screen = juce::Image (juce::Image::ARGB, 1360, 860, true, juce::SoftwareImageType());
        paintAll();
    }

    ~Window()
    {
        panel.reset();
        mixer.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        folder.deleteRecursively();
    }

    void paintAll()
    {
        juce::Graphics g (screen);
        root.paintEntireComponent (g, false);
    }

    // What the audio thread does in 33 ms of a playing song: the master's
    // analyser ring, the band reductions and the correlation, every peak.
    void play (int n)
    {
        engine.playing.store (true);
        std::vector<float> audio ((size_t) samplesPerTick);
        for (int i = 0; i < samplesPerTick; ++i)
        {
            const double t = (double) (n * samplesPerTick + i) / 48000.0;
            audio[(size_t) i] = (float) (0.2 * std::sin (2.0 * M_PI * 220.0 * t) + 0.1 * std::sin (2.0 * M_PI * 660.0 * t) + 0.05 * std::sin (2.0 * M_PI * 3100.0 * t));
        }
        engine.masterAnalyserRing.write (audio.data(), samplesPerTick);
        for (int b = 0; b < 4; ++b)
            engine.multibandReduction[b].store (2.0f + 2.0f * (float) std::abs (std::sin (n * 0.23 + b)));
        engine.correlation.store (0.6f + 0.2f * (float) std::sin (n * 0.1));
        const auto level = [n] (int i)
        { return 0.05f + 0.6f * (float) std::abs (std::sin (n * 0.37 + i)); };
        for (int i = 0; i < trackCount; ++i)
            if (const auto* runtime = controller.findRuntime (Session::getTrackId (session.tree.getChild (i))))
            {
                auto& t = *runtime->engineTrack;
                t.peak[0].store (level (i));
                t.peak[1].store (level (i + 7));
            }
        for (auto* pair : { &engine.masterPeak, &engine.reverbReturnPeak, &engine.delayReturnPeak })
        {
            (*pair)[0].store (level (40));
            (*pair)[1].store (level (41));
        }
    }

    // One tick of the panel, the picture's and the correlation meter's
    // timers (and of the Mixer page when asked) with the repaints they cause;
    // returns the milliseconds of processor time (the wall clock, which also
    // counts other programs holding the core, in lastWallMs).
    double tick (bool withMixerPage)
    {
        dirty->areas.clear();
        const auto span = cpuclock::Span::ofThread();
        if (withMixerPage)
            MixerViewTestAccess (*mixer).feedMeters();
        EffectsTestAccess::tick (*panel);
        if (view->isSpectrumRunning() || withSpectrum)
            EffectsTestAccess::spectrumTick (*view);
        if (EffectsTestAccess::correlationRunning (*master))
            EffectsTestAccess::correlationTick (*master);
        lastAreas = dirty->paintInto (screen);
        lastWallMs = 1000.0 * span.elapsed();
        return 1000.0 * span.cpu();
    }

    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                  .getChildFile ("tarvellin-master-bench-" + juce::Uuid().toString());
    TarvellinLook look;
    Session session;
    MixerEngine engine;
    MixerController controller { session, engine };
    EngineView engineView { engine, controller };
    TrackSelection selection;
    juce::Component root;
    std::unique_ptr<MixerView> mixer;
    std::unique_ptr<TrackEditorPanel> panel;
    MasterPanel* master = nullptr;
    MultibandPanel::BandView* view = nullptr;
    bool withSpectrum = false;
    int lastAreas = 0;
    double lastWallMs = 0.0;
    paintbench::DirtyAreas* dirty = nullptr;
    juce::Image screen;
};

std::unique_ptr<Window> window;
std::vector<double> panelWallMs, allTimersWallMs, viewMs, panelMs, allTimersMs, idleMs;
double panelAreas = 0.0, idleAreas = 0.0;
juce::Rectangle<int> viewSize, panelSize;
int idleTimersRunning = 0;

Window& theWindow()
{
    if (window == nullptr)
        window = std::make_unique<Window>();
    return *window;
}

void BM_ViewPaint (benchmark::State& state)
{
    auto& w = theWindow();
    for (int n = 0; n < 20; ++n)
    {
        w.play (n);
        w.tick (false);
        EffectsTestAccess::spectrumTick (*w.view);
    }
    viewSize = w.view->getLocalBounds();
    paintbench::timeFullRepaints (state, *w.view, viewMs);
    state.counters["goal_ms"] = viewGoalMs;
}

// The panel as a page is chosen in the master's chain list, playing, so the
// meters, the spectrum and the correlation show.
void BM_PageRepaint (benchmark::State& state)
{
    static const char* const names[] = { "equaliser page", "multiband page", "imager page", "limiter page" };
    auto& w = theWindow();
    const bool korean = state.range (0) != 0;
    const int page = (int) state.range (1);
    panelrepaints::useLanguage (korean);
    w.master->showPage (page);
    for (int n = 0; n < 20; ++n)
    {
        w.play (n);
        w.tick (false);
        EffectsTestAccess::spectrumTick (*w.view);
    }
    panelSize = w.panel->getLocalBounds();
    panelrepaints::time (state, *w.panel, std::string (names[page]) + (korean ? ", Korean" : ", English"));
    // The ticks below time the multiband page, in English.
    w.master->showPage (1);
    panelrepaints::useLanguage (false);
}

void BM_TickPlaying (benchmark::State& state)
{
    auto& w = theWindow();
    int n = 0;
    w.withSpectrum = true;
    for (auto _ : state)
    {
        w.play (n++);
        const double ms = w.tick (false);
        panelAreas += w.lastAreas;
        panelMs.push_back (ms);
        panelWallMs.push_back (w.lastWallMs);
        state.SetIterationTime (ms / 1000.0);
    }
    w.withSpectrum = false;
}

void BM_AllTimersPlaying (benchmark::State& state)
{
    auto& w = theWindow();
    int n = 0;
    w.withSpectrum = true;
    for (auto _ : state)
    {
        w.play (n++);
        const double ms = w.tick (true);
        allTimersMs.push_back (ms);
        allTimersWallMs.push_back (w.lastWallMs);
        state.SetIterationTime (ms / 1000.0);
    }
    w.withSpectrum = false;
}

void BM_TickStoppedAndSettled (benchmark::State& state)
{
    auto& w = theWindow();
    w.engine.playing.store (false);
    w.engine.correlation.store (2.0f);
    // The spectrum falls to the floor, the meters to 0.
    for (int i = 0; i < 400; ++i)
        w.tick (false);
    for (auto _ : state)
    {
        const double ms = w.tick (false);
        idleAreas += w.lastAreas;
        idleTimersRunning += (w.view->isSpectrumRunning() || EffectsTestAccess::correlationRunning (*w.master)) ? 1 : 0;
        idleMs.push_back (ms);
        state.SetIterationTime (ms / 1000.0);
    }
}

BENCHMARK (BM_ViewPaint)->UseManualTime()->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_PageRepaint)->ArgsProduct ({ { 0, 1 }, { 0, 1, 2, 3 } })->UseManualTime()->Unit (benchmark::kMillisecond)->MinTime (0.5);
BENCHMARK (BM_TickPlaying)->UseManualTime()->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_AllTimersPlaying)->UseManualTime()->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_TickStoppedAndSettled)->UseManualTime()->Unit (benchmark::kMicrosecond)->MinTime (1.0);
} // namespace

int main (int argc, char** argv)
{
    paintbench::runOnOneCore (argc, argv, []
                              { window.reset(); });

    std::printf ("Master panel below the Mixer page, multiband page, 32 tracks playing, 1360 x 860, software renderer, one core:\n");
    if (! viewMs.empty())
    {
        const auto s = paintbench::spreadOf (viewMs);
        std::printf ("  multiband picture paint (%d x %d, spectrum, bands, bars, crossovers): median %.3f ms, 99th percentile "
                     "%.3f ms; goal <= %.1f ms\n",
                     viewSize.getWidth(), viewSize.getHeight(), s.median, s.p99, viewGoalMs);
    }
    if (! panelMs.empty())
    {
        const auto s = paintbench::spreadOf (panelMs);
        std::printf ("  panel tick + picture and correlation timers, with their repaints: median %.3f ms, 99th percentile %.3f "
                     "ms, %.1f areas per tick; goal for all 33 ms timers <= %.1f ms; wall clock median %.3f ms\n",
                     s.median, s.p99, panelAreas / (double) panelMs.size(), tickGoalMs, paintbench::spreadOf (panelWallMs).median);
    }
    if (! allTimersMs.empty())
    {
        const auto s = paintbench::spreadOf (allTimersMs);
        std::printf ("  all 33 ms timers of the window (Mixer page + panel + picture + correlation): median %.3f ms, 99th "
                     "percentile %.3f ms; goal <= %.1f ms; wall clock median %.3f ms\n",
                     s.median, s.p99, tickGoalMs, paintbench::spreadOf (allTimersWallMs).median);
    }
    if (! idleMs.empty())
    {
        const auto s = paintbench::spreadOf (idleMs);
        std::printf ("  master shown, stopped and settled: panel tick median %.4f ms = %.4f %% of one core, %.0f areas repainted, "
                     "a picture or correlation timer running in %d of %zu ticks; goal <= %.1f %% of one core and no repaint\n",
                     s.median, 100.0 * s.median / tickPeriodMs, idleAreas, idleTimersRunning, idleMs.size(), idleGoalPercent);
    }
    panelrepaints::print ("effects panel, the master's pages", panelSize.getWidth(), panelSize.getHeight());
    return 0;
}
