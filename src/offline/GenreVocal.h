#pragma once

#include "offline/GenrePreset.h"

#include <cstdint>
#include <functional>
#include <vector>

// One vocal's treatment: its equaliser, de-esser, compressor, saturation,
// fader and sends, worked out by measuring it through the engine's effects.
namespace genrepreset
{
// Given a fraction 0..1; false asks to stop.
using Progress = std::function<bool (double)>;
// Asked every few thousand samples inside long passes; false ends the pass.
using KeepGoing = std::function<bool()>;

// 10 ms frame analysis of an Audio.
struct FrameStats
{
    int frameLength = 16;      // samples per frame
    std::vector<float> peakDb; // per frame, never below -120
    std::vector<char> active;  // per frame: the frame has sound
    int activeCount = 0;
};

FrameStats analyseFrames (const Audio& audio, const std::function<bool()>& keepGoing = {});

// The value at index llrint (p / 100 * (count - 1)) in sorted order; 0 when empty.
float percentile (std::vector<float> values, double p);

// Rounds half away from zero to a multiple of step.
double roundTo (double x, double step);

// Both ask keepGoing between pieces of the copy; a stop leaves the copy short.
Audio excerpt (const Audio& audio, int64_t start, int64_t length, const KeepGoing& keepGoing = {});
void stereoBlock (const Audio& audio, int64_t start, int64_t length, std::vector<float>& left,
                  std::vector<float>& right, const KeepGoing& keepGoing = {});

// The high-pass below the low notes of a pitch track (fractional MIDI notes,
// -1 unvoiced, one per hop samples); the style's default with too little pitch.
float highPassFromNotes (const std::vector<float>& notes, int hop, double sampleRate, const VocalStyle& style);

EqSettings buildVocalEq (const VocalStyle& style, float highPass);
SaturationSettings styleSaturation (const VocalStyle& style);

// Integrated loudness in LUFS, -100 without a channel or a gated block. One
// channel counts on both sides at -3 dB.
double loudness (const Audio& audio, const KeepGoing& keepGoing = {});
double integratedLoudness (const std::vector<float>& left, const std::vector<float>& right, double sampleRate,
                           const KeepGoing& keepGoing = {});

// Hz, or -1 when the pitch tracker was stopped.
float pitchHighPass (const Audio& audio, const VocalStyle& style, const Progress& progress);

// The percentile of the sibilance band's peaks over the active frames, in 0.5 dB steps.
float sibilanceThreshold (const Audio& audio, const FrameStats& frames, const DeEsserSettings& settings,
                          float percentile, const KeepGoing& keepGoing = {});
// Return false when stopped part-way.
bool applyDeEsser (Audio& audio, const DeEsserSettings& settings, const KeepGoing& keepGoing = {});
bool applyCompressor (Audio& audio, const CompressorSettings& settings, const KeepGoing& keepGoing = {});

// 90th percentile of the gain reduction over the active frames, in dB.
float measureReduction (const std::vector<float>& detector, const FrameStats& frames,
                        const CompressorSettings& settings, double sampleRate, const KeepGoing& keepGoing = {},
                        bool* stopped = nullptr);
// The threshold giving the wanted reduction on the louder phrases, or 1.0 when stopped.
float findThreshold (const Audio& audio, const FrameStats& frames, const CompressorSettings& settings,
                     float targetReduction, float& reduction, const Progress& progress);

// Return loudness minus dry loudness in dB over the first seconds from the
// first sound, or 100 when it cannot be measured.
double reverbReturnLevel (const Audio& audio, const ReverbSettings& settings, double seconds,
                          const KeepGoing& keepGoing = {});
double delayReturnLevel (const Audio& audio, const DelaySettings& settings, double seconds,
                         const KeepGoing& keepGoing = {});

// Works out one vocal's settings, processing audio in place. A stopped call
// sets cancelled and its result must be thrown away.
VocalResult treatVocal (Audio& audio, const VocalStyle& style, double target, const ReverbSettings& reverb,
                        const DelaySettings& delay, const Progress& progress, bool& cancelled);

// The send that brings a return measured at m (dB against the dry vocal, above
// 50 when not measured) to the wanted level t.
double sendLevel (double measured, double wanted);
} // namespace genrepreset
