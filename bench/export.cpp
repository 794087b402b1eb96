// links: offline
// Exports a 4-minute, 8-track song (two vocals through their whole chain,
// six music tracks, reverb, delay and the master chain on) to 24-bit WAV and
// to MP3 at 320 kbit/s, render included; the MP3 is encoded on a thread of
// its own while the song renders, the tracks are mixed on two further threads.
// On a shared machine the wall clock counts the time other programs hold the
// cores, so each export is timed as it would take with cores free: its time
// less what its busiest thread (the one that bounds it) waited for a
// processor, that is that thread's processor time and its waits for the
// others. The processor time of all its threads together is printed beside.
// - 24-bit WAV: goal at least 120x real time;
// - MP3: its bytes are those of one encoder on one thread, so it can be no
//   faster than the LAME program encoding the same mix: its goal is at least
//   0.95 of that program's speed in processor time.
// Peers: the same MP3 rendered and then encoded on one thread, and the LAME
// program encoding the mix from a 16-bit WAV. At the end, what each part of
// the render costs.
#include "BenchSong.h"
#include "CpuClock.h"

#include "offline/Mp3Writer.h"
#include "offline/SampleConversion.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
using namespace bench_song;
constexpr double goalWavRealTime = 120.0;
constexpr double goalMp3OfLame = 0.95;
constexpr double goalGapMs = 100.0;
constexpr int repeats = 3;

// The parts of the session the cost breakdown adds one at a time.
enum Parts
{
    bareTracks,
    withReverb,
    withDelay,
    withVocalChains,
    withMusicEqs,
    withMasterChain, // the whole song
    numVariants
};
const char* const partNames[numVariants] = { "tracks and mixing", "reverb", "delay", "vocal chains", "music EQs", "master chain" };

// The song with the parts up to and including `upTo`.
ExportRequest makeSession (int format, const juce::File& target, Parts upTo = withMasterChain, int frames = songFrames)
{
    ExportRequest r;
    r.sampleRate = rate;
    r.format = format;
    r.outputPath = target;

    for (int v = 0; v < numVocals; ++v)
        r.tracks.push_back (vocalTrack (v, upTo >= withVocalChains));
    for (int m = 0; m < numMusicTracks; ++m)
        r.tracks.push_back (musicTrack (m, upTo >= withMusicEqs));
    for (auto& t : r.tracks)
        t->setRegions ({ PlayRegion { 0, 0, frames, 0, 0 } });
    r.trackOutputs.assign (r.tracks.size(), -1);
    r.duckSources.assign (r.tracks.size(), -1);
    r.duckSources[duckedTrack] = 0;

    r.reverb.on = upTo >= withReverb;
    r.delay.on = upTo >= withDelay;
    if (upTo >= withMasterChain)
        masterChainOn (r, true);
    else
        for (auto& b : r.masterEq.bands)
            b.on = false;
    return r;
}

juce::File outputFolder()
{
    static const juce::File f = []
    {
        auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tv_bench_export");
        folder.createDirectory();
        return folder;
    }();
    return f;
}

struct Figures
{
    double seconds = 0.0;    // wall clock
    double cpuSeconds = 0.0; // all threads
    // The busiest thread: its name and processor time, and the export's
    // time less what that thread waited for a processor.
    std::string busiest;
    double busiestCpu = 0.0, path = 0.0;
    double longestGapMs = 0.0;
    std::string longestGapAfter;
    double longestGapAt = 0.0;
    std::map<std::string, double> stageSeconds;
    std::map<std::string, cpuclock::ThreadsByName::Figures> threads;
};
std::vector<Figures> figures[2];

void exportSong (benchmark::State& state, int slot, int format)
{
    const auto target = outputFolder().getChildFile (format == ExportFormat::wav24 ? "song.wav" : "song.mp3");
    auto request = makeSession (format, target);
    for (auto _ : state)
    {
        state.PauseTiming();
        request = makeSession (format, target); // fresh render copies, as every export takes
        state.ResumeTiming();

        Figures f;
        using clock = std::chrono::steady_clock;
        cpuclock::ThreadsByName threads;
        const double cpuStart = cpuclock::process();
        const auto start = clock::now();
        auto last = start;
        std::string lastStage = "Starting";
        double lastFraction = 0.0;
        auto noteGap = [&] (double gap)
        {
            if (1000.0 * gap > f.longestGapMs)
            {
                f.longestGapMs = 1000.0 * gap;
                f.longestGapAfter = lastStage;
                f.longestGapAt = lastFraction;
            }
        };
        const auto result = MixExporter::run (request, [&] (double fraction, const char* text)
                                              {
            const auto now = clock::now();
            const double gap = std::chrono::duration<double> (now - last).count();
            f.stageSeconds[lastStage] += gap;
            noteGap (gap);
            last = now;
            lastStage = text;
            lastFraction = fraction;
            return true; });
        const auto end = clock::now();
        f.threads = threads.stop();
        f.cpuSeconds = cpuclock::process() - cpuStart - threads.ownSeconds();
        f.stageSeconds[lastStage] += std::chrono::duration<double> (end - last).count();
        lastStage = "Finishing (after the last call)";
        noteGap (std::chrono::duration<double> (end - last).count());
        f.seconds = std::chrono::duration<double> (end - start).count();
        for (const auto& [name, t] : f.threads)
            if (t.threads == 1 && t.cpu > f.busiestCpu)
            {
                f.busiest = name;
                f.busiestCpu = t.cpu;
                f.path = f.seconds - t.waited;
            }
        if (result.status != ExportResult::done)
            state.SkipWithError (result.message.c_str());
        state.SetIterationTime (f.seconds);
        figures[slot].push_back (f);
    }
    const auto& f = figures[slot].back();
    state.counters["seconds"] = f.seconds;
    state.counters["cpu_seconds"] = f.cpuSeconds;
    state.counters["longest_gap_ms"] = f.longestGapMs;
}

