#pragma once

#include "dsp/FrequencyAnalyser.h"
#include "model/Session.h"
#include "ui/Meters.h"
#include "ui/ParamKnob.h"
#include "ui/ParamToggle.h"
#include "ui/PropertyAttachment.h"
#include "ui/RestingTick.h"
#include "ui/Translation.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

class EngineView;

// The picture's arithmetic: the plot, the crossovers' limits and labels.
namespace multiband
{
// The plot is w - 8 wide and h - 20 high (never below 0), its top left at (4, 4).
float plotWidth (float w) noexcept;
float plotHeight (float h) noexcept;
// 20 Hz at x 4 to 20 kHz at x 4 + W, logarithmic; frequencies clamped.
float xForFrequency (double hertz, float w) noexcept;
double frequencyAtX (float x, float w) noexcept;

// The crossover that a value for line index (0..2) becomes: kept at least
// 1.5 times above the one below (40 Hz for the first) and 1.5 times below the
// one above (16 kHz for the last), the lower bound when they leave no room,
// in whole hertz. crossovers: the three as read (in order).
double crossoverValue (int index, double hertz, const float (&crossovers)[3]) noexcept;
// The line nearer than 7 px to x, the lower on a tie; -1 for none.
int crossoverAt (float x, float w, const float (&crossovers)[3]) noexcept;
// Where each band's part of the plot starts and ends: the plot's edges and
// the crossovers' lines.
struct BandSpan
{
    float left, right;
};
std::array<BandSpan, 4> bandSpans (const float (&crossovers)[3], float w) noexcept;
// The left edge of a crossover's 52 px label: centred on its line, moved
// right to the plot's left edge, or else left to its right edge.
float labelBoxX (float lineX, float w) noexcept;
// "999 Hz", "1.00 kHz", "10.0 kHz".
juce::String crossoverLabel (double hertz);

// The reduction the picture shows after one tick: up at once to a new peak,
// down by at most 0.8 dB.
float fallReduction (float shown, float reduction) noexcept;

const char* bandName (int band) noexcept;
juce::Colour bandColour (int band) noexcept;
constexpr double defaultCrossovers[3] = { 120.0, 1000.0, 6000.0 };
} // namespace multiband

// The master's four-band compressor: its switch, the mix split into the four
// bands over the live spectrum with the crossovers to drag, and a column of
// controls per band.
class MultibandPanel : public juce::Component
{
public:
    class BandView;
    class BandControls;

    MultibandPanel (Session& session, EngineView& engine);
    ~MultibandPanel() override;

    // The effects panel's tick: each band's reduction, taken once, to its
    // meter and the picture.
    void tick();

    BandView& getView() noexcept { return *view; }

    void resized() override;

private:
    Session& session;
    EngineView& engine;
    juce::Label title;
    ParamToggle onToggle;
    ScreenTextLabel description;
    std::unique_ptr<BandView> view;
    std::array<std::unique_ptr<BandControls>, 4> bands;

    friend struct EffectsTestAccess;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MultibandPanel)
};

class MultibandPanel::BandView : public juce::Component,
                                 public juce::SettableTooltipClient,
                                 private juce::ValueTree::Listener,
                                 private juce::Timer
{
public:
    BandView (Session& session, EngineView& engine);
    ~BandView() override;

    static constexpr int tickMs = 33;
    static constexpr float cornerRadius = 4.0f;

    int crossoverAt (float x) const;
    // Writes a crossover kept within its neighbours; a drag's value joins the
    // drag's step, any other is one step of its own.
    void setCrossover (int index, double hertz);
    double frequencyAtX (float x) const noexcept { return multiband::frequencyAtX (x, (float) getWidth()); }

    // The panel's tick: the shown reduction of a band; repaints when it moved.
    void showReduction (int band, float reduction);
    float getShownReduction (int band) const noexcept { return shownReduction[(size_t) band]; }

    // Starts the spectrum timer when the view is shown and the master ring
    // moved (or the last spectrum is still falling).
    void wakeIfSoundArrived();
    bool isSpectrumRunning() const noexcept { return spectrumRest.isAwake(); }

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void visibilityChanged() override;

private:
    void valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier&) override;
    void timerCallback() override;
    // What a line moved to hertz writes: kept within its neighbours.
    double crossoverFor (int index, double hertz) const;

    // The layers of a paint, lowest first, each given the one geometry and
    // settings the paint works out.
    struct Frame;
    void paintGrid (juce::Graphics& g, const Frame& frame) const; // lines and their labels
    void paintSpectrum (juce::Graphics& g, const Frame& frame) const;
    void paintBands (juce::Graphics& g, const Frame& frame) const; // with their names and reductions
    void paintCrossovers (juce::Graphics& g, const Frame& frame) const;
    void paintOffNotice (juce::Graphics& g, const Frame& frame) const;

    Session& session;
    EngineView& engine;
    juce::ValueTree sessionTree;
    SpectrumAnalyser analyser;
    // The spectrum timer rests at the first tick that changes nothing.
    RestingTick spectrumRest { *this, tickMs, 1 };
    std::array<float, 4> shownReduction {};
    int dragIndex = -1;
    int hoverIndex = -1;
    // The three lines, each bound to its crossover.
    std::array<PropertyAttachment, 3> crossovers;

    friend struct EffectsTestAccess;
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BandView)
};

class MultibandPanel::BandControls : public juce::Component
{
public:
    BandControls (const juce::ValueTree& sessionTree, Session& session, int band);

    void paint (juce::Graphics&) override;
    void resized() override;

    const int band;
    ParamToggle onToggle;
    ParamToggle soloToggle;
    std::unique_ptr<ParamKnob> threshold, ratio, gain, attack, release;
    GainReductionMeter meter;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BandControls)
};
