#include "model/EffectReaders.h"

#include "model/ControlRanges.h"
#include "model/PropertyReading.h"

#include <cmath>

using props::readBool;
using props::readFloat;

EqSettings Session::EqTarget::read() const
{
    return master ? readMasterEq (tree) : readTrackEq (tree);
}

EqSettings Session::EqTarget::defaults() const
{
    return master ? MasterEqSettings() : EqSettings();
}

const ParamIds::EqBandIds& Session::EqTarget::bandIds (int band) const
{
    return master ? ParamIds::masterEqBand (band) : ParamIds::trackEqBand (band);
}

EqSettings readEqSettings (const juce::ValueTree& node, const Session::EqTarget& target)
{
    EqSettings s = target.defaults();
    s.on = readBool (node, target.master ? ids::masterEqOn : ids::eqOn, s.on);
    for (int band = 0; band < 5; ++band)
    {
        const auto& names = target.bandIds (band);
        auto& b = s.bands[band];
        b.on = readBool (node, names[ParamIds::eqOn], b.on);
        b.freq = readFloat (node, names[ParamIds::eqFreq], b.freq);
        b.gain = readFloat (node, names[ParamIds::eqGain], b.gain);
        b.q = readFloat (node, names[ParamIds::eqQ], b.q);
        b.dynamic = readBool (node, names[ParamIds::eqDyn], b.dynamic);
        b.threshold = readFloat (node, names[ParamIds::eqThresh], b.threshold);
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

MultibandSettings readMultibandSettings (const juce::ValueTree& session)
{
    MultibandSettings s;
    s.on = readBool (session, ids::mbOn, s.on);

    for (int i = 0; i < 3; ++i)
        s.crossover[i] = readFloat (session, ParamIds::multibandCrossover (i), s.crossover[i]);

    // Lowest first, each at least 1.5 times the one below, all within 40 Hz..16 kHz.
    for (int i = 0; i < 3; ++i)
    {
        const float lower = i == 0 ? 40.0f : s.crossover[i - 1] * 1.5f;
        float upper = 16000.0f;
        for (int k = i; k < 2; ++k)
            upper /= 1.5f;

        float v = s.crossover[i];
        if (std::isnan (v))
            v = lower;
        v = std::max (v, lower);
        v = std::min (v, upper);
        s.crossover[i] = v;
    }

    for (int k = 0; k < 4; ++k)
    {
        const auto& names = ParamIds::multibandBand (k);
        auto& b = s.bands[k];
        b.on = readBool (session, names[ParamIds::mbBandOn], b.on);
        b.solo = readBool (session, names[ParamIds::mbBandSolo], b.solo);
        b.threshold = readFloat (session, names[ParamIds::mbBandThreshold], b.threshold);
        b.ratio = readFloat (session, names[ParamIds::mbBandRatio], b.ratio);
        b.attack = readFloat (session, names[ParamIds::mbBandAttack], b.attack);
        b.release = readFloat (session, names[ParamIds::mbBandRelease], b.release);
        // A gain the effect applies as it is: kept to the knob's range.
        b.gain = juce::jlimit (controlrange::bandGainMinDb, controlrange::bandGainMaxDb, readFloat (session, names[ParamIds::mbBandGain], b.gain));
    }
    return s;
}

LimiterSettings readLimiterSettings (const juce::ValueTree& session)
{
    LimiterSettings s;
    s.on = readBool (session, ids::limiterOn, s.on);
    s.gain = readFloat (session, ids::limiterGain, s.gain);
    s.ceiling = readFloat (session, ids::limiterCeiling, s.ceiling);
    s.release = readFloat (session, ids::limiterRelease, s.release);
    return s;
}

ImagerSettings readImagerSettings (const juce::ValueTree& session)
{
    ImagerSettings s;
    s.on = readBool (session, ids::imagerOn, s.on);
    s.width = readFloat (session, ids::imagerWidth, s.width);
    s.bassMono = readFloat (session, ids::imagerBassMono, s.bassMono);
    return s;
}

ReverbSettings readReverbSettings (const juce::ValueTree& session)
{
    ReverbSettings s;
    s.on = readBool (session, ids::reverbOn, s.on);
    s.decay = readFloat (session, ids::reverbDecay, s.decay);
    s.size = readFloat (session, ids::reverbSize, s.size);
    s.preDelay = readFloat (session, ids::reverbPreDelay, s.preDelay);
    s.damping = readFloat (session, ids::reverbDamping, s.damping);
    s.lowCut = readFloat (session, ids::reverbLowCut, s.lowCut);
    s.level = readFloat (session, ids::reverbLevel, s.level);
    return s;
}

DelaySettings readDelaySettings (const juce::ValueTree& session)
{
    DelaySettings s;
    s.on = readBool (session, ids::delayOn, s.on);
    s.time = readFloat (session, ids::delayTime, s.time);
    s.feedback = readFloat (session, ids::delayFeedback, s.feedback);
    s.highCut = readFloat (session, ids::delayHighCut, s.highCut);
    s.pingPong = readBool (session, ids::delayPingPong, s.pingPong);
    s.level = readFloat (session, ids::delayLevel, s.level);
    return s;
}

GateSettings readGateSettings (const juce::ValueTree& track)
{
    GateSettings s;
    s.on = readBool (track, ids::gateOn, s.on);
    s.threshold = readFloat (track, ids::gateThreshold, s.threshold);
    s.range = readFloat (track, ids::gateRange, s.range);
    s.attack = readFloat (track, ids::gateAttack, s.attack);
    s.hold = readFloat (track, ids::gateHold, s.hold);
    s.release = readFloat (track, ids::gateRelease, s.release);
    return s;
}

SaturationSettings readSaturationSettings (const juce::ValueTree& track)
{
    SaturationSettings s;
    s.on = readBool (track, ids::satOn, s.on);
    s.drive = readFloat (track, ids::satDrive, s.drive);
    s.colour = readFloat (track, ids::satColour, s.colour);
    s.mix = readFloat (track, ids::satMix, s.mix);
    s.output = readFloat (track, ids::satOutput, s.output);
    return s;
}

DuckSettings readDuckSettings (const juce::ValueTree& track)
{
    DuckSettings s;
    s.active = props::readText (track, ids::duckSource).isNotEmpty();
    s.amount = juce::jlimit (0.0f, 12.0f, readFloat (track, ids::duckAmount, s.amount));
    return s;
}

NoiseReductionSettings readNoiseSettings (const juce::ValueTree& track)
{
    NoiseReductionSettings s;
    if (Session::isBus (track))
        return s;
    s.on = readBool (track, ids::nrOn, s.on);
    s.reduction = readFloat (track, ids::nrReduction, s.reduction);
    s.threshold = readFloat (track, ids::nrThreshold, s.threshold);
    s.smoothing = readFloat (track, ids::nrSmoothing, s.smoothing);
    s.learnAt = props::readDouble (track, ids::nrLearnAt, s.learnAt);
    return s;
}

PitchCorrectionSettings readPitchSettings (const juce::ValueTree& track)
{
    PitchCorrectionSettings s;
    if (Session::isBus (track))
        return s;
    s.on = readBool (track, ids::pcOn, s.on);
    s.key = juce::jlimit (-1, 24, props::readInt (track, ids::pcKey, s.key));
    s.speed = juce::jlimit (0.0f, 1.0f, readFloat (track, ids::pcSpeed, s.speed));
    s.amount = juce::jlimit (0.0f, 1.0f, readFloat (track, ids::pcAmount, s.amount));
    return s;
}

CompressorSettings readCompressorSettings (const juce::ValueTree& track)
{
    CompressorSettings s;
    s.on = readBool (track, ids::compOn, s.on);
    s.threshold = readFloat (track, ids::compThreshold, s.threshold);
    s.ratio = readFloat (track, ids::compRatio, s.ratio);
    s.attack = readFloat (track, ids::compAttack, s.attack);
    s.release = readFloat (track, ids::compRelease, s.release);
    s.knee = readFloat (track, ids::compKnee, s.knee);
    // A gain the effect applies as it is: kept to the knob's range.
    s.makeup = juce::jlimit (controlrange::makeupMinDb, controlrange::makeupMaxDb, readFloat (track, ids::compMakeup, s.makeup));
    return s;
}

DeEsserSettings readDeEsserSettings (const juce::ValueTree& track)
{
    DeEsserSettings s;
    s.on = readBool (track, ids::deEssOn, s.on);
    s.freq = readFloat (track, ids::deEssFreq, s.freq);
    s.threshold = readFloat (track, ids::deEssThreshold, s.threshold);
    s.range = readFloat (track, ids::deEssRange, s.range);
    return s;
}
