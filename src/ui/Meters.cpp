/*
 * Turns peaks, gain reduction, loudness and correlation into bars, rings and texts. The functions
 * in meters do the arithmetic; the components keep what is shown, and their paint methods draw
 * from that stored state. setLevels, setReduction and update each count as one tick: values rise
 * at once and fall by a fixed step per call, so the rate of the calls sets the speed of the fall.
 * These methods ask for a repaint only when something visible has changed, and where possible only
 * for the part concerned.
 */
#include "ui/Meters.h"

#include "ui/Palette.h"
#include "ui/TarvellinLook.h"
#include "ui/TextFit.h"
#include "ui/Toolkit.h"

#include <cmath>

namespace meters
{
// A peak of 1.0 gives 0 dB and 0.5 about -6.02 dB. Zero and negative input give the floor, and
// infinity is limited to topDb.
float peakToDb (float linear) noexcept
{
    if (! (linear > 0.0f)) // NaN too: it would never fall out of the display
        return floorDb;
    return juce::jlimit (floorDb, topDb, 20.0f * std::log10 (linear));
}

// Linear in dB: floorDb is 0, the bottom of the bar, and topDb is 1, its top.
float levelProportion (float db) noexcept
{
    return juce::jlimit (0.0f, 1.0f, (db - floorDb) / (topDb - floorDb));
}

// Advances one channel by a tick and returns whether the level or the held peak moved enough to be
// seen. A rise is taken over at once, a fall is limited to levelFallPerTick.
bool stepChannel (ChannelState& c, float peak) noexcept
{
    const float target = peakToDb (peak);
    const float oldLevel = c.level, oldHeld = c.held;

    c.level = std::max (floorDb, std::max (target, c.level - levelFallPerTick));

    // A peak equal to the held one also restarts the hold. After the last such peak the mark stays
    // for peakHoldTicks calls and begins to fall on the next.
    if (target >= c.held)
    {
        c.held = target;
        c.holdTicks = peakHoldTicks;
    }
    else if (c.holdTicks > 0)
    {
        --c.holdTicks;
    }
    else
    {
        c.held = std::max (floorDb, c.held - levelFallPerTick);
    }
    return std::abs (c.level - oldLevel) > 0.001f || std::abs (c.held - oldHeld) > 0.001f;
}

namespace
{
struct MeterLayout
{
    float lightHeight, barTop, barHeight;
};

// Shares out the height from the top: clip light, gap, then the bar. A height of 100 gives light
// 6, bar top 9 and bar height 91; a height of 4 goes wholly to the light and leaves a bar of 0.
// Both paint and levelRepaintArea use it, so that they agree on where the bar is.
MeterLayout meterLayout (float h) noexcept
{
    const float lightHeight = std::min (h, 6.0f);
    const float top = lightHeight + std::min (h - lightHeight, 3.0f);
    return { lightHeight, top, h - top };
}
} // namespace

juce::Rectangle<int> levelRepaintArea (int width, int height, const std::array<ChannelState, 2>& before,
                                       const std::array<ChannelState, 2>& after) noexcept
{
    const float h = (float) height;
    const auto layout = meterLayout (h);
    const auto yOf = [&] (float db)
    { return h - levelProportion (db) * layout.barHeight; };
    // Starts inside out, so that low stays above high when nothing was taken.
    float low = h, high = 0.0f;
    const auto take = [&] (float top, float bottom)
    {
        low = std::min (low, top);
        high = std::max (high, bottom);
    };
    for (size_t i = 0; i < 2; ++i)
    {
        const auto &a = before[i], &b = after[i];
        // Zone colours depend on the height alone, so only the band between the old and the new
        // level looks different.
        if (a.level != b.level)
            take (std::min (yOf (a.level), yOf (b.level)), std::max (yOf (a.level), yOf (b.level)));
        // The mark has to be erased at its old place and drawn at its new one. The 0.75 is half
        // the thickness drawBar gives it.
        if (a.held != b.held)
            for (float y : { yOf (a.held), yOf (b.held) })
                take (y - 0.75f, y + 0.75f);
    }
    if (low > high)
        return {};
    // One pixel more on each side covers edges that fall between pixels; the result is then cut to
    // the component.
    const int top = std::max ((int) std::floor (low) - 1, 0);
    const int bottom = std::min ((int) std::ceil (high) + 1, height);
    return { 0, top, width, std::max (bottom - top, 0) };
}

// Takes a positive amount of reduction in dB. A larger one shows at once, a smaller one is
// approached by reductionFallPerTick per call, and NaN counts as no reduction.
float stepReduction (float shown, float reduction) noexcept
{
    if (std::isnan (reduction))
        reduction = 0.0f;
    const float fallen = shown - reductionFallPerTick;
    return std::max (0.0f, reduction >= fallen ? reduction : fallen);
}

// 3.24 becomes "-3.2". Up to 0.05 there is no minus sign, so a meter at rest does not flicker
// between signs.
juce::String reductionText (float shown)
{
    return shown > 0.05f ? "-" + juce::String (shown, 1) : juce::String ("0.0");
}

juce::String loudnessText (float lufs)
{
    return lufs > noLoudness ? juce::String (lufs, 1) : juce::String ("--.-");
}

// Maps -30 LUFS to 0 and -6 LUFS to 1, so -18 gives a half and -14 two thirds. NaN fails the first
// test and leaves the ring empty.
float ringProportion (float lufs) noexcept
{
    if (! (lufs > noLoudness))
        return 0.0f;
    return juce::jlimit (0.0f, 1.0f, (lufs + 30.0f) / 24.0f);
}

// A correlation lies between -1 and 1, so a value above 1.5 marks the absence of a signal. NaN
// fails the comparison and counts as no signal too.
bool correlationHasSignal (float value) noexcept
{
    return value <= 1.5f;
}

// 0.3 gives low, 0.1 gives mid and -0.2 gives high. The value is not checked for a signal here, so
// callers do that before they use the colour.
juce::Colour correlationColour (float value) noexcept
{
    const float v = juce::jlimit (-1.0f, 1.0f, value);
    return v >= 0.25f ? colours::low : v >= 0.0f ? colours::mid
                                                 : colours::high;
}

juce::String correlationText (float value)
{
    if (! correlationHasSignal (value))
        return "--";
    const float v = juce::jlimit (-1.0f, 1.0f, value);
    // The number brings its own minus sign but no plus, which is added here: 0.5 becomes "+0.50".
    return (v >= 0.0f ? "+" : "") + juce::String (v, 2);
}
} // namespace meters

