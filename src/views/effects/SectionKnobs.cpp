/*
 * Describes knobs as table rows and builds a bound, styled ParamKnob from a row. make creates the
 * knob and lets configure choose the slider style from the row's kind. The fixed tables are built
 * on first use and live until the program ends, so mainKnobs can hand out pointers into them;
 * multibandBand builds its rows anew on each call because they depend on the band. Row order
 * matters: makeAll takes rows from the front, and mainKnobs picks them by index.
 */
#include "views/effects/SectionKnobs.h"

#include "dsp/EffectSettings.h"
#include "model/ControlRanges.h"
#include "model/Identifiers.h"
#include "model/ParamIds.h"
#include "ui/MixerStyle.h"

#include <algorithm>

namespace sectionknobs
{
namespace
{
namespace range = controlrange;

// The pitch speed keeps the single-precision value the effect stores.
constexpr double pitchSpeedDefault = (double) 0.3f;

// Maps a kind to its mixerstyle setup. There is no default case, so a new Kind needs a case here
// or its slider keeps whatever setup the ParamKnob constructor gave it.
void configure (juce::Slider& slider, const Spec& spec)
{
    switch (spec.kind)
    {
        // The one kind that reads plus; the flag has no effect in rows of other kinds.
        case Kind::decibel:
            mixerstyle::configureDecibelKnob (slider, spec.min, spec.max, spec.plus);
            break;
        case Kind::time:
            mixerstyle::configureTimeKnob (slider, spec.min, spec.max);
            break;
        case Kind::wholeMilliseconds:
            mixerstyle::configureWholeMillisecondsKnob (slider, spec.min, spec.max);
            break;
        // Ratio and percent knobs get no range from the row: the min and max given in the tables
        // are not passed on here, so editing them there does not reach the slider through this
        // call.
        case Kind::ratio:
            mixerstyle::configureRatioKnob (slider);
            break;
        case Kind::percent:
            mixerstyle::configurePercentKnob (slider);
            break;
        case Kind::frequencyRange:
            mixerstyle::configureFrequencyRangeKnob (slider, spec.min, spec.max);
            break;
        // Only the upper end is passed for this kind and for offOrHertz; the row's min is not
        // used.
        case Kind::width:
            mixerstyle::configureWidthKnob (slider, spec.max);
            break;
        case Kind::offOrHertz:
            mixerstyle::configureOffOrHertzKnob (slider, spec.max);
            break;
    }
}
} // namespace

// The caller owns the knob. The slider is configured before the sync because a JUCE slider clamps
// its value to its range: a stored value put in under another range could be altered.
std::unique_ptr<ParamKnob> make (const juce::ValueTree& node, Session& session, const Spec& spec)
{
    auto knob = std::make_unique<ParamKnob> (node, spec.property, session, spec.caption, spec.defaultValue);
    configure (knob->slider, spec);
    knob->slider.setTooltip (spec.tooltip);
    knob->syncFromTree();
    return knob;
}

// Rows 0 and 1, threshold and ratio, are also the pair mainKnobs returns for kind 5, so a new row
// belongs after them. Make-up is the one row with plus set, as its value is a gain and not a level
// or a width.
const std::vector<Spec>& compressor()
{
    // Built once, on the first call. The vector is const, so its rows never move and their
    // addresses stay valid.
    static const std::vector<Spec> specs {
        { ids::compThreshold, "Threshold", -18.0, Kind::decibel, range::compThreshold.min, range::compThreshold.max, false,
          "Threshold: the track is turned down whenever it gets louder than this (double-click to reset)" },
        { ids::compRatio, "Ratio", 4.0, Kind::ratio, range::compRatio.min, range::compRatio.max, false,
          "Ratio: how strongly it is turned down. 2:1 is gentle, 4:1 is firm (double-click to reset)" },
        { ids::compMakeup, "Make-up", 0.0, Kind::decibel, range::compMakeup.min, range::compMakeup.max, true,
          "Make-up: makes the track louder again afterwards, to make up for what was turned down (double-click to reset)" },
        { ids::compAttack, "Attack", 10.0, Kind::time, range::compAttack.min, range::compAttack.max, false,
          "Attack: how fast it reacts to a loud sound. Slower lets the start of each note (its punch) through "
          "(double-click to reset)" },
        { ids::compRelease, "Release", 120.0, Kind::time, range::compRelease.min, range::compRelease.max, false,
          "Release: how fast it lets go again once the sound gets quieter (double-click to reset)" },
        { ids::compKnee, "Knee", 6.0, Kind::decibel, range::compKnee.min, range::compKnee.max, false,
          "Knee: how gently it starts to turn down. 0 dB = suddenly, higher = more smoothly (double-click to reset)" },
    };
    return specs;
}

// Range is a negative level here (-60 dB by default), unlike the de-esser's range and the ducking
// amount, which are positive numbers of dB. Hold moves in whole milliseconds, while attack and
// release use the time style.
const std::vector<Spec>& noiseGate()
{
    static const std::vector<Spec> specs {
        { ids::gateThreshold, "Threshold", -40.0, Kind::decibel, range::gateThreshold.min, range::gateThreshold.max, false,
          "Threshold: while the track is quieter than this, it is silenced (double-click to reset)" },
        { ids::gateRange, "Range", -60.0, Kind::decibel, range::gateRange.min, range::gateRange.max, false,
          "Range: how far it is turned down while silenced. Less than fully off often sounds more natural (double-click to reset)" },
        { ids::gateAttack, "Attack", 1.0, Kind::time, range::gateAttack.min, range::gateAttack.max, false,
          "Attack: how fast the sound comes back once it is louder than the threshold (double-click to reset)" },
        { ids::gateHold, "Hold", 50.0, Kind::wholeMilliseconds, range::gateHold.min, range::gateHold.max, false,
          "Hold: how long it waits after the sound drops below the threshold before silencing it (double-click to reset)" },
        { ids::gateRelease, "Release", 150.0, Kind::time, range::gateRelease.min, range::gateRelease.max, false,
          "Release: how gently it fades the track out after that (double-click to reset)" },
    };
    return specs;
}

// The frequency comes first in the section but is not a main knob: mainKnobs takes rows 1 and 2,
// threshold and range.
const std::vector<Spec>& deEsser()
{
    static const std::vector<Spec> specs {
        { ids::deEssFreq, "Freq", 6000.0, Kind::frequencyRange, range::deEssFreq.min, range::deEssFreq.max, false,
          "Frequency: where the \"s\" sounds start. Only what is above it is watched and turned down. Typical: 5 to 8 kHz." },
        { ids::deEssThreshold, "Threshold", -30.0, Kind::decibel, range::deEssThreshold.min, range::deEssThreshold.max, false,
          "Threshold: \"s\" sounds louder than this are turned down. Lower it until the GR meter moves on every \"s\" and "
          "stays still otherwise." },
        { ids::deEssRange, "Range", 12.0, Kind::decibel, range::deEssRange.min, range::deEssRange.max, false,
          "Range: the most it will ever turn down. Too much makes a voice lisp." },
    };
    return specs;
}

// Colour and mix are stored as proportions, so the default mix of 1.0 reads as 100 %. mainKnobs
// takes rows 0 and 2, drive and mix, and skips the colour between them.
const std::vector<Spec>& saturation()
{
    static const std::vector<Spec> specs {
        { ids::satDrive, "Drive", 12.0, Kind::decibel, range::satDrive.min, range::satDrive.max, true,
          "Drive: how hard the sound is pushed. More = more harmonics and more squashed." },
        { ids::satColour, "Colour", 0.0, Kind::percent, range::proportion.min, range::proportion.max, false,
          "Colour: 0 % = tape-like (smooth, symmetrical), 100 % = tube-like (adds even harmonics, a little rougher)." },
        { ids::satMix, "Mix", 1.0, Kind::percent, range::proportion.min, range::proportion.max, false,
          "Mix: how much of the saturated sound is blended with the clean sound." },
        { ids::satOutput, "Output", 0.0, Kind::decibel, range::satOutput.min, range::satOutput.max, true,
          "Output: level after the effect. Use it to match the loudness with the effect off, so you compare the tone and "
          "not the volume." },
    };
    return specs;
}

// Reduction is a positive amount, so 12 means 12 dB down. The threshold is relative to the noise
// and not an absolute level, which is why it shows a plus: +3 dB asks a sound to be 3 dB above the
// noise.
const std::vector<Spec>& noiseReduction()
{
    static const std::vector<Spec> specs {
        { ids::nrReduction, "Reduction", 12.0, Kind::decibel, range::nrReduction.min, range::nrReduction.max, false,
          "Reduction: how far the noise is turned down. 10 to 15 dB sounds natural; much more can make the track sound "
          "hollow." },
        { ids::nrThreshold, "Threshold", 3.0, Kind::decibel, range::nrThreshold.min, range::nrThreshold.max, true,
          "Threshold: how much louder than the noise a sound must be to be kept. Higher removes more noise, but also more "
          "quiet details such as breaths and reverb tails." },
        { ids::nrSmoothing, "Smoothing", 0.5, Kind::percent, range::proportion.min, range::proportion.max, false,
          "Smoothing: higher gives a calmer result with fewer \"watery\" or chirping leftovers; lower keeps the starts of "
          "notes crisper." },
    };
    return specs;
}

// The speed default is 0.3f widened to double, about 0.30000001, which does not compare equal to a
// plain 0.3. Writing 0.3 in this row would make the knob's default differ slightly from a stored
// single-precision value.
const std::vector<Spec>& pitchCorrection()
{
    static const std::vector<Spec> specs {
        { ids::pcSpeed, "Speed", pitchSpeedDefault, Kind::percent, range::proportion.min, range::proportion.max, false,
          "Speed: how quickly the pitch is pulled to the right note. Low sounds natural: vibrato and slides stay, only the "
          "notes as a whole are moved. 100 % is instant: every wobble is flattened, the well-known robotic effect "
          "(double-click to reset)" },
        { ids::pcAmount, "Amount", 1.0, Kind::percent, range::proportion.min, range::proportion.max, false,
          "Amount: how far the notes are moved. 100 % = exactly in tune; less keeps some of the singer's own pitch "
          "(double-click to reset)" },
    };
    return specs;
}

// A single row, not a table, since ducking has one knob; its other control is the list of source
// tracks. It is static so that the address mainKnobs takes of it stays valid.
const Spec& duckAmount()
{
    static const Spec spec { ids::duckAmount, "Amount", 4.0, Kind::decibel, range::duckAmount.min, range::duckAmount.max, false,
                             "Amount: how far this track goes down while the chosen track plays. 2 to 4 dB is hardly "
                             "noticed; 8 dB and more gives an audible \"pumping\" (double-click to reset)" };
    return spec;
}

// Returns pointers into the static tables, so callers must not delete them and need to check each
// for null before use. The indices are tied to the row order above: swapping two rows changes
// which knobs come back, with no compile error.
std::array<const Spec*, 2> mainKnobs (int kind)
{
    switch (kind)
    {
        case 0:
            return { &noiseReduction()[0], &noiseReduction()[1] };
        case 1:
            return { &pitchCorrection()[0], &pitchCorrection()[1] };
        case 2:
            return { &noiseGate()[0], &noiseGate()[1] };
        case 4:
            return { &deEsser()[1], &deEsser()[2] };
        case 5:
            return { &compressor()[0], &compressor()[1] };
        case 6:
            return { &saturation()[0], &saturation()[2] };
        // Only the first slot is filled, so a non-null first pointer says nothing about the
        // second.
        case 7:
            return { &duckAmount(), nullptr };
        // Kind 3 has no case and lands here, as do negative numbers and those above 7.
        default:
            return { nullptr, nullptr };
    }
}

// Width is stored as a factor, so 1.0 reads as 100 % and 2.0 as 200 %. Bass mono is stored in
// hertz, with 0 standing for off, which is also its default.
const std::vector<Spec>& imager()
{
    static const std::vector<Spec> specs {
        { ids::imagerWidth, "Width", 1.0, Kind::width, range::imagerWidth.min, range::imagerWidth.max, false,
          "Width: 100 % = unchanged, 0 % = mono, 200 % = twice as wide. Very wide mixes can sound thin, so check them at "
          "0 % as well." },
        { ids::imagerBassMono, "Bass mono", 0.0, Kind::offOrHertz, range::imagerBassMono.min, range::imagerBassMono.max, false,
          "Bass mono: everything below this frequency comes from the centre. Around 100 to 150 Hz keeps the low end "
          "tight. Fully left = off." },
    };
    return specs;
}

// Gain shows a plus because it is a change of level; the ceiling is an output level and goes
// without. The release default of 100 is in milliseconds, as in the other time rows.
const std::vector<Spec>& limiter()
{
    static const std::vector<Spec> specs {
        { ids::limiterGain, "Gain", 0.0, Kind::decibel, range::limiterGain.min, range::limiterGain.max, true,
          "Gain: pushes the mix into the limiter. More gain = louder (and more squashed)." },
        { ids::limiterCeiling, "Ceiling", -1.0, Kind::decibel, range::limiterCeiling.min, range::limiterCeiling.max, false,
          "Ceiling: the output never goes above this level. -1 dB is a safe choice for streaming and MP3." },
        { ids::limiterRelease, "Release", 100.0, Kind::time, range::limiterRelease.min, range::limiterRelease.max, false,
          "Release: how fast the limiter lets go after a peak. Shorter = louder but can distort bass." },
    };
    return specs;
}

// Returns the rows by value, unlike the tables above: a caller that keeps a pointer or reference
// to a row must also keep the vector. The captions are the same for each band, and only the
// property names and defaults tell the bands apart.
std::vector<Spec> multibandBand (int band)
{
    // An out-of-range band is pulled to the nearest one, so -1 gives band 0 and 7 gives band 3,
    // and both lookups below stay within four bands.
    const int b = std::clamp (band, 0, 3);
    const auto& names = ParamIds::multibandBand (b);
    // Taken from a default-constructed MultibandSettings, so a default changed there reaches the
    // knobs without an edit here. The band is copied because the temporary is gone after this
    // statement.
    const auto defaults = MultibandSettings().bands[b];
    return {
        { names[ParamIds::mbBandThreshold], "Threshold", defaults.threshold, Kind::decibel, range::bandThreshold.min, range::bandThreshold.max, false,
          "Threshold: the band is turned down whenever it gets louder than this" },
        { names[ParamIds::mbBandRatio], "Ratio", defaults.ratio, Kind::ratio, range::bandRatio.min, range::bandRatio.max, false,
          "Ratio: how strongly it is turned down. 2:1 is gentle, 4:1 is firm." },
        { names[ParamIds::mbBandGain], "Gain", defaults.gain, Kind::decibel, range::bandGain.min, range::bandGain.max, true,
          "Gain: makes the band louder or quieter afterwards" },
        { names[ParamIds::mbBandAttack], "Attack", defaults.attack, Kind::time, range::bandAttack.min, range::bandAttack.max, false,
          "Attack: how fast it reacts. Too fast on the low band makes bass sound distorted." },
        { names[ParamIds::mbBandRelease], "Release", defaults.release, Kind::time, range::bandRelease.min, range::bandRelease.max, false,
          "Release: how fast it lets go again" },
    };
}
} // namespace sectionknobs
