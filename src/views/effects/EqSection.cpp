/*
 * Builds the controls of one five-band equaliser under its curve and keeps them in step with the
 * value tree behind it. Knobs and switches are bound to tree properties. A change to a band's Dyn
 * property comes back through the tree listener, which shows or hides that band's threshold knob
 * and lays the section out again. A click on Dyn goes through switchDynamic, which asks the pure
 * function dynamicGainRule what else to write. The layout is a pure function too, so resized only
 * measures which thresholds are visible and hands out the rectangles.
 */
#include "views/effects/EqSection.h"

#include "model/ControlRanges.h"
#include "model/PropertyReading.h"
#include "ui/MixerStyle.h"
#include "ui/Palette.h"

#include <algorithm>
#include <cmath>

namespace eqsection
{
DynamicGainChange dynamicGainRule (bool dynamicNow, double gain, bool marked) noexcept
{
    DynamicGainChange change;
    if (dynamicNow && std::abs (gain) <= 0.05)
    {
        change.writeGain = true;
        change.gain = -4.0;
        change.setMarker = true;
    }
    else if (! dynamicNow && marked)
    {
        if (std::abs (gain + 4.0) <= 0.05)
        {
            change.writeGain = true;
            change.gain = 0.0;
        }
        change.removeMarker = true;
    }
    return change;
}

// Negative sizes count as 0. The controls are cut from the bottom first, so a section of 98 px or
// less leaves the curve no height. At 600 by 300 the curve gets 196 px, then come a 6 px gap, 20
// px of switches, a 3 px gap and 75 px of knobs.
Layout layout (int w, int h, const std::array<bool, 5>& thresholdShown)
{
    Layout l;
    auto area = juce::Rectangle<int> (0, 0, std::max (w, 0), std::max (h, 0));
    auto block = area.removeFromBottom (std::min (area.getHeight(), 98));
    l.curve = area.withTrimmedBottom (std::min (6, area.getHeight()));

    auto toggles = block.removeFromTop (std::min (block.getHeight(), 20));
    block.removeFromTop (3);
    auto knobs = block;
    // The columns share the width by their knobs (the high-pass has two, a
    // band three, four with its threshold), so that in a narrow section no
    // knob is left too narrow for its value while the high-pass has room to
    // spare.
    std::array<int, 5> counts {};
    // At least 2 + 4 * 3 = 14 and at most 18, so the divisions below never meet a zero.
    int knobCount = 0;
    for (int band = 0; band < 5; ++band)
        knobCount += counts[(size_t) band] = band == 0 ? 2 : (thresholdShown[(size_t) band] ? 4 : 3);
    int knobsBefore = 0;
    for (int band = 0; band < 5; ++band)
    {
        auto& c = l.bands[(size_t) band];
        // Both edges are rounded from the running knob count, not the width itself, so the columns
        // meet without gaps and add up to the full width. At 600 px with no threshold shown the
        // edges fall at 0, 86, 214, 343, 471 and 600. The count has to grow between the two
        // roundings.
        const int left = juce::roundToInt ((double) std::max (w, 0) * knobsBefore / knobCount);
        knobsBefore += counts[(size_t) band];
        const int columnWidth = juce::roundToInt ((double) std::max (w, 0) * knobsBefore / knobCount) - left;
        const auto column = toggles.removeFromLeft (columnWidth);
        auto inner = juce::Rectangle<int> (column.getX() + 3, column.getY(), std::max (column.getWidth() - 6, 0), column.getHeight());
        if (band > 0)
        {
            // Dyn takes a third of the column, at most 40 px, so the band's own switch keeps the
            // larger part. In a 128 px column 122 px are usable: 40 for Dyn, 3 for the gap and 79
            // for the switch.
            c.dynamicToggle = inner.removeFromRight (std::min (inner.getWidth() / 3, 40));
            inner.removeFromRight (3);
        }
        c.onToggle = inner;

        const auto knobColumn = knobs.removeFromLeft (columnWidth);
        auto row = juce::Rectangle<int> (knobColumn.getX() + 3, knobColumn.getY(), std::max (knobColumn.getWidth() - 6, 0), knobColumn.getHeight());
        const int count = counts[(size_t) band];
        // Whole pixels, with the remainder left empty on the right: 122 px for three knobs gives
        // 40 each and 2 spare. A knob the band lacks, or a threshold that isn't shown, keeps an
        // empty rectangle.
        const int each = row.getWidth() / count;
        c.frequency = row.removeFromLeft (each);
        if (band > 0)
            c.gain = row.removeFromLeft (each);
        c.q = row.removeFromLeft (each);
        if (count == 4)
            c.threshold = row.removeFromLeft (each);
    }
    return l;
}
} // namespace eqsection

