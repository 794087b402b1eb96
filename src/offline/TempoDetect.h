#pragma once

#include "offline/TempoOnsets.h"

#include <cstdint>
#include <vector>

// Finds a track's tempo and where its bars begin, for the bar grid.
namespace tempodetect
{
struct Result
{
    int confidence = 0; // 0 no tempo, 1 only a guess, 2 clear
    double bpm = 0.0;
    double barOne = -1.0;    // s, a bar start near the first sound, -1 when none
    bool barOneSure = false; // which beat starts the bar is reliable
    double firstSound = 0.0; // s to the first audible 5 ms block
};

// Analyses up to three minutes from the middle of the track. A stopped
// detection returns the no-tempo result.
Result detect (const float* const* channels, int numChannels, int64_t length, double sampleRate,
               const StopFn& shouldStop = {});

// Start of the first 4-beat bar of the grid through offset that begins no
// earlier than a quarter beat before time; -1 for bad input.
double barStartBefore (double offset, double time, double bpm);

// Whole numbers when within 0.03, else hundredths.
double roundTempo (double bpm);

// The steps of detect, each on 10 ms onset frames.
double onsetBreadth (const std::vector<float>& flux, const std::vector<float>& share);
std::vector<float> detrend (const std::vector<float>& values);
// Returns false when stopped.
bool autocorrelate (const std::vector<float>& env, double framesPerMinute, std::vector<double>& out,
                    const StopFn& shouldStop = {});
double pickBeatLag (const std::vector<double>& ac, double framesPerMinute);
// Sum of the squared cell totals; cells gets the totals.
double foldEnvelope (const std::vector<float>& env, size_t from, size_t count, double period,
                     int numCells, std::vector<double>& cells);

struct Refined
{
    double period = 0.0;
    double clarity = 0.0;
    bool stopped = false;
};
Refined refinePeriod (const std::vector<float>& env, double period, double range, double step,
                      int numCells, const StopFn& shouldStop = {});

// Frames from the envelope's start (or from) to the first beat.
double beatPhase (const std::vector<float>& env, size_t from, size_t count, double period);
double phaseDrift (const std::vector<float>& env, double period, double phase,
                   const StopFn& shouldStop = {});

void addPhaseScores (const std::vector<double>& values, size_t from, size_t to, double weight,
                     double scores[4]);

struct BarOne
{
    double offset = -1.0; // frames from the envelope's start, -1 when none
    double margin = 0.0;
    int bars = 0;
    double drift = 0.0;
    bool stopped = false;
};
BarOne findBarOne (const std::vector<float>& env, const Onsets& onsets, double period,
                   const StopFn& shouldStop = {});
} // namespace tempodetect
