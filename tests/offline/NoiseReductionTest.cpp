#include "OfflineSignals.h"
#include "offline/ComplexFft.h"
#include "offline/NoiseCleaner.h"
#include "offline/NoiseLevelCells.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace offline_signals;

namespace
{
struct Cleaning
{
    std::vector<std::vector<float>> out;
    NoiseCleaner::NoiseFigures figures;
    bool finished = false;
    std::vector<double> reports;
};

Cleaning reduce (const std::vector<std::vector<float>>& in, double rate, const NoiseReductionSettings& settings,
                 int stopAfterReports = -1)
{
    Cleaning run;
    const int channels = (int) in.size();
    run.out.assign (in.size(), std::vector<float> (in[0].size(), 7.0f));
    std::vector<const float*> inputs;
    std::vector<float*> outputs;
    for (int c = 0; c < channels; ++c)
    {
        inputs.push_back (in[(size_t) c].data());
        outputs.push_back (run.out[(size_t) c].data());
    }
    run.finished = NoiseCleaner::process (
        inputs.data(), outputs.data(), channels, (juce::int64) in[0].size(), rate,
        settings, [&] (double p)
        {
                                              run.reports.push_back (p);
                                              return stopAfterReports < 0 || (int) run.reports.size() < stopAfterReports; },
        run.figures);
    return run;
}
} // namespace

TEST (ComplexFft, ForwardThenInverseGivesSizeTimesInputAndASineLandsInItsBin)
{
    for (int n : { 8, 2048, 4096 })
    {
        ComplexFft fft (n);
        std::vector<std::complex<float>> x ((size_t) n);
        for (int i = 0; i < n; ++i)
            x[(size_t) i] = { (float) std::cos (twoPi * 3 * i / n), 0.25f * (float) ((i * 7) % 5) };
        auto y = x;
        fft.perform (y.data(), false);
        fft.perform (y.data(), true);
        for (int i = 0; i < n; ++i)
        {
            ASSERT_NEAR (y[(size_t) i].real() / n, x[(size_t) i].real(), 1e-5) << n << " " << i;
            ASSERT_NEAR (y[(size_t) i].imag() / n, x[(size_t) i].imag(), 1e-5) << n << " " << i;
        }

        // A real cosine of 3 cycles puts n / 2 into bins 3 and n - 3 and nothing elsewhere.
        for (int i = 0; i < n; ++i)
            y[(size_t) i] = { x[(size_t) i].real(), 0.0f };
        fft.perform (y.data(), false);
        for (int k = 0; k < n; ++k)
            ASSERT_NEAR (std::abs (y[(size_t) k]), k == 3 || k == n - 3 ? n / 2.0 : 0.0, 1e-4 * n) << n << " " << k;
    }
}

TEST (NoiseReduction, ZeroReductionReturnsTheInput)
{
    struct Case
    {
        int channels;
        double rate;
    };
    for (const auto c : { Case { 1, 48000.0 }, Case { 2, 48000.0 }, Case { 1, 96000.0 }, Case { 2, 96000.0 } })
    {
        const auto count = (size_t) (1.3 * c.rate);
        std::vector<std::vector<float>> in;
        for (int ch = 0; ch < c.channels; ++ch)
        {
            auto x = sine (330.0 + 110 * ch, c.rate, 1.3, 0.3f);
            const auto n = whiteNoise (count, 0.02, 5 + (unsigned) ch);
            for (size_t i = 0; i < count; ++i)
                x[i] += n[i];
            in.push_back (x);
        }
        NoiseReductionSettings settings;
        settings.reduction = 0.0f;
        const auto run = reduce (in, c.rate, settings);
        ASSERT_TRUE (run.finished);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            float worst = 0.0f;
            for (size_t i = 0; i < count; ++i)
                worst = std::max (worst, std::abs (run.out[(size_t) ch][i] - in[(size_t) ch][i]));
            EXPECT_LT (worst, 1e-5f) << c.channels << " channels at " << c.rate;
        }
    }
}

