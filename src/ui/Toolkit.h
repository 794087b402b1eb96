#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Small helpers every view shares: the interface font, one-line text widths,
// button styles and the id of the master channel.

// The component property that chooses how TarvellinLook draws a button, and
// its values; any other value (or none) is the default style.
namespace buttonstyle
{
inline const juce::Identifier tvStyle { "tvStyle" };
inline const juce::String tab { "tab" };
inline const juce::String solid { "solid" };
inline const juce::String accent { "accent" };
inline const juce::String quiet { "quiet" };
} // namespace buttonstyle

// Stores the style name in the button's tvStyle property.
void setButtonStyle (juce::Component& button, const juce::String& style);

// The family the interface is drawn in: "Segoe UI" where it is installed, else
// "NanumGothic" (it has Hangul), else empty (the framework's default sans).
const juce::String& interfaceTypefaceName();

// The interface font: height = size + clamp (size * 0.18, 0, 2.5), at least 12,
// in the look's default sans-serif typeface. Bold, or Regular, or (for regular
// text below 15.5 pixels) Semibold; a family without a Semibold style gets
// Bold there, since the framework would quietly fall back to Regular.
juce::Font uiFont (float size, bool bold);

// The width of the text laid out on one line in that font.
float textWidth (const juce::Font& font, const juce::String& text);

// The font, made smaller down to 9 pixels where the text would not fit the
// room on one line.
juce::Font fontFittingWidth (juce::Font font, const juce::String& text, float room);

// A one-line label that draws its text smaller, down to 9 pixels, where its
// font would cut it: the fonts here run wider than those the sizes were chosen
// for, and a knob name or value cut to "..." says nothing.
class FittingLabel : public juce::Label
{
public:
    void setPreferredFont (const juce::Font& font);
    void resized() override;
    void textWasChanged() override;

    static constexpr float minimumHeight = 9.0f;

private:
    void fit();
    juce::Font preferred;
};

// A label of several lines whose words wrap at its width onto every line it
// has room for. The framework's fitted text guesses the number of lines from
// the text's width and cuts off what its guess leaves over, which it does
// with many a Korean paragraph.
class WrappingLabel : public juce::Label
{
public:
    void paint (juce::Graphics& g) override;
};

// "master": the id TrackSelection holds while the master channel is selected.
const juce::String& masterChannelId();

// Whether a component is really shown: it and every parent up to its window
// are visible. Unlike isShowing(), the window system is not asked whether the
// window is minimised (on X11 a round trip to the server, too dear for a tick
// that runs at rest), so a minimised window counts as shown; and a page drawn
// into an image, with no window, counts as shown when it is visible.
bool visibleInWindow (const juce::Component& component);