namespace
{
const juce::Colour white { palette::white };

// Fills a span of a bar between two proportions of its height, from the bottom.
void fillSpan (juce::Graphics& g, juce::Rectangle<float> bar, float from, float to)
{
    // y grows downwards, so the larger proportion gives the upper edge. In a bar from y 10 to 50,
    // the span 0.25 to 0.5 covers y 30 to 40.
    const float bottom = bar.getBottom();
    const float top = bottom - to * bar.getHeight();
    const float lower = bottom - from * bar.getHeight();
    g.fillRect (juce::Rectangle<float> (bar.getX(), top, bar.getWidth(), lower - top));
}

void drawBar (juce::Graphics& g, juce::Rectangle<float> bar, const meters::ChannelState& c)
{
    using namespace meters;
    g.setColour (colours::well);
    g.fillRect (bar);

    struct Zone
    {
        float low, high;
        juce::Colour colour;
    };
    // The zones meet without gaps, and each keeps its place on the bar. A level of -6 dB fills the
    // first zone whole, the second from -12 to -6, and skips the third.
    const Zone zones[] = { { floorDb, -12.0f, colours::low }, { -12.0f, 0.0f, colours::mid }, { 0.0f, topDb, colours::high } };
    for (const auto& z : zones)
    {
        if (c.level <= z.low)
            continue;
        g.setColour (z.colour);
        fillSpan (g, bar, levelProportion (z.low), levelProportion (std::min (c.level, z.high)));
    }

    // The 0 dB line, one whole pixel row.
    const float zeroY = std::floor (bar.getBottom() - levelProportion (0.0f) * bar.getHeight());
    g.setColour (white.withAlpha (0.25f));
    g.fillRect (juce::Rectangle<float> (bar.getX(), zeroY, bar.getWidth(), 1.0f));

    // Near the floor the mark is left out, so a silent meter shows no line at the bottom of its
    // bar.
    if (c.held > -59.5f)
    {
        const float y = bar.getBottom() - levelProportion (c.held) * bar.getHeight();
        g.setColour (c.held > 0.0f ? colours::heldOver : white.withAlpha (0.85f));
        g.fillRect (juce::Rectangle<float> (bar.getX(), y - 0.75f, bar.getWidth(), 1.5f));
    }
}

void drawCentred (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area)
{
    textfit::drawText (g, text, area, juce::Justification::centred, false);
}
} // namespace

