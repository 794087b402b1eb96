// links: offline
// Exports a 4-minute, 8-track song (two vocals through their whole chain,
// six music tracks, reverb, delay and the master chain on) to 24-bit WAV and
// to MP3 at 320 kbit/s, render included, on one thread.
#include "offline/MixExporter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

namespace
{
constexpr double rate = 48000.0;
constexpr int songFrames = 4 * 60 * (int) rate;
constexpr double goalRealTime = 60.0;
constexpr double goalGapMs = 100.0;
constexpr double twoPi = 2.0 * M_PI;

std::shared_ptr<const AudioClip> makeClip (int channels, unsigned seed, double pitch, bool vocal)
{
    auto clip = std::make_shared<AudioClip>();
    clip->sampleRate = rate;
    clip->audio.setSize (channels, songFrames);
    juce::Random random ((juce::int64) seed);
    for (int ch = 0; ch < channels; ++ch)
    {
        float* x = clip->audio.getWritePointer (ch);
        for (int i = 0; i < songFrames; ++i)
        {
            const double t = i / rate;
            double v = std::sin (twoPi * pitch * t) + 0.4 * std::sin (twoPi * 2.0 * pitch * t + ch) + 0.2 * std::sin (twoPi * 5.0 * pitch * t);
            if (vocal)
                v *= 0.5 + 0.5 * std::sin (twoPi * 2.5 * t); // syllables
            x[i] = (float) (0.25 * v) + 0.01f * (random.nextFloat() - 0.5f);
        }
    }
    return clip;
}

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
const char* const variantNames[numVariants] = {"whole song", "reverb", "delay", "vocal chains", "music EQs", "master chain"};

ExportRequest makeSession (int format, const juce::File& target, Without without = nothingLeftOut, int frames = songFrames)
{
    static const std::shared_ptr<const AudioClip> vocals[2] = {makeClip (1, 1, 220.0, true), makeClip (1, 2, 330.0, true)};
    static const std::shared_ptr<const AudioClip> music[3] = {makeClip (2, 3, 55.0, false), makeClip (2, 4, 110.0, false),
        makeClip (2, 5, 440.0, false)};

    ExportRequest r;
    r.sampleRate = rate;
    r.format = format;
    r.outputPath = target;

    for (int v = 0; v < 2; ++v)
    {
        auto t = std::make_shared<EngineTrack> (vocals[v]);
        t->setRegions ({PlayRegion{0, 0, frames, 0, 0}});
        t->reverbSend = 0.3f;
        t->delaySend = 0.15f;
        t->pan = v == 0 ? -0.1f : 0.1f;
        r.tracks.push_back (t);
        if (without == noVocalChains)
        {
            t->eqSlot.store ([]
                { EqSettings flat; for (auto& b : flat.bands) b.on = false; return flat; }());
            continue;
        }
        GateSettings gate;
        gate.on = true;
        t->gateSlot.store (gate);
        EqSettings eq;
        eq.bands[0].on = true;
        eq.bands[0].freq = 90.0f;
        eq.bands[2].gain = 3.0f;
        eq.bands[3].dynamic = true;
        t->eqSlot.store (eq);
        DeEsserSettings deEss;
        deEss.on = true;
        t->deEsserSlot.store (deEss);
        CompressorSettings comp;
        comp.on = true;
        t->compressorSlot.store (comp);
        SaturationSettings sat;
        sat.on = true;
        sat.drive = 6.0f;
        t->saturationSlot.store (sat);
    }
    for (int m = 0; m < 6; ++m)
    {
        auto t = std::make_shared<EngineTrack> (music[m % 3]);
        t->setRegions ({PlayRegion{0, 0, frames, 0, 0}});
        EqSettings eq;
        eq.bands[1].gain = -2.0f;
        if (without == noMusicEqs)
            for (auto& b : eq.bands)
                b.on = false;
        t->eqSlot.store (eq);
        t->gain = 0.5f;
        t->pan = -0.5f + 0.2f * (float) m;
        t->reverbSend = 0.1f;
        DuckSettings duck;
        duck.active = m == 0;
        t->duckSlot.store (duck);
        r.tracks.push_back (t);
    }
    r.trackOutputs.assign (r.tracks.size(), -1);
    r.duckSources.assign (r.tracks.size(), -1);
    r.duckSources[2] = 0; // the first music track ducks under the lead vocal

    r.reverb.on = without != noReverb;
    r.delay.on = without != noDelay;
    if (without != noMasterChain)
    {
        r.limiter.on = true;
        r.limiter.gain = 3.0f;
        r.multiband.on = true;
        r.imager.on = true;
        r.imager.width = 1.2f;
        r.imager.bassMono = 120.0f;
        r.masterEq.bands[1].gain = 1.5f;
    }
    else
    {
        for (auto& b : r.masterEq.bands)
            b.on = false;
    }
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
Figures figures[2];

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
        figures[slot] = f;
    }
    const auto& f = figures[slot];
    state.counters["seconds"] = f.seconds;
    state.counters["x_real_time"] = songFrames / rate / f.seconds;
    state.counters["goal_x_real_time"] = slot == 0 ? goalRealTime : 0.0;
    state.counters["longest_gap_ms"] = f.longestGapMs;
    state.counters["goal_gap_ms"] = goalGapMs;
}

void BM_Export_Wav24_4min_8tracks (benchmark::State& state) { exportSong (state, 0, ExportFormat::wav24); }
void BM_Export_Mp3_320_4min_8tracks (benchmark::State& state) { exportSong (state, 1, ExportFormat::mp3_320); }

BENCHMARK (BM_Export_Wav24_4min_8tracks)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Export_Mp3_320_4min_8tracks)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double audio = songFrames / rate;
    const char* names[2] = {"24-bit WAV", "MP3 320   "};
    std::printf ("Export of a 4-minute, 8-track song at 48 kHz, render included, one thread\n");
    for (int k = 0; k < 2; ++k)
    {
        const auto& f = figures[k];
        if (f.seconds <= 0.0)
            continue;
        const double multiple = audio / f.seconds;
        if (k == 0)
            std::printf ("  %s: %.2f s, %.1fx real time (goal %.0fx: %s)\n", names[k], f.seconds, multiple, goalRealTime,
                multiple >= goalRealTime ? "met" : "short");
        else
            std::printf ("  %s: %.2f s, %.1fx real time (no goal of its own)\n", names[k], f.seconds, multiple);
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
