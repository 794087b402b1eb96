// The noise gate, de-esser, compressor and saturation sections of the track
// effect editor: each a switch and a row of knobs, the de-esser and the
// compressor with a gain-reduction meter at the right.
#include "views/effects/TrackEffectEditor.h"

#include "ui/EffectKinds.h"
#include "views/effects/SectionKnobs.h"

namespace
{
// Knobs that exist, in slots from the area's left.
template <size_t N>
void placeInSlots (std::array<std::unique_ptr<ParamKnob>, N>& knobs, juce::Rectangle<int> area, int rowHeight)
{
    // The row is divided by N, not by the number of knobs that exist, so a gap does not shift the
    // others: with four slots and the third knob null, the fourth still sits in the fourth slot.
    const auto slots = editorlayout::knobSlots (area, area.getY(), rowHeight, (int) N);
    for (size_t i = 0; i < N; ++i)
        if (knobs[i] != nullptr)
            knobs[i]->setBounds (slots[i]);
}

// Null entries are left out because the constructor and showEffect use each part without a test.
// The array keeps ownership of the knobs.
template <size_t N>
void addParts (std::vector<juce::Component*>& parts, std::array<std::unique_ptr<ParamKnob>, N>& knobs)
{
    for (auto& knob : knobs)
        if (knob != nullptr)
            parts.push_back (knob.get());
}
} // namespace

void TrackEditorPanel::Content::buildDynamicsSections()
{
    compToggle.setTooltip ("Switch the compressor on or off");
    gateToggle.setTooltip ("Noise gate on / off: silences the track while it is quieter than the threshold. It comes first, "
                           "before the equaliser.");
    deEssToggle.setTooltip ("De-esser on / off: turns down harsh \"s\" and \"sh\" sounds of a voice. It comes after the "
                            "equaliser, before the compressor.");
    satToggle.setTooltip ("Saturation on / off: gentle distortion that makes a sound warmer and thicker. It comes last, after "
                          "the compressor.");

    // Has to come before the addParts calls: a knob not made yet would be null and silently left
    // out of its section.
    sectionknobs::makeAll (compressorKnobs, sectionknobs::compressor(), track, session);
    sectionknobs::makeAll (gateKnobs, sectionknobs::noiseGate(), track, session);
    sectionknobs::makeAll (deEssKnobs, sectionknobs::deEsser(), track, session);
    sectionknobs::makeAll (satKnobs, sectionknobs::saturation(), track, session);

    auto& compressor = sections[effectkind::compressor];
    compressor.onOff = &compToggle;
    addParts (compressor.parts, compressorKnobs);
    compressor.parts.push_back (&compMeter);
    // The compressor's knob boxes are worked out from the whole body, not from the space left by
    // the meter. The loop runs over the boxes, so there must be no more of them than the six
    // entries of compressorKnobs.
    compressor.layout = [this] (const editorlayout::Frame& f)
    {
        compMeter.setBounds (editorlayout::meterAtRight (f.body).meter);
        const auto knobs = editorlayout::compressorKnobs (f.body, f.knobRowHeight);
        for (size_t i = 0; i < knobs.size(); ++i)
            if (compressorKnobs[i] != nullptr)
                compressorKnobs[i]->setBounds (knobs[i]);
    };

    auto& gate = sections[effectkind::noiseGate];
    gate.onOff = &gateToggle;
    addParts (gate.parts, gateKnobs);
    // With no meter in this section, the five knob slots share the full width of the body.
    gate.layout = [this] (const editorlayout::Frame& f)
    { placeInSlots (gateKnobs, f.body, f.knobRowHeight); };

    auto& deEsser = sections[effectkind::deEsser];
    deEsser.onOff = &deEssToggle;
    addParts (deEsser.parts, deEssKnobs);
    deEsser.parts.push_back (&deEssMeter);
    deEsser.layout = [this] (const editorlayout::Frame& f)
    {
        // The body is split first, so the three knobs share only the part beside the meter and do
        // not run under it.
        const auto split = editorlayout::meterAtRight (f.body);
        deEssMeter.setBounds (split.meter);
        placeInSlots (deEssKnobs, split.rest, f.knobRowHeight);
    };

    // Built like the noise gate: no meter, and four slots across the whole body.
    auto& saturation = sections[effectkind::saturation];
    saturation.onOff = &satToggle;
    addParts (saturation.parts, satKnobs);
    saturation.layout = [this] (const editorlayout::Frame& f)
    { placeInSlots (satKnobs, f.body, f.knobRowHeight); };
}
