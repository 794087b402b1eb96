// links: offline
// Loudness matching (multiband compressor off and on) and a genre preset on a
// 4-minute, 8-track song (two vocals through their whole chain, cleaning off,
// six music tracks, reverb, delay and the master chain on).
// Goal: a whole matching, in its longest possible case too, takes at most 1.5
// times one render of the song (on the caller's thread alone), also with the
// multiband on; no stretch without a progress call reaches 100 ms. The
// matching runs on two threads, so the ratio that counts is of processor time
// over all threads (the wall-clock ratio beside it moves with what else the
// machine runs).
#include "BenchSong.h"
#include "CpuClock.h"
#include "offline/GenrePreset.h"
#include "offline/LoudnessMatch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
using namespace bench_song;
constexpr double goalRatio = 1.5;
constexpr double goalGapMs = 100.0;

// Takes the request by value and returns the changed copy, so a caller's own request changes only
// if it assigns the result back, as genre does. The plain renders, the matchings and the genre
// run's music all pass through here, which makes their times comparable: the same rate, format,
// reverb and delay.
ExportRequest masterChain (ExportRequest r, bool multiband)
{
    r.sampleRate = rate;
    r.format = ExportFormat::wav24;
    r.reverb.on = true;
    r.delay.on = true;
    masterChainOn (r, multiband);
    return r;
}

// Renders the tracks anew on each call, so callers build the song before they start a Clock or a
// Span; otherwise the cost of making the material would count as cost of the job.
ExportRequest song (bool multiband, float level = 1.0f)
{
    auto t = renderTracks (level);
    ExportRequest r;
    r.tracks = t.tracks;
    r.trackOutputs = t.outputBus;
    r.duckSources = t.duckSource;
    return masterChain (r, multiband);
}

// Times a job and the longest stretch between its progress calls.
struct Clock
{
    using clock = std::chrono::steady_clock;
    // Members are initialised in the order they are declared: last copies start, so start has to
    // stand before it. The measurement begins when the object is made, so a Clock belongs directly
    // before the job it times.
    double cpuStart = cpuclock::process(), cpuSeconds = 0.0;
    clock::time_point start = clock::now(), last = start;
    double longestGapMs = 0.0;
    // Both names begin as "Starting", so a long silence before the first progress call is reported
    // under that word.
    std::string gapAfter = "Starting", lastStage = "Starting";
    double gapAt = 0.0, lastFraction = 0.0;

    // A gap belongs to the stage reported before it, since that is the work that ran in silence.
    // With calls "A" at 30 ms and "B" at 150 ms after the start, the longest gap is 120 ms and
    // gapAfter is "A", not "B". The result is true on every call, and the progress callbacks hand
    // it on to the job.
    bool tick (const char* stage, double fraction = 1.0)
    {
        const auto now = clock::now();
        const double gap = std::chrono::duration<double, std::milli> (now - last).count();
        if (gap > longestGapMs)
        {
            longestGapMs = gap;
            gapAfter = lastStage;
            gapAt = lastFraction;
        }
        // These three are set only after the comparison above, which still needs the previous
        // call's time, stage and fraction.
        last = now;
        lastStage = stage;
        lastFraction = fraction;
        return true;
    }
    // Returns the wall-clock seconds; cpuSeconds holds the processor time.
    double finish()
    {
        // The closing tick counts the silence between the last progress call and the end of the
        // job as a gap too, and moves last to now, which the returned time is taken from. Read
        // longestGapMs, gapAfter and cpuSeconds only after finish.
        tick ("end");
        cpuSeconds = cpuclock::process() - cpuStart;
        return std::chrono::duration<double> (last - start).count();
    }
};

struct Figure
{
    double seconds = 0.0, cpuSeconds = 0.0;
    double gapMs = 0.0;
    double gapAt = 0.0;
    std::string gapAfter;
    std::string note;
};
// The results pass from the benchmarks to the summary in main through these. renderFigure is
// indexed by multiband off or on, matchFigure by the variant given to match. An entry whose
// seconds are still 0 belongs to a benchmark that did not run, for example because of a filter on
// the command line, and main leaves it out.
Figure renderFigure[2], matchFigure[6], genreFigure;

