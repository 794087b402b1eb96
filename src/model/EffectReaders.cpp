/*
 * Builds effect settings from tree properties. Each reader starts with a settings object holding
 * its defaults and passes every field's own value as the fallback, so a missing property leaves
 * that field as it was. Numbers are then limited by readWithin, apart from the crossovers, the
 * pitch key and learnAt, which are handled in their readers. The equaliser readers for track and
 * master meet in readEqSettings, where the target picks defaults, names and gain range.
 */
#include "model/EffectReaders.h"

#include "model/ControlRanges.h"
#include "model/PropertyReading.h"

#include <cmath>

using props::readBool;
using props::readFloat;
// Every number is kept to the range of the knob that shows it (ControlRanges.h).
using controlrange::readWithin;
namespace range = controlrange;

// Goes through the named readers, which wrap the same tree in a new target and call
// readEqSettings. That function must therefore not call read(), or the two would recurse without
// end.
EqSettings Session::EqTarget::read() const
{
    return master ? readMasterEq (tree) : readTrackEq (tree);
}

// The result is a plain EqSettings for either target, which lets one reader fill both.
EqSettings Session::EqTarget::defaults() const
{
    return master ? MasterEqSettings() : EqSettings();
}

// The reference points into a table that lives as long as the process, so it outlasts this target.
const ParamIds::EqBandIds& Session::EqTarget::bandIds (int band) const
{
    return master ? ParamIds::masterEqBand (band) : ParamIds::trackEqBand (band);
}

// Properties come from node; of the target only the master flag has an effect here, and
// target.tree is not read. The flag must fit the kind of node, since track and master use
// different property names.
EqSettings readEqSettings (const juce::ValueTree& node, const Session::EqTarget& target)
{
    EqSettings s = target.defaults();
    s.on = readBool (node, target.master ? ids::masterEqOn : ids::eqOn, s.on);
    // A stored gain of 15 stays 15 on a track but becomes 12 on the master.
    const auto gainRange = target.master ? range::masterEqGain : range::trackEqGain;
    for (int band = 0; band < 5; ++band)
    {
        const auto& names = target.bandIds (band);
        auto& b = s.bands[band];
        b.on = readBool (node, names[ParamIds::eqOn], b.on);
        b.freq = readWithin (node, names[ParamIds::eqFreq], b.freq, range::eqFreq);
        b.gain = readWithin (node, names[ParamIds::eqGain], b.gain, gainRange);
        b.q = readWithin (node, names[ParamIds::eqQ], b.q, range::eqQ);
        b.dynamic = readBool (node, names[ParamIds::eqDyn], b.dynamic);
        b.threshold = readWithin (node, names[ParamIds::eqThresh], b.threshold, range::eqThreshold);
    }
    return s;
}

EqSettings readTrackEq (const juce::ValueTree& track)
{
    return readEqSettings (track, Session::EqTarget { track, false });
}

EqSettings readMasterEq (const juce::ValueTree& session)
{
    return readEqSettings (session, Session::EqTarget { session, true });
}

