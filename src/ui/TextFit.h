#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Whether a text fits the box it is drawn in, judged on the glyphs the
// framework lays out for it: it fits when every character is drawn (none cut
// or replaced by "..."), every glyph's ink lies inside the box (1 px of
// slack), and the framework did not shrink the font below 9 px to get there.
//
// Texts a component paints itself go through drawText and drawFittedText:
// they draw exactly as the Graphics calls of the same names and, while a
// watcher is set, tell it about every text that does not fit.
namespace textfit
{
// Why the text, laid out as Graphics::drawFittedText lays it out, does not
// fit; empty when it fits.
juce::String fittedMisfit (const juce::String& text, const juce::Font& font, juce::Rectangle<float> area,
                           juce::Justification justification, int maximumLines, float minimumHorizontalScale);

// The same for a label's text as the framework's look draws it: fitted into
// the label less its border, in as many lines as whole font heights fit.
juce::String labelMisfit (const juce::Label& label);

// The same for Graphics::drawText: one line, cut at the box's right edge.
juce::String lineMisfit (const juce::String& text, const juce::Font& font, juce::Rectangle<float> area,
                         juce::Justification justification);

// The same for text whose words wrap at the box's width onto as many lines
// as it needs (wrappedLayout), each a font height below the last.
juce::String wrappedMisfit (const juce::String& text, const juce::Font& font, juce::Rectangle<float> area,
                            juce::Justification justification);

// Those lines, placed in the box by the justification (the horizontal one
// for each line, the vertical one for the block).
juce::GlyphArrangement wrappedLayout (const juce::String& text, const juce::Font& font, juce::Rectangle<float> area,
                                      juce::Justification justification);

// Whether a text may be cut short with "..." where it is too long (a name
// the user chose, say): such a text is never reported.
enum class Shortening
{
    never,
    allowed
};

// Graphics::drawText, watched.
void drawText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
               juce::Justification justification, bool useEllipses, Shortening shortening = Shortening::never);

inline void drawText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                      juce::Justification justification, bool useEllipses, Shortening shortening = Shortening::never)
{
    drawText (g, text, area.toFloat(), justification, useEllipses, shortening);
}

// Graphics::drawFittedText, watched.
void drawFittedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                     juce::Justification justification, int maximumLines, float minimumHorizontalScale = 0.0f,
                     Shortening shortening = Shortening::never);

// Draws the text wrapped at the box's width when its lines fit the box, else
// as Graphics::drawFittedText does in as many lines as the box holds;
// watched.
void drawWrappedText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                      juce::Justification justification);

// Hears the text and the reason of every watched text that does not fit.
using Watcher = std::function<void (const juce::String& text, const juce::String& why)>;

// Sets the watcher (an empty one stops watching). Message thread only; for
// tests, which see in this way what the components paint.
void setWatcher (Watcher watcher);
} // namespace textfit
