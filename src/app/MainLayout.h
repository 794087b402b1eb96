#pragma once

#include <juce_graphics/juce_graphics.h>

// Geometry of the main window as pure arithmetic: the top bar, the views, the
// divider, the effects panel or its summary bar, the bottom bar and the
// timing box.
namespace mainlayout
{
constexpr int minEffectsPanelHeight = 338;
constexpr int maxEffectsPanelHeight = 560;
constexpr int summaryBarHeight = 46;
constexpr int dividerHeight = 9;
constexpr int timingBoxWidth = 716;
constexpr int timingBoxHeight = 146;

struct Layout
{
    int topBarHeight = 0;
    juce::Rectangle<int> title, project;
    juce::Rectangle<int> file, addTracks, addBus;
    juce::Rectangle<int> stop, play, record, loop, metronome, time, slider;
    juce::Rectangle<int> mixerTab, editTab, stageTab, undo, redo;
    juce::Rectangle<int> bottomBar, hideEffects, safetyCopy, status;
    juce::Rectangle<int> effectsArea; // the panel, or the summary bar when hidden
    juce::Rectangle<int> divider;
    juce::Rectangle<int> views;
};

// The tallest the panel may be in a window of this height: H - 405 within 338..560.
int panelHeightLimit (int height);

Layout compute (int width, int height, bool panelHidden, int wantedPanelHeight);

// The timing box's top-left corner; yFraction below 0 puts it 182 pixels
// above the mixer view's bottom.
juce::Point<int> timingBoxPosition (int width, int height, double xFraction, double yFraction, int mixerViewBottom);

// Fractions stored after the user moved the box.
juce::Point<double> timingBoxFractions (int width, int height, juce::Point<int> boxPosition);

// A divider drag: the panel height wanted, and whether the panel is to be
// shown (or hidden) afterwards.
struct DividerDrag
{
    int panelHeight = 0; // the new height, or the old one when unchanged
    bool hidden = false;
};

DividerDrag dividerDrag (int dragStartHeight, int dragOffset, int height, int panelHeight);
} // namespace mainlayout
