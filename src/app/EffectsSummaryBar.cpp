/*
 * Draws a one-line summary in place of the effects panel: title, effect chips, the open section's
 * status and a button. refresh() collects the texts from the panel and repaints only when one of
 * them changed; paint() works from those stored texts alone. It shares out the width from left to
 * right, with x as the next free position and f as the width still left, and layoutChips() carries
 * both on across the chips. A hidden bar collects nothing and catches up when it is shown.
 */
#include "app/EffectsSummaryBar.h"

#include "model/Session.h"
#include "ui/EffectKinds.h"
#include "ui/IconButton.h"
#include "ui/Palette.h"
#include "ui/TextFit.h"
#include "ui/Toolkit.h"
#include "ui/Translation.h"
#include "views/effects/TrackEditorPanel.h"

#include <algorithm>

namespace summarybar
{
// For w = 400 and h = 50 the panel runs from 16 to 384 and the button from 264 to 374, 28 high,
// with 8 px above it and 8 below it within the panel.
juce::Rectangle<int> buttonBounds (int w, int h)
{
    const int c = std::max (w - 32, 0);
    const int slot = std::min (c, 130);
    return { c - slot + 26, 8, std::max (slot - 20, 0), std::max (h - 22, 0) };
}

Chips layoutChips (float x, float f, const std::vector<float>& widths, float g)
{
    Chips chips;
    for (const float w : widths)
    {
        const float l = w + 16.0f;
        // A chip is placed only if 160 px stay free after it, and the first that fails ends the
        // row, even if a later one is narrower. With f = 300 and three texts 40 wide, each chip
        // takes 56: two are placed, 178 is left, and the third would leave only 122.
        if (l > f - 160.0f)
            break;
        const float m = std::min (f, l);
        chips.boxes.push_back ({ x + (m - l) / 2.0f, (g - 22.0f) / 2.0f, l, 22.0f });
        f -= m;
        x += m;
        const float gap = std::min (f, 5.0f);
        f -= gap;
        x += gap;
    }
    chips.endX = x;
    chips.freeWidth = f;
    return chips;
}
} // namespace summarybar

EffectsSummaryBar::EffectsSummaryBar (TrackEditorPanel& p)
    : LanguageAware (this)
    , panel (p)
{
    showButton.setTooltip ("Show the effects panel (Ctrl+E)");
    showButton.setWantsKeyboardFocus (false);
    addAndMakeVisible (showButton);
}

void EffectsSummaryBar::refresh()
{
    if (! isVisible())
        return;

    juce::String newTitle;
    juce::String newStatus;
    auto* content = panel.getContent();
    // The panel's own tick, which keeps the status lines, rests while the
    // bar stands in for it: the line shown here is made fresh.
    if (content != nullptr && ! panel.isVisible())
        content->refreshStatus();
    // The master panel goes before a track. With neither, the title stays empty and paint() shows
    // the hint alone.
    if (panel.getMasterPanel() != nullptr)
        newTitle = "Master";
    else if (content != nullptr)
        newTitle = content->getTrack().getProperty (ids::name).toString();

    const auto newLabels = panel.activeMasterEffects();

    // The section open in the panel, and its status line.
    const int k = TrackEditorPanel::Content::shownEffect;
    // A bus has no status line for kinds 0 and 1, so none is asked for there.
    if (content != nullptr && k >= 0 && k <= 7 && ! (content->isBus() && k < 2))
        newStatus = juce::String (effectKindName (k)) + "  " + content->getStatusText (k);

    if (newTitle == title && newStatus == status && newLabels == labels)
        return;
    title = newTitle;
    status = newStatus;
    labels = newLabels;
    repaint();
}

void EffectsSummaryBar::visibilityChanged() { refresh(); }

void EffectsSummaryBar::resized() { showButton.setBounds (summarybar::buttonBounds (getWidth(), getHeight())); }

