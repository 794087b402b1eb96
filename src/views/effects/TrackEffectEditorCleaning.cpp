// The noise reduction and pitch correction sections of the track effect
// editor, worked out in the background by the controller; their long status
// texts are written by the panel's tick. A bus shows a notice instead.
#include "views/effects/TrackEffectEditor.h"

#include "model/Identifiers.h"
#include "model/PropertyReading.h"
#include "offline/MixerController.h"
#include "ui/EffectKinds.h"
#include "ui/EngineView.h"
#include "ui/Palette.h"
#include "ui/Toolkit.h"
#include "views/effects/NoiseLearning.h"
#include "views/effects/SectionKnobs.h"

namespace
{
const char* const noiseTip = "Tip: if a sound plays all the way through the track, or the result is poor, stop at a spot where "
                             "you hear only the noise and press \"Learn here\".";
const char* const pitchTip = "Tip: switch it off and on to compare (the result is kept, so this is instant). If notes go to the "
                             "wrong note, choose the key of the song yourself.";
const char* const busNoticeText = "Noise reduction and pitch correction work on tracks with their own audio. A bus only mixes "
                                  "other tracks, so use them on those tracks instead.";

// A minimum scale of 1 stops JUCE from squeezing long text to fit; the tip labels below keep the
// default and may be squeezed.
void setUpStatusLabel (juce::Label& label)
{
    label.setFont (uiFont (12.0f, false));
    label.setJustificationType (juce::Justification::topLeft);
    label.setMinimumHorizontalScale (1.0f);
    label.setColour (juce::Label::textColourId, juce::Colour (palette::statusDone));
}

void setUpTipLabel (juce::Label& label)
{
    label.setFont (uiFont (11.5f, false));
    label.setJustificationType (juce::Justification::topLeft);
    label.setColour (juce::Label::textColourId, juce::Colour (palette::sectionTip));
}

// Without keyboard focus, a click on one of these buttons leaves the focus where it was.
void setUpButton (juce::TextButton& button, const char* tooltip)
{
    button.setWantsKeyboardFocus (false);
    button.setMouseClickGrabsKeyboardFocus (false);
    button.setTooltip (tooltip);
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
    // The knobs have to exist before the parts lists below take their pointers: neither those
    // lists nor the layouts test for null.
    sectionknobs::makeAll (nrKnobs, sectionknobs::noiseReduction(), track, session);
    sectionknobs::makeAll (pcKnobs, sectionknobs::pitchCorrection(), track, session);
    setUpStatusLabel (noiseStatusLabel);
    setUpStatusLabel (pitchStatusLabel);
    setUpTipLabel (noiseTipLabel);
    setUpTipLabel (pitchTipLabel);

    busNotice.setFont (uiFont (13.0f, false));
    busNotice.setJustificationType (juce::Justification::centred);
    busNotice.setColour (juce::Label::textColourId, juce::Colour (palette::busNotice));
    // Kept out of both parts lists because it stands in for two sections. showEffect switches it
    // separately, so it is added as a hidden child here.
    addChildComponent (busNotice);
    // Gives the notice and the tips their first text, through the same function that replaces them
    // when the language changes.
    retextCleaningSections();

    setUpButton (learnHereButton, "Learn here: move to (or play up to) a spot where you hear only the noise, with no singing or "
                                  "playing, then press this. The 2 seconds from the current position are used as the noise "
                                  "sample.");
    setUpButton (autoNoiseButton, "Auto: measure the noise automatically, from the quietest moments of the whole track (the "
                                  "default)");
    setUpButton (hearRemovedButton, "Hear removed: listen to what the noise reduction takes away. You should hear only noise; if "
                                    "you can hear the music in it, lower the Reduction or the Threshold. (Only while this "
                                    "track is selected; never saved or exported.)");
    // These two do not toggle when clicked. Their light is set by refreshNoiseButtons from
    // nrLearnAt, so it shows what the track holds, whichever way the value was changed.
    for (auto* b : { &learnHereButton, &autoNoiseButton })
        b->setColour (juce::TextButton::buttonOnColourId, juce::Colour (palette::noiseSampleInUse));
    // Unlike the pair above, this button holds its own state, which is not written to the track.
    // JUCE flips the toggle before it calls onClick, so the handler passes on the new state.
    hearRemovedButton.setClickingTogglesState (true);
    hearRemovedButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (palette::hearRemovedOn));
    hearRemovedButton.setColour (juce::TextButton::textColourOnId, juce::Colour (palette::hearRemovedText));
    learnHereButton.onClick = [this]
    { learnNoiseHere(); };
    autoNoiseButton.onClick = [this]
    { measureNoiseAutomatically(); };
    hearRemovedButton.onClick = [this]
    { controller.setHearRemoved (trackId, hearRemovedButton.getToggleState()); };

