#pragma once

#include "dsp/EffectSettings.h"
#include "offline/ExportTypes.h"
#include "offline/MixExporter.h"
#include "offline/MixerController.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

// Master settings that bring a whole song to a streaming service's loudness
// with its true peak under the service's ceiling. Nothing here touches the
// session; the caller writes the outcome.
namespace loudnessmatch
{
struct Target
{
    std::string name; // the services, as shown in the menu
    double lufs = -14.0;
    double ceilingDb = -1.0;
};

std::vector<Target> streamingTargets();

struct Request
{
    ExportRequest render;      // the song as an export would render it
    double masterGainDb = 0.0; // the session's master fader now
    // Fresh track copies for renders with a lower fader; only needed while
    // the multiband compressor is on.
    std::vector<MixerController::RenderTracks> spareRenders;
    Target target;
};

struct Outcome
{
    enum : int
    {
        matched = 0,
        notLoudEnough = 1,
        nearlyMatched = 2,
        cancelled = 3,
        failed = 4
    };

    int status = failed;
    std::string message; // English, when failed
    double masterGainDb = 0.0;
    double limiterGainDb = 0.0;
    double limiterCeilingDb = -1.0;
    double lufs = -100.0;
    double truePeakDb = -100.0;
    int tries = 0;
};

// Master fader, limiter gain and ceiling of one trial, all in dB.
struct Settings
{
    double fader = 0.0;
    double limiterGain = 0.0;
    double ceiling = -1.0;

    bool operator== (const Settings& o) const noexcept
    {
        return fader == o.fader && limiterGain == o.limiterGain && ceiling == o.ceiling;
    }
};

struct Trial
{
    double fader, limiterGain, ceiling, lufs, truePeak;

    Settings settings() const noexcept { return { fader, limiterGain, ceiling }; }
};

// Rounds to 0.1 with halves away from zero.
double round1 (double x);

// Steers the trials of one run from their measurements.
struct Search
{
    static constexpr int maxTrials = 10;

    Search (const Target& target, double startFader, double startLoudness);

    // Splits a total gain into a fader (only ever lowered from the start
    // fader) and a limiter gain.
    Settings settingsFor (double totalGain, double ceiling) const;
    double lowestCeiling() const;
    double firstCeiling() const;
    // The first trial aims straight at the target; without a start loudness
    // it keeps the current settings (currentLimiterGain: 0 when the limiter is off).
    Settings firstTrial (double currentLimiterGain) const;

    // Takes the last trial into account and sets the next settings or done.
    void step();

    Target target;
    double f0 = 0.0; // start fader, -60..6
    double l0 = -100.0;
    Settings next;
    std::vector<Trial> trials;
    bool done = false;
    bool limitReached = false;
};

// Runs the audio through a fresh limiter with the trial settings and measures
// integrated loudness and true peak into result (LUFS, dBTP). gainDb is applied
// before the limiter. False when the progress function asked to stop.
bool tryLimiter (const std::vector<float>& left, const std::vector<float>& right, double sampleRate,
                 double gainDb, const LimiterSettings& settings, const std::function<bool (double)>& progress,
                 std::array<double, 2>& result);

// MixExporter::remaster of a request with the limiter off followed by
// tryLimiter at gain 0 on its audio, with the trial on a second thread
// beside the run, so it costs little more than the run: the same audio and
// measurements. trialCancelled tells a stop during the trial.
ExportResult remasterWithTrial (const ExportRequest& request, const MixExporter::KeptMix& kept,
                                const LimiterSettings& trialSettings, const std::function<bool()>& keepGoing,
                                const std::function<bool (double)>& trialProgress, std::vector<float>& left,
                                std::vector<float>& right, std::array<double, 2>& measured, bool& trialCancelled);

// The index of the best trial: closest to the target, with any peak over the
// ceiling counted far worse; -1 without trials.
int bestTrial (const std::vector<Trial>& trials, const Target& target);

Outcome run (const Request& request, const std::function<bool (double, const char*)>& progress);
} // namespace loudnessmatch
