#pragma once

#include "offline/GenrePreset.h"

#include <cstdint>
#include <vector>

// Measurements and settings of one vocal's treatment that need no effect.
namespace genrepreset
{
// 10 ms frame analysis of an Audio.
struct FrameStats
{
    int frameLength = 16;           // samples per frame
    std::vector<float> peakDb;      // per frame, never below -120
    std::vector<char> active;       // per frame: the frame has sound
    int activeCount = 0;
};

FrameStats analyseFrames (const Audio& audio);

// The value at index llrint (p / 100 * (count - 1)) in sorted order; 0 when empty.
float percentile (std::vector<float> values, double p);

// Rounds half away from zero to a multiple of step.
double roundTo (double x, double step);

Audio excerpt (const Audio& audio, int64_t start, int64_t length);
void stereoBlock (const Audio& audio, int64_t start, int64_t length, std::vector<float>& left,
                  std::vector<float>& right);

// The high-pass below the low notes of a pitch track (fractional MIDI notes,
// -1 unvoiced, one per hop samples); the style's default with too little pitch.
float highPassFromNotes (const std::vector<float>& notes, int hop, double sampleRate, const VocalStyle& style);

EqSettings buildVocalEq (const VocalStyle& style, float highPass);
SaturationSettings styleSaturation (const VocalStyle& style);

// The send that brings a return measured at m (dB against the dry vocal, above
// 50 when not measured) to the wanted level t.
double sendLevel (double measured, double wanted);
} // namespace genrepreset