void BM_Export_Wav24_4min_8tracks (benchmark::State& state) { exportSong (state, 0, ExportFormat::wav24); }
void BM_Export_Mp3_320_4min_8tracks (benchmark::State& state) { exportSong (state, 1, ExportFormat::mp3_320); }

BENCHMARK (BM_Export_Wav24_4min_8tracks)->UseManualTime()->Iterations (1)->Repetitions (repeats)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Export_Mp3_320_4min_8tracks)->UseManualTime()->Iterations (1)->Repetitions (repeats)->Unit (benchmark::kMillisecond);

double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

// A program's processor time (user and system) and wall-clock time, or
// negative values when it could not run or failed.
struct ChildTimes
{
    double cpu = -1.0, wall = -1.0;
};

ChildTimes runProgram (const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);
    const double wallStart = cpuclock::wall();
    pid_t pid = 0;
    if (posix_spawnp (&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return {};
    int status = 0;
    rusage usage {};
    if (wait4 (pid, &status, 0, &usage) != pid || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        return {};
    const auto seconds = [] (const timeval& t)
    { return (double) t.tv_sec + (double) t.tv_usec * 1e-6; };
    return { seconds (usage.ru_utime) + seconds (usage.ru_stime), cpuclock::wall() - wallStart };
}

// The one-thread MP3 export (render, then encode) once, and the LAME program
// on the same mix three times: processor and wall-clock seconds, negative
// when it could not run.
struct Peers
{
    double oneThreadCpu = -1.0, oneThreadWall = -1.0;
    bool sameBytes = false;
    std::vector<double> lameCpu, lameWall;
};

Peers measurePeers()
{
    Peers p;
    const auto oneThread = outputFolder().getChildFile ("one-thread.mp3");
    auto request = makeSession (ExportFormat::mp3_320, oneThread);
    const auto span = cpuclock::Span::ofProcess();
    std::vector<float> left, right;
    MixExporter::renderMix (request, {}, left, right);
    std::string error;
    {
        juce::ScopedNoDenormals noDenormals;
        if (Mp3Writer::write (request, left.data(), right.data(), (std::int64_t) left.size(), (int) rate, 320, {}, error) != 0)
            return p;
    }
    p.oneThreadCpu = span.cpu();
    p.oneThreadWall = span.elapsed();

    juce::MemoryBlock a, b;
    p.sameBytes = oneThread.loadFileAsData (a) && outputFolder().getChildFile ("song.mp3").loadFileAsData (b) && a == b;

    // The peer gets the 16-bit samples the encoder gets.
    const auto wav = outputFolder().getChildFile ("mix16.wav");
    {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (wav.createOutputStream().release(), rate, 2, 16, {}, 0));
        if (writer == nullptr)
            return p;
        std::vector<int> l (left.size()), r (right.size());
        for (size_t i = 0; i < left.size(); ++i)
        {
            l[i] = (int) exportsamples::toInt16 (left[i]) * 65536;
            r[i] = (int) exportsamples::toInt16 (right[i]) * 65536;
        }
        const int* channels[] = { l.data(), r.data(), nullptr };
        writer->write (channels, (int) l.size());
    }
    for (int i = 0; i < repeats; ++i)
    {
        const auto t = runProgram ({ "lame", "--quiet", "-b", "320", "--cbr", wav.getFullPathName().toStdString(),
                                     outputFolder().getChildFile ("lame.mp3").getFullPathName().toStdString() });
        if (t.cpu < 0.0)
            break;
        p.lameCpu.push_back (t.cpu);
        p.lameWall.push_back (t.wall);
    }
    return p;
}

// The render of 30 s of the song with the parts added one at a time, in
// processor time over all threads, medians of three rounds: each part's
// share is what adding it cost, so the shares add up to the whole render.
void printRenderParts()
{
    const int excerpt = 30 * (int) rate;
    std::vector<double> cpu[numVariants], wall[numVariants];
    for (int round = 0; round < repeats; ++round)
        for (int v = 0; v < numVariants; ++v)
        {
            const auto request = makeSession (ExportFormat::wav24, {}, (Parts) v, excerpt);
            std::vector<float> left, right;
            const auto span = cpuclock::Span::ofProcess();
            MixExporter::renderMix (request, {}, left, right);
            cpu[v].push_back (span.cpu());
            wall[v].push_back (span.elapsed());
        }
    double seconds[numVariants];
    for (int v = 0; v < numVariants; ++v)
        seconds[v] = median (cpu[v]);
    const double whole = seconds[withMasterChain];
    std::printf ("  render of 30 s: %.2f s of processor time (%.0fx real time; wall clock %.2f s); what each part adds to it "
                 "(medians of %d, the parts added in this order, so the shares add up):\n",
                 whole, 30.0 / whole, median (wall[withMasterChain]), repeats);
    double sum = 0.0;
    for (int v = 0; v < numVariants; ++v)
    {
        const double part = v == 0 ? seconds[0] : seconds[v] - seconds[v - 1];
        sum += part;
        std::printf ("    %-18s %6.3f s %6.1f%%\n", partNames[v], part, 100.0 * part / whole);
    }
    std::printf ("    %-18s %6.3f s %6.1f%%\n", "sum", sum, 100.0 * sum / whole);
}
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double audio = songFrames / rate;
    const auto peers = measurePeers();
    const double lameCpu = median (peers.lameCpu), lameWall = median (peers.lameWall);
    std::printf ("Export of a 4-minute, 8-track song at 48 kHz, render included (medians of %d), timed as with cores free: "
                 "its time less what its busiest thread waited for a processor\n",
                 repeats);
    for (int k = 0; k < 2; ++k)
    {
        auto runs = figures[k];
        if (runs.empty())
            continue;
        std::vector<double> wall, cpu, busiestCpu, path;
        for (const auto& f : runs)
        {
            wall.push_back (f.seconds);
            cpu.push_back (f.cpuSeconds);
            busiestCpu.push_back (f.busiestCpu);
            path.push_back (f.path);
        }
        std::sort (runs.begin(), runs.end(), [] (const Figures& a, const Figures& b)
                   { return a.path < b.path; });
        const auto& f = runs[runs.size() / 2];
        const double pathSeconds = median (path), multiple = audio / pathSeconds;
        char goal[80] = "";
        if (k == 0)
            std::snprintf (goal, sizeof goal, " (goal at least %.0fx: %s)", goalWavRealTime, multiple >= goalWavRealTime ? "met" : "MISSED");
        std::printf ("  %s: %.2f s, %.1fx real time%s: the %s thread's %.2f s of processor time and its waits for the others; "
                     "all threads %.2f s of processor time (%.1fx); wall clock %.2f s (%.1fx)\n",
                     k == 0 ? "24-bit WAV" : "MP3 320", pathSeconds, multiple, goal, f.busiest.c_str(), median (busiestCpu), median (cpu),
                     audio / median (cpu), median (wall), audio / median (wall));
        if (k == 1)
        {
            if (lameCpu > 0.0)
            {
                const double ratio = lameCpu / pathSeconds;
                std::printf ("    peer: the LAME program encoding the mix from a 16-bit WAV (-b 320 --cbr): %.2f s of processor "
                             "time, %.1fx real time (wall clock %.2f s)\n",
                             lameCpu, audio / lameCpu, lameWall);
                std::printf ("    MP3 export at %.1fx real time = %.2f of the LAME program's %.1fx (goal at least %.2f: %s); on the wall "
                             "clock %.2f\n",
                             multiple, ratio, audio / lameCpu, goalMp3OfLame, ratio >= goalMp3OfLame ? "met" : "MISSED",
                             lameWall / median (wall));
            }
            else
            {
                std::printf ("    peer: the LAME program could not run: MP3 goal (at least %.2f of its speed) MISSED\n", goalMp3OfLame);
            }
            if (peers.oneThreadCpu > 0.0)
                std::printf ("    peer: rendered, then encoded on one thread: %.2f s of processor time, %.1fx (wall clock %.2f s); "
                             "the same bytes: %s\n",
                             peers.oneThreadCpu, audio / peers.oneThreadCpu, peers.oneThreadWall, peers.sameBytes ? "yes" : "NO");
        }
        std::printf ("    longest stretch without a progress call: %.1f ms, after \"%s\" at %.4f (goal under %.0f ms: %s)\n",
                     f.longestGapMs, f.longestGapAfter.c_str(), f.longestGapAt, goalGapMs, f.longestGapMs < goalGapMs ? "met" : "MISSED");
        std::printf ("    by stage (wall clock):");
        for (const auto& [stage, seconds] : f.stageSeconds)
            std::printf ("  %s %.2f s (%.0f%%)", stage.c_str(), seconds, 100.0 * seconds / f.seconds);
        std::printf ("\n    by thread (processor time, waits for a processor):");
        for (const auto& [name, t] : f.threads)
            if (t.cpu >= 0.005)
                std::printf ("  %s%s %.2f s, %.2f s", name.c_str(), t.threads > 1 ? (" x" + std::to_string (t.threads)).c_str() : "",
                             t.cpu, t.waited);
        std::printf ("\n");
    }
    printRenderParts();

    outputFolder().deleteRecursively();
    return 0;
}
