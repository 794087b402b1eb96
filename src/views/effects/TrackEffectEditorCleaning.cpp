// The noise reduction and pitch correction sections of the track effect
// editor, worked out in the background by the controller; their long status
// texts are written by the panel's tick. A bus shows a notice instead.
#include "views/effects/TrackEffectEditor.h"

#include "ui/EffectKinds.h"
#include "ui/Palette.h"
#include "ui/Toolkit.h"

namespace
{
void setUpStatusLabel (juce::Label& label)
{
    label.setFont (uiFont (12.0f, false));
    label.setJustificationType (juce::Justification::topLeft);
    label.setMinimumHorizontalScale (1.0f);
    label.setColour (juce::Label::textColourId, juce::Colour (palette::statusDone));
}
} // namespace

void TrackEditorPanel::Content::buildCleaningSections()
{
    nrToggle.setTooltip ("Noise reduction on / off: removes steady background noise (hiss, hum, fans, air conditioning) from "
                         "this track's recording. It is worked out in the background in a few seconds; the track keeps playing "
                         "meanwhile. It comes first, before the gate.");
    pcToggle.setTooltip ("Pitch correction on / off (auto-tune): moves notes that are out of tune to the nearest right note. "
                         "For one voice, or an instrument that plays one note at a time. It is worked out in the background in a "
                         "few seconds; the track keeps playing meanwhile. It comes right after the noise reduction.");
    setUpStatusLabel (noiseStatusLabel);
    setUpStatusLabel (pitchStatusLabel);

    busNotice.setText (translation::tr ("Noise reduction and pitch correction work on tracks with their own audio. A bus only "
                                        "mixes other tracks, so use them on those tracks instead."),
                       juce::dontSendNotification);
    busNotice.setFont (uiFont (13.0f, false));
    busNotice.setJustificationType (juce::Justification::centred);
    busNotice.setColour (juce::Label::textColourId, juce::Colour (palette::busNotice));
    addChildComponent (busNotice);

    auto& noise = sections[effectkind::noiseReduction];
    noise.onOff = &nrToggle;
    for (auto& knob : nrKnobs)
        if (knob != nullptr)
            noise.parts.push_back (knob.get());
    noise.parts.push_back (&noiseStatusLabel);
    noise.layout = [this] (const editorlayout::Frame& f)
    {
        const auto b = editorlayout::noiseReductionBody (f.body, f.knobRowHeight);
        noiseStatusLabel.setBounds (b.status);
        for (size_t i = 0; i < nrKnobs.size(); ++i)
            if (nrKnobs[i] != nullptr)
                nrKnobs[i]->setBounds (b.knobs[i]);
    };

    auto& pitch = sections[effectkind::pitchCorrection];
    pitch.onOff = &pcToggle;
    for (auto& knob : pcKnobs)
        if (knob != nullptr)
            pitch.parts.push_back (knob.get());
    pitch.parts.push_back (&pitchStatusLabel);
    pitch.layout = [this] (const editorlayout::Frame& f)
    {
        const auto b = editorlayout::pitchCorrectionBody (f.body, f.knobRowHeight);
        pitchStatusLabel.setBounds (b.status);
        for (size_t i = 0; i < pcKnobs.size(); ++i)
            if (pcKnobs[i] != nullptr)
                pcKnobs[i]->setBounds (b.knobs[i]);
    };
}
