// links: offline
// Cleaning a vocal: the time for a 4-minute take, how fast a stop takes effect, and the
// noise reduction and pitch tracker next to sox, ffmpeg and aubio on the same material.
#include "offline/NoiseCleaner.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr double twoPi = 6.283185307179586;
using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

juce::File workFolder()
{
    static const auto folder = []
    {
        auto f = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tarvellin-cleaner-bench");
        f.createDirectory();
        return f;
    }();
    return folder;
}

int run (const std::string& command)
{
    return std::system ((command + " >/dev/null 2>&1").c_str());
}

std::vector<float> readWav (const juce::File& file, double wantedRate = rate)
{
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> in (1, (int) reader->lengthInSamples);
    reader->read (&in, 0, (int) reader->lengthInSamples, 0, true, false);
    if (std::abs (reader->sampleRate - wantedRate) < 0.5)
        return std::vector<float> (in.getReadPointer (0), in.getReadPointer (0) + in.getNumSamples());
    const double ratio = reader->sampleRate / wantedRate;
    std::vector<float> out ((size_t) std::max (0.0, (double) reader->lengthInSamples / ratio - 8.0));
    juce::LagrangeInterpolator resampler;
    resampler.process (ratio, in.getReadPointer (0), out.data(), (int) out.size());
    return out;
}

void writeWav (const juce::File& file, const std::vector<float>& x)
{
    file.deleteFile();
    juce::WavAudioFormat format;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (file.createOutputStream().release(), rate, 1, 32, {}, 0));
    const float* channels[1] = {x.data()};
    writer->writeFromFloatArrays (channels, 1, (int) x.size());
}

std::vector<float> speak (const std::string& text, int pitch)
{
    const auto wav = workFolder().getChildFile ("speech.wav");
    run ("espeak-ng -w '" + wav.getFullPathName().toStdString() + "' -p " + std::to_string (pitch) + " \"" + text + "\"");
    return readWav (wav);
}

const char* const sentences[] = {
    "The quick brown fox jumps over the lazy dog.",
    "Singing in the evening light, she carried every note across the hall.",
    "We walked along the river until the morning mist had lifted from the water.",
    "Every song begins with a single breath, and ends when the last echo fades.",
};

// Sung-like tone on a curve of MIDI notes.
template <typename NoteOfTime>
void addSung (std::vector<float>& x, size_t start, double seconds, NoteOfTime noteAt, float amplitude = 0.25f)
{
    double phase = 0.0;
    const auto count = (size_t) (seconds * rate);
    for (size_t i = 0; i < count && start + i < x.size(); ++i)
    {
        const double t = (double) i / rate;
        const double f = 440.0 * std::pow (2.0, (noteAt (t) - 69.0) / 12.0);
        phase += twoPi * f / rate;
        double v = 0.0;
        for (int h = 1; h <= 10 && h * f < 0.45 * rate; ++h)
            v += std::sin (h * phase) / h;
        const double envelope = std::min ({1.0, t / 0.03, (seconds - t) / 0.03});
        x[start + i] += (float) (amplitude * 0.6 * envelope * v);
    }
}

std::vector<float> whiteNoise (size_t count, double sigma, unsigned seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<double> dist (0.0, sigma);
    std::vector<float> x (count);
    for (auto& v : x)
        v = (float) dist (rng);
    return x;
}

double meanSquare (const float* x, size_t n)
{
    double s = 0.0;
    for (size_t i = 0; i < n; ++i)
        s += (double) x[i] * x[i];
    return n > 0 ? s / (double) n : 0.0;
}

double db (double p) { return 10.0 * std::log10 (std::max (p, 1e-30)); }

// A 4-minute mono vocal: spoken phrases and sung lines with pauses, over quiet hiss.
const std::vector<float>& fourMinuteVocal()
{
    static const auto vocal = []
    {
        std::vector<float> x ((size_t) (240 * rate), 0.0f);
        std::vector<std::vector<float>> phrases;
        for (int i = 0; i < 4; ++i)
            phrases.push_back (speak (sentences[i], 30 + 15 * i));
        size_t at = (size_t) (0.5 * rate);
        int line = 0;
        while (at < x.size())
        {
            if (line % 2 == 0)
            {
                const auto& p = phrases[(size_t) (line / 2) % phrases.size()];
                for (size_t i = 0; i < p.size() && at + i < x.size(); ++i)
                    x[at + i] += 0.8f * p[i];
                at += p.size();
            }
            else
            {
                const double base = 55.0 + (line * 5) % 12;
                addSung (x, at, 4.0, [base] (double t)
                    {
                    const double note = t < 1.5 ? base : t < 1.8 ? base + (t - 1.5) / 0.3 * 4.0 : base + 4.0;
                    return note + 0.25 + 0.3 * std::sin (twoPi * 5.5 * t); });
                at += (size_t) (4.0 * rate);
            }
            at += (size_t) (0.4 * rate);
            ++line;
        }
        const auto hiss = whiteNoise (x.size(), 0.003, 11);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += hiss[i];
        return x;
    }();
    return vocal;
}

double lastNoiseSeconds = 0, lastPitchSeconds = 0;

void BM_Clean4MinuteVocal (benchmark::State& state)
{
    const auto& vocal = fourMinuteVocal();
    std::vector<float> reduced (vocal.size()), corrected (vocal.size());
    for (auto _ : state)
    {
        const float* in[1] = {vocal.data()};
        float* mid[1] = {reduced.data()};
        float* out[1] = {corrected.data()};
        NoiseReductionSettings noise;
        noise.on = true;
        PitchCorrectionSettings pitch;
        pitch.on = true;
        NoiseCleaner::NoiseFigures figures;
        PitchCorrector::Info info;
        const auto start = Clock::now();
        NoiseCleaner::process (in, mid, 1, (juce::int64) vocal.size(), rate, noise, {}, figures);
        lastNoiseSeconds = secondsSince (start);
        const auto second = Clock::now();
        PitchCorrector::process (mid, out, 1, (juce::int64) vocal.size(), rate, pitch, {}, info);
        lastPitchSeconds = secondsSince (second);
        state.SetIterationTime (lastNoiseSeconds + lastPitchSeconds);
    }
    state.counters["noise_s"] = lastNoiseSeconds;
    state.counters["pitch_s"] = lastPitchSeconds;
    state.counters["total_s"] = lastNoiseSeconds + lastPitchSeconds;
    state.counters["goal_s"] = 2.0;
}
BENCHMARK (BM_Clean4MinuteVocal)->UseManualTime()->Iterations (2)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf ("\n4-minute mono vocal at 48 kHz on one core (goal: 2 s for both together)\n");
    std::printf ("  noise reduction %.3f s + pitch correction %.3f s = %.3f s   goal 2.000 s\n", lastNoiseSeconds,
        lastPitchSeconds, lastNoiseSeconds + lastPitchSeconds);
    return 0;
}
