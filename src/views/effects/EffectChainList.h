#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// The numbered list at the left of the effects panel: one row per effect in
// the order the sound goes through them, with its ring and number, name,
// live status, "On" or "Off" and, where it can be pinned, a pin mark. It
// knows nothing of effects: its owner gives it rows and takes the clicks.
class EffectChainList : public juce::Component, public juce::TooltipClient
{
public:
    struct Row
    {
        juce::String name; // drawn unchanged
        juce::String detail;
        bool on = false;
        bool available = true; // the effect can work on this chain
        bool pinnable = false;
    };

    // Geometry: a 30-pixel heading, then rows 32 pixels high, 34 apart.
    static constexpr int headingHeight = 30;
    static constexpr int rowPitch = 34;
    static constexpr int rowHeight = 32;
    static juce::Rectangle<int> rowBounds (int row, int width) noexcept;
    // The part of a row that pins: w - m <= x < w - m + min(26, m), m = min(62, w).
    static juce::Range<int> pinBox (int width) noexcept;
    // The "On"/"Off" column.
    static juce::Range<int> onOffColumn (int width) noexcept;

    EffectChainList() = default;
    ~EffectChainList() override = default;

    // A row clicked outside its pin box; the pin box of a pinnable row.
    std::function<void (int row)> onSelect;
    std::function<void (int row)> onPin;

    // Each repaints only when something changed; setRowDetail only its row.
    void setTitle (const juce::String& title);
    void setRows (const std::vector<Row>& rows);
    void setRowDetail (int row, const juce::String& detail);
    void setSelected (int row);
    void setPinned (int row);

    int getSelected() const noexcept { return selected; }
    int getPinned() const noexcept { return pinned; }

    // The row under p, or -1 (the heading, below the rows, outside).
    int rowAt (juce::Point<int> p) const noexcept;

    juce::String getTooltip() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    bool inPinBox (int row, juce::Point<int> p) const noexcept;
    void setHover (int row);
    void paintRow (juce::Graphics& g, int row) const;

    juce::String title;
    std::vector<Row> rows;
    int selected = 0;
    int pinned = -1;
    int hover = -1;

    friend struct EffectsTestAccess;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectChainList)
};
