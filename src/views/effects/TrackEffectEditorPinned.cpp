// The pinned panel at the editor's right edge: a second effect kept in view,
// its two main knobs copied (both copies edit the same property), its status
// and, for the compressor, de-esser and ducking, a bar of how much it turns
// the track down.
#include "views/effects/TrackEffectEditor.h"

#include "ui/EffectKinds.h"
#include "ui/Palette.h"
#include "ui/TextFit.h"
#include "ui/Toolkit.h"
#include "views/effects/SectionKnobs.h"

#include <algorithm>
#include <cmath>

namespace
{
// These are the kinds for which refreshPinnedStatus reads a meter. The two have to agree: a kind
// added here alone would get a bar that stays at 0.
bool hasBar (int kind) noexcept
{
    return kind == effectkind::deEsser || kind == effectkind::compressor || kind == effectkind::ducking;
}
} // namespace

// Adds the fixed parts hidden, since addChildComponent leaves visibility alone; layOutPinnedPanel
// shows and places them. The title's text comes from rebuildPinnedKnobs and the status text from
// refreshPinnedStatus.
void TrackEditorPanel::Content::buildPinnedPanel()
{
    for (auto* label : { &pinnedCaption, &pinnedTitle, &pinnedStatus })
    {
        label->setBorderSize ({});
        // Presses on these labels pass through to the component beneath.
        label->setInterceptsMouseClicks (false, false);
        addChildComponent (*label);
    }
    pinnedCaption.setText ("PINNED", juce::dontSendNotification);
    pinnedCaption.setFont (uiFont (10.5f, true));
    pinnedCaption.setColour (juce::Label::textColourId, juce::Colour (palette::pinnedCaption));
    pinnedTitle.setFont (uiFont (16.0f, true));
    pinnedStatus.setFont (uiFont (13.0f, true));
    pinnedStatus.setColour (juce::Label::textColourId, juce::Colour (palette::pinnedStatus));
    pinnedStatus.setJustificationType (juce::Justification::centredRight);

    unpinButton.setToggleState (true, juce::dontSendNotification);
    unpinButton.setTooltip ("Unpin: stop showing this effect at the right");
    unpinButton.onClick = [this]
    { setPinnedEffect (-1); };
    addChildComponent (unpinButton);
    openButton.setTooltip ("Show all the settings of the pinned effect");
    // Reads pinnedEffect at the click, so the button follows later pins without being bound again.
    openButton.onClick = [this]
    { showEffect (pinnedEffect); };
    addChildComponent (openButton);

    pinHint.setSourceText ("Pin any effect to keep it in view while you work on another.");
    pinHint.setFont (uiFont (11.0f, false));
    pinHint.setColour (juce::Label::textColourId, juce::Colour (palette::textDim));
    pinHint.setJustificationType (juce::Justification::topLeft);
    // A minimum scale of 1 keeps the label from squeezing its letters to make the text fit.
    pinHint.setMinimumHorizontalScale (1.0f);
    pinHint.setBorderSize ({});
    addChildComponent (pinHint);
}

// Drops the old knobs first, then makes up to two for the current pinnedEffect. The new ones are
// hidden and have no bounds, so layOutPinnedPanel has to run afterwards.
void TrackEditorPanel::Content::rebuildPinnedKnobs()
{
    for (auto& knob : pinnedKnobs)
        knob.reset();
    const auto specs = sectionknobs::mainKnobs (pinnedEffect);
    for (size_t i = 0; i < 2; ++i)
        if (specs[i] != nullptr)
        {
            pinnedKnobs[i] = sectionknobs::make (track, session, *specs[i]);
            addChildComponent (*pinnedKnobs[i]);
        }
    // Kinds 0 to 7 have a name here, less 0 and 1 on a bus. With -1, or kind 1 on a bus, the title
    // keeps its former text.
    if (pinnedEffect >= 0 && pinnedEffect <= 7 && ! (trackIsBus && pinnedEffect < 2))
        pinnedTitle.setText (effectKindName (pinnedEffect), juce::dontSendNotification);
}

// Takes -1 for nothing pinned. pinnedEffect is set first because rebuildPinnedKnobs reads it, and
// resized() comes after the knobs exist so that they can be placed.
void TrackEditorPanel::Content::setPinnedEffect (int kind)
{
    pinnedEffect = kind;
    chainList.setPinned (kind);
    rebuildPinnedKnobs();
    resized();
    repaint();
}

