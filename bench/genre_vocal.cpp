// links: offline
// Treating one 4-minute stereo vocal for a genre preset: the time it takes and
// the longest stretch without a progress call (goal: under 100 ms, so a
// cancel is prompt).
#include "offline/GenreVocal.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

namespace
{
// Builds a repeatable four-minute stereo vocal once, then times how long the ballad preset takes
// to treat a fresh copy of it. The progress callback reads the clock on each call and keeps the
// longest gap since the call before, starting from the moment the treatment begins. Both figures
// end up as counters and as printed lines.
constexpr double rate = 48000.0;

// Syllables on a few notes with a short hiss at the end of each, left and right a little apart.
genrepreset::Audio vocal (double seconds)
{
    genrepreset::Audio a;
    a.sampleRate = rate;
    std::vector<float> x ((size_t) (seconds * rate), 0.0f);
    // The fixed seed gives the same hiss on each run, so timings stay comparable.
    std::mt19937 rng (3);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    const float notes[] = { 57, 60, 64, 62, 59 };
    const auto syllable = (size_t) (0.35 * rate), gap = (size_t) (0.1 * rate), hiss = (size_t) (0.04 * rate);
    double phase = 0.0;
    size_t index = 0;
    // A syllable starts only where it fits whole, so the inner loop cannot write past the end;
    // what remains stays silent.
    for (size_t start = 0; start + syllable < x.size(); start += syllable + gap, ++index)
    {
        // Note 69 is 440 Hz and twelve steps make an octave: 57 gives 440 / 2 = 220 Hz.
        const double f = 440.0 * std::pow (2.0, (notes[index % 5] - 69.0) / 12.0);
        const float level = 0.1f * (1.0f + 0.5f * (float) (index % 3));
        for (size_t i = 0; i < syllable; ++i)
        {
            const double env = std::min ({ 1.0, i / (0.02 * rate), (syllable - i) / (0.02 * rate) });
            phase += 2.0 * M_PI * f / rate;
            double tone = 0.0;
            for (int k = 1; k <= 8; ++k)
                tone += std::sin (k * phase) / k;
            // The hiss covers the last 1920 samples and is added outside the envelope, so it keeps
            // its strength while the tone fades.
            x[start + i] = level * (float) (env * tone) + (i + hiss >= syllable ? 0.05f * noise (rng) : 0.0f);
        }
    }
    a.channels = { x, x };
    for (auto& v : a.channels[1])
        v *= 0.8f;
    return a;
}

void BM_TreatVocal (benchmark::State& state)
{
    const auto original = vocal (240.0);
    const auto& row = genrepreset::presetFor (genrepreset::ballad);
    double longestGap = 0.0, seconds = 0.0;
    bool complete = false;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto audio = original;
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        auto last = t0;
        bool cancelled = false;
        const auto result = genrepreset::treatVocal (
            audio, row.vocal, -14.0, ReverbSettings {}, DelaySettings {},
            [&] (double)
            {
                const auto now = std::chrono::steady_clock::now();
                longestGap = std::max (longestGap, std::chrono::duration<double, std::milli> (now - last).count());
                last = now;
                return true;
            },
            cancelled);
        const auto end = std::chrono::steady_clock::now();
        // The stretch from the last progress call to the return counts too, or a long finish
        // without calls would go unseen.
        longestGap = std::max (longestGap, std::chrono::duration<double, std::milli> (end - last).count());
        seconds = std::chrono::duration<double> (end - t0).count();
        complete = result.complete;
    }
    state.counters["seconds"] = seconds;
    state.counters["longest ms without progress"] = longestGap;
    std::printf ("Treating a 4-minute stereo vocal: %.2f s (no goal), complete %s\n", seconds, complete ? "yes" : "no");
    std::printf ("Longest stretch without a progress call: %.1f ms (goal: under 100 ms)\n", longestGap);
}
BENCHMARK (BM_TreatVocal)->Iterations (1)->Unit (benchmark::kSecond);
} // namespace

BENCHMARK_MAIN();