namespace
{
const char* const frequencyTipHighPass = "Frequency: everything below it is cut away (rumble, handling noise) (double-click to reset)";
const char* const frequencyTipMasterHighPass = "Frequency: everything below it is cut away. About 25 to 35 Hz removes rumble that "
                                               "cannot be heard but takes up room in the mix (double-click to reset)";
const char* const frequencyTipBand = "Frequency: where this band works. Low = bass, high = treble (double-click to reset)";
const char* const gainTip = "Gain: how much this band is turned up or down (double-click to reset)";
// The -4 dB and 0 dB named here are the values dynamicGainRule writes, so the two must change
// together.
const char* const dynamicTip = "Dynamic: the band only changes the sound while this part of it is louder than Thresh. Gain is then "
                               "the most it changes. For example: take away harshness only when the singer gets loud. Switched "
                               "on at 0 dB, the gain goes to -4 dB; switched off again, it goes back to 0 dB.";
const char* const thresholdTip = "Threshold: the band only works while this part of the sound is louder than this. The orange line "
                                 "on the curve shows what it does right now (double-click to reset)";
const char* const qTipHighPass = "Q: the shape of the cut. 0.71 is smooth; higher adds a small bump just above the frequency "
                                 "(double-click to reset)";
const char* const qTipBand = "Q: how wide the band is. Low = wide and gentle, high = narrow and focused (double-click to reset)";
} // namespace

// An index outside 0 to 4 is clamped: -1 gives the high-pass and 9 the high shelf.
const char* EqSection::bandName (int band) noexcept
{
    static const char* const names[5] = { "High-pass", "Low shelf", "Low mid", "High mid", "High shelf" };
    return names[std::clamp (band, 0, 4)];
}

// Band 0, the high-pass, gets no gain, Dyn or threshold, so those pointers stay null and other
// methods have to check them. The switch, frequency and Q exist for all five bands and are used
// unchecked.
EqSection::EqSection (const Session::EqTarget& t, Session& s, EngineView& engine, std::function<float (int)> liveGain)
    : target (t)
    , session (s)
    , curve (t, s, engine, std::move (liveGain))
    , dynamicGesture (s)
{
    addAndMakeVisible (curve);
    const auto defaults = target.defaults();
    for (int band = 0; band < 5; ++band)
    {
        const auto& ids = target.bandIds (band);
        const auto& d = defaults.bands[(size_t) band];
        auto& row = rows[(size_t) band];

        row.onToggle = std::make_unique<ParamToggle> (target.tree, ids[ParamIds::eqOn], session, bandName (band), d.on,
                                                      juce::Colour (palette::eqBandToggleColours[band]));
        row.onToggle->setTooltip ("Switch this band on or off");
        addAndMakeVisible (*row.onToggle);

        row.frequency = std::make_unique<ParamKnob> (target.tree, ids[ParamIds::eqFreq], session, "Freq", d.freq);
        mixerstyle::configureFrequencyKnob (row.frequency->slider);
        row.frequency->slider.setTooltip (band > 0 ? frequencyTipBand : target.master ? frequencyTipMasterHighPass
                                                                                      : frequencyTipHighPass);
        // Synced after the slider is configured, so the tree's value meets a slider that already
        // has its range and format. The other knobs follow the same order.
        row.frequency->syncFromTree();
        addAndMakeVisible (*row.frequency);

        if (band > 0)
        {
            row.gain = std::make_unique<ParamKnob> (target.tree, ids[ParamIds::eqGain], session, "Gain", d.gain);
            // The master's gain knob has a range of its own; a track's comes from the shared EQ
            // gain set-up.
            if (target.master)
                mixerstyle::configureDecibelKnob (row.gain->slider, controlrange::masterEqGain.min, controlrange::masterEqGain.max, true);
            else
                mixerstyle::configureEqGainKnob (row.gain->slider);
            row.gain->slider.setTooltip (gainTip);
            row.gain->syncFromTree();
            addAndMakeVisible (*row.gain);

            row.dynamicToggle = std::make_unique<ParamToggle> (target.tree, ids[ParamIds::eqDyn], session, "Dyn", false,
                                                               juce::Colour (palette::eqDynamicToggle));
            row.dynamicToggle->setTooltip (dynamicTip);
            // Replaces a handler set earlier, so that the switch and the gain that goes with it
            // are written within one gesture.
            row.dynamicToggle->onClick = [this, band]
            { switchDynamic (band); };
            addAndMakeVisible (*row.dynamicToggle);

            row.threshold = std::make_unique<ParamKnob> (target.tree, ids[ParamIds::eqThresh], session, "Thresh", d.threshold);
            mixerstyle::configureDecibelKnob (row.threshold->slider, controlrange::eqThreshold.min, controlrange::eqThreshold.max, false);
            row.threshold->slider.setTooltip (thresholdTip);
            row.threshold->syncFromTree();
            // Added without being made visible; updateThresholdVisibility decides that at the end
            // of the constructor.
            addChildComponent (*row.threshold);
        }

        row.q = std::make_unique<ParamKnob> (target.tree, ids[ParamIds::eqQ], session, "Q", d.q);
        mixerstyle::configureQKnob (row.q->slider);
        row.q->slider.setTooltip (band > 0 ? qTipBand : qTipHighPass);
        row.q->syncFromTree();
        addAndMakeVisible (*row.q);
    }
    // Listening starts once all rows are complete, because a Dyn change leads to resized, which
    // uses the controls of each band.
    target.tree.addListener (this);
    updateThresholdVisibility();
}