// Renders the song once as the yardstick for the matchings: main divides their times by the figure
// stored here. The value of multiband is also the index into renderFigure, so it must be 0 or 1.
void renderOnce (benchmark::State& state, int multiband)
{
    for (auto _ : state)
    {
        // The reported time comes from SetIterationTime; the pause keeps the building of the song
        // out of the processor time that the library measures by itself.
        state.PauseTiming();
        const auto request = song (multiband != 0);
        state.ResumeTiming();
        std::vector<float> left, right;
        Clock c;
        const auto result = MixExporter::renderMix (
            request, [&] (double, const char* s)
            { return c.tick (s); },
            left, right);
        auto& f = renderFigure[multiband];
        // finish has to come first, because it fills cpuSeconds and may still raise the longest
        // gap copied below.
        f.seconds = c.finish();
        f.cpuSeconds = c.cpuSeconds;
        f.gapMs = c.longestGapMs;
        f.gapAfter = c.gapAfter;
        if (result.status != ExportResult::done)
            state.SkipWithError (result.message.c_str());
        state.SetIterationTime (f.seconds);
        state.counters["seconds"] = f.seconds;
    }
}

// Variants 0 and 1: the song as it is (too loud), multiband off and on;
// 2 and 3: the song 20 dB quieter, so the limiter has to work.
void match (benchmark::State& state, int variant)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        // Odd variants have the multiband on. The summary in main pairs each matching with its
        // render by the same remainder, so a new variant has to keep to this pattern.
        const int multiband = variant % 2;
        // Variants 4 and 5 use the song at full level like 0 and 1, and differ from them by the
        // target set below. A factor of 0.1 is 20 * log10 (0.1) = -20 dB.
        const float level = variant < 2 || variant >= 4 ? 1.0f : 0.1f;
        loudnessmatch::Request request;
        request.render = song (multiband != 0, level);
        request.masterGainDb = 0.0;
        if (multiband != 0)
            for (int i = 0; i < 3; ++i)
                request.spareRenders.push_back (renderTracks (level));
        // The first streaming target serves variants 0 to 3; variants 4 and 5 replace it just
        // below.
        request.target = loudnessmatch::streamingTargets()[0];
        if (variant >= 4)
            request.target = { "a hot master", -8.0, -1.0 }; // the limiter works hard: more trials
        state.ResumeTiming();

        Clock c;
        int again = 0;
        const auto out = loudnessmatch::run (request, [&] (double, const char* s)
                                             {
            // Counts how often this stage begins, not how often it is reported: five reports in a
            // row add 1. The test reads lastStage, so it has to stand before tick, which
            // overwrites it. The text must equal the matching's own message exactly, or the count
            // stays at 0.
            again += std::string (s) == "Mixing the song again, with the master fader lower..." && c.lastStage != s ? 1 : 0;
            return c.tick (s); });
        auto& f = matchFigure[variant];
        f.seconds = c.finish();
        f.cpuSeconds = c.cpuSeconds;
        f.gapMs = c.longestGapMs;
        f.gapAfter = c.gapAfter;
        char note[160];
        std::snprintf (note, sizeof note, "status %d, %d trials, %d master re-runs, %.2f LUFS, %.2f dBTP, fader %.1f, limiter %.1f / %.1f",
                       out.status, out.tries, again, out.lufs, out.truePeakDb, out.masterGainDb, out.limiterGainDb, out.limiterCeilingDb);
        f.note = note;
        // The order of the status values matters here: those below cancelled count as a finished
        // matching, cancelled and those after it end the benchmark with the message.
        if (out.status >= loudnessmatch::Outcome::cancelled)
            state.SkipWithError (out.message.c_str());
        state.SetIterationTime (f.seconds);
        state.counters["seconds"] = f.seconds;
        state.counters["trials"] = out.tries;
        state.counters["longest_gap_ms"] = f.gapMs;
        state.counters["goal_gap_ms"] = goalGapMs;
    }
}

