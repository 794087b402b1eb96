/*
 * Draws the equaliser's response over a live spectrum and turns mouse moves into edits of the
 * track's or master's value tree. Edits go one way: the mouse handlers write properties through a
 * gesture, the tree's listener asks for a repaint, and paint reads the settings afresh from the
 * target. The spectrum has its own timer, which stops when the view is hidden or the sound has
 * settled and needs wakeIfSoundArrived to start it again. Within a paint, the response comes
 * before the dynamic line, which reuses its stored band terms.
 */
#include "views/effects/EqCurveView.h"

#include "dsp/Equaliser.h"
#include "ui/EngineView.h"
#include "ui/Palette.h"
#include "ui/TextFit.h"
#include "ui/Toolkit.h"
#include "views/effects/FrequencyPlot.h"

#include <algorithm>
#include <cmath>

namespace
{
const char* const masterTip = "Drag a dot: frequency and gain. Mouse wheel: width (Q). Double-click: back to 0 dB. The grey shape "
                              "behind the curve is the whole mix right now (after the master equaliser). The orange line shows "
                              "what dynamic bands do right now.";
const char* const trackTip = "Drag a dot: frequency and gain. Mouse wheel: width (Q). Double-click: back to 0 dB. The grey shape "
                             "behind the curve is the track's sound right now (after the equaliser). The orange line shows "
                             "what dynamic bands do right now.";

// A response value that cannot be drawn (a filter at its limit) lies on 0 dB.
double drawable (double decibels) { return std::isfinite (decibels) ? decibels : 0.0; }

bool sameBand (const EqBand& a, const EqBand& b)
{
    return a.on == b.on && a.freq == b.freq && a.gain == b.gain && a.q == b.q && a.dynamic == b.dynamic && a.threshold == b.threshold;
}

// Compares exactly, without a tolerance, since responseFor uses it to decide whether its stored
// paths still fit; a tolerance would leave small edits undrawn.
bool sameSettings (const EqSettings& a, const EqSettings& b)
{
    for (size_t i = 0; i < 5; ++i)
        if (! sameBand (a.bands[i], b.bands[i]))
            return false;
    return a.on == b.on;
}
} // namespace

EqCurveView::EqCurveView (const Session::EqTarget& t, Session& s, EngineView& e, std::function<float (int)> live)
    : target (t)
    , liveGain (std::move (live))
    , tree (t.tree)
    , session (s)
    , engine (e)
    , gainRange (t.master ? eqcurve::masterGainRange : eqcurve::trackGainRange)
    , gainGrid (eqcurve::gainLines (gainRange, t.master))
    , gesture (s)
    , wheelGesture (s)
{
    setTooltip (target.master ? masterTip : trackTip);
    setOpaque (true); // see frequencyplot::paintCardEdges

    tree.addListener (this);
    // The first spectrum is of audio that arrives after the curve was built.
    analyser.setLastWriteCount (ring().writeCount.load (std::memory_order_acquire));
    // When a gesture is interrupted from elsewhere, the drag goes with it, so further mouse moves
    // with the button still down write nothing.
    gesture.onInterrupted = [this]
    { forgetDrag(); };
    // The wheel has no release event, so a pause ends its gesture; mouseWheelMove restarts this
    // timer at each event.
    wheelRest.onRest = [this]
    { wheelGesture.end(); };
}

EqCurveView::~EqCurveView()
{
    // The timer stops and the listener goes before the members are destroyed, so neither can call
    // into a view that is half gone.
    spectrumRest.rest();
    tree.removeListener (this);
}

eqcurve::Geometry EqCurveView::geometry() const noexcept
{
    return { (double) getWidth(), (double) getHeight(), gainRange };
}

const AnalyserRing& EqCurveView::ring() const noexcept
{
    return target.master ? engine.masterAnalyser() : engine.trackAnalyser();
}

double EqCurveView::sampleRate() const noexcept
{
    const double fs = engine.sampleRate();
    // Stands in until the engine reports a rate, so the response can be drawn with a rate above
    // zero.
    return fs > 0.0 ? fs : 48000.0;
}

int EqCurveView::bandAt (juce::Point<float> position) const
{
    return eqcurve::bandAt (geometry(), target.read(), position.toDouble());
}

