#pragma once

#include "dsp/FrequencyAnalyser.h"
#include "model/EqTarget.h"
#include "model/Session.h"
#include "ui/Gesture.h"
#include "ui/RestingTick.h"
#include "views/effects/EqCurveGeometry.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <vector>

class EngineView;

// The response of one five-band equaliser (a track's or the master's) over
// the live spectrum of the sound it works on, with a dot per switched-on
// band. A dot is dragged for frequency and gain, the wheel over it changes
// its Q and a double-click sets its gain back to 0 dB; while the song plays,
// a second line shows what dynamic bands do right now.
//
// The spectrum timer runs only while the curve is shown and sound arrives
// (or the last spectrum is still falling); its owner wakes it when the ring
// moves again.
class EqCurveView : public juce::Component,
                    public juce::SettableTooltipClient,
                    private juce::ValueTree::Listener,
                    private juce::Timer
{
public:
    // liveGain: the gain in dB a band's dynamic processing applies now.
    EqCurveView (const Session::EqTarget& target, Session& session, EngineView& engine, std::function<float (int)> liveGain);
    ~EqCurveView() override;

    static constexpr int tickMs = 33;
    static constexpr float cornerRadius = 4.0f;

    eqcurve::Geometry geometry() const noexcept;

    // The band whose dot is under the position, or -1.
    int bandAt (juce::Point<float> position) const;

    // Starts the spectrum timer when the curve is shown and its ring has
    // moved since the last spectrum (the owner's tick calls it).
    void wakeIfSoundArrived();
    bool isSpectrumRunning() const noexcept { return spectrumRest.isAwake(); }

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void visibilityChanged() override;

private:
    void valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier&) override;
    void timerCallback() override;

    const AnalyserRing& ring() const noexcept;
    double sampleRate() const noexcept;
    void forgetDrag();

    Session::EqTarget target;
    std::function<float (int)> liveGain;
    juce::ValueTree tree;
    Session& session;
    EngineView& engine;
    double gainRange;
    // The gain grid, the same for the view's whole life: worked out once, not
    // on every paint of the spectrum.
    const std::vector<eqcurve::GainLine> gainGrid;
    SpectrumAnalyser analyser;
    // The spectrum timer rests at the first tick that changes nothing.
    RestingTick spectrumRest { *this, tickMs, 1 };
    int dragIndex = -1;

    // The response's path, made again only when the settings, the size or the
    // rate change (the spectrum repaints the curve every tick).
    struct Response
    {
        EqSettings settings;
        double width = -1.0, height = -1.0, rate = 0.0;
        juce::Path area;   // closed along the 0 dB line
        juce::Path stroke; // the 2 px line's outline
        eqcurve::BandTerms terms;
    } response;
    const Response& responseFor (const eqcurve::Geometry& geo, const EqSettings& shape, double rate);

    // The layers of a paint, lowest first, each given the one geometry and
    // settings the paint works out.
    struct Frame;
    void paintSpectrum (juce::Graphics& g, const Frame& frame) const;
    void paintGrid (juce::Graphics& g, const Frame& frame) const; // lines and their labels
    void paintResponse (juce::Graphics& g, const Frame& frame);
    void paintDynamicLine (juce::Graphics& g, const Frame& frame) const; // after paintResponse
    void paintDots (juce::Graphics& g, const Frame& frame) const;

    // A drag and the double-click reset; the wheel's own, which lasts while
    // wheel events follow each other within half a second and no key comes.
    Gesture gesture;
    Gesture wheelGesture;
    struct WheelRest : juce::Timer
    {
        std::function<void()> onRest;
        void timerCallback() override
        {
            stopTimer();
            onRest();
        }
    } wheelRest;
    static constexpr int wheelRestMs = 500;

    friend struct EffectsTestAccess;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqCurveView)
};
