// links: offline
// How soon each job of the progress windows sees Cancel, on the 4-minute,
// 8-track song of the export benchmark: the longest stretch between two
// progress calls (start and return included) of an export to 24-bit WAV and
// to MP3 320, a loudness matching with the multiband compressor on and a
// genre preset with two vocals; and how long each job still runs after its
// progress call was refused, cancelled at a quarter, half and three quarters.
// Goal: at most 100 ms each, so the progress window's wait stays short and
// no thread is ever killed.
#include "BenchSong.h"
#include "offline/GenrePreset.h"
#include "offline/LoudnessMatch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace
{
using namespace bench_song;
using Clock = std::chrono::steady_clock;
constexpr double goalMs = 100.0;

double msBetween (Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli> (b - a).count();
}

ExportRequest song (int format, const juce::File& target, bool multiband)
{
    const auto t = renderTracks();
    ExportRequest r;
    r.sampleRate = rate;
    r.format = format;
    r.outputPath = target;
    r.tracks = t.tracks;
    r.trackOutputs = t.outputBus;
    r.duckSources = t.duckSource;
    r.reverb.on = true;
    r.delay.on = true;
    masterChainOn (r, multiband);
    return r;
}

// A job as the progress window runs it: fresh inputs each time, and the
// callback the window gives it.
using Job = std::function<void (const ProgressCallback&)>;

juce::File outputFolder()
{
    static const juce::File f = []
    {
        auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tv_bench_progress_gaps");
        folder.createDirectory();
        return folder;
    }();
    return f;
}

// Builds the job's inputs (outside the timing) and returns the job.
Job jobFor (int which)
{
    switch (which)
    {
        case 0:
        case 1:
        {
            const int format = which == 0 ? ExportFormat::wav24 : ExportFormat::mp3_320;
            auto request = song (format, outputFolder().getChildFile (which == 0 ? "song.wav" : "song.mp3"), true);
            return [request] (const ProgressCallback& p)
            { MixExporter::run (request, p); };
        }
        case 2:
        {
            loudnessmatch::Request request;
            request.render = song (ExportFormat::wav24, {}, true);
            for (int i = 0; i < 3; ++i)
                request.spareRenders.push_back (renderTracks());
            request.target = loudnessmatch::streamingTargets()[0];
            return [request] (const ProgressCallback& p)
            { loudnessmatch::run (request, p); };
        }
        default:
        {
            auto request = genreRequest();
            request.music.format = ExportFormat::wavFloat;
            request.music.reverb.on = true;
            request.music.delay.on = true;
            return [request] (const ProgressCallback& p)
            { genrepreset::run (request, p); };
        }
    }
}

const char* const jobNames[] = { "export, 24-bit WAV", "export, MP3 320", "loudness matching, multiband on",
                                 "genre preset, two vocals" };
constexpr int numJobs = 4;

struct Figures
{
    double seconds = 0.0;
    double longestGapMs = 0.0;
    std::string gapAfter;
    double gapAt = 0.0;
    int calls = 0;
    double worstAfterCancelMs = 0.0;
    std::string cancelledAt;
};
Figures figures[numJobs];

void measure (benchmark::State& state, int which)
{
    for (auto _ : state)
    {
        Figures f;
        // The whole job, every gap between calls (the start and the return too).
        {
            const auto job = jobFor (which);
            const auto start = Clock::now();
            auto last = start;
            std::string lastStage = "Starting";
            double lastFraction = 0.0;
            auto note = [&] (Clock::time_point now, const char* next, double fraction)
            {
                const double gap = msBetween (last, now);
                if (gap > f.longestGapMs)
                {
                    f.longestGapMs = gap;
                    f.gapAfter = lastStage;
                    f.gapAt = lastFraction;
                }
                last = now;
                lastStage = next;
                lastFraction = fraction;
            };
            job ([&] (double fraction, const char* stage)
                 {
                ++f.calls;
                note (Clock::now(), stage != nullptr ? stage : "", fraction);
                return true; });
            const auto end = Clock::now();
            note (end, "", 1.0);
            f.seconds = std::chrono::duration<double> (end - start).count();
        }
        // Cancelled at three points: how long the job runs on after its refusal.
        for (double at : { 0.25, 0.5, 0.75 })
        {
            Clock::time_point refused {};
            std::string stage;
            const auto job = jobFor (which);
            job ([&] (double fraction, const char* text)
                 {
                if (refused != Clock::time_point {})
                    return false;
                if (fraction < at)
                    return true;
                stage = text != nullptr ? text : "";
                refused = Clock::now();
                return false; });
            const double after = refused == Clock::time_point {} ? 0.0 : msBetween (refused, Clock::now());
            if (after >= f.worstAfterCancelMs)
            {
                f.worstAfterCancelMs = after;
                f.cancelledAt = stage;
            }
        }
        state.SetIterationTime (f.seconds);
        state.counters["longest_gap_ms"] = f.longestGapMs;
        state.counters["after_cancel_ms"] = f.worstAfterCancelMs;
        state.counters["goal_ms"] = goalMs;
        figures[which] = f;
    }
}

void BM_ProgressGaps_ExportWav24 (benchmark::State& state) { measure (state, 0); }
void BM_ProgressGaps_ExportMp3_320 (benchmark::State& state) { measure (state, 1); }
void BM_ProgressGaps_LoudnessMatchMultiband (benchmark::State& state) { measure (state, 2); }
void BM_ProgressGaps_GenrePresetTwoVocals (benchmark::State& state) { measure (state, 3); }

BENCHMARK (BM_ProgressGaps_ExportWav24)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ProgressGaps_ExportMp3_320)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ProgressGaps_LoudnessMatchMultiband)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ProgressGaps_GenrePresetTwoVocals)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    // The song's audio is made once, before any timing.
    for (int v = 0; v < numVocals; ++v)
        vocalClip (v);
    for (int m = 0; m < 3; ++m)
        musicClip (m);

    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf ("How soon Cancel reaches each job, 4-minute 8-track song at 48 kHz, one thread (goal: at most %.0f ms)\n", goalMs);
    for (int k = 0; k < numJobs; ++k)
    {
        const auto& f = figures[k];
        if (f.seconds <= 0.0)
            continue;
        std::printf ("  %-32s %6.2f s, %5d progress calls\n", jobNames[k], f.seconds, f.calls);
        std::printf ("    longest stretch without a progress call: %6.1f ms after \"%s\" at %.3f (goal %.0f ms: %s)\n",
                     f.longestGapMs, f.gapAfter.c_str(), f.gapAt, goalMs, f.longestGapMs <= goalMs ? "met" : "missed");
        std::printf ("    longest run after a refused call:        %6.1f ms, refused at \"%s\" (goal %.0f ms: %s)\n",
                     f.worstAfterCancelMs, f.cancelledAt.c_str(), goalMs, f.worstAfterCancelMs <= goalMs ? "met" : "missed");
    }
    outputFolder().deleteRecursively();
    return 0;
}