// ----------------------------------------------------------------- spectrum
void EqCurveView::wakeIfSoundArrived()
{
    if (spectrumRest.isAwake() || ! visibleInWindow (*this))
        return;
    // Two reasons to run: the ring has been written since the last spectrum, or the shape shown
    // has not yet settled and must go on moving although no sound arrives. The acquire load makes
    // the samples written before the count visible to this thread, provided the writer stores it
    // with release.
    if (ring().writeCount.load (std::memory_order_acquire) != analyser.getLastWriteCount() || ! analyser.isAtRest())
        spectrumRest.wake();
}

void EqCurveView::visibilityChanged()
{
    if (isVisible())
        wakeIfSoundArrived();
    else
        spectrumRest.rest();
}

void EqCurveView::timerCallback()
{
    // The view can drop out of sight without visibilityChanged, for instance when a parent is
    // hidden, so each tick checks for itself.
    if (! visibleInWindow (*this))
    {
        spectrumRest.rest();
        return;
    }
    // The second argument is the time step in seconds, so the tick length and the spectrum's
    // movement stay in keeping when tickMs changes.
    const bool changed = analyser.computeSpectrum (ring(), tickMs / 1000.0);
    if (changed)
        repaint();
    // Silent and settled: the owner's tick wakes it again.
    spectrumRest.ticked (changed);
}

void EqCurveView::valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier&)
{
    // A listener on a tree also hears about its children; only properties of this very node matter
    // to the curve.
    if (changed == tree)
        repaint();
}

// -------------------------------------------------------------------- mouse
void EqCurveView::forgetDrag()
{
    // Does nothing without a drag, so it can be called twice: by the interruption and again by
    // mouseUp.
    if (dragIndex < 0)
        return;
    dragIndex = -1;
    repaint();
}

void EqCurveView::mouseDown (const juce::MouseEvent& e)
{
    // Closes a wheel gesture that is still waiting for its pause, so the drag starts as a step of
    // its own.
    wheelRest.stopTimer();
    wheelGesture.end();
    dragIndex = bandAt (e.position);
    if (dragIndex < 0)
        return;
    gesture.begin ("Change equaliser", { tree });
    // The held dot is drawn larger, which has to show before the first move.
    repaint();
}

void EqCurveView::mouseDrag (const juce::MouseEvent& e)
{
    // Both must hold: a press that missed every dot leaves the index at -1, and a gesture that has
    // ended must not be written to.
    if (dragIndex < 0 || ! gesture.isActive())
        return;
    const auto g = geometry();
    const auto& ids = target.bandIds (dragIndex);
    gesture.setProperty (tree, ids[ParamIds::eqFreq], eqcurve::dragFrequency (g, e.position.x));
    // Band 0, the high-pass, has no gain to drag; its dot stays on the 0 dB line and follows the
    // mouse sideways only.
    if (dragIndex > 0)
        gesture.setProperty (tree, ids[ParamIds::eqGain], eqcurve::dragGain (g, e.position.y));
}

void EqCurveView::mouseUp (const juce::MouseEvent&)
{
    gesture.end();
    forgetDrag();
}

void EqCurveView::mouseDoubleClick (const juce::MouseEvent& e)
{
    const int band = bandAt (e.position);
    // Leaves out both a miss (-1) and the high-pass (0), which has no gain to reset.
    if (band < 1)
        return;
    if (target.read().bands[(size_t) band].gain == 0.0f)
        return; // already at 0 dB: no step for nothing
    gesture.begin ("Reset equaliser band", { tree });
    gesture.setProperty (tree, target.bandIds (band)[ParamIds::eqGain], 0.0);
    gesture.end();
}

void EqCurveView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const int band = bandAt (e.position);
    // The wheel does nothing while a dot is held, so the two gestures do not write to the tree at
    // the same time.
    if (band < 0 || gesture.isHeld())
        return;
    // A wheel gesture is the run of wheel events without a half-second
    // pause (or a key); each is a step of its own, joined by no other edit.
    if (! wheelGesture.isActive())
        wheelGesture.beginWheel ("Change equaliser", { tree });
    // Q is read back from the target at each event, so the moves add up: two events of +0.25 take
    // 1 to 1.41 and then to 1.99, the rounding of each step included.
    const double q = target.read().bands[(size_t) band].q;
    wheelGesture.setProperty (tree, target.bandIds (band)[ParamIds::eqQ], eqcurve::wheelQ (q, wheel.deltaY));
    wheelRest.startTimer (wheelRestMs);
}

