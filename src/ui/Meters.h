#pragma once

#include "ui/EngineView.h"
#include "ui/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

class EngineView;

// What the meters show, tick by tick, as plain arithmetic. A tick is one call
// of the owner's timer (33 ms in the views).
namespace meters
{
constexpr float floorDb = -60.0f;
constexpr float topDb = 6.0f;
constexpr float levelFallPerTick = 0.8666667f;
constexpr int peakHoldTicks = 45;
constexpr float reductionFallPerTick = 0.6666667f;
constexpr float limiterFallPerTick = 0.4f;
constexpr float noLoudness = -99.0f; // at or below: no measurement yet

// A linear peak in dB, limited to -60 ... +6; nothing (0, negative or NaN) is -60.
float peakToDb (float linear) noexcept;

// Where a level sits on the level meter's scale, 0 at -60 dB to 1 at +6 dB.
float levelProportion (float db) noexcept;

// One channel of the level meter.
struct ChannelState
{
    float level = floorDb; // shown, dB
    float held = floorDb;  // held peak, dB
    int holdTicks = 0;
};

// Moves one channel by one tick with the peak since the last tick; true when
// the shown level or the held peak moved by more than 0.001 dB.
bool stepChannel (ChannelState& channel, float peak) noexcept;

// The falling gain-reduction value after one tick given the current reduction
// (dB, positive = turned down). A NaN counts as no reduction.
float stepReduction (float shown, float reduction) noexcept;

// The rows of a level meter of the size (clip light included) that change
// from one pair of channels to another: those between the old and new tops of
// the bars and around the old and new held peaks, a row more either side, the
// meter's whole width; empty when none moved.
juce::Rectangle<int> levelRepaintArea (int width, int height, const std::array<ChannelState, 2>& before,
                                       const std::array<ChannelState, 2>& after) noexcept;

// "-6.0" for a reduction above 0.05 dB, else "0.0".
juce::String reductionText (float shown);

// A loudness with one decimal, or "--.-" without a measurement (NaN included).
juce::String loudnessText (float lufs);

// The loudness ring's fill, -30 LUFS empty to -6 LUFS full; 0 without a value.
float ringProportion (float lufs) noexcept;

// The correlation meter: v is the value limited to -1 ... +1.
bool correlationHasSignal (float value) noexcept; // false above 1.5 (and for NaN)
juce::Colour correlationColour (float value) noexcept;
juce::String correlationText (float value);

// The colours of the level meter's zones and the other meters.
namespace colours
{
const juce::Colour low { palette::accent };  // -60 to -12 dB, also the reduction fill and the ring
const juce::Colour mid { palette::warning }; // -12 to 0 dB
const juce::Colour high { palette::danger }; // 0 to +6 dB
const juce::Colour clipOn { palette::clipOn };
const juce::Colour clipOff { palette::clipOff };
const juce::Colour well { palette::well }; // the empty bar
const juce::Colour heldOver { palette::heldOver };
const juce::Colour grey { palette::grey };
} // namespace colours
} // namespace meters

// A stereo peak meter with held peaks and a clip light that stays lit until a click.
class LevelMeter : public juce::Component, public juce::SettableTooltipClient
{
public:
    LevelMeter() = default;

    // The linear peak of each channel since the last tick.
    void setLevels (float peakLeft, float peakRight);

    const meters::ChannelState& channel (int index) const noexcept { return channels[(size_t) (index != 0)]; }
    bool isClipping() const noexcept { return clip; }
    // Both bars and held peaks on the floor: a silent tick changes nothing.
    bool isAtRest() const noexcept;
    // Empty bars and the clip light off, as a new song starts.
    void reset();

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    std::array<meters::ChannelState, 2> channels;
    // The channels as of the last repaint asked for: a tick repaints the rows
    // that changed since, not the whole meter over the strip behind it.
    std::array<meters::ChannelState, 2> repainted;
    bool clip = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LevelMeter)
};

// How far an effect turns its signal down right now, as a bar and a number.
class GainReductionMeter : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit GainReductionMeter (const juce::String& tooltip);

    // The current reduction in dB (positive = turned down).
    void setReduction (float reduction);
    float getShownReduction() const noexcept { return shown; }

    void paint (juce::Graphics&) override;

private:
    float shown = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GainReductionMeter)
};

// The master's loudness: a ring over -30 ... -6 LUFS with the streaming mark,
// the big integrated number and momentary, short-term and limiter values.
class LoudnessDisplay : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit LoudnessDisplay (EngineView& engine);

    // Reads the engine view (the limiter reduction by exchange) and repaints
    // only when a text changes.
    void update();

    const juce::String& momentaryText() const noexcept { return momentary; }
    const juce::String& shortTermText() const noexcept { return shortTerm; }
    const juce::String& integratedText() const noexcept { return integrated; }
    const juce::String& limiterText() const noexcept { return limiter; }
    float getRingValue() const noexcept { return ringValue; }
    // The limiter value has fallen to nothing: a tick of a stopped song changes nothing.
    bool isAtRest() const noexcept { return limiterShown <= 0.0f; }

    // Any click starts the loudness measurement again.
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    EngineView& engine;
    juce::String momentary, shortTerm, integrated, limiter;
    float limiterShown = 0.0f;
    float ringValue = -100.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessDisplay)
};

// The stereo correlation of the final mix as a bar from -1 to +1.
class CorrelationMeter : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit CorrelationMeter (EngineView& e)
        : engine (e)
    {
    }

    void paint (juce::Graphics&) override;

    EngineView& engine;
    // Written by the owner, who repaints; above 1.5 means no signal.
    float value = 2.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorrelationMeter)
};
