#pragma once

#include "ui/EngineView.h"
#include "ui/Meters.h"
#include "ui/ParamKnob.h"
#include "ui/ParamToggle.h"
#include "views/mixer/ReturnControls.h"

#include <juce_gui_basics/juce_gui_basics.h>

class Session;
class EngineView;

// What the delay and reverb strips share: the rounded card they are drawn on,
// the title, the return meter and the engine view the mixer page reads the
// return peaks through. Every control is bound to a SESSION property, so undo,
// a genre preset or a loaded project moves it and each gesture is one step.
class ReturnStrip : public juce::Component
{
public:
    void paint (juce::Graphics&) override;

    // The mixer page takes the return peaks through this each tick.
    EngineView& engine;

protected:
    ReturnStrip (EngineView& engine, const juce::String& titleText);

    // Gives each knob the kind and tooltip of its table row, then shows the
    // stored values.
    void setUpKnobs (std::initializer_list<ParamKnob*> knobs, const std::vector<returncontrols::Knob>& rows);

    juce::Label title;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReturnStrip)
};

// The shared delay: on, ping-pong, time, feedback, high cut and return level.
class DelayStrip : public ReturnStrip
{
public:
    DelayStrip (Session& session, EngineView& engine);

    void resized() override;

    ParamToggle onToggle, pingPongToggle;
    ParamKnob timeKnob, feedbackKnob, highCutKnob, levelKnob;
    // Fed by the mixer page.
    LevelMeter meter;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DelayStrip)
};

// The shared reverb: on, decay, size, pre-delay, damping, low cut and return level.
class ReverbStrip : public ReturnStrip
{
public:
    ReverbStrip (Session& session, EngineView& engine);

    void resized() override;

    ParamToggle onToggle;
    ParamKnob decayKnob, sizeKnob, preDelayKnob, dampingKnob, lowCutKnob, levelKnob;
    // Fed by the mixer page.
    LevelMeter meter;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReverbStrip)
};
