#pragma once

#include "model/PropertyReading.h"

// The ranges of the controls that show the session's levels and effect
// settings. Whatever a project file holds, the engine, the renders and the
// offline jobs only ever get values inside them, so what is heard is what the
// control shows (a value beyond a knob's end plays as that end) and no project
// can make the output absurdly loud or not a number. The knobs take their
// ranges from here (the ratio and percentage kinds have theirs built in, the
// same as these).
namespace controlrange
{
constexpr float faderMinDb = -60.0f; // track, bus and master faders; -60 is silence
constexpr float faderMaxDb = 6.0f;
constexpr float sendMinDb = -60.0f; // reverb and delay sends; -60 is off
constexpr float sendMaxDb = 6.0f;
constexpr float panMin = -1.0f;
constexpr float panMax = 1.0f;

// A knob's range, its ends included.
struct Range
{
    double min, max;
    float clamp (float value) const noexcept { return juce::jlimit ((float) min, (float) max, value); }
};

// Equaliser bands, a track's and the master's.
constexpr Range eqFreq { 20.0, 20000.0 };
constexpr Range trackEqGain { -18.0, 18.0 };
constexpr Range masterEqGain { -12.0, 12.0 };
constexpr Range eqQ { (double) 0.3f, 8.0 };
constexpr Range eqThreshold { -60.0, 0.0 };

// The single-precision values the effects store.
constexpr double shortestAttack = (double) 0.1f;

// A track's compressor.
constexpr Range compThreshold { -60.0, 0.0 };
constexpr Range compRatio { 1.0, 20.0 };
constexpr Range compMakeup { 0.0, 24.0 };
constexpr Range compAttack { shortestAttack, 200.0 };
constexpr Range compRelease { 10.0, 2000.0 };
constexpr Range compKnee { 0.0, 24.0 };

// A track's noise gate.
constexpr Range gateThreshold { -80.0, 0.0 };
constexpr Range gateRange { -80.0, 0.0 };
constexpr Range gateAttack { shortestAttack, 50.0 };
constexpr Range gateHold { 0.0, 500.0 };
constexpr Range gateRelease { 10.0, 2000.0 };

// A track's de-esser.
constexpr Range deEssFreq { 2000.0, 12000.0 };
constexpr Range deEssThreshold { -60.0, 0.0 };
constexpr Range deEssRange { 0.0, 24.0 };

// A track's saturation.
constexpr Range satDrive { 0.0, 24.0 };
constexpr Range satOutput { -24.0, 12.0 };

// Proportions shown as 0 % to 100 %: saturation colour and mix, noise
// reduction smoothing, pitch correction speed and amount, reverb size and
// damping.
constexpr Range proportion { 0.0, 1.0 };

// A track's noise reduction.
constexpr Range nrReduction { 0.0, 40.0 };
constexpr Range nrThreshold { -6.0, 12.0 };

// A track's ducking.
constexpr Range duckAmount { 0.0, 12.0 };

// The master's imager and limiter.
constexpr Range imagerWidth { 0.0, 2.0 };
constexpr Range imagerBassMono { 0.0, 400.0 };
constexpr Range limiterGain { 0.0, 24.0 };
constexpr Range limiterCeiling { -12.0, 0.0 };
constexpr Range limiterRelease { 10.0, 1000.0 };

// A band of the master's multiband compressor.
constexpr Range bandThreshold { -60.0, 0.0 };
constexpr Range bandRatio { 1.0, 20.0 };
constexpr Range bandGain { -12.0, 12.0 };
constexpr Range bandAttack { 0.1, 200.0 };
constexpr Range bandRelease { 10.0, 2000.0 };

// The shared reverb and delay.
constexpr Range returnLevel { -60.0, 6.0 };
constexpr Range reverbDecay { (double) 0.2f, 10.0 };
constexpr Range reverbPreDelay { 0.0, 200.0 };
constexpr Range reverbLowCut { 20.0, 1000.0 };
constexpr Range delayTime { 10.0, 2000.0 };
constexpr Range delayFeedback { 0.0, 0.9 }; // well below 100 %, so the echoes always die away
constexpr Range delayHighCut { 500.0, 20000.0 };

// A setting as the effect takes it: the default when missing or damaged,
// then kept to its control's range.
inline float readWithin (const juce::ValueTree& node, const juce::Identifier& property, float defaultValue, Range range)
{
    return range.clamp (props::readFloat (node, property, defaultValue));
}

// A fader level (`gainDb`, `masterGainDb`) as the engine takes it.
inline double readFaderDb (const juce::ValueTree& node, const juce::Identifier& property)
{
    return juce::jlimit ((double) faderMinDb, (double) faderMaxDb, props::readDouble (node, property, 0.0));
}

// A send level (`reverbSend`, `delaySend`) as the engine takes it.
inline double readSendDb (const juce::ValueTree& node, const juce::Identifier& property)
{
    return juce::jlimit ((double) sendMinDb, (double) sendMaxDb, props::readDouble (node, property, -60.0));
}

// `pan` as the engine takes it.
inline double readPan (const juce::ValueTree& node, const juce::Identifier& property)
{
    return juce::jlimit ((double) panMin, (double) panMax, props::readDouble (node, property, 0.0));
}
} // namespace controlrange
