#pragma once

#include "ui/LanguageAware.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class TrackEditorPanel;

// Pure geometry of the summary bar.
namespace summarybar
{
// The "Show effects" button in a bar of this size.
juce::Rectangle<int> buttonBounds (int width, int height);

struct Chips
{
    std::vector<juce::Rectangle<float>> boxes; // one per label shown, in order
    float endX = 0.0f;                         // where the next item starts
    float freeWidth = 0.0f;                    // what is left for it
};

// Chips for labels of these text widths from x on, with freeWidth to fill, in
// a bar whose rounded panel is panelHeight tall. The row stops at the first
// chip that would leave less than 160 pixels for the status; none is cut.
Chips layoutChips (float x, float freeWidth, const std::vector<float>& labelTextWidths, float panelHeight);
} // namespace summarybar

// The bar shown in place of a hidden effects panel: the selected channel's
// name, its active effects as chips and the status of the effect whose
// section is open.
class EffectsSummaryBar : public juce::Component, private LanguageAware
{
public:
    explicit EffectsSummaryBar (TrackEditorPanel& panel);

    // Reads the panel again; repaints only when something changed. Hidden,
    // it reads nothing: showing it again reads the panel at once.
    void refresh();

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;

    juce::TextButton showButton { "Show effects" };

    const juce::String& getTitle() const noexcept { return title; }
    const juce::String& getStatus() const noexcept { return status; }
    const juce::StringArray& getLabels() const noexcept { return labels; }

private:
    TrackEditorPanel& panel;
    juce::String title, status;
    juce::StringArray labels;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectsSummaryBar)
};