// The listener goes first, so no tree change can reach half-destroyed rows. It must be removed
// through the same ValueTree object it was added to, since JUCE keeps listeners per object and not
// per shared data. The controls then go while the curve and the gesture still exist; resetting a
// null pointer does nothing, which band 0 relies on.
EqSection::~EqSection()
{
    target.tree.removeListener (this);
    for (auto& row : rows)
    {
        row.threshold.reset();
        row.q.reset();
        row.gain.reset();
        row.frequency.reset();
        row.dynamicToggle.reset();
        row.onToggle.reset();
    }
}

void EqSection::updateThresholdVisibility()
{
    const auto settings = target.read();
    for (int band = 1; band < 5; ++band)
        if (auto& knob = rows[(size_t) band].threshold)
            knob->setVisible (settings.bands[(size_t) band].dynamic);
    // The size hasn't changed, so JUCE wouldn't call this by itself. It must follow the visibility
    // changes, because it reads them: one more threshold raises the knob count from 14 to 15 and
    // shifts the columns.
    resized();
}

void EqSection::valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& property)
{
    // Listeners also hear about changes in child trees; those are not this equaliser's settings.
    // Reacting to the tree rather than to the click also covers a Dyn change made elsewhere.
    if (changed != target.tree)
        return;
    for (int band = 0; band < 5; ++band)
        if (property == target.bandIds (band)[ParamIds::eqDyn])
        {
            updateThresholdVisibility();
            return;
        }
}

// The button has already flipped when this runs, so its state is the wanted value. Begin and end
// enclose all the writes on every path, which keeps the switch, the gain and the mark in one step.
void EqSection::switchDynamic (int band)
{
    auto& toggle = *rows[(size_t) band].dynamicToggle;
    const auto& ids = target.bandIds (band);
    dynamicGesture.begin ({}, { target.tree });
    if (dynamicGesture.setProperty (target.tree, ids[ParamIds::eqDyn], toggle.getToggleState()))
    {
        // Read after the write, so b.dynamic is the new state, as dynamicGainRule expects.
        const auto settings = target.read();
        const auto& b = settings.bands[(size_t) band];
        const bool marked = props::readBool (target.tree, ids[ParamIds::eqDynSetGain], false);
        const auto change = eqsection::dynamicGainRule (b.dynamic, b.gain, marked);
        if (change.writeGain)
            dynamicGesture.setProperty (target.tree, ids[ParamIds::eqGain], change.gain);
        if (change.setMarker)
            dynamicGesture.setProperty (target.tree, ids[ParamIds::eqDynSetGain], true);
        if (change.removeMarker)
            dynamicGesture.removeProperty (target.tree, ids[ParamIds::eqDynSetGain]);
    }
    else
    {
        // The property was not written, so the button goes back to what the tree holds.
        toggle.syncFromTree();
    }
    dynamicGesture.end();
}

void EqSection::resized()
{
    std::array<bool, 5> shown {};
    // Band 0 stays false, as it has no threshold. Visibility is the input here, so a knob's
    // visibility must be settled before the layout runs.
    for (int band = 1; band < 5; ++band)
        shown[(size_t) band] = rows[(size_t) band].threshold != nullptr && rows[(size_t) band].threshold->isVisible();
    const auto l = eqsection::layout (getWidth(), getHeight(), shown);
    curve.setBounds (l.curve);
    for (int band = 0; band < 5; ++band)
    {
        auto& row = rows[(size_t) band];
        const auto& c = l.bands[(size_t) band];
        row.onToggle->setBounds (c.onToggle);
        row.frequency->setBounds (c.frequency);
        row.q->setBounds (c.q);
        if (row.gain != nullptr)
            row.gain->setBounds (c.gain);
        if (row.dynamicToggle != nullptr)
            row.dynamicToggle->setBounds (c.dynamicToggle);
        if (row.threshold != nullptr && row.threshold->isVisible())
            row.threshold->setBounds (c.threshold);
    }
}