// Times the genre preset on music and vocals. Unlike the other jobs it passes the progress
// fraction on to the Clock, so that gapAt can tell how far the job was when its longest silence
// began.
void genre (benchmark::State& state)
{
    for (auto _ : state)
    {
        state.PauseTiming();
        auto request = genreRequest();
        request.music = masterChain (request.music, false);
        // Comes after masterChain so that it has the last word on the limiter, whatever the shared
        // settings say.
        request.music.limiter.on = false;
        // The loop takes each vocal by reference, so the switches change the request itself and
        // not a copy.
        for (auto& in : request.vocals)
        {
            in.render.reverb.on = false;
            in.render.delay.on = false;
        }
        state.ResumeTiming();

        Clock c;
        const auto out = genrepreset::run (request, [&] (double fraction, const char* s)
                                           { return c.tick (s, fraction); });
        genreFigure.seconds = c.finish();
        genreFigure.gapMs = c.longestGapMs;
        genreFigure.gapAfter = c.gapAfter;
        genreFigure.gapAt = c.gapAt;
        char note[160];
        // The note has room for two vocals; a fader whose vocal is not in the result is printed as
        // 0.0.
        std::snprintf (note, sizeof note, "status %d, music %.2f LUFS moved %.1f dB, faders %.1f / %.1f dB", out.status,
                       out.musicLoudness, out.musicGain, out.vocals.size() > 0 ? out.vocals[0].fader : 0.0,
                       out.vocals.size() > 1 ? out.vocals[1].fader : 0.0);
        genreFigure.note = note;
        if (out.status != 0)
            state.SkipWithError (out.message.c_str());
        state.SetIterationTime (genreFigure.seconds);
        state.counters["seconds"] = genreFigure.seconds;
        state.counters["longest_gap_ms"] = genreFigure.gapMs;
        state.counters["goal_gap_ms"] = goalGapMs;
    }
}

// The library calls a benchmark with its state alone, so each function below fixes one variant and
// gives it a name that can be filtered for.
void BM_Render_MultibandOff (benchmark::State& state) { renderOnce (state, 0); }
void BM_Render_MultibandOn (benchmark::State& state) { renderOnce (state, 1); }
void BM_LoudnessMatch_MultibandOff (benchmark::State& state) { match (state, 0); }
void BM_LoudnessMatch_MultibandOn (benchmark::State& state) { match (state, 1); }
void BM_LoudnessMatch_Quiet_MultibandOff (benchmark::State& state) { match (state, 2); }
void BM_LoudnessMatch_Quiet_MultibandOn (benchmark::State& state) { match (state, 3); }
void BM_LoudnessMatch_Hot_MultibandOff (benchmark::State& state) { match (state, 4); }
void BM_LoudnessMatch_Hot_MultibandOn (benchmark::State& state) { match (state, 5); }
void BM_GenrePreset (benchmark::State& state) { genre (state); }