void EffectsSummaryBar::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const float c = (float) std::max (w - 32, 0);
    const float panelHeight = (float) std::max (h - 6, 0);

    g.setColour (juce::Colour (palette::panel));
    g.fillRoundedRectangle ({ 16.0f, 0.0f, c, panelHeight }, 14.0f);
    g.setColour (juce::Colour (palette::separator));
    // Moved in by half a pixel, so the 1 px line covers whole pixels and stays inside the filled
    // shape.
    g.drawRoundedRectangle ({ 16.5f, 0.5f, std::max (c - 1.0f, 0.0f), std::max (panelHeight - 1.0f, 0.0f) }, 14.0f, 1.0f);

    const float buttonWidth = (float) showButton.getWidth();
    // At a width of 400, c is 368 and the button 110 wide, so f is 340 - 126 = 214: the texts run
    // from 30 to 244, and the button starts at 264.
    float f = std::max (std::max (c - 28.0f, 0.0f) - (buttonWidth + 16.0f), 0.0f);
    float x = 30.0f;

    if (title.isEmpty())
    {
        g.setFont (uiFont (12.5f, false));
        g.setColour (juce::Colour (palette::textDim));
        g.drawText (translation::tr ("Click a track to see its effects."), juce::Rectangle<float> (x, 0.0f, f, panelHeight),
                    juce::Justification::centredLeft, true);
        return;
    }

    const auto titleFont = uiFont (14.5f, true);
    // The title gets at most 180 px, so a long track name ends in an ellipsis and leaves room for
    // the rest.
    const float titleWidth = std::min (f, std::min (textWidth (titleFont, title) + 4.0f, 180.0f));
    g.setFont (titleFont);
    g.setColour (juce::Colour (palette::text));
    g.drawText (title, juce::Rectangle<float> (x, 0.0f, titleWidth, panelHeight), juce::Justification::centredLeft, true);
    f -= titleWidth;
    x += titleWidth;
    const float titleGap = std::min (f, 12.0f);
    f -= titleGap;
    x += titleGap;

    const float effectsWidth = std::min (f, 52.0f);
    g.setFont (uiFont (12.0f, false));
    g.setColour (juce::Colour (palette::textDim));
    textfit::drawText (g, "Effects", juce::Rectangle<float> (x, 0.0f, effectsWidth, panelHeight), juce::Justification::centredLeft, false);
    f -= effectsWidth;
    x += effectsWidth;

    const auto chipFont = uiFont (11.5f, true);
    std::vector<float> widths;
    // Measured in the font the chips are drawn with; another one here would make boxes that don't
    // fit their text.
    for (const auto& label : labels)
        widths.push_back (textWidth (chipFont, label));
    const auto chips = summarybar::layoutChips (x, f, widths, panelHeight);
    g.setFont (chipFont);
    // There may be fewer boxes than labels. Boxes are made in label order with none skipped, so
    // index i means the same effect in both.
    for (size_t i = 0; i < chips.boxes.size(); ++i)
    {
        const auto box = chips.boxes[i];
        g.setColour (juce::Colour (palette::accentOutline));
        g.drawRoundedRectangle ({ box.getX() + 0.5f, box.getY() + 0.5f, std::max (box.getWidth() - 1.0f, 0.0f), 21.0f },
                                6.0f, 1.0f);
        g.setColour (juce::Colour (palette::accent));
        textfit::drawText (g, labels[(int) i], box, juce::Justification::centred, false);
    }
    x = chips.endX;
    f = chips.freeWidth;

    if (status.isEmpty())
        return;
    // Once a chip was placed at least 155 px are left here, so after the gaps and the icon (10 +
    // 14 + 6) the status has 125 or more. Without chips it may get less, down to nothing.
    const float gap = std::min (f, 10.0f);
    f -= gap;
    x += gap;
    const float slot = std::max (std::min (f, 14.0f), 0.0f);
    drawIcon (g, 8, juce::Rectangle<float> (x, 0.0f, slot, panelHeight).withSizeKeepingCentre (12.0f, 12.0f),
              juce::Colour (palette::textMuted));
    f -= slot;
    x += slot;
    const float gap2 = std::min (f, 6.0f);
    f -= gap2;
    x += gap2;
    g.setFont (uiFont (12.0f, false));
    g.setColour (juce::Colour (palette::textSoft));
    g.drawText (status, juce::Rectangle<float> (x, 0.0f, std::max (f, 0.0f), panelHeight), juce::Justification::centredLeft, true);
}
