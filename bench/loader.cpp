// links: engine offline
// Loads a 4-minute 44.1 kHz stereo file as WAV, FLAC and MP3 into a 48 kHz
// engine: decoding and rate conversion, one job on one thread, with the
// largest memory the load takes beside the clip it makes.
#include "../tests/support/ResidentPeak.h"
#include "engine/AudioFileLoader.h"
#include "offline/Mp3Writer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
constexpr double fileRate = 44100.0;
constexpr int frames = 4 * 60 * 44100;

juce::File folder()
{
    static const juce::File f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tv_bench_loader");
    return f;
}

void makeFiles()
{
    folder().createDirectory();
    std::vector<float> left ((size_t) frames), right ((size_t) frames);
    juce::Random random (3);
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / fileRate;
        const float music = 0.3f * (float) (std::sin (2.0 * M_PI * 220.0 * t) + 0.4 * std::sin (2.0 * M_PI * 1760.0 * t));
        left[(size_t) i] = music + 0.05f * (random.nextFloat() - 0.5f);
        right[(size_t) i] = 0.7f * music + 0.05f * (random.nextFloat() - 0.5f);
    }
    const float* channels[] = { left.data(), right.data() };

    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    for (auto [format, name] : { std::pair<juce::AudioFormat*, const char*> { &wav, "mix.wav" }, { &flac, "mix.flac" } })
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format->createWriterFor (folder().getChildFile (name).createOutputStream().release(), fileRate, 2, 16, {}, 0));
        writer->writeFromFloatArrays (channels, 2, frames);
    }
    ExportRequest request;
    request.outputPath = folder().getChildFile ("mix.mp3");
    std::string error;
    Mp3Writer::write (request, left.data(), right.data(), frames, (int) fileRate, 320, {}, error);
}

std::map<std::string, double> seconds;
std::map<std::string, double> peakRatio; // peak memory of the load / the clip's size

void loadFile (benchmark::State& state, const char* name, double targetRate = 48000.0)
{
    const auto file = folder().getChildFile (name);
    for (auto _ : state)
    {
        AudioFileLoader loader;
        bool done = false;
        AudioFileLoader::Result result;
        const testing_support::ResidentPeak resident;
        const auto start = std::chrono::steady_clock::now();
        loader.pool.addJob (new AudioFileLoader::Job (
                                &loader, file, targetRate,
                                [&] (const AudioFileLoader::Result& r)
                                { result = r; done = true; },
                                name),
                            true);
        while (! done)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                std::this_thread::yield();
        const double s = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        const auto key = name + std::string (targetRate == fileRate ? " unconverted" : "");
        if (result.clip == nullptr)
        {
            state.SkipWithError (result.error.toRawUTF8());
            break;
        }
        state.SetIterationTime (s);
        seconds[key] = s;
        const double clipKb = (double) result.clip->audio.getNumChannels() * result.clip->audio.getNumSamples() * sizeof (float) / 1024.0;
        peakRatio[key] = (double) resident.kbAbove() / clipKb;
    }
    const auto key = name + std::string (targetRate == fileRate ? " unconverted" : "");
    state.counters["seconds"] = seconds[key];
    state.counters["peak_per_clip"] = peakRatio[key];
}

void BM_LoadWav (benchmark::State& state) { loadFile (state, "mix.wav"); }
void BM_LoadWavUnconverted (benchmark::State& state) { loadFile (state, "mix.wav", fileRate); }
void BM_LoadFlac (benchmark::State& state) { loadFile (state, "mix.flac"); }
void BM_LoadMp3 (benchmark::State& state) { loadFile (state, "mix.mp3"); }
BENCHMARK (BM_LoadWav)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoadWavUnconverted)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoadFlac)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoadMp3)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    makeFiles();
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf ("Loading a 4-minute 44.1 kHz stereo file into 48 kHz (decode + convert); memory is the load's peak over the clip's size\n");
    std::printf ("  WAV:  %.3f s (goal 0.5 s), peak memory %.2f x the clip (goal 1.1)\n", seconds["mix.wav"], peakRatio["mix.wav"]);
    std::printf ("  WAV read only, no conversion (for comparison): %.3f s, peak memory %.2f x the clip\n", seconds["mix.wav unconverted"],
                 peakRatio["mix.wav unconverted"]);
    std::printf ("  FLAC: %.3f s, peak memory %.2f x the clip\n", seconds["mix.flac"], peakRatio["mix.flac"]);
    std::printf ("  MP3:  %.3f s, peak memory %.2f x the clip\n", seconds["mix.mp3"], peakRatio["mix.mp3"]);
    folder().deleteRecursively();
    return 0;
}
