#include "views/mixer/MixerLayout.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

// Every "next n px" below takes n px, or what is left when less; no size goes
// below zero (the rectangle functions clamp).
namespace mixerlayout
{
namespace
{
// Mute left, solo right, each a half less 2 px at either side.
void splitMuteSolo (Rect row, int columnWidth, Rect& mute, Rect& solo)
{
    mute = row.removeFromLeft (columnWidth / 2).reduced (2, 0);
    solo = row.reduced (2, 0);
}

void narrowStrip (ChannelStripLayout& out, int width, int height)
{
    auto inner = Rect (0, 0, width, height).reduced (8, 10);
    const int innerWidth = inner.getWidth();

    out.name = inner.removeFromTop (22);
    out.info = inner.removeFromTop (16).withTrimmedLeft (3);
    out.chain = inner.removeFromTop (17).withTrimmedLeft (3);
    inner.removeFromTop (6);
    out.panLine = { 12, inner.removeFromTop (10).getY(), juce::jmax (width - 24, 0), 10 };
    inner.removeFromTop (6);

    splitMuteSolo (inner.removeFromBottom (26), innerWidth, out.mute, out.solo);
    inner.removeFromBottom (8);

    // The fader's value box takes 22 px at the bottom; the meter stops above it.
    const auto meterColumn = inner.removeFromRight (16);
    out.meter = meterColumn.withTrimmedTop (4).withHeight (inner.getHeight() - 30);
    inner.removeFromRight (2);
    out.fader = inner;
}

void wideStrip (ChannelStripLayout& out, int width, int height)
{
    auto inner = Rect (0, 0, width, height).reduced (12);
    const int innerHeight = inner.getHeight();

    auto right = inner.removeFromRight (64);
    out.meter = right.removeFromRight (16).withTrimmedTop (4).withHeight (juce::jmax (innerHeight - 22, 0) - 8);
    out.fader = right.withTrimmedRight (2);
    inner.removeFromRight (10);
    const int columnWidth = inner.getWidth();

    auto top = inner.removeFromTop (26);
    out.remove = top.removeFromRight (22).withSizeKeepingCentre (22, 22);
    out.name = top;
    out.info = inner.removeFromTop (17).withTrimmedLeft (3);
    out.chain = inner.removeFromTop (34).withTrimmedLeft (3); // two lines of labels
    inner.removeFromTop (4);
    out.outputCaption = inner.removeFromTop (17).withTrimmedLeft (3);
    out.outputBox = inner.removeFromTop (26);
    inner.removeFromTop (8);

    splitMuteSolo (inner.removeFromBottom (28), columnWidth, out.mute, out.solo);
    inner.removeFromBottom (8);

    // Two rows while each leaves a knob room for its name, its dial and its
    // value (17 + 25 + 18 px); in a shorter strip the three knobs stand side
    // by side in one row, else their values would be cut.
    const int knob = juce::jmin (inner.getHeight() / 2, 76);
    if (knob >= 60)
    {
        out.pan = inner.removeFromTop (knob).withSizeKeepingCentre (juce::jmin (columnWidth, 70), knob);
        auto sends = inner.removeFromTop (knob);
        out.reverb = sends.removeFromLeft (columnWidth / 2);
        out.delay = sends;
        return;
    }
    auto row = inner.removeFromTop (juce::jmin (inner.getHeight(), 76));
    out.pan = row.removeFromLeft (columnWidth / 3);
    out.reverb = row.removeFromLeft (columnWidth / 3);
    out.delay = row;
}

// The part of a return strip below its title and toggle row: the meter at the
// right, the knobs in two columns and rows of at most 78 px.
std::vector<std::pair<Rect, Rect>> returnKnobRows (Rect area, int innerWidth, int rows, Rect& meter)
{
    meter = area.removeFromRight (juce::jmin (innerWidth, 18));
    area.removeFromRight (4);
    const int firstColumn = area.getWidth() / 2;
    const int rowHeight = juce::jmin (area.getHeight() / rows, 78);

    std::vector<std::pair<Rect, Rect>> cells;
    for (int row = 0; row < rows; ++row)
    {
        auto line = area.removeFromTop (rowHeight);
        auto left = line.removeFromLeft (firstColumn);
        cells.emplace_back (left, line);
    }
    return cells;
}

// The inner area of a return strip with the title taken off.
Rect returnInner (int width, int height, Rect& title)
{
    auto inner = Rect (10, 12, juce::jmax (width - 20, 0), juce::jmax (height - 24, 0));
    title = inner.removeFromTop (22);
    inner.removeFromTop (4);
    return inner;
}
} // namespace

ChannelStripLayout channelStrip (int width, int height, bool wide)
{
    ChannelStripLayout out;
    if (wide)
        wideStrip (out, width, height);
    else
        narrowStrip (out, width, height);
    return out;
}

PanLineShapes panLineShapes (Rect area, double pan)
{
    const float p = std::isfinite (pan) ? (float) juce::jlimit (-1.0, 1.0, pan) : 0.0f;
    const auto a = area.toFloat();
    const float centreY = a.getY() + a.getHeight() / 2.0f;

    PanLineShapes shapes;
    shapes.line = { a.getX(), a.getY() + (a.getHeight() - 2.0f) / 2.0f, a.getWidth(), 2.0f };
    shapes.centreTick = { a.getX() + a.getWidth() / 2.0f - 0.5f, centreY - 4.0f, 1.0f, 8.0f };
    shapes.dot = juce::Rectangle<float> (8.0f, 8.0f).withCentre ({ a.getX() + (p + 1.0f) / 2.0f * a.getWidth(), centreY });
    return shapes;
}

PageLayout page (int width, int height)
{
    auto area = Rect (0, 0, width, height).withTrimmedLeft (16).withTrimmedRight (16).withTrimmedTop (6).withTrimmedBottom (12);

    PageLayout out;
    out.master = area.removeFromRight (juce::jmin (area.getWidth(), 320));
    area.removeFromRight (14);
    out.reverb = area.removeFromRight (140);
    area.removeFromRight (6);
    out.delay = area.removeFromRight (140);
    area.removeFromRight (14);
    out.viewport = area;
    return out;
}

StripRow stripRow (const std::vector<bool>& selected, int viewportHeight, int scrollBarThickness)
{
    StripRow row;
    row.height = juce::jmax (viewportHeight - scrollBarThickness, 1);
    row.strips.reserve (selected.size());
    int x = 0;
    for (const bool wide : selected)
    {
        const int stripWidth = wide ? wideStripWidth : narrowStripWidth;
        row.strips.emplace_back (x, 0, stripWidth, row.height);
        x += stripWidth + stripGap;
    }
    row.contentWidth = juce::jmax (x - stripGap, 1);
    return row;
}

StripRange visibleStrips (const StripRow& row, int visibleLeft, int visibleWidth)
{
    // The strips lie left to right: two binary searches.
    const auto& r = row.strips;
    const int visibleRight = visibleLeft + juce::jmax (visibleWidth, 0);
    const auto first = std::partition_point (r.begin(), r.end(), [visibleLeft] (const Rect& s)
                                             { return s.getRight() <= visibleLeft; });
    if (visibleWidth <= 0)
        return { (size_t) (first - r.begin()), (size_t) (first - r.begin()) };
    const auto last = std::partition_point (first, r.end(), [visibleRight] (const Rect& s)
                                            { return s.getX() < visibleRight; });
    return { (size_t) (first - r.begin()), (size_t) (last - r.begin()) };
}

std::optional<int> scrollForSelection (int stripLeft, int stripRight, int visibleLeft, int visibleWidth)
{
    if (stripLeft >= visibleLeft && stripRight <= visibleLeft + visibleWidth)
        return std::nullopt;
    return juce::jmax (stripRight - visibleWidth, 0);
}

DelayStripLayout delayStrip (int width, int height)
{
    DelayStripLayout out;
    auto inner = returnInner (width, height, out.title);
    const int innerWidth = inner.getWidth();

    auto toggles = inner.removeFromTop (22);
    out.on = toggles.removeFromLeft (juce::jmin (innerWidth, 46));
    toggles.removeFromLeft (4);
    out.pingPong = toggles;
    inner.removeFromTop (8);

    const auto rows = returnKnobRows (inner, innerWidth, 2, out.meter);
    std::tie (out.time, out.feedback) = rows[0];
    std::tie (out.highCut, out.level) = rows[1];
    return out;
}

ReverbStripLayout reverbStrip (int width, int height)
{
    ReverbStripLayout out;
    auto inner = returnInner (width, height, out.title);
    const int innerWidth = inner.getWidth();

    // Centred on its row, so a row cut short moves it up by half the shortfall.
    out.on = inner.removeFromTop (22).withSizeKeepingCentre (70, 22);
    inner.removeFromTop (8);

    const auto rows = returnKnobRows (inner, innerWidth, 3, out.meter);
    std::tie (out.decay, out.size) = rows[0];
    std::tie (out.preDelay, out.damping) = rows[1];
    std::tie (out.lowCut, out.level) = rows[2];
    return out;
}

MasterStripLayout masterStrip (int width, int height)
{
    MasterStripLayout out;
    const int inner = juce::jmax (width - 24, 0);
    const int column = juce::jmin (inner, 58);
    const int meterWidth = juce::jmin (column, 18);
    const int columnX = width - 12 - column;
    const int faderWidth = column - meterWidth - juce::jmin (column - meterWidth, 2);

    // The meter ends above the fader's value box.
    out.meter = { columnX + column - meterWidth, 16, meterWidth, juce::jmax (height - 54, 0) };
    out.fader = { columnX, 12, faderWidth, juce::jmax (height - 24, 0) };

    const int left = inner - column - juce::jmin (inner - column, 10);
    const int half = left / 2;
    const int headerHeight = juce::jlimit (0, 22, height - 24);
    out.title = { 12, 12, half, headerHeight };
    out.outputLabel = { 12 + half, 12, left - half, headerHeight };

    // Filled from the bottom up, so in a low strip the loudness ring shrinks first.
    const int top = 12 + headerHeight + 6;
    auto area = Rect (12, top, left, juce::jmax (height - 12 - top, 0));
    out.matchLoudness = area.removeFromBottom (30);
    area.removeFromBottom (6);
    out.genrePreset = area.removeFromBottom (30);
    area.removeFromBottom (8);

    auto block = area.removeFromBottom (54);
    const auto firstRow = block.removeFromTop (25);
    block.removeFromTop (4);
    const auto secondRow = block;
    const auto leftOf = [&] (Rect row)
    { return row.withWidth (half - 3); };
    const auto rightOf = [&] (Rect row)
    { return row.withX (12 + half + 3).withWidth (left - half - 3); };
    out.eq = leftOf (firstRow);
    out.multiband = rightOf (firstRow);
    out.imager = leftOf (secondRow);
    out.limiter = rightOf (secondRow);

    area.removeFromBottom (8);
    out.loudness = area;
    return out;
}
} // namespace mixerlayout
