// links: engine offline
// pkg: soxr sndfile
// Loads a 4-minute 44.1 kHz stereo file as WAV, FLAC and MP3 into a 48 kHz
// engine: decoding and rate conversion, one job on one thread, with the
// largest memory the load takes beside the clip it makes. Beside it, the
// peers: libsoxr (high quality, one thread) converting the same WAV decoded
// by libsndfile, and the sox program converting it to a file. Then checks
// that the clip is, sample for sample, the whole file converted in one
// piece by the converter's plain code.
#include "../tests/support/ResidentPeak.h"
#include "dsp/SincResampler.h"
#include "dsp/WideVectors.h"
#include "engine/AudioFileLoader.h"
#include "offline/Mp3Writer.h"
#include "platform/AudioFormats.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace juce
{
// Writes one synthetic song as WAV, FLAC and MP3, times loading each through the loader's job
// pool, and times two peers converting the same WAV. The benchmarks leave their timings in maps
// shared by key, from which main prints medians against the goals once all have run. A last pass
// repeats the WAV's conversion in one piece and counts the samples that differ from the loader's
// clip. The files have to exist before the first benchmark and stay until that comparison is done.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
constexpr double fileRate = 44100.0;
constexpr int frames = 4 * 60 * 44100;
constexpr double goalSeconds = 0.4;
constexpr double goalMemory = 1.1;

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
        // The two tones peak at 0.3 * 1.4 = 0.42 and the noise adds at most 0.025, so the left
        // channel stays under 0.445 and the 16-bit files do not clip.
        const float music = 0.3f * (float) (std::sin (2.0 * M_PI * 220.0 * t) + 0.4 * std::sin (2.0 * M_PI * 1760.0 * t));
        left[(size_t) i] = music + 0.05f * (random.nextFloat() - 0.5f);
        right[(size_t) i] = 0.7f * music + 0.05f * (random.nextFloat() - 0.5f);
    }
    const float* channels[] = { left.data(), right.data() };

    juce::WavAudioFormat wav;
    juce::FlacAudioFormat flac;
    for (auto [format, name] : { std::pair<juce::AudioFormat*, const char*> { &wav, "mix.wav" }, { &flac, "mix.flac" } })
    {
        // The writer takes over the released stream. It is destroyed at the end of each pass,
        // which completes and closes the file before anything reads it.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format->createWriterFor (folder().getChildFile (name).createOutputStream().release(), fileRate, 2, 16, {}, 0));
        writer->writeFromFloatArrays (channels, 2, frames);
    }
    ExportRequest request;
    request.outputPath = folder().getChildFile ("mix.mp3");
    std::string error;
    Mp3Writer::write (request, left.data(), right.data(), frames, (int) fileRate, 320, {}, error);
}

