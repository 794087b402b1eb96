// The ducking section of the track effect editor: no switch (it is on while
// a track to make room for is chosen), its meter at the right.
#include "views/effects/TrackEffectEditor.h"

#include "model/Identifiers.h"
#include "model/PropertyReading.h"
#include "ui/EffectKinds.h"
#include "ui/Palette.h"
#include "ui/Toolkit.h"
#include "views/effects/SectionKnobs.h"

namespace
{
const char* const duckHelp = "Choose a track to make room for: whenever it plays, this one goes down for a moment, so the two "
                             "do not cover each other. Bass for the kick: 3 to 6 dB. Music for the vocal: 2 to 4 dB.";
}

void TrackEditorPanel::Content::buildDuckingSection()
{
    duckCaption.setText ("Make room for", juce::dontSendNotification);
    duckCaption.setFont (uiFont (13.0f, true));
    duckCaption.setColour (juce::Label::textColourId, juce::Colour (palette::textSoft));
    duckHelpLabel.setFont (uiFont (12.5f, false));
    duckHelpLabel.setColour (juce::Label::textColourId, juce::Colour (palette::sectionTip));
    duckHelpLabel.setJustificationType (juce::Justification::topLeft);
    duckHelpLabel.setMinimumHorizontalScale (1.0f);
    retextDuckingSection();
    // Made before the parts list takes its pointer; the layout and refreshDuckingControls use the
    // knob without a null test.
    duckAmountKnob = sectionknobs::make (track, session, sectionknobs::duckAmount());
    // Ducking is on only while its source exists: the row follows the song.
    duckSourceBox.onRefill = [this]
    { rowsLater.mark (1); };

    // onOff stays null for this section; the code that shows and places switches tests for that.
    // The caption, the source box and the help text remain visible with no source chosen, so that
    // one can be picked.
    auto& ducking = sections[effectkind::ducking];
    ducking.parts = { &duckCaption, &duckSourceBox, duckAmountKnob.get(), &duckMeter, &duckHelpLabel };
    ducking.layout = [this] (const editorlayout::Frame& f)
    {
        const auto b = editorlayout::duckingBody (f.body, f.knobRowHeight);
        duckMeter.setBounds (b.meter);
        duckCaption.setBounds (b.caption);
        duckSourceBox.setBounds (b.sourceBox);
        duckHelpLabel.setBounds (b.help);
        duckAmountKnob->setBounds (b.amount);
    };
}

void TrackEditorPanel::Content::retextDuckingSection()
{
    // Called while building and again on a language change, each time from the constant above.
    duckHelpLabel.setText (translation::tr (duckHelp), juce::dontSendNotification);
}

// Any stored id counts as a choice; an empty or absent one does not. Without a choice the knob is
// disabled and drawn at 40% opacity, but it stays in place. Runs once from the constructor, then
// whenever duckSource or duckAmount changes.
void TrackEditorPanel::Content::refreshDuckingControls()
{
    const bool chosen = props::readText (track, ids::duckSource).isNotEmpty();
    duckAmountKnob->setEnabled (chosen);
    duckAmountKnob->setAlpha (chosen ? 1.0f : 0.4f);
}