// Reads the three crossovers raw, puts them in order from the lowest up, then reads the four
// bands. The order of the correcting loop matters, as each lower limit is taken from the already
// corrected crossover below.
MultibandSettings readMultibandSettings (const juce::ValueTree& session)
{
    MultibandSettings s;
    s.on = readBool (session, ids::mbOn, s.on);

    // No fixed range is applied yet, because the limits of a crossover depend on its neighbours.
    for (int i = 0; i < 3; ++i)
        s.crossover[i] = readFloat (session, ParamIds::multibandCrossover (i), s.crossover[i]);

    // Lowest first, each at least 1.5 times the one below, all within 40 Hz..16 kHz.
    for (int i = 0; i < 3; ++i)
    {
        const float lower = i == 0 ? 40.0f : s.crossover[i - 1] * 1.5f;
        // Leaves room for the crossovers still to come: the limits are about 7111, 10667 and 16000
        // Hz. Stored values of 12000, 100 and 100 therefore become about 7111, 10667 and 16000,
        // and a lower limit does not pass its upper one beyond rounding.
        float upper = 16000.0f;
        for (int k = i; k < 2; ++k)
            upper /= 1.5f;

        float v = s.crossover[i];
        // std::max and std::min would both hand a NaN in v straight back, so it has to be replaced
        // before them.
        if (std::isnan (v))
            v = lower;
        v = std::max (v, lower);
        // Applied last, so the upper limit wins if rounding puts the lower one a hair above it.
        v = std::min (v, upper);
        s.crossover[i] = v;
    }

    for (int k = 0; k < 4; ++k)
    {
        const auto& names = ParamIds::multibandBand (k);
        auto& b = s.bands[k];
        b.on = readBool (session, names[ParamIds::mbBandOn], b.on);
        b.solo = readBool (session, names[ParamIds::mbBandSolo], b.solo);
        b.threshold = readWithin (session, names[ParamIds::mbBandThreshold], b.threshold, range::bandThreshold);
        b.ratio = readWithin (session, names[ParamIds::mbBandRatio], b.ratio, range::bandRatio);
        b.attack = readWithin (session, names[ParamIds::mbBandAttack], b.attack, range::bandAttack);
        b.release = readWithin (session, names[ParamIds::mbBandRelease], b.release, range::bandRelease);
        b.gain = readWithin (session, names[ParamIds::mbBandGain], b.gain, range::bandGain);
    }
    return s;
}

// A ceiling stored as 3 or a gain stored as -5 both come back as 0, the end of their ranges.
LimiterSettings readLimiterSettings (const juce::ValueTree& session)
{
    LimiterSettings s;
    s.on = readBool (session, ids::limiterOn, s.on);
    s.gain = readWithin (session, ids::limiterGain, s.gain, range::limiterGain);
    s.ceiling = readWithin (session, ids::limiterCeiling, s.ceiling, range::limiterCeiling);
    s.release = readWithin (session, ids::limiterRelease, s.release, range::limiterRelease);
    return s;
}

// The numbers are read even when the imager is off, so the settings still show what the tree
// holds.
ImagerSettings readImagerSettings (const juce::ValueTree& session)
{
    ImagerSettings s;
    s.on = readBool (session, ids::imagerOn, s.on);
    s.width = readWithin (session, ids::imagerWidth, s.width, range::imagerWidth);
    s.bassMono = readWithin (session, ids::imagerBassMono, s.bassMono, range::imagerBassMono);
    return s;
}

// Size and damping are fractions, not percentages: a stored 50 becomes 1, not 0.5.
ReverbSettings readReverbSettings (const juce::ValueTree& session)
{
    ReverbSettings s;
    s.on = readBool (session, ids::reverbOn, s.on);
    s.decay = readWithin (session, ids::reverbDecay, s.decay, range::reverbDecay);
    s.size = readWithin (session, ids::reverbSize, s.size, range::proportion);
    s.preDelay = readWithin (session, ids::reverbPreDelay, s.preDelay, range::reverbPreDelay);
    s.damping = readWithin (session, ids::reverbDamping, s.damping, range::proportion);
    s.lowCut = readWithin (session, ids::reverbLowCut, s.lowCut, range::reverbLowCut);
    s.level = readWithin (session, ids::reverbLevel, s.level, range::returnLevel);
    return s;
}

DelaySettings readDelaySettings (const juce::ValueTree& session)
{
    DelaySettings s;
    s.on = readBool (session, ids::delayOn, s.on);
    s.time = readWithin (session, ids::delayTime, s.time, range::delayTime);
    // A stored 1.2 comes back as 0.9, the largest feedback let through.
    s.feedback = readWithin (session, ids::delayFeedback, s.feedback, range::delayFeedback);
    s.highCut = readWithin (session, ids::delayHighCut, s.highCut, range::delayHighCut);
    s.pingPong = readBool (session, ids::delayPingPong, s.pingPong);
    s.level = readWithin (session, ids::delayLevel, s.level, range::returnLevel);
    return s;
}

