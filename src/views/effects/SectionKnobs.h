#pragma once

#include "ui/ParamKnob.h"

#include <array>
#include <memory>
#include <vector>

// The knobs of the effect sections and master pages, as rows of tables: each
// row names the property, the caption, the default, the knob kind and the
// tooltip that replaces the knob's own.
namespace sectionknobs
{
enum class Kind
{
    decibel,           // min .. max dB, plus: "+" before positive values
    time,              // min .. max ms
    wholeMilliseconds, // min .. max ms in whole steps
    ratio,
    percent, // 0 .. 1
    frequencyRange,
    width,      // 0 .. max as a percentage
    offOrHertz, // 0 ("off") .. max Hz
};

struct Spec
{
    juce::Identifier property;
    const char* caption;
    double defaultValue;
    Kind kind;
    double min = 0.0, max = 0.0;
    bool plus = false;
    const char* tooltip = "";
};

// The knob bound to the node's property, configured, tooltip set, synced.
std::unique_ptr<ParamKnob> make (const juce::ValueTree& node, Session& session, const Spec& spec);

// The first N knobs of a table.
template <size_t N>
void makeAll (std::array<std::unique_ptr<ParamKnob>, N>& knobs, const std::vector<Spec>& specs, const juce::ValueTree& node,
              Session& session)
{
    for (size_t i = 0; i < N && i < specs.size(); ++i)
        knobs[i] = make (node, session, specs[i]);
}

// Track sections, in table order.
const std::vector<Spec>& compressor();
const std::vector<Spec>& noiseGate();
const std::vector<Spec>& deEsser();
const std::vector<Spec>& saturation();
const std::vector<Spec>& noiseReduction();
const std::vector<Spec>& pitchCorrection();
const Spec& duckAmount();

// The two main knobs of an effect kind, which the pinned panel copies: null
// where there is none (the equaliser, ducking's second, any other number).
std::array<const Spec*, 2> mainKnobs (int kind);

// Master pages.
const std::vector<Spec>& imager();
const std::vector<Spec>& limiter();
// One multiband band (0 Low .. 3 High): threshold, ratio, gain, attack, release.
std::vector<Spec> multibandBand (int band);
} // namespace sectionknobs