//==============================================================================
void LevelMeter::setLevels (float peakLeft, float peakRight)
{
    bool moved = false;
    const float peaks[2] = { peakLeft, peakRight };
    // The step comes before "|| moved": the other way round, a moving left channel would keep the
    // right one from being stepped.
    for (size_t i = 0; i < 2; ++i)
        moved = meters::stepChannel (channels[i], peaks[i]) || moved;

    bool clipped = false;
    // The light latches on the first peak above 1.0, and exactly 1.0 does not set it. While it is
    // lit, further overs do not count as a change.
    for (float p : peaks)
        if (p > 1.0f && ! clip)
            clip = clipped = true;

    if (! (moved || clipped))
        return;
    // Compared with the state last sent to repaint, not with the previous tick, so movements too
    // small to repaint on their own are included later.
    auto area = meters::levelRepaintArea (getWidth(), getHeight(), repainted, channels);
    if (clipped)
        area = area.getUnion ({ 0, 0, getWidth(), (int) std::ceil (meters::meterLayout ((float) getHeight()).lightHeight) });
    repainted = channels;
    if (! area.isEmpty())
        repaint (area);
}

// The clip light is not considered, so a meter at rest may still have it lit.
bool LevelMeter::isAtRest() const noexcept
{
    for (const auto& c : channels)
        if (c.level > meters::floorDb || c.held > meters::floorDb)
            return false;
    return true;
}

void LevelMeter::reset()
{
    if (isAtRest() && ! clip)
        return;
    channels = {};
    // Has to follow channels, or the next setLevels would compare with a state that is no longer
    // on screen.
    repainted = channels;
    clip = false;
    repaint();
}

void LevelMeter::mouseDown (const juce::MouseEvent&)
{
    if (clip)
    {
        clip = false;
        repaint();
    }
}

void LevelMeter::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const auto layout = meters::meterLayout (h);
    g.setColour (clip ? meters::colours::clipOn : meters::colours::clipOff);
    g.fillRoundedRectangle (0.0f, 0.0f, w, layout.lightHeight, 1.5f);

    const float top = layout.barTop;
    const float barHeight = layout.barHeight;
    // Two equal bars with two pixels between them: a width of 22 gives bars of 10 at x 0 and x 12.
    const float leftWidth = (w - 2.0f) * 0.5f;
    const float rightX = leftWidth + std::min (w - leftWidth, 2.0f);
    drawBar (g, { 0.0f, top, std::max (0.0f, leftWidth), barHeight }, channels[0]);
    drawBar (g, { rightX, top, std::max (0.0f, w - rightX), barHeight }, channels[1]);
}

//==============================================================================
GainReductionMeter::GainReductionMeter (const juce::String& tooltip)
{
    setTooltip (tooltip);
}

void GainReductionMeter::setReduction (float reduction)
{
    const float old = shown;
    // The step runs on each call, even if the movement is too small for a repaint.
    shown = meters::stepReduction (shown, reduction);
    if (std::abs (shown - old) > 0.01f)
        repaint();
}

void GainReductionMeter::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    g.setFont (uiFont (11.0f, false));

    // The value is served first, then the caption, and the bar gets what remains. A height of 100
    // leaves the bar 66 pixels from y 16, with gaps of 2 above and below.
    const float valueHeight = std::min (h, 16.0f);
    g.setColour (juce::Colour (palette::meterValue));
    drawCentred (g, meters::reductionText (shown), { 0.0f, h - valueHeight, w, valueHeight });

    const float captionHeight = std::min (h - valueHeight, 14.0f);
    g.setColour (meters::colours::grey);
    drawCentred (g, "GR", { 0.0f, 0.0f, w, captionHeight });

    const juce::Rectangle<float> bar (w * 0.25f, captionHeight + 2.0f, std::max (0.0f, w * 0.5f),
                                      std::max (0.0f, h - valueHeight - captionHeight - 4.0f));
    g.setColour (meters::colours::well);
    g.fillRoundedRectangle (bar, 3.0f);
    // 20 dB fills the bar. The fill keeps the bar's top edge and grows downwards: 5 dB on a bar of
    // 66 is 16.5 pixels.
    const float fill = bar.getHeight() * juce::jlimit (0.0f, 1.0f, shown / 20.0f);
    if (fill > 0.0f)
    {
        g.setColour (meters::colours::low);
        g.fillRoundedRectangle (bar.withHeight (fill), 3.0f);
    }
}

//==============================================================================
LoudnessDisplay::LoudnessDisplay (EngineView& e)
    : engine (e)
{
}

