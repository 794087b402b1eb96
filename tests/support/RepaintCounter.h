#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace testing_support
{
// Counts the repaint requests of a component and of everything inside it:
// each one invalidates its cached image.
struct RepaintCounter : juce::CachedComponentImage
{
    // Shows the component (a hidden one asks for nothing) and counts from 0.
    static int& attachTo (juce::Component& c)
    {
        auto* counter = new RepaintCounter();
        c.setVisible (true);
        c.setCachedComponentImage (counter); // owned by the component
        counter->requests = 0;               // attaching repaints once
        return counter->requests;
    }
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { return ++requests, true; }
    bool invalidate (const juce::Rectangle<int>&) override { return ++requests, true; }
    void releaseResources() override {}
    int requests = 0;
};
} // namespace testing_support
