#pragma once

// Whole repaints of the effects panel, one per section or page and language,
// timed by the processor time of the thread that paints (the message
// thread's), with the wall clock beside: on a shared machine the wall clock
// also counts the time other programs hold the core.
#include "../tests/support/MessagePump.h"
#include "CpuClock.h"
#include "PaintBench.h"

#include "ui/Translation.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace panelrepaints
{
// The interface's goal for a whole repaint of a page or panel.
constexpr double goalMs = 8.0;

struct Times
{
    std::vector<double> cpuMs, wallMs;
};

// Figures by what was shown ("Equaliser, Korean").
inline std::map<std::string, Times>& figures()
{
    static std::map<std::string, Times> m;
    return m;
}

// The language switched as the main window switches it: the labels that
// follow it change on the next turn of the message loop.
inline void useLanguage (bool korean)
{
    translation::setLanguage (korean ? translation::korean : translation::english);
    testing_support::settleMessages();
}

// Whole repaints of panel into an image of its size, timed one by one, after
// one that is not timed (fonts, glyphs and paths cached, as in a window that
// has been shown).
inline void time (benchmark::State& state, juce::Component& panel, const std::string& name)
{
    auto image = paintbench::paintedScreen (panel);
    auto& t = figures()[name];
    for (auto _ : state)
    {
        const auto span = cpuclock::Span::ofThread();
        {
            juce::Graphics g (image);
            panel.paintEntireComponent (g, false);
        }
        const double cpuMs = 1000.0 * span.cpu();
        t.cpuMs.push_back (cpuMs);
        t.wallMs.push_back (1000.0 * span.elapsed());
        state.SetIterationTime (cpuMs / 1000.0);
    }
    state.counters["goal_ms"] = goalMs;
}

inline void print (const char* what, int width, int height)
{
    if (figures().empty())
        return;
    std::printf ("  whole repaint of the %s (%d x %d), processor time of the painting thread, wall clock beside:\n", what,
                 width, height);
    for (const auto& [name, t] : figures())
    {
        const auto cpu = paintbench::spreadOf (t.cpuMs);
        const auto wall = paintbench::spreadOf (t.wallMs);
        std::printf ("    whole repaint, %-26s median %6.3f ms, 99th percentile %6.3f ms (wall clock median %6.3f ms); goal <= %.0f "
                     "ms: %s\n",
                     (name + ":").c_str(), cpu.median, cpu.p99, wall.median, goalMs, cpu.median <= goalMs ? "met" : "MISSED");
    }
}
} // namespace panelrepaints
