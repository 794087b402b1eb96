#pragma once

// What the painting benchmarks share: they run on one core, as the message
// thread paints, with the GUI side of the framework up.
#include "ui/TarvellinLook.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

namespace paintbench
{
// A 16-bit stereo WAV of a quiet sine for the pages' tracks: sin (i * (step
// + channelStep * channel)) at 0.3, 48 kHz.
inline void writeTone (const juce::File& file, int frames, double step, double channelStep)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, 16, {}, 0));
    juce::AudioBuffer<float> buffer (2, frames);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (ch, i, 0.3f * (float) std::sin (i * (step + channelStep * ch)));
    writer->writeFromAudioSampleBuffer (buffer, 0, frames);
}

// Pins the process to the core it runs on, runs the registered benchmarks
// with the framework's GUI initialised, and returns when they are done.
// Whatever the benchmarks kept alive goes in beforeShutdown, while the
// framework is still up.
inline void runOnOneCore (int argc, char** argv, const std::function<void()>& beforeShutdown = {})
{
    cpu_set_t one;
    CPU_ZERO (&one);
    CPU_SET (sched_getcpu(), &one);
    sched_setaffinity (0, sizeof (one), &one);

    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (beforeShutdown)
        beforeShutdown();
}

// Collects what a tick asks to be repainted, as the window's peer would, so
// that the benchmark draws exactly those areas.
struct DirtyAreas : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { return areas.add (owner->getLocalBounds()), true; }
    bool invalidate (const juce::Rectangle<int>& r) override { return areas.add (r), true; }
    void releaseResources() override {}

    // Installs one on the component (which then owns it).
    static DirtyAreas& attachTo (juce::Component& c)
    {
        auto* d = new DirtyAreas();
        d->owner = &c;
        c.setCachedComponentImage (d);
        return *d;
    }

    // Draws what was asked for into the screen image and forgets it; returns
    // the number of areas drawn.
    int paintInto (juce::Image& screen)
    {
        const int n = areas.getNumRectangles();
        for (const auto& r : areas)
        {
            juce::Graphics g (screen);
            g.reduceClipRegion (r);
            owner->paintEntireComponent (g, false);
        }
        areas.clear();
        return n;
    }

    // Draws what was asked for as the window's peer does: one paint clipped
    // to all the areas at once; returns the number of areas and adds the
    // pixels they cover to pixels when it is given.
    int paintAsPeer (juce::Image& screen, std::int64_t* pixels = nullptr)
    {
        const int n = areas.getNumRectangles();
        if (n > 0)
        {
            if (pixels != nullptr)
                for (const auto& r : areas)
                    *pixels += (std::int64_t) r.getWidth() * r.getHeight();
            juce::Graphics g (screen);
            g.reduceClipRegion (areas);
            owner->paintEntireComponent (g, false);
        }
        areas.clear();
        return n;
    }

    juce::Component* owner = nullptr;
    juce::RectangleList<int> areas;
};

// The screen a component is drawn into, after one whole paint (fonts and
// glyphs cached, as in a window that has been shown).
inline juce::Image paintedScreen (juce::Component& c)
{
    juce::Image screen (juce::Image::ARGB, c.getWidth(), c.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (screen);
    c.paintEntireComponent (g, false);
    return screen;
}

// Whole repaints of a component into a software image, timed one by one
// (fonts, glyphs and paths cached by a first paint that is not timed).
inline void timeFullRepaints (benchmark::State& state, juce::Component& page, std::vector<double>& timesMs)
{
    auto image = paintedScreen (page);
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        juce::Graphics g (image);
        page.paintEntireComponent (g, false);
        const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
        timesMs.push_back (ms);
        state.SetIterationTime (ms / 1000.0);
    }
}

// The repaints of a page built as Page (default-constructed while the look
// is the default), with the goal as a counter.
template <typename Page>
void timePageRepaints (benchmark::State& state, std::vector<double>& timesMs, double goalMs)
{
    TarvellinLook look;
    juce::LookAndFeel::setDefaultLookAndFeel (&look);
    {
        Page page;
        timeFullRepaints (state, page, timesMs);
        state.counters["goal_ms"] = goalMs;
    }
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

// One timer tick and the repaints it asked for, drawn into screen.
struct TickTime
{
    double ms = 0.0;
    int areasPainted = 0;
};

inline TickTime timeTick (DirtyAreas& dirty, juce::Image& screen, const std::function<void()>& tick)
{
    dirty.areas.clear();
    const auto t0 = std::chrono::steady_clock::now();
    tick();
    const int painted = dirty.paintInto (screen);
    const auto t1 = std::chrono::steady_clock::now();
    return { std::chrono::duration<double, std::milli> (t1 - t0).count(), painted };
}

// A settings file of the benchmark's own in the temporary folder, never saved
// by a timer.
inline std::unique_ptr<juce::PropertiesFile> scratchSettings (const juce::String& fileName)
{
    juce::PropertiesFile::Options o;
    o.applicationName = "TarvellinBench";
    o.millisecondsBeforeSaving = -1;
    return std::make_unique<juce::PropertiesFile> (
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (fileName), o);
}

// The input level a singer gives the recording pages' meters at a 33 ms
// tick: a level that moves, full scale with a clip every 5 s.
struct SingingInput
{
    float peak = 0.0f;
    bool clipped = false;
};

inline SingingInput singingInput (int tick, juce::Random& random)
{
    if (tick % 150 == 0)
        return { 1.0f, true };
    return { 0.05f + 0.6f * (float) std::abs (std::sin (tick * 0.21)) * random.nextFloat(), false };
}

// Median, mean, 99th percentile and largest of a set of times.
struct Spread
{
    double median = 0.0, mean = 0.0, p99 = 0.0, max = 0.0;
};

inline Spread spreadOf (std::vector<double> times)
{
    Spread s;
    if (times.empty())
        return s;
    std::sort (times.begin(), times.end());
    s.median = times[times.size() / 2];
    s.p99 = times[times.size() * 99 / 100];
    s.max = times.back();
    for (double t : times)
        s.mean += t;
    s.mean /= (double) times.size();
    return s;
}
} // namespace paintbench