    keyCaption.setText ("Key", juce::dontSendNotification);
    keyCaption.setFont (uiFont (13.0f, true));
    keyCaption.setColour (juce::Label::textColourId, juce::Colour (palette::textSoft));

    auto& noise = sections[effectkind::noiseReduction];
    noise.onOff = &nrToggle;
    for (auto& knob : nrKnobs)
        noise.parts.push_back (knob.get());
    noise.parts.insert (noise.parts.end(),
                        { &noiseStatusLabel, &noiseTipLabel, &learnHereButton, &autoNoiseButton, &hearRemovedButton });
    // Boxes are matched to knobs by index, so the body layout must supply at least as many knob
    // boxes as nrKnobs has entries.
    noise.layout = [this] (const editorlayout::Frame& f)
    {
        const auto b = editorlayout::noiseReductionBody (f.body, f.knobRowHeight);
        noiseStatusLabel.setBounds (b.status);
        noiseTipLabel.setBounds (b.tip);
        learnHereButton.setBounds (b.learnHere);
        autoNoiseButton.setBounds (b.autoNoise);
        hearRemovedButton.setBounds (b.hearRemoved);
        for (size_t i = 0; i < nrKnobs.size(); ++i)
            nrKnobs[i]->setBounds (b.knobs[i]);
    };

    auto& pitch = sections[effectkind::pitchCorrection];
    pitch.onOff = &pcToggle;
    // The key box comes with the constructor, so only the knobs depend on makeAll above. The order
    // of the parts has no effect on their places, which the layout sets by name.
    pitch.parts = { &keyCaption, &keyBox };
    for (auto& knob : pcKnobs)
        pitch.parts.push_back (knob.get());
    pitch.parts.insert (pitch.parts.end(), { &pitchStatusLabel, &pitchTipLabel });
    pitch.layout = [this] (const editorlayout::Frame& f)
    {
        const auto b = editorlayout::pitchCorrectionBody (f.body, f.knobRowHeight);
        pitchStatusLabel.setBounds (b.status);
        pitchTipLabel.setBounds (b.tip);
        keyCaption.setBounds (b.keyCaption);
        keyBox.setBounds (b.keyBox);
        for (size_t i = 0; i < pcKnobs.size(); ++i)
            pcKnobs[i]->setBounds (b.knobs[i]);
    };
}

// Translates from the constants each time, not from the text on the labels, so switching languages
// repeatedly loses nothing.
void TrackEditorPanel::Content::retextCleaningSections()
{
    busNotice.setText (translation::tr (busNoticeText), juce::dontSendNotification);
    noiseTipLabel.setText (translation::tr (noiseTip), juce::dontSendNotification);
    pitchTipLabel.setText (translation::tr (pitchTip), juce::dontSendNotification);
}

// Turns the engine's position into a time in the track's file and stores it as the place of the
// noise sample. It also switches noise reduction on, so the result is heard without another click.
// Both writes sit between one begin and end, which makes them a single step. The buttons are not
// touched here: the property change brings refreshNoiseButtons.
void TrackEditorPanel::Content::learnNoiseHere()
{
    const double t = noiselearning::fileTimeAt (track, engine.position());
    noiseGesture.begin ("Learn noise", { track });
    noiseGesture.setProperty (track, ids::nrLearnAt, noiselearning::learnAt (t));
    noiseGesture.setProperty (track, ids::nrOn, true);
    noiseGesture.end();
}

void TrackEditorPanel::Content::measureNoiseAutomatically()
{
    noiseGesture.begin ("Automatic noise", { track });
    // A negative value stands for automatic measuring. With 12.5 stored, this write moves the
    // light from Learn here to Auto. nrOn is left alone, so pressing Auto while noise reduction is
    // off does not start it.
    noiseGesture.setProperty (track, ids::nrLearnAt, -1.0);
    noiseGesture.end();
}

void TrackEditorPanel::Content::refreshNoiseButtons()
{
    // Zero counts as learned, since a sample may begin at the very start of the file. A track
    // without the property reads as -1 and so counts as automatic.
    const bool learned = props::readDouble (track, ids::nrLearnAt, -1.0) >= 0.0;
    const bool on = props::readBool (track, ids::nrOn, false);
    // The notification is held back because JUCE would otherwise call onClick, and merely lighting
    // Learn here would store a new position in the track.
    learnHereButton.setToggleState (learned, juce::dontSendNotification);
    autoNoiseButton.setToggleState (! learned, juce::dontSendNotification);
    hearRemovedButton.setEnabled (on);
    // The button has just been disabled, so the user could not switch it off any more. Its state
    // is cleared here, and the controller is told separately because the silent change does not
    // run onClick. The constructor comes through here too, when the button is still off, so
    // nothing is sent then.
    if (! on && hearRemovedButton.getToggleState())
    {
        hearRemovedButton.setToggleState (false, juce::dontSendNotification);
        controller.setHearRemoved (trackId, false);
    }
}