// Places everything inside pinnedArea, which must be set before the call.
void TrackEditorPanel::Content::layOutPinnedPanel()
{
    const bool shows = pinnedPanelShows();
    for (juce::Component* c : { (juce::Component*) &pinnedCaption, (juce::Component*) &pinnedTitle,
                                (juce::Component*) &pinnedStatus, (juce::Component*) &unpinButton,
                                (juce::Component*) &openButton, (juce::Component*) &pinHint })
        c->setVisible (shows);
    for (auto& knob : pinnedKnobs)
        if (knob != nullptr)
            knob->setVisible (shows);
    // Cleared before the early return: an empty area is how paintPinnedPanel and
    // refreshPinnedStatus know that there is no bar.
    pinnedMeterArea = {};
    if (! shows)
    {
        // Emptied as well, so that paintPinnedPanel draws no card.
        pinnedArea = {};
        return;
    }
    const int knobCount = (pinnedKnobs[0] != nullptr ? 1 : 0) + (pinnedKnobs[1] != nullptr ? 1 : 0);
    const auto p = editorlayout::pinnedPanel (pinnedArea, hasBar (pinnedEffect), knobCount);
    pinnedCaption.setBounds (p.caption);
    unpinButton.setBounds (p.unpin);
    pinnedTitle.setBounds (p.title);
    pinnedStatus.setBounds (p.status);
    pinnedMeterArea = p.meter;
    openButton.setBounds (p.open);
    pinHint.setBounds (p.hint);
    for (size_t i = 0; i < 2; ++i)
        if (pinnedKnobs[i] != nullptr)
            pinnedKnobs[i]->setBounds (p.knobs[i]);
}

void TrackEditorPanel::Content::paintPinnedPanel (juce::Graphics& g)
{
    if (! pinnedArea.isEmpty())
    {
        const auto area = pinnedArea.toFloat();
        g.setColour (juce::Colour (palette::pinnedCard));
        g.fillRoundedRectangle (area, 14.0f);
        g.setColour (juce::Colour (palette::pinnedCardOutline));
        // The half-pixel inset keeps the 1 px stroke inside the card: with x = 10 and width 200 it
        // runs along 10.5 and 209.5 and covers 10 to 210.
        g.drawRoundedRectangle (area.getX() + 0.5f, area.getY() + 0.5f, area.getWidth() - 1.0f, area.getHeight() - 1.0f, 14.0f,
                                1.0f);
    }
    if (! pinnedMeterArea.isEmpty())
    {
        const auto bar = pinnedMeterArea.toFloat();
        g.setColour (juce::Colour (palette::pinnedMeterWell));
        g.fillRoundedRectangle (bar, 4.0f);
        // A reduction of 20 or more fills the bar, which grows leftwards from 0 at the right. A
        // reduction of 5 gives 0.25, so on a bar 200 px wide the fill starts 150 px from its left
        // edge.
        const float f = std::clamp (pinnedReduction / 20.0f, 0.0f, 1.0f);
        if (f > 0.0f)
        {
            g.setColour (juce::Colour (palette::pinnedMeterFill));
            g.fillRoundedRectangle (bar.withLeft (bar.getRight() - bar.getWidth() * f), 4.0f);
        }
        g.setColour (juce::Colour (palette::pinnedMeterScale));
        g.setFont (uiFont (9.5f, false));
        // The scale takes the 14 px below the bar, outside pinnedMeterArea.
        const auto scale = juce::Rectangle<int> (pinnedMeterArea.getX(), pinnedMeterArea.getBottom() + 2, pinnedMeterArea.getWidth(), 12);
        textfit::drawText (g, "-20", scale, juce::Justification::centredLeft, false);
        textfit::drawText (g, "-10", scale, juce::Justification::centred, false);
        textfit::drawText (g, "0", scale, juce::Justification::centredRight, false);
    }
}

void TrackEditorPanel::Content::refreshPinnedStatus()
{
    // This also guards the index below: -1 cast to size_t would reach far outside statusTexts.
    if (pinnedEffect < 0 || pinnedEffect > 7 || (trackIsBus && pinnedEffect < 2))
        return;
    const auto text = isEffectActive (session, track, pinnedEffect) ? statusTexts[(size_t) pinnedEffect] : juce::String ("Off");
    pinnedStatus.setText (text, juce::dontSendNotification);
    const float v = pinnedEffect == effectkind::compressor ? compMeter.getShownReduction()
                    : pinnedEffect == effectkind::deEsser  ? deEssMeter.getShownReduction()
                    : pinnedEffect == effectkind::ducking  ? duckMeter.getShownReduction()
                                                           : 0.0f;
    // Compares with the value last kept, not the last one read, so a slow drift still shows: from
    // 3.000, a reading of 3.006 is skipped and 3.012 is taken.
    if (std::abs (v - pinnedReduction) > 0.01f)
    {
        pinnedReduction = v;
        if (! pinnedMeterArea.isEmpty())
            repaint (pinnedMeterArea.expanded (2));
    }
}