// -------------------------------------------------------------------- paint
namespace
{
// The line through the points at the given gains in dB.
juce::Path linePath (const eqcurve::Geometry& geo, const eqcurve::BandTerms& terms, const std::vector<double>& decibels)
{
    juce::Path path;
    // Each point takes three values in a JUCE path: a marker, x and y.
    path.preallocateSpace (3 * (int) decibels.size());
    for (size_t j = 0; j < decibels.size(); ++j)
    {
        const juce::Point<float> p ((float) terms.x[j], (float) geo.yForGain (drawable (decibels[j])));
        if (j == 0)
            path.startNewSubPath (p);
        else
            path.lineTo (p);
    }
    return path;
}
} // namespace

struct EqCurveView::Frame
{
    eqcurve::Geometry geo;
    float W = 0.0f, H = 0.0f; // the plot's size
    double rate = 48000.0;
    EqSettings settings;
};

// Keeps the last response and rebuilds it when the size, the sample rate or a setting differs. The
// spectrum repaints the view many times a second, and this spares working out the filters each
// time. The reference points at the one stored response, so the next call may change what it
// refers to.
const EqCurveView::Response& EqCurveView::responseFor (const eqcurve::Geometry& geo, const EqSettings& shape, double rate)
{
    if (response.width != geo.width || response.height != geo.height || response.rate != rate || ! sameSettings (response.settings, shape))
    {
        response.settings = shape;
        response.width = geo.width;
        response.height = geo.height;
        response.rate = rate;
        // Each active band's term at each point, kept for the dynamic line,
        // which works out again only the dynamic bands' terms.
        response.terms = eqcurve::bandTerms (geo, shape, rate);
        // The empty array marks no band as fresh, so this just adds up the terms stored on the
        // line before.
        const auto line = linePath (geo, response.terms, eqcurve::responseAt (response.terms, shape, {}, rate));
        const float zero = (float) geo.yForGain (0.0);
        // The fill lies between the line and 0 dB: from the line's last point to the right end of
        // the zero line, back along it to x = 1 and closed. Boosts are therefore filled downwards
        // and cuts upwards.
        response.area = line;
        response.area.lineTo ((float) geo.plotWidth() + 1.0f, zero);
        response.area.lineTo (1.0f, zero);
        response.area.closeSubPath();
        response.stroke.clear();
        // The outline is stored as a shape of its own, so that a repaint only has to fill it.
        juce::PathStrokeType (2.0f).createStrokedPath (response.stroke, line);
    }
    return response;
}

void EqCurveView::paint (juce::Graphics& g)
{
    Frame frame;
    frame.geo = geometry();
    frame.W = (float) frame.geo.plotWidth();
    frame.H = (float) frame.geo.plotHeight();
    frame.rate = sampleRate();
    frame.settings = target.read();

    if (isOpaque())
        frequencyplot::paintCardEdges (g, getWidth(), getHeight(), cornerRadius);
    g.setColour (juce::Colour (palette::curveBackground));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), cornerRadius);
    // Later layers cover earlier ones. paintResponse must also stay ahead of paintDynamicLine,
    // because it brings the stored terms up to date with this frame's size and settings.
    paintSpectrum (g, frame);
    paintGrid (g, frame);
    paintResponse (g, frame);
    paintDynamicLine (g, frame);
    paintDots (g, frame);
}

// The live spectrum, under everything else.
void EqCurveView::paintSpectrum (juce::Graphics& g, const Frame& frame) const
{
    const auto& geo = frame.geo;
    frequencyplot::paint (g, frequencyplot::shape (analyser, frame.rate, 1.0, (double) frame.W, frame.H, [&geo] (double x)
                                                   { return geo.frequencyAtX (x); }));
}