namespace
{
// The loudness display's bottom row of the three captioned values.
juce::Rectangle<int> loudnessValueRow (int width, int height)
{
    // The same 40 pixels as the row in paint. If the two differed, a repaint of the row alone
    // could leave old text standing or redraw the ring for nothing.
    const int rowHeight = std::min (height, 40);
    return { 0, height - rowHeight, width, rowHeight };
}
} // namespace

void LoudnessDisplay::update()
{
    auto read = [] (float x)
    { return std::isnan (x) ? -100.0f : x; };
    const float m = read (engine.loudnessMomentary());
    const float s = read (engine.loudnessShortTerm());
    const float i = read (engine.loudnessIntegrated());
    float taken = engine.takeLimiterReduction();
    if (std::isnan (taken))
        taken = 0.0f;

    // The limiter's reduction jumps up at once and sinks by limiterFallPerTick per update, so that
    // a short dip can be read.
    limiterShown = std::max (0.0f, std::max (taken, limiterShown - meters::limiterFallPerTick));
    const float oldRing = ringValue;
    // The same test as in loudnessText, so the ring and the big number change from short-term to
    // integrated together.
    ringValue = i > meters::noLoudness ? i : s;

    const auto newMomentary = meters::loudnessText (m);
    const auto newShortTerm = meters::loudnessText (s);
    const auto newIntegrated = meters::loudnessText (i);
    const auto newLimiter = meters::reductionText (limiterShown);
    // The comparisons use the finished texts, so a change below the shown decimal costs no
    // repaint. The short-term value counts as big only while it stands in for the missing
    // integrated one.
    const bool bigChanged = newIntegrated != integrated || (newIntegrated == "--.-" && newShortTerm != shortTerm);
    const bool rowChanged = newMomentary != momentary || newShortTerm != shortTerm || newLimiter != limiter;
    // Compared as proportions, since loudness beyond either end of the ring draws the same ring.
    const bool ringChanged = meters::ringProportion (oldRing) != meters::ringProportion (ringValue);
    momentary = newMomentary;
    shortTerm = newShortTerm;
    integrated = newIntegrated;
    limiter = newLimiter;
    // While the song plays the row's values change every tick, the ring and
    // the big number seldom: only the row is drawn again then.
    if (bigChanged || ringChanged)
        repaint();
    else if (rowChanged)
        repaint (loudnessValueRow (getWidth(), getHeight()));
}

void LoudnessDisplay::mouseDown (const juce::MouseEvent&)
{
    // Only asks the engine; the texts here change with a later update.
    engine.requestLoudnessReset();
}

