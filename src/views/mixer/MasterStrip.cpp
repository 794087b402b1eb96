/*
 * Builds the master column and ties its fader and stage switches to properties of the session's
 * root tree. The two text buttons do no work themselves but call the functions the owner has set.
 * A press selects the master channel, and the selection's change message then renews the thumb
 * colour and the card. Unlike a channel strip, the column keeps the same layout whether selected
 * or not.
 */
#include "views/mixer/MasterStrip.h"

#include "model/Session.h"
#include "ui/MixerStyle.h"
#include "ui/Palette.h"
#include "ui/Toolkit.h"
#include "ui/TrackSelection.h"
#include "views/mixer/MixerLayout.h"
#include "views/mixer/StripCard.h"

namespace
{
// Returned as a temporary, so it is built straight into the member; a component can be neither
// copied nor moved, so it could not be returned from a named local.
ParamToggle stageToggle (Session& session, const juce::Identifier& property, const char* text, bool defaultOn)
{
    return ParamToggle (session.tree, property, session, text, defaultOn, palette::colour (palette::accent));
}
} // namespace

// The four stage defaults are read from freshly made settings objects, so each default is defined
// in one place and a change there reaches the switch too.
MasterStrip::MasterStrip (Session& s, EngineView& e, TrackSelection& sel)
    : session (s)
    , engine (e)
    , selection (sel)
    , gain (s, s.tree, ids::masterGainDb, 0.0, "Change master volume")
    , eqToggle (stageToggle (s, ids::masterEqOn, "EQ", MasterEqSettings().on))
    , multibandToggle (stageToggle (s, ids::mbOn, "Multiband", MultibandSettings {}.on))
    , imagerToggle (stageToggle (s, ids::imagerOn, "Imager", ImagerSettings {}.on))
    , limiterToggle (stageToggle (s, ids::limiterOn, "Limiter", LimiterSettings {}.on))
    , loudness (e)
{
    title.setText ("MASTER", juce::dontSendNotification);
    title.setFont (uiFont (13.5f, true));
    title.setJustificationType (juce::Justification::centredLeft);
    title.setMinimumHorizontalScale (1.0f);
    title.setTooltip ("Click the master strip to edit its equaliser and multiband compressor in the panel below");
    addAndMakeVisible (title);

    outputLabel.setText ("Stereo out", juce::dontSendNotification);
    outputLabel.setFont (uiFont (11.0f, false));
    outputLabel.setColour (juce::Label::textColourId, palette::colour (palette::textDim));
    outputLabel.setJustificationType (juce::Justification::centredRight);
    outputLabel.setMinimumHorizontalScale (1.0f);
    // Lets presses through to the strip. The title, in contrast, keeps the mouse because it has a
    // tooltip to show.
    outputLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (outputLabel);

    eqToggle.setTooltip ("Master equaliser on / off. Click the master strip to set it up in the panel below. It comes "
                         "right after the master fader.");
    multibandToggle.setTooltip ("Multiband compressor on / off. Click the master strip to set it up in the panel "
                                "below. It comes right after the master equaliser.");
    imagerToggle.setTooltip (
        "Stereo imager on / off: makes the whole mix wider or narrower. It comes before the limiter.");
    limiterToggle.setTooltip (
        "Limiter on / off: keeps the output under the ceiling, so the mix can be made louder");
    for (auto* toggle : { &eqToggle, &multibandToggle, &imagerToggle, &limiterToggle })
        addAndMakeVisible (*toggle);

    loudness.setTooltip ("Loudness of the output in LUFS. The big number is the whole song so far (integrated); the "
                         "mark on the ring is -14, where streaming services play music. Momentary = last 0.4 s, "
                         "Short-term = last 3 s, Limiter = how much the limiter is turning down. Click to start "
                         "measuring again.");
    loudness.update();
    addAndMakeVisible (loudness);

    genrePresetButton.setTooltip (
        "A starting point for the whole song in one click: pick the genre, and the vocals get their effects, the "
        "reverb and delay are set up, and the levels are balanced. Ctrl+Z undoes it.");
    genrePresetButton.onClick = [this]
    {
        // Checked at the click, so the owner may set the function after construction or leave it
        // out; calling an empty std::function would throw.
        if (onGenrePreset)
            onGenrePreset();
    };
    matchLoudnessButton.setTooltip (
        "Sets the limiter (and if needed the master fader) so the whole song is exactly as loud as YouTube, "
        "Spotify, Apple Music and others play music. Ctrl+Z undoes it.");
    matchLoudnessButton.onClick = [this]
    {
        if (onMatchLoudness)
            onMatchLoudness (matchLoudnessButton);
    };
    for (auto* button : { &genrePresetButton, &matchLoudnessButton })
    {
        button->setColour (juce::TextButton::textColourOffId, palette::colour (palette::accent));
        button->setWantsKeyboardFocus (false);
        addAndMakeVisible (*button);
    }

    mixerstyle::configureFader (fader);
    fader.setTooltip ("Master volume (double-click for 0 dB). It comes before the imager and the limiter.");
    // The attachment has to know the fader before sendInitialUpdate at the end, which brings it
    // the stored volume.
    attachSlider (fader, gain);
    addAndMakeVisible (fader);

    meter.setTooltip ("Level of the final mix, after the limiter. Red means it is clipping. Click to reset the clip "
                      "light.");
    addAndMakeVisible (meter);

    // Registered once the children are set up, since the callback lays them out.
    selection.addChangeListener (this);
    // With true, presses on the fader, the switches and the other children reach mouseDown as
    // well.
    addMouseListener (this, true);
    gain.sendInitialUpdate();
}

// The selection is held by reference and must still exist here; taking the listener off keeps it
// from calling a strip that is gone.
MasterStrip::~MasterStrip()
{
    removeMouseListener (this);
    selection.removeChangeListener (this);
}

bool MasterStrip::isSelected() const
{
    return selection.isMaster();
}

// Asks the selection at each paint, so the card needs no stored state and a repaint is enough to
// update it. The thumb colour is different: it is set in resized.
void MasterStrip::paint (juce::Graphics& g)
{
    const bool selected = isSelected();
    stripcard::paint (g, *this, palette::colour (selected ? palette::raised : palette::panel),
                      palette::colour (selected ? palette::accentOutline : palette::separator));
}

void MasterStrip::resized()
{
    // Set here and not in paint, which is why a change of selection has to come through resized.
    fader.setColour (juce::Slider::thumbColourId, palette::colour (isSelected() ? palette::accent : palette::textSoft));

    // The layout depends on the size alone, so running it again at the same size moves nothing.
    const auto layout = mixerlayout::masterStrip (getWidth(), getHeight());
    title.setBounds (layout.title);
    outputLabel.setBounds (layout.outputLabel);
    loudness.setBounds (layout.loudness);
    eqToggle.setBounds (layout.eq);
    multibandToggle.setBounds (layout.multiband);
    imagerToggle.setBounds (layout.imager);
    limiterToggle.setBounds (layout.limiter);
    genrePresetButton.setBounds (layout.genrePreset);
    matchLoudnessButton.setBounds (layout.matchLoudness);
    fader.setBounds (layout.fader);
    meter.setBounds (layout.meter);
}

void MasterStrip::mouseDown (const juce::MouseEvent&)
{
    // The master has no track node of its own here, so it is selected by a fixed channel id in
    // place of a track's.
    selection.select (masterChannelId());
}

void MasterStrip::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Called for the thumb colour, as the bounds stay as they were; the repaint then redraws the
    // card with its new fill and outline.
    resized();
    repaint();
}
