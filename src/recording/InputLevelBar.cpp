#include "recording/InputLevelBar.h"

#include "ui/Palette.h"

#include <cmath>

InputLevelBar::InputLevelBar() = default;

float InputLevelBar::levelToProportion (float peak) noexcept
{
    if (! (peak > 0.0f)) // also NaN
        return 0.0f;
    return juce::jlimit (0.0f, 1.0f, (20.0f * std::log10 (peak) + 60.0f) / 60.0f);
}

void InputLevelBar::pushLevel (float peak, bool clipped)
{
    const float target = std::max (level - fallPerTick, levelToProportion (peak));
    const bool wasHeld = clipHold > 0;
    if (clipped)
        clipHold = clipHoldTicks;
    else if (clipHold > 0)
        --clipHold;

    // Without a held light every tick stores its level, so that small steps
    // add up; only a changed picture is drawn: a new level, a clip, or the
    // tick whose hold runs out (the light goes off).
    const bool lightChanged = clipped || (wasHeld && clipHold == 0);
    const bool moved = std::abs (target - level) > 0.001f;
    if (moved || lightChanged || clipHold == 0)
    {
        const bool redraw = moved || lightChanged || target != level;
        level = target;
        if (redraw)
            repaint();
    }
}

void InputLevelBar::reset()
{
    level = 0.0f;
    clipHold = 0;
    repaint();
}

float InputLevelBar::clipLightWidth (float w) noexcept { return std::min (w, std::min (w * 0.1f, 8.0f)); }

void InputLevelBar::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const float r = std::min (h * 0.5f, 3.0f);

    g.setColour (palette::colour (palette::well));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, r);

    const float c = clipLightWidth (w);
    g.setColour (palette::colour (clipHold > 0 ? palette::danger : palette::clipLightDim));
    g.fillRoundedRectangle (w - c, 0.0f, c, h, r);

    const float length = (w - c) - std::min (w - c, 2.0f); // a 2 px gap before the light
    const float filled = length * level;
    const float yellowFrom = length * levelToProportion (std::pow (10.0f, -0.6f)); // -12 dBFS
    const float redFrom = length * levelToProportion (std::pow (10.0f, -0.15f));   // -3 dBFS

    if (filled > 0.0f)
    {
        g.setColour (palette::colour (palette::accent));
        g.fillRect (0.0f, 0.0f, std::min (yellowFrom, filled), h);
    }
    if (filled > yellowFrom)
    {
        g.setColour (palette::colour (palette::warning));
        g.fillRect (yellowFrom, 0.0f, std::min (redFrom, filled) - yellowFrom, h);
    }
    if (filled > redFrom)
    {
        g.setColour (palette::colour (palette::danger));
        g.fillRect (redFrom, 0.0f, std::min (length, filled) - redFrom, h);
    }
}
