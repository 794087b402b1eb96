#pragma once

#include "dsp/EffectSettings.h"
#include "engine/EngineTrack.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// File format of an export. Stored as a plain int in requests and settings.
namespace ExportFormat
{
enum : int
{
    wav16 = 0,
    wav24 = 1,
    wavFloat = 2,
    mp3_320 = 3,
    mp3_192 = 4
};
} // namespace ExportFormat

// What to render and where to write it. Copyable (loudness matching renders
// one request several times) and movable (handed to the progress task).
struct ExportRequest
{
    juce::File outputPath;
    int format = ExportFormat::wav24;
    double sampleRate = 48000.0;

    // Render copies made by the mixer controller, buses included; no other
    // engine uses them while the request renders.
    std::vector<std::shared_ptr<EngineTrack>> tracks;
    std::vector<int> trackOutputs; // per track: bus index, -1 = master
    std::vector<int> duckSources;  // per track: keying track index, -1 = none

    int64_t rangeStart = 0;
    int64_t rangeEnd = 0; // exclusive; a range is used only when end > start

    float masterGain = 1.0f; // linear
    ReverbSettings reverb;
    LimiterSettings limiter;
    DelaySettings delay;
    ImagerSettings imager;
    MultibandSettings multiband;
    EqSettings masterEq = MasterEqSettings();
};

// What came of an export or a render. Starts as "failed" so a job stopped
// from outside before it fills the result never reads as done.
struct ExportResult
{
    enum : int
    {
        done = 0,
        cancelled = 1,
        failed = 2
    };

    int status = failed;
    std::string message;                // English text of a failure
    double seconds = 0.0;               // length of the written audio
    int sampleRate = 0;                 // rate of the written file
    double peak = -100.0;               // dBFS
    bool clipped = false;               // a sample exceeded full scale in an integer format
    double integratedLoudness = -100.0; // LUFS
    double truePeak = -100.0;           // dBTP
};

// Progress of the file writers: the fraction done, false to cancel.
using WriterProgress = std::function<bool (double)>;

// Progress of a long job: the fraction done and what is happening now;
// false to cancel. An empty function is never called.
using ProgressCallback = std::function<bool (double, const char*)>;
