#pragma once

#include "views/effects/EffectChainList.h"
#include "views/effects/EqCurveView.h"
#include "views/effects/EqSection.h"
#include "views/effects/MasterPanel.h"
#include "views/effects/TrackEditorPanel.h"

// The effects tests' one way into the panel, its editor, the equaliser and
// the chain list: what they read and drive of their private state.
struct EffectsTestAccess
{
    using Content = TrackEditorPanel::Content;

    // The panel.
    static ScreenTextLabel& hint (TrackEditorPanel& p) { return p.hint; }
    static void tick (TrackEditorPanel& p) { p.tick(); }
    static bool ticking (const TrackEditorPanel& p) { return p.isTimerRunning(); }
    static ScreenTextLabel& hint (MasterPanel& m) { return m.hint; }

    // The editor.
    static GainReductionMeter& compMeter (Content& c) { return c.compMeter; }
    static GainReductionMeter& deEssMeter (Content& c) { return c.deEssMeter; }
    static GainReductionMeter& duckMeter (Content& c) { return c.duckMeter; }
    static juce::Label& noiseStatusLabel (Content& c) { return c.noiseStatusLabel; }
    static juce::Label& pitchStatusLabel (Content& c) { return c.pitchStatusLabel; }
    static juce::Label& busNotice (Content& c) { return c.busNotice; }
    static juce::Label& sectionTitle (Content& c) { return c.sectionTitle; }
    static ScreenTextLabel& sectionDescription (Content& c) { return c.sectionDescription; }
    static EffectChainList& chainList (Content& c) { return c.chainList; }
    static EqSection& eqSection (Content& c) { return c.eqSection; }
    static juce::Rectangle<int> pinnedArea (const Content& c) { return c.pinnedArea; }
    // The switch of an effect kind (none for ducking).
    static juce::Button* onOff (Content& c, int kind) { return c.sections[(size_t) kind].onOff; }
    static const std::vector<juce::Component*>& parts (Content& c, int kind) { return c.sections[(size_t) kind].parts; }

    // The equaliser section.
    static EqCurveView& curve (EqSection& s) { return s.curve; }
    static ParamToggle* onToggle (EqSection& s, int band) { return s.rows[(size_t) band].onToggle.get(); }
    static ParamToggle* dynamicToggle (EqSection& s, int band) { return s.rows[(size_t) band].dynamicToggle.get(); }
    static ParamKnob* frequency (EqSection& s, int band) { return s.rows[(size_t) band].frequency.get(); }
    static ParamKnob* gain (EqSection& s, int band) { return s.rows[(size_t) band].gain.get(); }
    static ParamKnob* q (EqSection& s, int band) { return s.rows[(size_t) band].q.get(); }
    static ParamKnob* threshold (EqSection& s, int band) { return s.rows[(size_t) band].threshold.get(); }

    // The curve.
    static SpectrumAnalyser& analyser (EqCurveView& v) { return v.analyser; }
    static int dragIndex (const EqCurveView& v) { return v.dragIndex; }
    static bool wheelHeld (const EqCurveView& v) { return v.wheelGesture.isHeld(); }
    // Half a second without wheel events, as the wheel's timer would end it.
    static void wheelRests (EqCurveView& v) { v.wheelRest.timerCallback(); }
    static void spectrumTick (EqCurveView& v) { v.timerCallback(); }

    // The chain list.
    static const std::vector<EffectChainList::Row>& rows (const EffectChainList& l) { return l.rows; }
    static const juce::String& title (const EffectChainList& l) { return l.title; }
    static int hover (const EffectChainList& l) { return l.hover; }
};
