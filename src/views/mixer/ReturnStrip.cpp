/*
 * Builds the delay and reverb strips on one base class, which owns the title, the card and the
 * knob set-up, while each derived strip adds its toggles, knobs and meter. A knob takes its table
 * row twice: by index when the member is built, then by position in setUpKnobs. Index, list and
 * table must therefore keep one order. Placement is worked out anew from the strip's size on each
 * resize.
 */
#include "views/mixer/ReturnStrip.h"

#include "model/Session.h"
#include "ui/Palette.h"
#include "ui/Toolkit.h"
#include "views/mixer/MixerLayout.h"
#include "views/mixer/ReturnControls.h"
#include "views/mixer/StripCard.h"

namespace
{
// The index is the row's position in the delay table and is not range-checked, so the
// constructor's 0 to 3 need at least four rows there.
const returncontrols::Knob& delayKnob (int index)
{
    return returncontrols::delayKnobs()[(size_t) index];
}

const returncontrols::Knob& reverbKnob (int index)
{
    return returncontrols::reverbKnobs()[(size_t) index];
}

// Binds property, caption and default only; the kind and tooltip of the same row follow in
// setUpKnobs. The result is built straight into the member it initialises, so no knob is copied or
// moved.
ParamKnob boundKnob (Session& session, const returncontrols::Knob& row)
{
    return ParamKnob (session.tree, row.property, session, row.caption, row.defaultValue);
}

void setUpToggle (juce::Component& owner, ParamToggle& toggle, const char* tooltip)
{
    toggle.setTooltip (tooltip);
    owner.addAndMakeVisible (toggle);
}
} // namespace

ReturnStrip::ReturnStrip (EngineView& e, const juce::String& titleText)
    : engine (e)
{
    title.setText (titleText, juce::dontSendNotification);
    title.setFont (uiFont (13.0f, true));
    title.setJustificationType (juce::Justification::centredLeft);
    // A scale of 1 stops JUCE from squeezing the letters when the title is too wide for its
    // bounds.
    title.setMinimumHorizontalScale (1.0f);
    addAndMakeVisible (title);
}

void ReturnStrip::setUpKnobs (std::initializer_list<ParamKnob*> knobs, const std::vector<returncontrols::Knob>& rows)
{
    // The loop below reads one row per knob, so the counts must match; the assertion checks this
    // in debug builds only.
    jassert (knobs.size() == rows.size());
    size_t index = 0;
    for (auto* knob : knobs)
    {
        const auto& row = rows[index++];
        // Must run for the whole list before the sync loop below reads any stored value.
        row.configure (knob->slider);
        knob->slider.setTooltip (row.tooltip);
    }
    // Synced only once every kind is in place, so each text box uses its kind's text.
    for (auto* knob : knobs)
    {
        knob->syncFromTree();
        addAndMakeVisible (*knob);
    }
}

void ReturnStrip::paint (juce::Graphics& g)
{
    stripcard::paint (g, *this, palette::colour (palette::busPanel), palette::colour (palette::separator));
}

// The toggles' defaults are read from a default-constructed DelaySettings, so they follow that
// struct when its defaults change.
DelayStrip::DelayStrip (Session& session, EngineView& e)
    : ReturnStrip (e, "DELAY")
    , onToggle (session.tree, ids::delayOn, session, "On", DelaySettings {}.on,
                palette::colour (palette::delayOn))
    , pingPongToggle (session.tree, ids::delayPingPong, session, "Ping-pong", DelaySettings {}.pingPong,
                      palette::colour (palette::delayOn))
    , timeKnob (boundKnob (session, delayKnob (0)))
    , feedbackKnob (boundKnob (session, delayKnob (1)))
    , highCutKnob (boundKnob (session, delayKnob (2)))
    , levelKnob (boundKnob (session, delayKnob (3)))
{
    setUpToggle (*this, onToggle, "Switch the delay on or off for the whole mix");
    setUpToggle (*this, pingPongToggle, "Ping-pong: the echoes bounce between left and right");

    // Third here is highCutKnob, built from row 2; moving a row in the table means changing both
    // this list and the indices above.
    setUpKnobs ({ &timeKnob, &feedbackKnob, &highCutKnob, &levelKnob }, returncontrols::delayKnobs());

    meter.setTooltip ("Level of the echoes coming back into the mix");
    addAndMakeVisible (meter);
}

void DelayStrip::resized()
{
    // The layout depends on width and height alone, so the strip keeps no positions of its own
    // between calls.
    const auto layout = mixerlayout::delayStrip (getWidth(), getHeight());
    title.setBounds (layout.title);
    onToggle.setBounds (layout.on);
    pingPongToggle.setBounds (layout.pingPong);
    timeKnob.setBounds (layout.time);
    feedbackKnob.setBounds (layout.feedback);
    highCutKnob.setBounds (layout.highCut);
    levelKnob.setBounds (layout.level);
    meter.setBounds (layout.meter);
}

ReverbStrip::ReverbStrip (Session& session, EngineView& e)
    : ReturnStrip (e, "REVERB")
    , onToggle (session.tree, ids::reverbOn, session, "On", ReverbSettings {}.on,
                palette::colour (palette::reverbOn))
    , decayKnob (boundKnob (session, reverbKnob (0)))
    , sizeKnob (boundKnob (session, reverbKnob (1)))
    , preDelayKnob (boundKnob (session, reverbKnob (2)))
    , dampingKnob (boundKnob (session, reverbKnob (3)))
    , lowCutKnob (boundKnob (session, reverbKnob (4)))
    , levelKnob (boundKnob (session, reverbKnob (5)))
{
    setUpToggle (*this, onToggle, "Switch the reverb on or off for the whole mix");

    // Six knobs for rows 0 to 5, in the order of the member initialisers: a swap here would give a
    // knob another row's kind and tooltip while it stayed bound to its own property.
    setUpKnobs ({ &decayKnob, &sizeKnob, &preDelayKnob, &dampingKnob, &lowCutKnob, &levelKnob },
                returncontrols::reverbKnobs());

    meter.setTooltip ("Level of the reverb coming back into the mix");
    addAndMakeVisible (meter);
}

void ReverbStrip::resized()
{
    const auto layout = mixerlayout::reverbStrip (getWidth(), getHeight());
    title.setBounds (layout.title);
    onToggle.setBounds (layout.on);
    decayKnob.setBounds (layout.decay);
    sizeKnob.setBounds (layout.size);
    preDelayKnob.setBounds (layout.preDelay);
    dampingKnob.setBounds (layout.damping);
    lowCutKnob.setBounds (layout.lowCut);
    levelKnob.setBounds (layout.level);
    meter.setBounds (layout.meter);
}
