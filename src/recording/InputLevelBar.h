#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The live microphone level: a bar that jumps to each new peak and falls back
// smoothly, green, yellow and red by level, with a clip light at its right end
// that stays lit for a while after the input reached full scale. It has no
// timer: its owner feeds it once per 33 ms tick, and the fall and the hold are
// counted in those ticks.
class InputLevelBar : public juce::Component, public juce::SettableTooltipClient
{
public:
    InputLevelBar();

    // A linear peak (1 = full scale) as a proportion of the bar: the 60 dB from
    // -60 dBFS to 0 dBFS; 0 for a peak of 0 or less, or not a number.
    static float levelToProportion (float peak) noexcept;

    // One tick: the peak since the last one, and whether the input reached
    // 0.999 of full scale meanwhile.
    void pushLevel (float peak, bool clipped);

    // Forgets the shown level and the clip light, and repaints.
    void reset();

    void paint (juce::Graphics& g) override;

    // Width of the clip light for a bar of width w: a tenth of it, at most 8.
    static float clipLightWidth (float w) noexcept;

    float level = 0.0f; // shown level, 0 .. 1 of the bar
    int clipHold = 0;   // ticks the clip light stays lit

    static constexpr float fallPerTick = 0.025f; // empties the bar in 40 ticks
    static constexpr int clipHoldTicks = 45;     // about 1.5 s of 33 ms ticks

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InputLevelBar)
};
