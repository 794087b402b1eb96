#pragma once

#include "model/Session.h"
#include "ui/Gesture.h"
#include "ui/ParamKnob.h"
#include "ui/ParamToggle.h"
#include "views/effects/EqCurveView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

class EngineView;

namespace eqsection
{
// What switching a band's Dyn writes besides the switch itself: a band
// switched to dynamic at 0 dB goes to -4 dB and is marked; a marked band
// switched back at -4 dB returns to 0 dB, and its mark goes either way.
// Gains within 0.05 dB count as equal.
struct DynamicGainChange
{
    bool writeGain = false;
    double gain = 0.0;
    bool setMarker = false;
    bool removeMarker = false;
};
DynamicGainChange dynamicGainRule (bool dynamicNow, double gain, bool marked) noexcept;

// The section's layout over its size: the curve on top, a column of
// controls per band below, each as wide as its share of the knobs.
struct BandColumn
{
    juce::Rectangle<int> onToggle, dynamicToggle;
    juce::Rectangle<int> frequency, gain, q, threshold;
};
struct Layout
{
    juce::Rectangle<int> curve;
    std::array<BandColumn, 5> bands;
};
// hasDynamic: the band has Dyn and gain (bands 1 to 4); thresholdShown: its
// threshold knob is visible.
Layout layout (int width, int height, const std::array<bool, 5>& thresholdShown);
} // namespace eqsection

// One five-band equaliser, a track's or the master's: the curve over the
// whole width, and per band its switch, frequency, gain and Q, and for the
// four bands after the high-pass a Dyn switch with a threshold knob that
// shows while the band is dynamic.
class EqSection : public juce::Component, private juce::ValueTree::Listener
{
public:
    EqSection (const Session::EqTarget& target, Session& session, EngineView& engine, std::function<float (int)> liveGain);
    ~EqSection() override;

    // Each threshold knob is visible exactly while its band is dynamic.
    void updateThresholdVisibility();

    EqCurveView& getCurve() noexcept { return curve; }

    void resized() override;

    static const char* bandName (int band) noexcept;

private:
    struct BandRow
    {
        std::unique_ptr<ParamToggle> onToggle, dynamicToggle;
        std::unique_ptr<ParamKnob> frequency, gain, q, threshold;
    };

    void valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& property) override;
    // A click on a band's Dyn: the switch and what the rule writes, one step.
    void switchDynamic (int band);

    Session::EqTarget target;
    Session& session;
    EqCurveView curve;
    std::array<BandRow, 5> rows;
    Gesture dynamicGesture;

    friend struct EffectsTestAccess;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqSection)
};
