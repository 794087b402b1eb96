/*
 * Hands the effects tests references, pointers and copies of private members, and lets them run
 * timer callbacks by hand. The functions are static and keep no state: a test passes in the object
 * it holds and usually gets the live member back, so a change made through it changes the real
 * component. Nothing returned is owned by the caller, and it is valid only as long as the panel it
 * came from. The classes have to declare this struct a friend, or it does not compile. Calling a
 * callback directly lets a test decide how many steps run, without waiting for real time.
 */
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
    // Enters where the JUCE timer would, while tick() goes straight to the panel's own step;
    // neither needs the timer to be running.
    static void timerFires (TrackEditorPanel& p) { p.timerCallback(); }
    // Tells whether the timer has been started, not whether it has fired yet.
    static bool ticking (const TrackEditorPanel& p) { return p.isTimerRunning(); }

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
    // A copy in the editor's own coordinates. To find the place in a picture of the whole panel,
    // add the editor's position.
    static juce::Rectangle<int> pinnedArea (const Content& c) { return c.pinnedArea; }
    static juce::Rectangle<int> pinnedMeterArea (const Content& c) { return c.pinnedMeterArea; }
    static float pinnedReduction (const Content& c) { return c.pinnedReduction; }
    static juce::Label& pinnedTitle (Content& c) { return c.pinnedTitle; }
    static juce::Label& pinnedStatus (Content& c) { return c.pinnedStatus; }
    static juce::Button& unpinButton (Content& c) { return c.unpinButton; }
    static juce::Button& openButton (Content& c) { return c.openButton; }
    // The index is not checked, so it has to lie within pinnedKnobs. A slot without a knob gives
    // null.
    static ParamKnob* pinnedKnob (Content& c, int i) { return c.pinnedKnobs[(size_t) i].get(); }
    // The knobs of a section in the order of its table.
    static std::vector<ParamKnob*> knobs (Content& c, int kind)
    {
        // The pointers are borrowed; the section keeps the knobs, so the list must not outlive the
        // editor.
        std::vector<ParamKnob*> list;
        // Takes any of the knob arrays, whatever its length or type, and keeps its order.
        auto add = [&list] (auto& array)
        {
            for (auto& knob : array)
                list.push_back (knob.get());
        };
        // The numbers are the effect kinds, the same that index sections and that shownEffect and
        // pinnedEffect hold.
        switch (kind)
        {
            case 0:
                add (c.nrKnobs);
                break;
            case 1:
                add (c.pcKnobs);
                break;
            case 2:
                add (c.gateKnobs);
                break;
            case 4:
                add (c.deEssKnobs);
                break;
            case 5:
                add (c.compressorKnobs);
                break;
            case 6:
                add (c.satKnobs);
                break;
            // Ducking has one knob of its own instead of an array.
            case 7:
                list.push_back (c.duckAmountKnob.get());
                break;
            // The equaliser (3) ends here too, since its knobs belong to band rows and are reached
            // through frequency(), gain(), q() and threshold(). The list is then empty, so a loop
            // over it checks nothing; a test should look at its size first.
            default:
                break;
        }
        return list;
    }
    static juce::TextButton& learnHereButton (Content& c) { return c.learnHereButton; }
    static juce::TextButton& autoNoiseButton (Content& c) { return c.autoNoiseButton; }
    static juce::TextButton& hearRemovedButton (Content& c) { return c.hearRemovedButton; }
    static PitchKeyBox& keyBox (Content& c) { return c.keyBox; }
    static DuckSourceBox& duckSourceBox (Content& c) { return c.duckSourceBox; }
    // The switch of an effect kind (none for ducking).
    static juce::Button* onOff (Content& c, int kind) { return c.sections[(size_t) kind].onOff; }
    // The components that belong to a kind's section. The kind is used as an index unchecked, so
    // it has to be one that has a section.
    static const std::vector<juce::Component*>& parts (Content& c, int kind) { return c.sections[(size_t) kind].parts; }

    // The equaliser section.
    static EqCurveView& curve (EqSection& s) { return s.curve; }
    // Bands count from 0, as in EqSettings. These row getters give null where a row holds no such
    // control.
    static ParamToggle* onToggle (EqSection& s, int band) { return s.rows[(size_t) band].onToggle.get(); }
    static ParamToggle* dynamicToggle (EqSection& s, int band) { return s.rows[(size_t) band].dynamicToggle.get(); }
    static ParamKnob* frequency (EqSection& s, int band) { return s.rows[(size_t) band].frequency.get(); }
    static ParamKnob* gain (EqSection& s, int band) { return s.rows[(size_t) band].gain.get(); }
    static ParamKnob* q (EqSection& s, int band) { return s.rows[(size_t) band].q.get(); }
    static ParamKnob* threshold (EqSection& s, int band) { return s.rows[(size_t) band].threshold.get(); }

    // The curve.
    static SpectrumAnalyser& analyser (EqCurveView& v) { return v.analyser; }
    static int dragIndex (const EqCurveView& v) { return v.dragIndex; }
    // Stays true between wheel events of one gesture; wheelRests() ends it without the wait.
    static bool wheelHeld (const EqCurveView& v) { return v.wheelGesture.isHeld(); }
    // Half a second without wheel events, as the wheel's timer would end it.
    static void wheelRests (EqCurveView& v) { v.wheelRest.timerCallback(); }
    // One step of the curve's timer. Spectrum pictures need several of them while the track plays.
    static void spectrumTick (EqCurveView& v) { v.timerCallback(); }

    // The master panel and its multiband page.
    static EffectChainList& chainList (MasterPanel& m) { return m.chainList; }
    // The master pages behind pointers are dereferenced unchecked, so the panel must have built
    // them before these are called.
    static MasterPanel::EqPage& eqPage (MasterPanel& m) { return *m.eqPage; }
    static MultibandPanel& multibandPage (MasterPanel& m) { return m.multibandPage; }
    static MasterPanel::KnobPage& imagerPage (MasterPanel& m) { return *m.imagerPage; }
    static MasterPanel::KnobPage& limiterPage (MasterPanel& m) { return *m.limiterPage; }
    // The meter is found by its place: it has to stay the first child of correlation, and a
    // component added in front of it would break this.
    static CorrelationMeter& correlationMeter (MasterPanel& m) { return *dynamic_cast<CorrelationMeter*> (m.correlation->getChildComponent (0)); }
    static void correlationTick (MasterPanel& m) { m.correlationTick(); }
    // Asks the panel itself whether the meter is being updated; correlationTick() can be called
    // either way.
    static bool correlationRunning (MasterPanel& m) { return m.correlationRunning(); }
    static MultibandPanel::BandView& view (MultibandPanel& p) { return *p.view; }
    // Counts bands from 0, without a range check.
    static MultibandPanel::BandControls& band (MultibandPanel& p, int b) { return *p.bands[(size_t) b]; }
    static ParamToggle& onToggle (MultibandPanel& p) { return p.onToggle; }
    static juce::Label& description (MultibandPanel& p) { return p.description; }
    static int hoverIndex (const MultibandPanel::BandView& v) { return v.hoverIndex; }
    static int dragIndex (const MultibandPanel::BandView& v) { return v.dragIndex; }
    static SpectrumAnalyser& analyser (MultibandPanel::BandView& v) { return v.analyser; }
    // Overloaded on the view's type, so the same name steps the equaliser's spectrum and this one.
    static void spectrumTick (MultibandPanel::BandView& v) { v.timerCallback(); }

    // The chain list.
    static const std::vector<EffectChainList::Row>& rows (const EffectChainList& l) { return l.rows; }
    static const juce::String& title (const EffectChainList& l) { return l.title; }
    static int hover (const EffectChainList& l) { return l.hover; }
};
