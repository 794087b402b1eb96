#pragma once

#include "dsp/EffectSettings.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

// Offline pitch tracking and correction of a voice or of an instrument that
// plays one note at a time.
class PitchCorrector
{
public:
    using Progress = std::function<bool (double)>;

    // One fractional MIDI note per hop (69 = A at 440 Hz), -1 where unvoiced.
    struct PitchTrack
    {
        juce::int64 hop = 1;
        std::vector<float> notes;
    };

    struct Info
    {
        int key = 24; // the key used, 24 = all notes
        bool keyDetected = false;
        int addedNotes = 0; // out-of-key pitch classes detection added
        double voicedSeconds = 0.0;
        double meanCorrectionCents = 0.0;
    };

    struct DetectedKey
    {
        int key = 24;
        unsigned addedNotes = 0;
    };

    // Tracks, picks the key, builds the correction curve and resynthesises.
    static bool process (const float* const* input, float* const* output, int channels, juce::int64 length,
                         double sampleRate, const PitchCorrectionSettings& settings, const Progress& progress,
                         Info& info);

    static bool trackPitch (const float* const* input, int channels, juce::int64 length, double sampleRate,
                            const Progress& progress, PitchTrack& out);

    // Octave fix, gap fill, median of five and removal of short runs.
    static void cleanTrack (std::vector<float>& notes);

    static bool render (const float* const* input, float* const* output, int channels, juce::int64 length,
                        double sampleRate, const PitchTrack& track, const std::vector<float>& curve,
                        const Progress& progress);

    static float noteAt (const PitchTrack& track, double samplePosition);

    static std::string keyName (int key);
    static unsigned scaleMask (int key);
    static int snapToScale (double pitch, unsigned mask);
    static DetectedKey detectKey (const PitchTrack& track);
    static std::vector<float> buildTargetCurve (const PitchTrack& track, unsigned mask, float speed, float amount,
                                                double sampleRate);
    static void smoothZeroPhase (float* values, juce::int64 count, double timeConstant, double timeStep);
    static std::vector<std::pair<juce::int64, juce::int64>> voicedRuns (const std::vector<float>& notes);
};