TEST (NoiseReduction, SteadyWhiteNoiseIsMeasuredAndLowered)
{
    const double rate = 48000.0;
    const auto in = std::vector<std::vector<float>> { whiteNoise ((size_t) (10 * rate), 0.01) };
    const auto run = reduce (in, rate, {});
    ASSERT_TRUE (run.finished);
    EXPECT_NEAR (run.figures.levelDb, -40.0, 1.5);
    EXPECT_FALSE (run.figures.learned);
    const double drop = db (meanSquare (in[0].data(), in[0].size())) - db (meanSquare (run.out[0].data(), in[0].size()));
    EXPECT_GE (drop, 6.0);
    EXPECT_LE (drop, 12.5);

    // Progress runs through both passes and ends at 1.
    ASSERT_FALSE (run.reports.empty());
    EXPECT_EQ (run.reports.front(), 0.0);
    EXPECT_EQ (run.reports.back(), 1.0);
    EXPECT_TRUE (std::is_sorted (run.reports.begin(), run.reports.end()));
    EXPECT_TRUE (std::any_of (run.reports.begin(), run.reports.end(), [] (double p)
                              { return p > 0.3 && p <= 0.35; }));
}

// Speech in three kinds of steady noise at 10 dB SNR: the pauses get quieter, the voice
// stays where it was (no delay) and the SNR improves.
TEST (NoiseReduction, SpeechInNoiseGetsCleanerWithoutDelay)
{
    const double rate = 48000.0;
    auto voice = speech ("The quick brown fox jumps over the lazy dog. Five boxing wizards.", 50, rate);
    ASSERT_GT (voice.size(), (size_t) rate) << "espeak-ng made no speech";
    const size_t lead = (size_t) rate; // a second of noise before the voice
    std::vector<float> clean (lead + voice.size() + lead / 2, 0.0f);
    std::copy (voice.begin(), voice.end(), clean.begin() + (std::ptrdiff_t) lead);
    const double voicePower = meanSquare (voice.data(), voice.size());
    const double noiseRms = std::sqrt (voicePower / 10.0);

    struct Case
    {
        const char* name;
        std::vector<float> noise;
    };
    const Case cases[] = { { "white", whiteNoise (clean.size(), noiseRms) },
                           { "pink", pinkNoise (clean.size(), noiseRms) },
                           { "hum", hum (clean.size(), rate, noiseRms) } };
    for (const auto& c : cases)
    {
        std::vector<float> noisy (clean.size());
        for (size_t i = 0; i < clean.size(); ++i)
            noisy[i] = clean[i] + c.noise[i];
        const auto run = reduce ({ noisy }, rate, {});
        ASSERT_TRUE (run.finished);
        const auto& out = run.out[0];

        EXPECT_NEAR (run.figures.levelDb, db (noiseRms * noiseRms), 3.0) << c.name;
        const double pauseBefore = meanSquare (noisy.data() + lead / 4, lead / 2);
        const double pauseAfter = meanSquare (out.data() + lead / 4, lead / 2);
        EXPECT_GT (db (pauseBefore) - db (pauseAfter), 8.0) << c.name;

        double errorBefore = 0, errorAfter = 0, signal = 0;
        double lagged[3] = {};
        for (size_t i = 1; i + 1 < clean.size(); ++i)
        {
            signal += (double) clean[i] * clean[i];
            errorBefore += std::pow (noisy[i] - clean[i], 2.0);
            errorAfter += std::pow (out[i] - clean[i], 2.0);
            for (int l = -1; l <= 1; ++l)
                lagged[l + 1] += (double) out[i] * clean[(size_t) ((std::ptrdiff_t) i + l)];
        }
        EXPECT_GT (db (signal / errorAfter) - db (signal / errorBefore), 2.0) << c.name;
        EXPECT_GT (lagged[1], lagged[0]) << c.name;
        EXPECT_GT (lagged[1], lagged[2]) << c.name;
    }
}