double median (std::vector<double> v)
{
    // No timings, as when a benchmark was filtered out on the command line, give 0 rather than a
    // read past the end. An even count takes the upper middle value: four timings pick index 2,
    // the third smallest.
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

// Keys are the file name, with " unconverted" added for a load at the file's own rate, or "soxr"
// and "sox" for the peers. main looks them up by the same text, and a misspelt key would silently
// read as an empty list.
std::map<std::string, std::vector<double>> seconds;
std::map<std::string, std::vector<double>> cpuSeconds; // of the whole process, which only waits beside the job
std::map<std::string, double> peakRatio;               // peak memory of the load / the clip's size

double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec + 1e-6 * (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

void loadFile (benchmark::State& state, const char* name, double targetRate = 48000.0)
{
    const auto file = folder().getChildFile (name);
    // The exact comparison of doubles works because the unconverted benchmark passes the fileRate
    // constant itself.
    const auto key = name + std::string (targetRate == fileRate ? " unconverted" : "");
    for (auto _ : state)
    {
        AudioFileLoader loader;
        bool done = false;
        AudioFileLoader::Result result;
        // Set up before the job is queued, like the two clock readings below, so that the whole
        // load falls within what is measured.
        const testing_support::ResidentPeak resident;
        const double cpuStart = processCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        loader.pool.addJob (new AudioFileLoader::Job (
                                &loader, file, targetRate,
                                [&] (const AudioFileLoader::Result& r)
                                { result = r; done = true; },
                                name),
                            true);
        // Sleeps until the result arrives.
        while (! done)
            juce::dispatchNextMessageOnSystemQueue (false);
        const double s = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        if (result.clip == nullptr)
        {
            state.SkipWithError (result.error.toRawUTF8());
            break;
        }
        // The benchmarks run on manual time, so this is the time the library reports; setting up
        // and tearing down the loader stay out of it.
        state.SetIterationTime (s);
        seconds[key].push_back (s);
        cpuSeconds[key].push_back (processCpuSeconds() - cpuStart);
        // Four minutes of stereo floats at 48 kHz are 11,520,000 * 2 * 4 bytes = 90,000 KB, so the
        // goal of 1.1 allows a peak of 99,000 KB.
        const double clipKb = (double) result.clip->audio.getNumChannels() * result.clip->audio.getNumSamples() * sizeof (float) / 1024.0;
        peakRatio[key] = std::max (peakRatio[key], (double) resident.kbAbove() / clipKb);
    }
    state.counters["seconds"] = median (seconds[key]);
    state.counters["peak_per_clip"] = peakRatio[key];
}

// The peer: the same WAV decoded by libsndfile and converted by libsoxr at
// the quality the sox program uses by default, on one thread, a block at a
// time, the output dropped (the pure cost of decoding and converting).
void BM_SoxrPeer (benchmark::State& state)
{
    const auto path = folder().getChildFile ("mix.wav").getFullPathName();
    constexpr size_t block = 0x10000;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        SF_INFO info {};
        SNDFILE* in = sf_open (path.toRawUTF8(), SFM_READ, &info);
        if (in == nullptr)
        {
            state.SkipWithError ("libsndfile could not open the WAV");
            break;
        }
        const auto io = soxr_io_spec (SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const auto quality = soxr_quality_spec (SOXR_HQ, 0);
        const auto runtime = soxr_runtime_spec (1);
        soxr_error_t error = nullptr;
        soxr_t soxr = soxr_create (info.samplerate, 48000.0, (unsigned) info.channels, &error, &io, &quality, &runtime);
        // A full block of 65,536 frames becomes about 71,300 at 48 kHz, so room for twice the
        // block holds its output with space for what the converter held back.
        std::vector<float> decoded (block * (size_t) info.channels), converted (2 * block * (size_t) info.channels);
        size_t produced = 0;
        for (;;)
        {
            const auto got = (size_t) sf_readf_float (in, decoded.data(), (sf_count_t) block);
            size_t used = 0, done = 0;
            // No input left: the converter gives what it still holds.
            soxr_process (soxr, got > 0 ? decoded.data() : nullptr, got, &used, converted.data(), 2 * block, &done);
            produced += done;
            // The end of the file alone is not the end of the loop: the converter may need several
            // calls without input to hand over its tail, and stopping earlier would leave that
            // work out of the time.
            if (got == 0 && done == 0)
                break;
        }
        soxr_delete (soxr);
        sf_close (in);
        // The count is otherwise unused; this keeps the compiler from treating it as dead.
        benchmark::DoNotOptimize (produced);
        const double s = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (s);
        seconds["soxr"].push_back (s);
    }
    state.counters["seconds"] = median (seconds["soxr"]);
}

// The sox program converting the WAV to a 32-bit float file.
void BM_SoxProgram (benchmark::State& state)
{
    const auto out = folder().getChildFile ("sox-out.f32");
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        juce::ChildProcess sox;
        // The conditions run in order: start, wait up to a minute, then read the exit code, which
        // means something only after the program has ended. The 0 asks for none of its output, so
        // no pipe can fill up and stall it. The time includes starting the process and writing the
        // file.
        if (! sox.start (juce::StringArray { "sox", folder().getChildFile ("mix.wav").getFullPathName(), "-t", "f32",
                                             out.getFullPathName(), "rate", "48000" },
                         0) ||
            ! sox.waitForProcessToFinish (60000) || sox.getExitCode() != 0)
        {
            state.SkipWithError ("the sox program did not run");
            break;
        }
        const double s = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (s);
        seconds["sox"].push_back (s);
    }
    out.deleteFile();
    state.counters["seconds"] = median (seconds["sox"]);
}

void BM_LoadWav (benchmark::State& state) { loadFile (state, "mix.wav"); }
void BM_LoadWavUnconverted (benchmark::State& state) { loadFile (state, "mix.wav", fileRate); }
void BM_LoadFlac (benchmark::State& state) { loadFile (state, "mix.flac"); }
void BM_LoadMp3 (benchmark::State& state) { loadFile (state, "mix.mp3"); }
// The WAV load and its two peers are registered next to each other and run in that order, with
// five runs each as they are compared directly; the rest get three.
BENCHMARK (BM_LoadWav)->UseManualTime()->Iterations (5)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SoxrPeer)->UseManualTime()->Iterations (5)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SoxProgram)->UseManualTime()->Iterations (5)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoadWavUnconverted)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoadFlac)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_LoadMp3)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);

