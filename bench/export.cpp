// links: offline
// Exports a 4-minute, 8-track song (two vocals through their whole chain,
// six music tracks, reverb, delay and the master chain on) to 24-bit WAV and
// to MP3 at 320 kbit/s, render included; the MP3 is encoded on a second
// thread while the song renders. Peers: the same MP3 rendered and then
// encoded on one thread, and the LAME program encoding the mix from a WAV.
#include "BenchSong.h"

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

namespace
{
using namespace bench_song;
constexpr double goalWavRealTime = 120.0;
constexpr double goalMp3RealTime = 70.0;
constexpr double goalGapMs = 100.0;

// Parts of the session that the cost breakdown leaves out one at a time.
enum Without
{
    nothingLeftOut,
    noReverb,
    noDelay,
    noVocalChains,
    noMusicEqs,
    noMasterChain,
    numVariants
};
const char* const variantNames[numVariants] = { "whole song", "reverb", "delay", "vocal chains", "music EQs", "master chain" };

ExportRequest makeSession (int format, const juce::File& target, Without without = nothingLeftOut, int frames = songFrames)
{
    ExportRequest r;
    r.sampleRate = rate;
    r.format = format;
    r.outputPath = target;

    for (int v = 0; v < numVocals; ++v)
        r.tracks.push_back (vocalTrack (v, without != noVocalChains));
    for (int m = 0; m < numMusicTracks; ++m)
        r.tracks.push_back (musicTrack (m, without != noMusicEqs));
    for (auto& t : r.tracks)
        t->setRegions ({ PlayRegion { 0, 0, frames, 0, 0 } });
    r.trackOutputs.assign (r.tracks.size(), -1);
    r.duckSources.assign (r.tracks.size(), -1);
    r.duckSources[duckedTrack] = 0;

    r.reverb.on = without != noReverb;
    r.delay.on = without != noDelay;
    if (without != noMasterChain)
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
    double seconds = 0.0;
    double longestGapMs = 0.0;
    std::string longestGapAfter;
    double longestGapAt = 0.0;
    std::map<std::string, double> stageSeconds;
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
        f.stageSeconds[lastStage] += std::chrono::duration<double> (end - last).count();
        lastStage = "Finishing (after the last call)";
        noteGap (std::chrono::duration<double> (end - last).count());
        f.seconds = std::chrono::duration<double> (end - start).count();
        if (result.status != ExportResult::done)
            state.SkipWithError (result.message.c_str());
        state.SetIterationTime (f.seconds);
        figures[slot].push_back (f);
    }
    const auto& f = figures[slot].back();
    state.counters["seconds"] = f.seconds;
    state.counters["x_real_time"] = songFrames / rate / f.seconds;
    state.counters["goal_x_real_time"] = slot == 0 ? goalWavRealTime : goalMp3RealTime;
    state.counters["longest_gap_ms"] = f.longestGapMs;
    state.counters["goal_gap_ms"] = goalGapMs;
}

void BM_Export_Wav24_4min_8tracks (benchmark::State& state) { exportSong (state, 0, ExportFormat::wav24); }
void BM_Export_Mp3_320_4min_8tracks (benchmark::State& state) { exportSong (state, 1, ExportFormat::mp3_320); }

BENCHMARK (BM_Export_Wav24_4min_8tracks)->UseManualTime()->Iterations (1)->Repetitions (3)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Export_Mp3_320_4min_8tracks)->UseManualTime()->Iterations (1)->Repetitions (3)->Unit (benchmark::kMillisecond);

// The one-thread MP3 export (render, then encode) and the LAME program on
// the same mix, each once: seconds, or a negative value when it could not run.
struct Peers
{
    double oneThreadS = -1.0;
    double lameCliS = -1.0;
    bool sameBytes = false;
};