void LoudnessDisplay::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const juce::Colour bright (palette::text);

    // Bottom row: three captioned values.
    const float rowHeight = std::min (h, 40.0f);
    const float cellWidth = w / 3.0f;
    const char* const captions[] = { "Momentary", "Short-term", "Limiter" };
    const juce::String* values[] = { &momentary, &shortTerm, &limiter };
    for (int k = 0; k < 3; ++k)
    {
        const juce::Rectangle<float> cell (cellWidth * (float) k, h - rowHeight, cellWidth, rowHeight);
        const float captionHeight = std::min (rowHeight, 18.0f);
        g.setFont (uiFont (10.5f, false));
        g.setColour (juce::Colour (palette::textDim));
        drawCentred (g, captions[k], cell.withHeight (captionHeight));
        g.setFont (uiFont (13.5f, true));
        g.setColour (k == 2 && limiterShown > 0.05f ? meters::colours::low : juce::Colour (palette::textSoft));
        drawCentred (g, *values[k], cell.withTrimmedTop (captionHeight));
    }

    const float above = h - rowHeight;
    if (! g.clipRegionIntersects (getLocalBounds().withHeight ((int) std::ceil (above))))
        return; // only the row is drawn again
    const float c = above - std::min (above, 6.0f);
    // The largest square above the row decides how much is shown: under 72 only the number, under
    // 100 the ring and the number, from 100 also a caption. A display of 150 x 160 leaves 120
    // above the row, 114 after the gap, and so gets all three.
    const float s = std::min (c, w);
    const bool showingShortTerm = integrated == "--.-";
    const auto& big = showingShortTerm ? shortTerm : integrated;

    if (s < 72.0f)
    {
        g.setColour (bright);
        g.setFont (uiFont (juce::jlimit (12.0f, 18.0f, c * 0.5f), true));
        drawCentred (g, big, { 0.0f, 0.0f, w, c });
        return;
    }

    const float side = std::max (0.0f, s - 4.0f);
    const juce::Rectangle<float> square ((w - s) * 0.5f + 2.0f, (c - s) * 0.5f + 2.0f, side, side);
    const float stroke = std::max (s * 0.07f, 6.0f);
    TarvellinLook::drawKnobRing (g, square, meters::ringProportion (ringValue), false, meters::colours::low, stroke);

    // The streaming mark at -14 LUFS: a quarter of the way round from the top.
    const auto centre = square.getCentre();
    // Fixed here and not computed from ringProportion, so a change of that function's range has to
    // be carried over to this angle.
    const float angle = juce::MathConstants<float>::pi * 0.25f;
    // The angle runs clockwise from the top, hence sine for x and minus cosine for y.
    auto at = [&] (float radius)
    { return centre + juce::Point<float> (radius * std::sin (angle), -radius * std::cos (angle)); };
    g.setColour (bright);
    // Crosses the whole stroke, from one pixel outside the square's half width to three pixels
    // inside the ring.
    g.drawLine ({ at (s * 0.5f + 1.0f), at (s * 0.5f - stroke - 3.0f) }, 2.0f);

    if (s < 100.0f)
    {
        g.setFont (uiFont (juce::jlimit (12.0f, 18.0f, s * 0.2f), true));
        drawCentred (g, big, square);
        return;
    }
    // Number (30) and caption (18) are centred as one block of 48: a side of 110 leaves 31 above
    // and below.
    const float rowTop = square.getY() + (side - 48.0f) * 0.5f;
    g.setFont (uiFont (juce::jlimit (18.0f, 30.0f, s * 0.2f), true));
    drawCentred (g, big, { square.getX(), rowTop, side, 30.0f });
    g.setFont (uiFont (11.0f, false));
    g.setColour (juce::Colour (palette::textMuted));
    drawCentred (g, showingShortTerm ? "LUFS short-term" : "LUFS integrated", { square.getX(), rowTop + 30.0f, side, 18.0f });
}

//==============================================================================
void CorrelationMeter::paint (juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const juce::Colour grey = meters::colours::grey;
    float y = 0.0f;
    // Hands out rows from the top down and remembers how far it got. When the height runs out, the
    // remaining rows are empty and not negative. A call whose result is dropped makes a gap.
    auto take = [&] (float height)
    {
        const float taken = std::min (h - y, height);
        const juce::Rectangle<float> r (0.0f, y, w, std::max (0.0f, taken));
        y += std::max (0.0f, taken);
        return r;
    };

    g.setFont (uiFont (11.0f, false));
    g.setColour (grey);
    drawCentred (g, "Correlation", take (14.0f));
    take (3.0f);

    const auto bar = take (10.0f);
    g.setColour (meters::colours::well);
    g.fillRoundedRectangle (bar, 3.0f);

    const bool signal = meters::correlationHasSignal (value);
    const auto zone = meters::correlationColour (value);
    if (signal)
    {
        const float v = juce::jlimit (-1.0f, 1.0f, value);
        // The middle of the bar is zero. At width 100 a value of -0.5 gives x 25, and the fill
        // runs from 25 to 50; min and max put the edges in order for either sign.
        const float x = w * 0.5f + v * w * 0.5f;
        g.setColour (zone.withAlpha (0.75f));
        g.fillRect (juce::Rectangle<float>::leftTopRightBottom (std::min (x, w * 0.5f), bar.getY() + 2.0f,
                                                                std::max (x, w * 0.5f), bar.getBottom() - 2.0f));
        g.setColour (white);
        g.fillRect (juce::Rectangle<float> (x - 1.0f, bar.getY(), 2.0f, bar.getHeight()));
    }
    // Drawn last, so that the zero line stays visible over the fill, and also when there is no
    // signal.
    g.setColour (grey.withAlpha (0.6f));
    g.fillRect (juce::Rectangle<float> (w * 0.5f - 0.5f, bar.getY(), 1.0f, bar.getHeight()));

    take (1.0f);
    const auto row = take (13.0f);
    g.setFont (uiFont (10.0f, false));
    g.setColour (grey);
    textfit::drawText (g, "-1", row, juce::Justification::centredLeft, false);
    textfit::drawText (g, "+1", row, juce::Justification::centredRight, false);
    g.setFont (uiFont (11.0f, false));
    g.setColour (signal ? zone : grey);
    drawCentred (g, meters::correlationText (value), row);
}
