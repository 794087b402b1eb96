// links: offline
// Writes a 4-minute stereo mix as 24-bit WAV and as MP3 at 320 kbit/s.
#include "offline/Mp3Writer.h"
#include "offline/WavWriter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>

namespace
{
// Times how fast a finished stereo mix is written to disk by WavWriter and Mp3Writer, with no
// rendering in the figure. Both benchmarks go through write(), which hands the shared synthetic
// mix to one writer per iteration and leaves the latest time in lastSeconds. main prints its
// summary from that array once the benchmarks have run, then deletes the folder that received the
// files.
constexpr int rate = 48000;
// Samples per channel: 240 s * 48,000 = 11,520,000.
constexpr int64_t frames = 4 * 60 * (int64_t) rate;

struct Mix
{
    std::vector<float> left, right;
    Mix()
        : left ((size_t) frames)
        , right ((size_t) frames)
    {
        // The fixed seed gives every run the same samples, so timings can be compared between
        // runs.
        juce::Random random (7);
        for (int64_t i = 0; i < frames; ++i)
        {
            const double t = (double) i / rate;
            // The two sines reach at most 0.3 * 1.5 = 0.45 and the noise adds up to 0.025, so the
            // mix stays below full scale.
            const float music = 0.3f * (float) (std::sin (2.0 * M_PI * 110.0 * t) + 0.5 * std::sin (2.0 * M_PI * 660.0 * t));
            left[(size_t) i] = music + 0.05f * (random.nextFloat() - 0.5f);
            right[(size_t) i] = 0.8f * music + 0.05f * (random.nextFloat() - 0.5f);
        }
    }
};

const Mix& mix()
{
    // Built on the first call, which write() makes before its timed loop, so generating the mix is
    // not measured.
    static const Mix m;
    return m;
}

juce::File outputFolder()
{
    static const juce::File f = []
    {
        auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tv_bench_writers");
        folder.createDirectory();
        return folder;
    }();
    return f;
}

// Slot 0 is WAV and slot 1 is MP3. Each iteration overwrites its slot, so the summary shows the
// last write, not a mean.
double lastSeconds[2] = {};

void write (benchmark::State& state, int format)
{
    const auto& m = mix();
    ExportRequest request;
    request.outputPath = outputFolder().getChildFile (format == ExportFormat::wav24 ? "mix.wav" : "mix.mp3");
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        std::string error;
        const int result = format == ExportFormat::wav24
                               ? WavWriter::write (request, m.left.data(), m.right.data(), frames, rate, format, {}, error)
                               : Mp3Writer::write (request, m.left.data(), m.right.data(), frames, rate, 320, {}, error);
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        if (result != 0)
            state.SkipWithError (error.c_str());
        // With UseManualTime the library reports this value, in seconds, instead of its own timer.
        state.SetIterationTime (seconds);
        lastSeconds[format == ExportFormat::wav24 ? 0 : 1] = seconds;
    }
    const double seconds = lastSeconds[format == ExportFormat::wav24 ? 0 : 1];
    state.counters["seconds"] = seconds;
    // Audio length over writing time: 240 s written in 2 s gives 120.
    state.counters["x_real_time"] = (double) frames / rate / seconds;
}

void BM_Wav24_4min (benchmark::State& state) { write (state, ExportFormat::wav24); }
void BM_Mp3_320_4min (benchmark::State& state) { write (state, ExportFormat::mp3_320); }

BENCHMARK (BM_Wav24_4min)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Mp3_320_4min)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double audio = (double) frames / rate;
    std::printf ("4-minute stereo mix, writing only (goal for a whole export to 24-bit WAV incl. render: 60x real time)\n");
    std::printf ("  24-bit WAV: %.3f s, %.0fx real time\n", lastSeconds[0], audio / lastSeconds[0]);
    std::printf ("  MP3 320:    %.3f s, %.1fx real time\n", lastSeconds[1], audio / lastSeconds[1]);
    outputFolder().deleteRecursively();
    return 0;
}
