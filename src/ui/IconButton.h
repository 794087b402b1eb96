#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Icon kinds, drawn on a 16 x 16 grid.
namespace icons
{
enum Kind : int
{
    play = 0,
    pause,
    stop,
    loop,
    undo,
    redo,
    plus,
    openInWindow,
    pin,
    chevronUp,
    chevronDown,
    record,
    metronome
};
constexpr int numKinds = 13;

// The 16-unit square an icon fills inside an area: scale min(w, h) / 16, centred.
struct Placement
{
    float scale = 0.0f;
    juce::Point<float> origin; // where the grid's (0, 0) lands
};
Placement placeIcon (juce::Rectangle<float> area) noexcept;

// Line width of an icon's strokes at a scale.
float strokeWidth (float scale) noexcept;

// Where the round style's disc sits in a button of this size.
juce::Rectangle<float> roundDisc (int width, int height) noexcept;
} // namespace icons

// Draws one icon into the area; a kind outside 0 ... 12 draws nothing.
void drawIcon (juce::Graphics& g, int kind, juce::Rectangle<float> area, juce::Colour colour);

// A button that shows an icon, as a round transport button or a flat toolbar
// button, and that can react to a right click on its own.
class IconButton : public juce::Button
{
public:
    IconButton (const juce::String& name, int iconKind, bool round);

    // When set, a right press runs only this; the button itself is not pressed.
    std::function<void()> onRightClick;

    int getIconKind() const noexcept { return iconKind; }
    bool isRound() const noexcept { return round; }

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

protected:
    void paintButton (juce::Graphics&, bool hovered, bool pressed) override;

private:
    const bool round;

public:
    // The icon drawn; the owner may switch it (play and pause) and repaint.
    int iconKind;

    // The owner sets it on the most important round button, which is then
    // drawn filled with the accent colour.
    bool accent = false;

private:
    bool rightClickTakesOver (const juce::MouseEvent&) const;
    void paintFlat (juce::Graphics&, bool hovered, bool pressed, float opacity);
    void paintRound (juce::Graphics&, bool hovered, bool pressed, float opacity);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IconButton)
};
