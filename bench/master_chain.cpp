// links: dsp
// The shared returns and the master chain at 48 kHz in 512-sample blocks:
// reverb and delay returns, equaliser, multiband compressor, imager, limiter,
// loudness and true peak. Prints the share of one core each takes in real time.
#include "dsp/DelayEffect.h"
#include "dsp/Equaliser.h"
#include "dsp/Limiter.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/MultibandCompressor.h"
#include "dsp/ReverbEffect.h"
#include "dsp/StereoImager.h"
#include "dsp/TruePeakMeter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
// 512 / 48000 is about 10.67 ms, the time one block may take at 100 % of a core.
constexpr double blockSeconds = blockSize / rate;
// 94 * 512 = 48128 samples, or 1.003 s.
constexpr int sourceBlocks = 94; // about one second of material, looped

// Goal of our own: the whole master chain within 10 % of one core, leaving
// the rest for the tracks.
constexpr double chainGoalPercent = 10.0;

// Holds the processors and their material. All buffers have the same length and share one
// position, so each step works on the same block until next moves on.
struct Chain
{
    ReverbEffect reverb;
    DelayEffect delay;
    Equaliser eq;
    MultibandCompressor multiband;
    StereoImager imager;
    Limiter limiter;
    LoudnessMeter loudness;
    TruePeakMeter truePeak[2];

    // source is the looped input and is not written after the constructor. wet takes the reverb's
    // output and sends the delay's; master is worked on in place.
    std::vector<float> source[2], sends[2], wet[2], master[2];
    int position = 0;

    Chain()
    {
        // The fixed seed gives each Chain the same noise, so that stages and runs are timed on
        // equal material.
        std::mt19937 rng (11);
        std::normal_distribution<float> noise (0.0f, 0.1f);
        // Each v points at the first of a pair of vectors, so v[ch] reaches both channels.
        for (auto* v : { source, sends, wet, master })
            for (int ch = 0; ch < 2; ++ch)
                v[ch].assign ((size_t) blockSize * sourceBlocks, 0.0f);
        // Pink-ish noise with a bass line so that every band works.
        float state[2] = {};
        for (size_t i = 0; i < source[0].size(); ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                // Keeps 97 % of the last value, which favours the lows. The state settles at a
                // spread of about 0.1 / sqrt (1 - 0.97 * 0.97) = 0.41, so the noise enters the
                // source at about 0.08 beside a bass of 0.3. Each channel has its own state, so
                // the two sides differ, while the bass is the same in both.
                state[ch] = 0.97f * state[ch] + noise (rng);
                source[ch][i] = 0.2f * state[ch] + 0.3f * (float) std::sin (2.0 * M_PI * 55.0 * (double) i / rate);
            }

        reverb.prepare (rate);
        delay.prepare (rate);
        DelaySettings ds;
        ds.pingPong = true;
        delay.setSettings (ds);

        auto eqs = MasterEqSettings();
        eqs.bands[0].on = true;
        eqs.bands[1].gain = 2.0f;
        eqs.bands[2].gain = -3.0f;
        eqs.bands[3].gain = 2.0f;
        eqs.bands[3].dynamic = true;
        eqs.bands[4].gain = 1.5f;
        eq.prepare (rate);
        eq.update (eqs);

        MultibandSettings mb;
        mb.on = true;
        multiband.prepare (rate);
        multiband.setSettings (mb);

        ImagerSettings im;
        im.on = true;
        im.width = 1.3f;
        im.bassMono = 120.0f;
        imager.prepare (rate);
        imager.setSettings (im);

        LimiterSettings ls;
        ls.on = true;
        ls.gain = 6.0f;
        limiter.prepare (rate);
        limiter.setSettings (ls);

        loudness.prepare (rate);
    }

    // Start of the current block, good for blockSize samples. Position 3 begins at sample 1536;
    // the last one, 93, begins at 47616 and ends exactly with the buffer.
    float* at (std::vector<float>* v, int ch) { return v[ch].data() + (size_t) position * blockSize; }