// UseManualTime makes the library report the Clock's seconds. With one iteration, the figure that
// main prints is that of the single run; further iterations would overwrite it.
BENCHMARK (BM_Render_MultibandOff)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Render_MultibandOn)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoudnessMatch_MultibandOff)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoudnessMatch_MultibandOn)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoudnessMatch_Quiet_MultibandOff)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoudnessMatch_Quiet_MultibandOn)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoudnessMatch_Hot_MultibandOff)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoudnessMatch_Hot_MultibandOn)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_GenrePreset)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    auto verdict = [] (bool ok)
    { return ok ? "met" : "MISSED"; };
    std::printf ("4-minute, 8-track song at 48 kHz; one render: the mix on the caller's thread alone; times in processor "
                 "time over all threads unless said\n");
    // In the order of the variants of match, since k indexes both this list and matchFigure.
    const char* names[6] = { "loud song, multiband off", "loud song, multiband on", "quiet song, multiband off",
                             "quiet song, multiband on", "-8 LUFS target, multiband off", "-8 LUFS target, multiband on" };
    for (int k = 0; k < 6; ++k)
    {
        const auto& r = renderFigure[k % 2];
        const auto& m = matchFigure[k];
        // Leaves out pairs of which one side did not run, and keeps the divisions below from
        // dividing by zero.
        if (r.seconds <= 0.0 || m.seconds <= 0.0 || r.cpuSeconds <= 0.0)
            continue;
        // For example, 12 s for the matching against 10 s for the render gives 1.2, which meets
        // the goal. A ratio of exactly 1.5 still meets it, whereas a gap of exactly 100 ms misses
        // its goal.
        const double ratio = m.cpuSeconds / r.cpuSeconds;
        std::printf ("  loudness matching, %s: %.2f s of processor time over all threads = %.2f x one render of %.2f s "
                     "(goal at most %.1f x: %s); wall clock %.2f s = %.2f x %.2f s\n",
                     names[k], m.cpuSeconds, ratio, r.cpuSeconds, goalRatio, verdict (ratio <= goalRatio), m.seconds,
                     m.seconds / r.seconds, r.seconds);
        std::printf ("    %s\n", m.note.c_str());
        std::printf ("    longest stretch without a progress call: %.1f ms after \"%s\" (goal under %.0f ms: %s)\n",
                     m.gapMs, m.gapAfter.c_str(), goalGapMs, verdict (m.gapMs < goalGapMs));
    }
    // The parts of a matching, and the longest a matching can take: its first
    // render as the matching runs it (the limiter off, the tracks mixed ahead,
    // with the multiband on keeping its mix, its loudness alone measured), ten trials and, with the
    // multiband on, three runs of the master chain alone, each with the trial
    // at its fader beside it (the slowest trial of three limiter gains counts
    // for every one).
    if (renderFigure[0].cpuSeconds > 0.0 && renderFigure[1].cpuSeconds > 0.0)
    {
        // Takes the list by value, so sorting leaves the caller's order alone. The list must not
        // be empty; with five values the result is the one at index 2.
        auto median = [] (std::vector<double> v)
        {
            std::sort (v.begin(), v.end());
            return v[v.size() / 2];
        };
        // Medians of five, alternating the parts, each part's processor time
        // over all threads with its wall-clock time kept beside.
        constexpr int repeats = 5;
        struct Part
        {
            std::vector<double> cpu, wall;
            void add (const cpuclock::Span& s)
            {
                cpu.push_back (s.cpu());
                wall.push_back (s.elapsed());
            }
        };
        Part firsts[2], trials[2], remasters, besides;
        std::vector<float> left, right;
        // Filled by the first render of the multiband round and then read by both runs of the
        // master chain in that round, so the render has to come before them.
        MixExporter::KeptMix kept;
        LimiterSettings limiter;
        limiter.on = true;
        std::array<double, 2> measured {};
        for (int k = 0; k < repeats; ++k)
        {
            for (int multiband = 0; multiband < 2; ++multiband)
            {
                auto request = song (multiband != 0);
                // The limiter's work is timed apart, in the trials below.
                request.limiter.on = false;
                auto span = cpuclock::Span::ofProcess();
                MixExporter::renderMix (request, {}, left, right, multiband != 0 ? &kept : nullptr, true, true);
                firsts[multiband].add (span);
                if (multiband != 0)
                {
                    // 0.5 is about -6 dB, a fader other than the one the kept mix was rendered at.
                    // The run starts from that mix and does not render the tracks again.
                    request.masterGain = 0.5f;
                    span = cpuclock::Span::ofProcess();
                    MixExporter::remaster (request, kept, {}, left, right);
                    remasters.add (span);
                }
                // The two maxima are kept apart, so the slowest processor time and the slowest
                // wall-clock time may come from different gains.
                double slowestCpu = 0.0, slowestWall = 0.0;
                for (const float gain : { 0.0f, 12.0f, 24.0f })
                {
                    limiter.gain = gain;
                    span = cpuclock::Span::ofProcess();
                    loudnessmatch::tryLimiter (left, right, rate, 0.0, limiter, {}, measured);
                    slowestCpu = std::max (slowestCpu, span.cpu());
                    slowestWall = std::max (slowestWall, span.elapsed());
                }
                trials[multiband].cpu.push_back (slowestCpu);
                trials[multiband].wall.push_back (slowestWall);
                if (multiband != 0)
                {
                    // 0.4 is about -8 dB, so this run has a fader of its own too. The trial beside
                    // it uses the limiter as the loop above left it, at 24 dB.
                    request.masterGain = 0.4f;
                    bool stopped = false;
                    span = cpuclock::Span::ofProcess();
                    loudnessmatch::remasterWithTrial (request, kept, limiter, {}, {}, left, right, measured, stopped);
                    besides.add (span);
                }
            }
        }
        std::printf ("  one run of the master chain alone: %.3f s, with a trial beside it: %.3f s (wall clock %.3f s, %.3f s)\n",
                     median (remasters.cpu), median (besides.cpu), median (remasters.wall), median (besides.wall));
        for (int k = 0; k < 2; ++k)
        {
            // The longest matching from its parts, in processor time and on the wall clock.
            const auto longest = [&] (const std::vector<double>& first, const std::vector<double>& trial, const std::vector<double>& beside)
            { return k == 1 ? median (first) + 3.0 * median (beside) + 7.0 * median (trial) : median (first) + 10.0 * median (trial); };
            // Both cases hold ten trials; with the multiband on, three of them run beside a master
            // run and are already within its time. With a first render of 10 s, a trial of 0.2 s
            // and a master run with its trial of 1.5 s, this gives 10 + 10 * 0.2 = 12 s with it
            // off and 10 + 3 * 1.5 + 7 * 0.2 = 15.9 s with it on.
            const double worst = longest (firsts[k].cpu, trials[k].cpu, besides.cpu);
            const double worstWall = longest (firsts[k].wall, trials[k].wall, besides.wall);
            const auto& r = renderFigure[k];
            std::printf ("  multiband %s: the matching's first render %.3f s (%.2f x one render), one trial of limiter settings "
                         "(slowest of 0, 12, 24 dB) %.3f s\n",
                         k == 1 ? "on" : "off", median (firsts[k].cpu), median (firsts[k].cpu) / r.cpuSeconds, median (trials[k].cpu));
            std::printf ("  longest possible matching, %s (first render%s): about %.2f s = %.2f x one render of %.2f s (goal at most "
                         "%.1f x: %s); wall clock %.2f s = %.2f x %.2f s\n",
                         k == 0 ? "multiband off" : "multiband on", k == 1 ? ", 3 master runs with a trial beside each, 7 more trials" : ", 10 trials",
                         worst, worst / r.cpuSeconds, r.cpuSeconds, goalRatio, verdict (worst / r.cpuSeconds <= goalRatio), worstWall,
                         worstWall / r.seconds, r.seconds);
        }
    }
    if (genreFigure.seconds > 0.0)
    {
        std::printf ("  genre preset (music and two vocals): %.2f s (no goal of its own); %s\n", genreFigure.seconds,
                     genreFigure.note.c_str());
        std::printf ("    longest stretch without a progress call: %.1f ms after \"%s\" at %.4f (goal under %.0f ms: %s)\n",
                     genreFigure.gapMs, genreFigure.gapAfter.c_str(), genreFigure.gapAt, goalGapMs, verdict (genreFigure.gapMs < goalGapMs));
    }
    // The verdicts are only printed: a missed goal does not change the exit code.
    return 0;
}