// The clip against the WAV decoded whole, cleaned as the loader cleans,
// converted in one piece by the converter's plain code and limited: equal
// sample for sample, or how many samples differ.
juce::int64 samplesUnlikeThePlainConversion()
{
    const auto file = folder().getChildFile ("mix.wav");
    juce::String error;
    const auto clip = AudioFileLoader::decodeFile (file, 48000.0, {}, error);
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    // A negative result means no comparison was possible, which main reports separately from a
    // count of differing samples.
    if (clip == nullptr || reader == nullptr)
        return -1;
    const int length = (int) reader->lengthInSamples;
    const int channels = (int) reader->numChannels;
    juce::AudioBuffer<float> decoded (channels, length);
    reader->read (&decoded, 0, length, 0, true, true);
    const SincResampler resampler (reader->sampleRate, 48000.0);
    // The ratio is input frames per output frame: 10,584,000 / 0.91875 = 11,520,000 frames. A clip
    // of another length is rejected before any sample is compared.
    const auto outLength = std::llrint (length / resampler.getRatio());
    if (clip->audio.getNumChannels() != channels || clip->audio.getNumSamples() != outLength)
        return -1;
    // Switched off only after decodeFile has made the clip, so that the loader's usual code is
    // what gets compared with the plain code. The setting outlives this call, so it is turned on
    // again below, and the early returns all come before this line.
    widevectors::allow (false);
    std::vector<float> expected ((size_t) outLength);
    juce::int64 unlike = 0;
    for (int ch = 0; ch < channels; ++ch)
    {
        float* x = decoded.getWritePointer (ch);
        // Done before converting, because the filter would spread a single NaN or infinity over
        // the neighbouring output samples.
        for (int i = 0; i < length; ++i)
            x[i] = std::isfinite (x[i]) ? juce::jlimit (-AudioFileLoader::garbageLevel, AudioFileLoader::garbageLevel, x[i]) : 0.0f;
        resampler.process (x, length, expected.data(), outLength, {});
        const float* got = clip->audio.getReadPointer (ch);
        for (juce::int64 i = 0; i < outLength; ++i)
        {
            // Limited again after converting, since the filter can overshoot the level its input
            // was held to.
            const float want = juce::jlimit (-AudioFileLoader::garbageLevel, AudioFileLoader::garbageLevel, expected[(size_t) i]);
            // Compares bits, not values: even 0.0 against -0.0 counts as a difference, and two
            // NaNs with the same bits do not.
            unlike += std::memcmp (&want, got + i, sizeof (float)) != 0;
        }
    }
    widevectors::allow (true);
    return unlike;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    makeFiles();
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double wav = median (seconds["mix.wav"]);
    std::printf ("Loading a 4-minute 44.1 kHz stereo file into 48 kHz (decode + convert, one job), median of the runs; "
                 "memory is the load's peak over the clip's size\n");
    std::printf ("  WAV:  %.3f s (goal <= %.1f s: %s; %.3f s of CPU), peak memory %.2f x the clip (goal <= %.1f: %s)\n", wav,
                 goalSeconds, wav <= goalSeconds ? "met" : "MISSED", median (cpuSeconds["mix.wav"]), peakRatio["mix.wav"], goalMemory,
                 peakRatio["mix.wav"] <= goalMemory ? "met" : "MISSED");
    // The floor of 1e-9 avoids dividing by zero when the peer has no timings.
    std::printf ("  peer, libsoxr HQ on one thread (libsndfile decoding, output dropped): %.3f s; the loader takes %.2f x its time\n",
                 median (seconds["soxr"]), wav / std::max (1e-9, median (seconds["soxr"])));
    std::printf ("  peer, the sox program converting to a float file: %.3f s\n", median (seconds["sox"]));
    std::printf ("  WAV read only, no conversion (for comparison): %.3f s, peak memory %.2f x the clip\n",
                 median (seconds["mix.wav unconverted"]), peakRatio["mix.wav unconverted"]);
    std::printf ("  FLAC: %.3f s (%.3f s of CPU), peak memory %.2f x the clip\n", median (seconds["mix.flac"]),
                 median (cpuSeconds["mix.flac"]), peakRatio["mix.flac"]);
    std::printf ("  MP3:  %.3f s (%.3f s of CPU), peak memory %.2f x the clip\n", median (seconds["mix.mp3"]),
                 median (cpuSeconds["mix.mp3"]), peakRatio["mix.mp3"]);
    // Runs after the benchmarks, so its whole-file buffers and the switch to plain code cannot
    // affect their figures, and before the folder is deleted, because it reads the WAV again.
    const auto unlike = samplesUnlikeThePlainConversion();
    // The temporary string behind c_str() lives until the printf call has finished, so the pointer
    // is valid while it prints.
    std::printf ("  the WAV's clip against the whole file converted in one piece by the plain code: %s\n",
                 unlike == 0 ? "equal sample for sample"
                             : (unlike < 0 ? "could not be compared" : (std::to_string (unlike) + " samples DIFFER").c_str()));
    folder().deleteRecursively();
    return 0;
}