void EqCurveView::paintGrid (juce::Graphics& g, const Frame& frame) const
{
    const float W = frame.W, H = frame.H;
    g.setFont (uiFont (10.0f, false));
    for (const auto& line : frequencyplot::gridLines)
    {
        // Only grid lines with a label get the strong colour and the text at the bottom of the
        // plot.
        const bool strong = line.label != nullptr;
        const float x = (float) frame.geo.xForFrequency (line.hertz);
        g.setColour (juce::Colour (strong ? palette::curveGridStrong : palette::curveGridWeak));
        g.fillRect (juce::Rectangle<float> (x, 1.0f, 1.0f, H));
        if (strong)
        {
            g.setColour (juce::Colour (palette::curveLabel));
            textfit::drawText (g, line.label, juce::Rectangle<float> (x + 3.0f, H - 12.0f, 30.0f, 12.0f), juce::Justification::centredLeft, false);
        }
    }

    for (const auto& line : gainGrid)
    {
        const float y = (float) frame.geo.yForGain (line.gain);
        g.setColour (juce::Colour (line.gain == 0.0 ? palette::curveZeroLine : palette::curveGridWeak));
        g.fillRect (juce::Rectangle<float> (1.0f, y, W, 1.0f));
        if (line.labelled)
        {
            g.setColour (juce::Colour (palette::curveLabel));
            textfit::drawText (g, (line.gain > 0.0 ? "+" : "") + juce::String ((int) line.gain) + " dB",
                               juce::Rectangle<float> (4.0f, y - 12.0f, 44.0f, 12.0f), juce::Justification::centredLeft, false);
        }
    }
}

// The response, kept in shape (grey) while the equaliser is off.
void EqCurveView::paintResponse (juce::Graphics& g, const Frame& frame)
{
    const auto& s = frame.settings;
    auto shape = s;
    // Switching the copy on gives the curve its shape even when the equaliser is off. It also
    // means that turning the equaliser on or off changes the colours but not the stored response,
    // which is not rebuilt for it.
    shape.on = true;
    const auto& r = responseFor (frame.geo, shape, frame.rate);
    g.setColour (juce::Colour (s.on ? palette::curveFillOn : palette::curveFillOff));
    g.fillPath (r.area);
    g.setColour (juce::Colour (s.on ? palette::curveOn : palette::curveOff));
    g.fillPath (r.stroke);
}

// What dynamic bands do right now, while the song plays.
void EqCurveView::paintDynamicLine (juce::Graphics& g, const Frame& frame) const
{
    if (! frame.settings.on || ! liveGain || ! engine.isPlaying())
        return;
    // Works on a copy, in which each dynamic band's set gain is replaced by its gain at this
    // moment; the frame's settings stay as they are for the dots.
    auto now = frame.settings;
    std::array<bool, 5> dynamic {};
    bool anyDynamic = false;
    for (int band = 1; band < 5; ++band)
    {
        auto& b = now.bands[(size_t) band];
        if (b.on && b.dynamic)
        {
            b.gain = liveGain (band);
            dynamic[(size_t) band] = anyDynamic = true;
        }
    }
    // Without a dynamic band the line would lie exactly on the response, so it is left out.
    if (! anyDynamic)
        return;
    // The other bands' terms are the response's (paintResponse made them for
    // these settings).
    const auto line = linePath (frame.geo, response.terms, eqcurve::responseAt (response.terms, now, dynamic, frame.rate));
    g.setColour (juce::Colour (palette::curveDynamicLine));
    g.strokePath (line, juce::PathStrokeType (1.6f));
}

void EqCurveView::paintDots (juce::Graphics& g, const Frame& frame) const
{
    const auto& s = frame.settings;
    for (int band = 0; band < 5; ++band)
    {
        const auto& b = s.bands[(size_t) band];
        if (! b.on)
            continue;
        // The dot sits at the set gain, not the live one, so it stays where the mouse can take
        // hold of it while the orange line moves.
        const auto centre = frame.geo.dot (s, band).toFloat();
        const float r = band == dragIndex ? 6.5f : 5.0f;
        const auto disc = juce::Rectangle<float> (2.0f * r, 2.0f * r).withCentre (centre);
        const auto colour = palette::eqBandColours[band];
        g.setColour (juce::Colour (s.on ? colour : palette::withAlpha (colour, palette::curveDotOffAlpha)));
        g.fillEllipse (disc);
        g.setColour (juce::Colour (palette::curveDotOutline));
        g.drawEllipse (disc, 1.0f);
        // The ring marks a dynamic band and is 3 pixels wider all round than the dot: radius 8
        // around a resting dot of 5, and 9.5 around a held one of 6.5.
        if (s.on && band > 0 && b.dynamic)
        {
            g.setColour (juce::Colour (palette::curveDynamicRing));
            g.drawEllipse (disc.expanded (3.0f), 1.5f);
        }
    }
}
