#pragma once

// What the painting benchmarks share: they run on one core, as the message
// thread paints, with the GUI side of the framework up.
#include <juce_gui_basics/juce_gui_basics.h>

#include <benchmark/benchmark.h>

#include <sched.h>

namespace paintbench
{
// Collects what a component asks to be repainted, as the window's peer would.
struct DirtyAreas : juce::CachedComponentImage
{
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { return areas.add (owner->getLocalBounds()), true; }
    bool invalidate (const juce::Rectangle<int>& r) override { return areas.add (r), true; }
    void releaseResources() override {}
    juce::Component* owner = nullptr;
    juce::RectangleList<int> areas;
};

// Pins the process to the core it runs on, runs the registered benchmarks
// with the framework's GUI initialised, and returns when they are done.
inline void runOnOneCore (int argc, char** argv)
{
    cpu_set_t one;
    CPU_ZERO (&one);
    CPU_SET (sched_getcpu(), &one);
    sched_setaffinity (0, sizeof (one), &one);

    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
}
} // namespace paintbench