Peers measurePeers()
{
    Peers p;
    const auto oneThread = outputFolder().getChildFile ("one-thread.mp3");
    auto request = makeSession (ExportFormat::mp3_320, oneThread);
    const auto start = std::chrono::steady_clock::now();
    std::vector<float> left, right;
    MixExporter::renderMix (request, {}, left, right);
    std::string error;
    {
        juce::ScopedNoDenormals noDenormals;
        if (Mp3Writer::write (request, left.data(), right.data(), (std::int64_t) left.size(), (int) rate, 320, {}, error) != 0)
            return p;
    }
    p.oneThreadS = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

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
    const auto cliStart = std::chrono::steady_clock::now();
    const auto command = "lame --quiet -b 320 --cbr '" + wav.getFullPathName().toStdString() + "' '" + outputFolder().getChildFile ("lame.mp3").getFullPathName().toStdString() + "'";
    if (std::system (command.c_str()) == 0)
        p.lameCliS = std::chrono::duration<double> (std::chrono::steady_clock::now() - cliStart).count();
    return p;
}
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double audio = songFrames / rate;
    const auto peers = measurePeers();
    const char* names[2] = { "24-bit WAV", "MP3 320   " };
    const double goals[2] = { goalWavRealTime, goalMp3RealTime };
    std::printf ("Export of a 4-minute, 8-track song at 48 kHz, render included (median of 3)\n");
    for (int k = 0; k < 2; ++k)
    {
        auto runs = figures[k];
        if (runs.empty())
            continue;
        std::sort (runs.begin(), runs.end(), [] (const Figures& a, const Figures& b)
                   { return a.seconds < b.seconds; });
        const auto& f = runs[runs.size() / 2];
        const double multiple = audio / f.seconds;
        std::printf ("  %s: %.2f s, %.1fx real time (goal %.0fx: %s)\n", names[k], f.seconds, multiple, goals[k],
                     multiple >= goals[k] ? "met" : "short");
        if (k == 1)
        {
            if (peers.oneThreadS > 0.0)
                std::printf ("    peer: rendered, then encoded on one thread: %.2f s, %.1fx real time; the same bytes: %s\n",
                             peers.oneThreadS, audio / peers.oneThreadS, peers.sameBytes ? "yes" : "NO");
            if (peers.lameCliS > 0.0)
                std::printf ("    peer: the LAME program encoding the mix from a 16-bit WAV (-b 320 --cbr): %.2f s, %.1fx real time\n",
                             peers.lameCliS, audio / peers.lameCliS);
            else
                std::printf ("    peer: the LAME program could not run\n");
        }
        std::printf ("    longest stretch without a progress call: %.1f ms, after \"%s\" at %.4f (goal under %.0f ms: %s)\n",
                     f.longestGapMs, f.longestGapAfter.c_str(), f.longestGapAt, goalGapMs, f.longestGapMs < goalGapMs ? "met" : "missed");
        std::printf ("    by stage:");
        for (const auto& [stage, seconds] : f.stageSeconds)
            std::printf ("  %s %.2f s (%.0f%%)", stage.c_str(), seconds, 100.0 * seconds / f.seconds);
        std::printf ("\n");
    }
    // What the render spends its time on: 30 s of the song, rendered with
    // one part left out at a time.
    const int excerpt = 30 * (int) rate;
    double renderSeconds[numVariants] = {};
    for (int v = 0; v < numVariants; ++v)
    {
        const auto request = makeSession (ExportFormat::wav24, {}, (Without) v, excerpt);
        std::vector<float> left, right;
        const auto start = std::chrono::steady_clock::now();
        MixExporter::renderMix (request, {}, left, right);
        renderSeconds[v] = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }
    std::printf ("  render of 30 s: %.2f s (%.0fx real time); share of the render each part costs:\n", renderSeconds[0], 30.0 / renderSeconds[0]);
    for (int v = 1; v < numVariants; ++v)
        std::printf ("    %-13s %5.1f%%\n", variantNames[v], 100.0 * (renderSeconds[0] - renderSeconds[v]) / renderSeconds[0]);

    outputFolder().deleteRecursively();
    return 0;
}