    // Reads source and writes only wet and sends, so timing it alone needs no refill of master.
    void returns()
    {
        reverb.process (at (source, 0), at (source, 1), at (wet, 0), at (wet, 1), blockSize);
        delay.process (at (source, 0), at (source, 1), at (sends, 0), at (sends, 1), blockSize);
    }
    void equalise()
    {
        float* ch[2] = { at (master, 0), at (master, 1) };
        eq.process (ch, 2, blockSize);
    }
    void compress() { multiband.process (at (master, 0), at (master, 1), blockSize); }
    void widen() { imager.process (at (master, 0), at (master, 1), blockSize); }
    void limit() { limiter.process (at (master, 0), at (master, 1), blockSize); }
    void measureLoudness() { loudness.process (at (master, 0), at (master, 1), blockSize); }
    void measureTruePeak()
    {
        // Each call hands over a full maxBlock samples, so maxBlock has to divide blockSize;
        // otherwise the last call would read past the block and, at the last position, past the
        // buffer.
        for (int ch = 0; ch < 2; ++ch)
            for (int p = 0; p < blockSize; p += TruePeakMeter::maxBlock)
                truePeak[ch].process (at (master, ch) + p, TruePeakMeter::maxBlock);
    }
    // Puts untouched material into the current block of master. Without it the in-place stages
    // would process their own output again on each round of the loop, and the level would drift
    // away from the source.
    void refill()
    {
        for (int ch = 0; ch < 2; ++ch)
            std::copy (at (source, ch), at (source, ch) + blockSize, at (master, ch));
    }
    void next() { position = (position + 1) % sourceBlocks; }

    // The order matters: the returns must be ready before they are mixed in, and refill must come
    // before the mixing because it overwrites master. next stands last so that all steps see the
    // same block.
    void whole()
    {
        returns();
        refill();
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                at (master, ch)[i] += 0.3f * (at (wet, ch)[i] + at (sends, ch)[i]);
        equalise();
        compress();
        widen();
        limit();
        measureLoudness();
        measureTruePeak();
        next();
    }
};

// The values are the benchmark's arguments and the indices into stageNames, so both lists must
// keep the same order, with numStages last.
enum Stage
{
    returnsStage,
    eqStage,
    multibandStage,
    imagerStage,
    limiterStage,
    loudnessStage,
    truePeakStage,
    wholeChain,
    numStages
};
const char* stageNames[] = { "reverb + delay returns", "equaliser", "multiband", "imager", "limiter", "loudness", "true peak (2 ch)", "whole master chain" };

void BM_Master (benchmark::State& state)
{
    const auto stage = (Stage) state.range (0);
    auto chain = std::make_unique<Chain>();
    // Turned into the percentage after the loop: the counter divides the audio time by the time
    // taken, and the inversion flips that. 1000 blocks are 10.67 s of audio; if they take 0.533 s,
    // the result is 5 %.
    size_t blocks = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Refilled while timing is paused, so the copy is not charged to the stage. The two
        // exceptions do not need it: whole refills by itself and returns does not read master.
        if (stage != wholeChain && stage != returnsStage)
            chain->refill();
        state.ResumeTiming();
        switch (stage)
        {
            case returnsStage:
                chain->returns();
                break;
            case eqStage:
                chain->equalise();
                break;
            case multibandStage:
                chain->compress();
                break;
            case imagerStage:
                chain->widen();
                break;
            case limiterStage:
                chain->limit();
                break;
            case loudnessStage:
                chain->measureLoudness();
                break;
            case truePeakStage:
                chain->measureTruePeak();
                break;
            case wholeChain:
                chain->whole();
                break;
            default:
                break;
        }
        // whole has already moved on. A second step would visit only every other block, 47 of the
        // 94.
        if (stage != wholeChain)
            chain->next();
        ++blocks;
    }
    // Elapsed time over audio time, in percent.
    state.counters["percentOfCore"] = benchmark::Counter ((double) blocks * blockSeconds / 100.0,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Summary takes its line names from this label, and main finds the whole chain by it.
    state.SetLabel (stageNames[stage]);
}
// DenseRange includes its upper end, hence the - 1.
BENCHMARK (BM_Master)->DenseRange (0, numStages - 1)->MinTime (1.0);

// Prints the library's usual table and also collects the percentage of each run that has one, in
// the order reported, for the summary in main.
class Summary : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& r : runs)
        {
            const auto it = r.counters.find ("percentOfCore");
            if (it != r.counters.end())
                lines.push_back ({ r.report_label, it->second.value });
        }
    }
    std::vector<std::pair<std::string, double>> lines;
};
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    Summary reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    std::printf ("Master chain at 48 kHz, 512-sample blocks, percent of one core in real time:\n");
    for (const auto& [name, percent] : reporter.lines)
    {
        // Compares the text, as name is a std::string. The goal applies to the whole chain alone;
        // single stages are printed without a verdict.
        if (name == stageNames[wholeChain])
            std::printf ("  %-24s %6.2f %%  (goal <= %.0f %%: %s)\n", name.c_str(), percent, chainGoalPercent,
                         percent <= chainGoalPercent ? "met" : "MISSED");
        else
            std::printf ("  %-24s %6.2f %%\n", name.c_str(), percent);
    }
    benchmark::Shutdown();
    return 0;
}
