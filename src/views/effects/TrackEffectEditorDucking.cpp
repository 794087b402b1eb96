// The ducking section of the track effect editor: no switch (it is on while
// a track to make room for is chosen), its meter at the right.
#include "views/effects/TrackEffectEditor.h"

#include "ui/EffectKinds.h"

void TrackEditorPanel::Content::buildDuckingSection()
{
    auto& ducking = sections[effectkind::ducking];
    if (duckAmountKnob != nullptr)
        ducking.parts.push_back (duckAmountKnob.get());
    ducking.parts.push_back (&duckMeter);
    ducking.layout = [this] (const editorlayout::Frame& f)
    {
        const auto b = editorlayout::duckingBody (f.body, f.knobRowHeight);
        duckMeter.setBounds (b.meter);
        if (duckAmountKnob != nullptr)
            duckAmountKnob->setBounds (b.amount);
    };
}
