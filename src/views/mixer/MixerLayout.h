#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <vector>

// Where everything on the Mixer page goes, as plain arithmetic on sizes: the
// components' resized() only hands these rectangles out.
namespace mixerlayout
{
using Rect = juce::Rectangle<int>;

constexpr int narrowStripWidth = 92;
constexpr int wideStripWidth = 232;
constexpr int stripGap = 6;

// A channel strip of size W x H. The remove button, the Output caption and
// list and the three knobs are shown only on the wide strip; the pan line only
// on the narrow one (empty when wide).
struct ChannelStripLayout
{
    Rect name, remove, info, chain;
    Rect outputCaption, outputBox;
    Rect pan, reverb, delay;
    Rect mute, solo;
    Rect fader, meter;
    Rect panLine;
};

ChannelStripLayout channelStrip (int width, int height, bool wide);

// The small pan line of a narrow strip: the line, its centre tick and the dot
// at x + (p + 1) / 2 w, for a pan p (clamped to -1..1, 0 when not a number).
struct PanLineShapes
{
    juce::Rectangle<float> line, centreTick, dot;
};

PanLineShapes panLineShapes (Rect area, double pan);

// The page of size W x H: the channel strips' viewport (and the empty-page
// hint) at the left, then the delay, reverb and master strips at the right.
struct PageLayout
{
    Rect viewport, delay, reverb, master;
};

PageLayout page (int width, int height);

// The channel strips side by side in the viewport's content, the selected
// ones wide. The strips are as high as the viewport less its scroll bar.
struct StripRow
{
    std::vector<Rect> strips;
    int contentWidth = 1;
    int height = 1;
};

StripRow stripRow (const std::vector<bool>& selected, int viewportHeight, int scrollBarThickness);

// The strips of the row that meet the visible part of the content (its left
// edge and width), as the half-open index range [first, last); empty when none.
struct StripRange
{
    size_t first = 0, last = 0;
};

StripRange visibleStrips (const StripRow& row, int visibleLeft, int visibleWidth);

// Where the viewport scrolls to when a strip (its left and right edge in the
// content) is selected: nothing while it lies fully inside the visible part,
// else so that its right edge meets the visible right edge.
std::optional<int> scrollForSelection (int stripLeft, int stripRight, int visibleLeft, int visibleWidth);

// The delay and reverb strips: title, the toggle row, knobs in two columns
// (delay: two rows Time, Feedback / High cut, Level; reverb: three rows
// Decay, Size / Pre-delay, Damping / Low cut, Level) and the meter.
struct DelayStripLayout
{
    Rect title, on, pingPong;
    Rect time, feedback, highCut, level;
    Rect meter;
};

struct ReverbStripLayout
{
    Rect title, on;
    Rect decay, size, preDelay, damping, lowCut, level;
    Rect meter;
};

DelayStripLayout delayStrip (int width, int height);
ReverbStripLayout reverbStrip (int width, int height);

// The master strip: fader and meter in the right column, the header, the
// loudness ring, the four stage switches and the two assistant buttons in the
// left area.
struct MasterStripLayout
{
    Rect title, outputLabel;
    Rect loudness;
    Rect eq, multiband, imager, limiter;
    Rect genrePreset, matchLoudness;
    Rect fader, meter;
};

MasterStripLayout masterStrip (int width, int height);
} // namespace mixerlayout