GateSettings readGateSettings (const juce::ValueTree& track)
{
    GateSettings s;
    s.on = readBool (track, ids::gateOn, s.on);
    s.threshold = readWithin (track, ids::gateThreshold, s.threshold, range::gateThreshold);
    // s.range is the gate's own field; range:: is the namespace alias for the control limits.
    s.range = readWithin (track, ids::gateRange, s.range, range::gateRange);
    s.attack = readWithin (track, ids::gateAttack, s.attack, range::gateAttack);
    s.hold = readWithin (track, ids::gateHold, s.hold, range::gateHold);
    s.release = readWithin (track, ids::gateRelease, s.release, range::gateRelease);
    return s;
}

SaturationSettings readSaturationSettings (const juce::ValueTree& track)
{
    SaturationSettings s;
    s.on = readBool (track, ids::satOn, s.on);
    s.drive = readWithin (track, ids::satDrive, s.drive, range::satDrive);
    s.colour = readWithin (track, ids::satColour, s.colour, range::proportion);
    s.mix = readWithin (track, ids::satMix, s.mix, range::proportion);
    s.output = readWithin (track, ids::satOutput, s.output, range::satOutput);
    return s;
}

DuckSettings readDuckSettings (const juce::ValueTree& track)
{
    DuckSettings s;
    // Ducking has no switch property of its own: a source text that is not empty turns it on. The
    // text is not matched against the tracks here.
    s.active = props::readText (track, ids::duckSource).isNotEmpty();
    s.amount = readWithin (track, ids::duckAmount, s.amount, range::duckAmount);
    return s;
}

NoiseReductionSettings readNoiseSettings (const juce::ValueTree& track)
{
    NoiseReductionSettings s;
    // Leaves before anything is read, so noise reduction properties stored on a bus have no
    // effect.
    if (Session::isBus (track))
        return s;
    s.on = readBool (track, ids::nrOn, s.on);
    s.reduction = readWithin (track, ids::nrReduction, s.reduction, range::nrReduction);
    s.threshold = readWithin (track, ids::nrThreshold, s.threshold, range::nrThreshold);
    s.smoothing = readWithin (track, ids::nrSmoothing, s.smoothing, range::proportion);
    // Not limited to a range, so code using learnAt must cope with negative or very large values.
    s.learnAt = props::readDouble (track, ids::nrLearnAt, s.learnAt);
    return s;
}

PitchCorrectionSettings readPitchSettings (const juce::ValueTree& track)
{
    PitchCorrectionSettings s;
    if (Session::isBus (track))
        return s;
    s.on = readBool (track, ids::pcOn, s.on);
    // Values outside are pulled to the nearest end, not wrapped: 30 becomes 24 and -5 becomes -1.
    s.key = juce::jlimit (-1, 24, props::readInt (track, ids::pcKey, s.key));
    s.speed = readWithin (track, ids::pcSpeed, s.speed, range::proportion);
    s.amount = readWithin (track, ids::pcAmount, s.amount, range::proportion);
    return s;
}

// A ratio below 1 becomes 1, and an attack of 0 becomes the shortest one allowed, 0.1.
CompressorSettings readCompressorSettings (const juce::ValueTree& track)
{
    CompressorSettings s;
    s.on = readBool (track, ids::compOn, s.on);
    s.threshold = readWithin (track, ids::compThreshold, s.threshold, range::compThreshold);
    s.ratio = readWithin (track, ids::compRatio, s.ratio, range::compRatio);
    s.attack = readWithin (track, ids::compAttack, s.attack, range::compAttack);
    s.release = readWithin (track, ids::compRelease, s.release, range::compRelease);
    s.knee = readWithin (track, ids::compKnee, s.knee, range::compKnee);
    s.makeup = readWithin (track, ids::compMakeup, s.makeup, range::compMakeup);
    return s;
}

DeEsserSettings readDeEsserSettings (const juce::ValueTree& track)
{
    DeEsserSettings s;
    s.on = readBool (track, ids::deEssOn, s.on);
    s.freq = readWithin (track, ids::deEssFreq, s.freq, range::deEssFreq);
    s.threshold = readWithin (track, ids::deEssThreshold, s.threshold, range::deEssThreshold);
    // Positive here, 0 to 24, whereas the gate's range runs from -80 to 0.
    s.range = readWithin (track, ids::deEssRange, s.range, range::deEssRange);
    return s;
}
