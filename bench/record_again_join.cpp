// links: recording
// Recording a part of a track again joins the track's audio and the take into
// one new file on the message thread while the take stops: here a 4-minute
// stereo track at 48 kHz and a 30-second mono take (24-bit, as recorded) into
// a 32-bit float WAV file in the temporary folder, read back to check it.
// Goal: at most 1 s, so that stopping a take never feels stuck.
#include "recording/TakeJoin.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr double trackSeconds = 240.0;
constexpr double takeSeconds = 30.0;
constexpr double goalMs = 1000.0;

std::vector<double> joinMs;

double median (std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort (v.begin(), v.end());
    return v[v.size() / 2];
}

AudioClip makeTrack()
{
    AudioClip c;
    c.sampleRate = rate;
    const int frames = (int) (trackSeconds * rate);
    c.audio.setSize (2, frames);
    juce::Random random (7);
    for (int ch = 0; ch < 2; ++ch)
    {
        auto* p = c.audio.getWritePointer (ch);
        for (int i = 0; i < frames; ++i)
            p[i] = 0.5f * std::sin ((float) i * (0.01f + 0.003f * (float) ch)) + 0.1f * (random.nextFloat() - 0.5f);
    }
    return c;
}

void writeTake (const juce::File& file)
{
    const int frames = (int) (takeSeconds * rate);
    juce::AudioBuffer<float> take (1, frames);
    juce::Random random (3);
    for (int i = 0; i < frames; ++i)
        take.setSample (0, i, 0.3f * std::sin ((float) i * 0.02f) + 0.05f * (random.nextFloat() - 0.5f));
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, 1, 24, {}, 0));
    if (writer == nullptr)
        return;
    stream.release();
    writer->writeFromAudioSampleBuffer (take, 0, frames);
}

void BM_JoinFourMinuteStereoTrackWithThirtySecondTake (benchmark::State& state)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tarvellin-bench-" + juce::Uuid().toString());
    folder.createDirectory();
    const auto take = folder.getChildFile ("take.wav");
    writeTake (take);
    const auto track = makeTrack();
    const auto target = folder.getChildFile ("joined.wav");
    const auto plenty = [] (const juce::File&)
    { return juce::int64 (-1); };

    for (auto _ : state)
    {
        target.deleteFile();
        const auto t0 = std::chrono::steady_clock::now();
        const auto error = writeJoinedFile (track, take, rate, target, plenty);
        const double ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
        if (error.isNotEmpty())
        {
            state.SkipWithError (error.toRawUTF8());
            break;
        }
        joinMs.push_back (ms);
        state.SetIterationTime (ms / 1000.0);
    }
    state.counters["goal_ms"] = goalMs;
    folder.deleteRecursively();
}

BENCHMARK (BM_JoinFourMinuteStereoTrackWithThirtySecondTake)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (8);
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf ("Joining a 4-minute stereo 48 kHz track with a 30 s take: %.1f ms, median of %zu (goal: at most %.0f ms)\n",
                 median (joinMs), joinMs.size(), goalMs);
    return 0;
}