TEST (NoiseReduction, LearnedSpotAndItsFallbacks)
{
    const double rate = 48000.0;
    const auto count = (size_t) (5 * rate);
    // Quiet hiss for the first two seconds, then four times louder hiss with a tone over it,
    // and digital silence from 2.4 to 3.2 s.
    auto x = whiteNoise (count, 0.002);
    const auto loud = whiteNoise (count, 0.008, 9);
    const auto tone = sine (440.0, rate, 5.0, 0.2f);
    for (size_t i = (size_t) (2 * rate); i < count; ++i)
        x[i] = loud[i] + tone[i];
    std::fill (x.begin() + (std::ptrdiff_t) (2.4 * rate), x.begin() + (std::ptrdiff_t) (3.2 * rate), 0.0f);

    struct Case
    {
        double learnAt;
        bool learned, silent;
        double levelDb, tolerance;
    };
    const Case cases[] = {
        { -1.0, false, false, -200.0, 0.0 }, // automatic: somewhere between the two hisses
        { 0.0, true, false, db (0.002 * 0.002), 1.0 },
        { 10.0, false, true, -200.0, 0.0 }, // outside the take
        { 2.4, false, true, -200.0, 0.0 },  // starts in digital silence: lower quartile 0
        // Far outside, as a project may hold it: its two seconds end beyond
        // the largest position, or start beyond what a position can hold.
        { 9.223372036854768e18 / 48000.0, false, true, -200.0, 0.0 },
        { 1.0e300, false, true, -200.0, 0.0 },
    };
    for (const auto& c : cases)
    {
        NoiseReductionSettings settings;
        settings.learnAt = c.learnAt;
        const auto run = reduce ({ x }, rate, settings);
        ASSERT_TRUE (run.finished);
        EXPECT_EQ (run.figures.learned, c.learned) << c.learnAt;
        EXPECT_EQ (run.figures.learnedSpotSilent, c.silent) << c.learnAt;
        if (c.learned)
            EXPECT_NEAR (run.figures.levelDb, c.levelDb, c.tolerance) << c.learnAt;
        else
            EXPECT_NEAR (run.figures.levelDb, db (0.002 * 0.002), 2.5) << c.learnAt; // the quietest 10 %
    }
}

TEST (NoiseReduction, EdgeTakes)
{
    NoiseCleaner::NoiseFigures figures;
    figures.levelDb = 3.0;
    figures.learned = true;
    float dummy = 5.0f;
    const float* in[1] = { &dummy };
    float* out[1] = { &dummy };
    EXPECT_TRUE (NoiseCleaner::process (in, out, 1, 0, 48000.0, {}, {}, figures));
    EXPECT_EQ (dummy, 5.0f);
    EXPECT_EQ (figures.levelDb, -200.0);
    EXPECT_FALSE (figures.learned);

    // All silence: no profile, nothing changes.
    const auto silentRun = reduce ({ std::vector<float> (48000, 0.0f) }, 48000.0, {});
    EXPECT_TRUE (silentRun.finished);
    EXPECT_EQ (silentRun.figures.levelDb, -200.0);
    EXPECT_TRUE (std::all_of (silentRun.out[0].begin(), silentRun.out[0].end(), [] (float v)
                              { return v == 0.0f; }));

    // Mono: only the first output channel is written.
    const auto noise = whiteNoise (24000, 0.01);
    std::vector<float> left (noise.size(), 9.0f), right (noise.size(), 9.0f);
    const float* monoIn[2] = { noise.data(), noise.data() };
    float* stereoOut[2] = { left.data(), right.data() };
    EXPECT_TRUE (NoiseCleaner::process (monoIn, stereoOut, 1, (juce::int64) noise.size(), 48000.0, {}, {}, figures));
    EXPECT_NE (left[12000], 9.0f);
    EXPECT_TRUE (std::all_of (right.begin(), right.end(), [] (float v)
                              { return v == 9.0f; }));
}

TEST (NoiseReduction, StopsWhenProgressSaysSo)
{
    const auto in = std::vector<std::vector<float>> { whiteNoise (10 * 48000, 0.01) };
    for (int stopAt : { 1, 3, 6 })
    {
        const auto run = reduce (in, 48000.0, {}, stopAt);
        EXPECT_FALSE (run.finished);
        EXPECT_EQ ((int) run.reports.size(), stopAt);
    }
}

// The histogram's cells come from a table of cell starts; they must be the
// cells the logarithm gives, exactly, at every start and the doubles beside it.
TEST (NoiseReduction, LevelCellsByTableEqualTheLogarithm)
{
    const auto& cells = NoiseLevelCells::get();
    std::vector<double> powers = { 0.0, -1.0, 1e-300, 1e-30, 1e-21, 1e-20, 1e4, 1e5, 1e300,
                                   std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::quiet_NaN() };
    // A sweep of 0.01 dB steps over the whole range and past both ends.
    for (double db = -210.0; db <= 50.0; db += 0.01)
        powers.push_back (std::pow (10.0, db / 10.0));
    // Each cell's first power, and the doubles just below and above it.
    for (double db = -200.0; db < 40.0; db += 0.5)
    {
        double v = std::pow (10.0, db / 10.0);
        const int c = NoiseLevelCells::cellByLogarithm (v);
        double lo = v / 1.01, hi = v * 1.01;
        while (hi / lo > 1.0 + 1e-15)
        {
            const double mid = 0.5 * (lo + hi);
            (NoiseLevelCells::cellByLogarithm (mid) >= c ? hi : lo) = mid;
        }
        for (double x : { std::nextafter (hi, 0.0), hi, std::nextafter (hi, 1e300) })
            powers.push_back (x);
    }
    int mismatches = 0;
    for (double v : powers)
        if (cells.cellOf (v) != NoiseLevelCells::cellByLogarithm (v) && ++mismatches <= 5)
            ADD_FAILURE() << "power " << v << ": table " << cells.cellOf (v) << ", logarithm "
                          << NoiseLevelCells::cellByLogarithm (v);
    EXPECT_EQ (mismatches, 0);
    EXPECT_EQ (cells.cellOf (1e-25), 0);
    EXPECT_EQ (cells.cellOf (1e10), NoiseLevelCells::cells - 1);
    // The logarithm's form turns an infinite power into an int out of range.
    EXPECT_EQ (cells.cellOf (std::numeric_limits<double>::infinity()), NoiseLevelCells::cells - 1);
}

// Mono takes are transformed two frames at a time. The same take given as two
// equal channels goes one frame per transform, its powers the mean of the two:
// the outputs must agree to rounding, whatever the frame count's parity, the
// learned spot or the smoothing.
TEST (NoiseReduction, MonoPairsOfFramesEqualOneFramePerTransform)
{
    const double rate = 48000.0;
    struct Case
    {
        size_t length;
        double learnAt;
        float smoothing;
    };
    // 3.0 s gives an even number of frames, 3.0 s plus a hop an odd one.
    const Case cases[] = { { 144000, -1.0, 0.5f }, { 144512, -1.0, 0.5f }, { 144512, 0.2, 1.0f }, { 144000, 1.0, 0.0f } };
    for (const auto& c : cases)
    {
        auto x = whiteNoise (c.length, 0.01, 3);
        const auto tone = sine (523.0, rate, (double) c.length / rate, 0.2f);
        for (size_t i = (size_t) (1.5 * rate); i < c.length; ++i)
            x[i] += tone[i] * (float) std::min (1.0, (double) (i - (size_t) (1.5 * rate)) / 2000.0);
        NoiseReductionSettings settings;
        settings.learnAt = c.learnAt;
        settings.smoothing = c.smoothing;
        const auto mono = reduce ({ x }, rate, settings);
        const auto stereo = reduce ({ x, x }, rate, settings);
        ASSERT_TRUE (mono.finished && stereo.finished);
        EXPECT_EQ (mono.figures.learned, stereo.figures.learned) << c.length << " " << c.learnAt;
        EXPECT_NEAR (mono.figures.levelDb, stereo.figures.levelDb, 1e-3) << c.length << " " << c.learnAt;
        // Float rounding through two 2048-point transforms and the gains
        // leaves about 1e-7 on this take of peaks near 0.25; a pair's gains
        // crossed between its frames leaves 3e-4 and more.
        float worst = 0.0f;
        for (size_t i = 0; i < c.length; ++i)
            worst = std::max (worst, std::abs (mono.out[0][i] - stereo.out[0][i]));
        EXPECT_LT (worst, 2e-6f) << c.length << " " << c.learnAt << " " << c.smoothing;
        EXPECT_EQ (mono.reports, stereo.reports);
    }
}
