/*
 * Checks the tempo detector on synthetic audio, from whole signals down to single helper steps.
 * clickTrack and barLoop build signals whose beat times are known, detectMono passes them to
 * tempodetect::detect, and the tests compare tempo, confidence and bar start with those times;
 * expectNoTempo holds the answer for input without a usable tempo. Other tests skip the detection
 * and call barStartBefore, roundTempo, findBarOne and the band functions with hand-made numbers,
 * or run computeOnsets on a chosen stretch. The noise generators have fixed seeds, so a signal
 * comes out the same on each call.
 */
#include "offline/TempoDetect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numeric>
#include <random>

namespace
{
// Short broadband clicks (decaying noise) every 60 / bpm seconds from firstClick on.
std::vector<float> clickTrack (double bpm, double seconds, double fs, double firstClick = 0.0,
                               float accentEvery4 = 1.0f)
{
    std::vector<float> out ((size_t) (seconds * fs), 0.0f);
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    // Ten milliseconds are five decay constants of 2 ms, so a click has faded to exp(-5), under 1
    // % of its level, where it is cut off.
    const auto clickLength = (size_t) (0.01 * fs);
    int beat = 0;
    for (double t = firstClick; t < seconds; t += 60.0 / bpm, ++beat)
    {
        const auto at = (size_t) std::llround (t * fs);
        const float level = beat % 4 == 0 ? 0.5f * accentEvery4 : 0.5f;
        for (size_t i = 0; i < clickLength && at + i < out.size(); ++i)
            out[at + i] = level * noise (rng) * std::exp (-(float) i / (0.002f * (float) fs));
    }
    return out;
}

tempodetect::Result detectMono (const std::vector<float>& x, double fs, const tempodetect::StopFn& stop = {})
{
    const float* channels[] = { x.data() };
    return tempodetect::detect (channels, 1, (int64_t) x.size(), fs, stop);
}

// barOne has -1 as its empty value because 0 is a valid bar start.
void expectNoTempo (const tempodetect::Result& r)
{
    EXPECT_EQ (r.confidence, 0);
    EXPECT_EQ (r.bpm, 0.0);
    EXPECT_EQ (r.barOne, -1.0);
    EXPECT_FALSE (r.barOneSure);
    EXPECT_EQ (r.firstSound, 0.0);
}
} // namespace

// Bar lines lie 4 * 60 / bpm seconds apart on a grid through offset, and the expected value is the
// first one no earlier than a quarter beat before time. For { 3.0, 0.2, 120 }: (0.2 - 0.125 - 3.0)
// / 2 = -1.46 rounds up to -1, so the answer is 3.0 - 2.0 = 1.0. Non-finite input and the tempos
// 0.5 and 1000.5 give -1.
TEST (TempoDetect, BarStartBeforeTable)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double offset, time, bpm, expected;
    };
    const Case cases[] = {
        { 0.5, 1.0, 120.0, 2.5 },  // (1.0 - 0.125 - 0.5) / 2 rounds up to one bar
        { 0.9, 1.0, 120.0, 0.9 },  // a bar line within a quarter beat before the sound counts
        { 1.99, 0.0, 120.0, 0.0 }, // -0.01 is taken as 0
        { 1.9, 0.0, 120.0, 1.9 },  // -0.1 moves one bar later
        { 0.0, 10.0, 60.0, 12.0 }, // beat 1 s, bar 4 s
        { 3.0, 0.2, 120.0, 1.0 },  // a grid through a later offset reaches back
        { nan, 1.0, 120.0, -1.0 },
        { 0.5, inf, 120.0, -1.0 },
        { 0.5, 1.0, 0.5, -1.0 },
        { 0.5, 1.0, 1000.5, -1.0 },
        { 0.5, 1.0, nan, -1.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (tempodetect::barStartBefore (c.offset, c.time, c.bpm), c.expected, 1e-9)
            << c.offset << " " << c.time << " " << c.bpm;
}

TEST (TempoDetect, RoundingKeepsHundredthsUnlessNearAWholeTempo)
{
    // 99.975 is 0.025 from a whole tempo and snaps to it, while 99.96 and 120.04 are 0.04 away and
    // keep their hundredths.
    const double cases[][2] = { { 99.975, 100.0 }, { 99.96, 99.96 }, { 99.9, 99.9 }, { 120.02, 120.0 }, { 120.04, 120.04 }, { 87.456, 87.46 }, { 87.444, 87.44 } };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (tempodetect::roundTempo (c[0]), c[1]) << c[0];
}

TEST (TempoDetect, ClickTrackAt120GivesExactTempoClearly)
{
    const double fs = 44100.0;
    const auto x = clickTrack (120.0, 30.0, fs);
    const auto r = detectMono (x, fs);
    EXPECT_EQ (r.bpm, 120.0);
    EXPECT_EQ (r.confidence, 2);
    EXPECT_NEAR (r.firstSound, 0.0, 1e-9);
    // Must stop the test here: the empty value -1 would give -1 / 0.5 = -2 beats, a whole number
    // that passes the check below.
    ASSERT_GE (r.barOne, 0.0);
    // The grid lands on a click.
    const double beats = r.barOne / 0.5;
    EXPECT_NEAR (beats, std::round (beats), 0.05);
}

TEST (TempoDetect, TooShortOrBadInputGivesNoTempo)
{
    const double fs = 44100.0;
    // The two lengths enclose the limit: 9.9 s gives no tempo, 10.0 s of the same clicks does.
    expectNoTempo (detectMono (clickTrack (120.0, 9.9, fs), fs));
    EXPECT_EQ (detectMono (clickTrack (120.0, 10.0, fs), fs).bpm, 120.0);

    // At 7999 Hz these samples still last 12 s, so it is the rate and not the length that is
    // refused.
    const auto x = clickTrack (120.0, 12.0, 8000.0);
    expectNoTempo (detectMono (x, 7999.0));
    expectNoTempo (detectMono (std::vector<float> ((size_t) (12 * fs), 0.0f), fs));
    expectNoTempo (tempodetect::detect (nullptr, 1, 1000000, fs));
    // One null channel among good ones refuses the whole input.
    const float* missing[] = { x.data(), nullptr };
    expectNoTempo (tempodetect::detect (missing, 2, (int64_t) x.size(), 8000.0));
}

namespace
{
// Kick on every first beat (a 60 Hz thump), hats on the others, after lead-in seconds of silence.
std::vector<float> barLoop (double bpm, double seconds, double fs, double leadIn)
{
    std::vector<float> out ((size_t) (seconds * fs), 0.0f);
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    int beat = 0;
    for (double t = leadIn; t < seconds; t += 60.0 / bpm, ++beat)
    {
        const auto at = (size_t) std::llround (t * fs);
        const bool kick = beat % 4 == 0;
        const auto length = (size_t) ((kick ? 0.2 : 0.03) * fs);
        for (size_t i = 0; i < length && at + i < out.size(); ++i)
        {
            const float time = (float) i / (float) fs;
            // The kick gets the same noise burst as the hats, so each beat starts with a sharp
            // broadband onset and only the thump tells the first beat of a bar from the others.
            const float hat = 0.2f * noise (rng) * std::exp (-time / 0.004f);
            const float thump = kick ? 0.8f * std::sin (6.2831853f * 60.0f * time) * std::exp (-time / 0.08f) : 0.0f;
            out[at + i] = hat + thump;
        }
    }
    return out;
}
} // namespace

TEST (TempoDetect, BarOneFollowsTheKickAfterTheLeadIn)
{
    const double fs = 48000.0;
    const auto x = barLoop (100.0, 40.0, fs, 0.3);
    const auto r = detectMono (x, fs);
    EXPECT_EQ (r.bpm, 100.0);
    EXPECT_EQ (r.confidence, 2);
    // Beats are 0.6 s apart, so a bar start placed on a hat would miss the 0.02 s tolerance by
    // far.
    EXPECT_NEAR (r.firstSound, 0.3, 0.006);
    EXPECT_NEAR (r.barOne, 0.3, 0.02);
    EXPECT_TRUE (r.barOneSure);
}

TEST (TempoDetect, StereoAndNonFiniteSamples)
{
    const double fs = 44100.0;
    auto left = clickTrack (125.0, 20.0, fs);
    std::vector<float> right (left.size(), 0.0f);
    // Samples 1000 and 2000 lie in the silence between the first click, which ends at 441, and the
    // second at 21168. Left in the sums, either value would turn whatever is computed from them
    // non-finite; here tempo and confidence must come out as if they were absent, with the other
    // channel silent.
    left[1000] = std::numeric_limits<float>::quiet_NaN();
    left[2000] = std::numeric_limits<float>::infinity();
    const float* channels[] = { left.data(), right.data() };
    const auto r = tempodetect::detect (channels, 2, (int64_t) left.size(), fs);
    EXPECT_EQ (r.bpm, 125.0);
    EXPECT_EQ (r.confidence, 2);
}

TEST (TempoDetect, SoftPadsGiveNoTempo)
{
    // Chords swelling in over 0.4 s every 2 s: a steady period but no broad onsets.
    const double fs = 44100.0;
    std::vector<float> x ((size_t) (30 * fs));
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = (double) i / fs;
        const double inBar = std::fmod (t, 2.0);
        // The level is 0 at the start of each chord, which is also where the pitch below changes,
        // so neither makes a click that could pass for an onset.
        const double swell = std::min (1.0, inBar / 0.4) * std::exp (-inBar);
        const double f = 220.0 * (std::fmod (t, 8.0) < 4.0 ? 1.0 : 1.25);
        x[i] = (float) (0.2 * swell * (std::sin (6.2831853 * f * t) + 0.5 * std::sin (6.2831853 * 1.5 * f * t)));
    }
    EXPECT_EQ (detectMono (x, fs).confidence, 0);
}

// Feeds findBarOne hand-made onset curves, so the bar phase is tested apart from any audio.
TEST (TempoDetect, BarPhaseFollowsTheBassAndNeedsSixteenBeats)
{
    // Beats every 50 frames from frame 5; the bass rises on beats 2, 6, 10...
    const double period = 50.0;
    for (int beats : { 15, 20 })
    {
        tempodetect::Onsets onsets;
        std::vector<float> env ((size_t) (beats * period + 10), 0.0f);
        // Copied while env is still all zero: the bass curve must hold only the rises set in the
        // loop, not every beat.
        onsets.lowFlux = env;
        for (int b = 0; b < beats; ++b)
        {
            env[(size_t) (5 + b * period)] = 1.0f;
            if (b % 4 == 2)
                onsets.lowFlux[(size_t) (5 + b * period)] = 1.0f;
        }
        // Assigned after the loop so that flux has the beats in it. The single feature band is
        // constant and gives no hint of a bar, which leaves the bass to decide.
        onsets.flux = env;
        onsets.featureBands = 1;
        onsets.features.assign (env.size(), 0.5f);
        const auto bar = tempodetect::findBarOne (env, onsets, period);
        // 15 beats are one short of the four bars needed, and the offset stays at -1.
        if (beats < 16)
        {
            EXPECT_EQ (bar.offset, -1.0);
            continue;
        }
        // Beat 2 lies at frame 5 + 2 * 50 = 105; the 20 beats make 5 bars.
        EXPECT_NEAR (bar.offset, 105.0, 0.5);
        EXPECT_GT (bar.margin, 0.12);
        EXPECT_EQ (bar.bars, beats / 4);
        EXPECT_LT (bar.drift, 0.01);
    }
}

// A first run that never stops counts how often detect asks; the later runs then stop at chosen
// calls. This relies on the same input leading to the same number of calls.
TEST (TempoDetect, StopEndsDetectionWithoutTempo)
{
    const double fs = 44100.0;
    const auto x = clickTrack (120.0, 200.0, fs);
    int calls = 0;
    const auto full = detectMono (x, fs, [&calls]
                                  { ++calls; return false; });
    EXPECT_EQ (full.bpm, 120.0);
    // Asked at least once per 10 ms frame of the three analysed minutes.
    EXPECT_GT (calls, 18000);
    // The values cover the first call, both sides of the 18000 frames, the later stages and the
    // very last call, where a result that is almost complete must still be dropped.
    for (int stopAt : { 1, 100, 17000, 18500, calls / 2, calls - 1, calls })
    {
        int n = 0;
        expectNoTempo (detectMono (x, fs, [&n, stopAt]
                                   { return ++n >= stopAt; }));
    }
}

// The hop is 10 ms at each rate. The bands are the same at 48 and 96 kHz because the FFT size
// doubles with the rate, which keeps a bin at 46.875 Hz.
TEST (OnsetFeatures, FrameGeometryAndBands)
{
    struct Case
    {
        double fs;
        int fftSize, hop, bands, bassBands, featureBands, lastEdge;
    };
    const Case cases[] = {
        { 44100.0, 1024, 441, 27, 2, 18, 278 },
        { 48000.0, 1024, 480, 26, 2, 18, 256 },
        { 96000.0, 2048, 960, 26, 2, 18, 256 },
        { 8000.0, 256, 80, 21, 3, 17, 115 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fs);
        EXPECT_EQ (tempodetect::onsetFftSize (c.fs), c.fftSize);
        EXPECT_EQ (tempodetect::onsetHop (c.fs), c.hop);
        const auto edges = tempodetect::bandEdges (c.fftSize, c.fs);
        // Neighbouring bands share an edge, so there is one edge more than there are bands.
        EXPECT_EQ ((int) edges.size() - 1, c.bands);
        EXPECT_EQ (edges.back(), c.lastEdge);
        int bass = 0, feature = 0;
        for (int b = 0; b + 1 < (int) edges.size(); ++b)
        {
            bass += tempodetect::isBassBand (edges, b, c.fftSize, c.fs);
            feature += tempodetect::isFeatureBand (edges, b, c.fftSize, c.fs);
        }
        EXPECT_EQ (bass, c.bassBands);
        EXPECT_EQ (feature, c.featureBands);
    }
    const std::vector<int> at44 { 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 17, 20, 24, 29, 35, 42, 50, 60, 72,
                                  86, 103, 124, 149, 179, 215, 258, 278 };
    EXPECT_EQ (tempodetect::bandEdges (1024, 44100.0), at44);
    // A bin is 44100 / 1024 = 43.07 Hz wide. Band 1 covers bins 2 to 3, from 86 to 129 Hz, and is
    // bass; band 2 from 129 Hz on is neither bass nor feature; bands 3 to 20 are the 18 feature
    // bands.
    EXPECT_TRUE (tempodetect::isBassBand (at44, 0, 1024, 44100.0));
    EXPECT_TRUE (tempodetect::isBassBand (at44, 1, 1024, 44100.0));
    EXPECT_FALSE (tempodetect::isFeatureBand (at44, 2, 1024, 44100.0)); // starts at 129 Hz
    EXPECT_TRUE (tempodetect::isFeatureBand (at44, 3, 1024, 44100.0));
    EXPECT_TRUE (tempodetect::isFeatureBand (at44, 20, 1024, 44100.0));  // ends at 4435 Hz
    EXPECT_FALSE (tempodetect::isFeatureBand (at44, 21, 1024, 44100.0)); // ends at 5340 Hz
}

TEST (OnsetFeatures, ShortOrSilentStretchesStayEmpty)
{
    const double fs = 44100.0;
    std::vector<float> x (44100, 0.0f);
    const float* channels[] = { x.data() };
    tempodetect::Onsets o;
    // Two frames need 1024 + 441 samples. One sample less leaves the curves empty, yet the call
    // still returns true: too little audio is not a failure.
    ASSERT_TRUE (tempodetect::computeOnsets (o, channels, 1, 0, 1024 + 441 - 1, fs));
    EXPECT_TRUE (o.flux.empty());
    EXPECT_EQ (o.rms, 0.0);
    EXPECT_DOUBLE_EQ (o.frameRate, 100.0);
    ASSERT_TRUE (tempodetect::computeOnsets (o, channels, 1, 0, (int64_t) x.size(), fs));
    EXPECT_TRUE (o.flux.empty());

    // Sample 500 lies in both frames, 0 to 1023 and 441 to 1464. The first frame has none before
    // it to rise from, so its flux is 0.
    x[500] = 1.0f;
    ASSERT_TRUE (tempodetect::computeOnsets (o, channels, 1, 0, 1024 + 441, fs));
    EXPECT_EQ (o.flux.size(), 2u);
    EXPECT_EQ (o.features.size(), 2u * 18u);
    EXPECT_EQ (o.flux[0], 0.0f);
}

TEST (OnsetFeatures, ClicksRiseEveryFiftyFramesInEveryBand)
{
    const double fs = 44100.0;
    const auto x = clickTrack (120.0, 12.0, fs, 1.0);
    const float* channels[] = { x.data() };
    tempodetect::Onsets o;
    // The stretch starts at sample 4410, so frame times must count from the start of the signal
    // and the level must cover only the stretch.
    ASSERT_TRUE (tempodetect::computeOnsets (o, channels, 1, 4410, (int64_t) x.size() - 4410, fs));
    EXPECT_NEAR (o.timeOfFrame0, (4410 + 0.47 * 1024) / fs, 1e-12);
    EXPECT_NEAR (o.rms, std::sqrt (std::inner_product (x.begin() + 4410, x.end(), x.begin() + 4410, 0.0) / (double) (x.size() - 4410)), 1e-9);

    std::vector<size_t> peaks;
    const float top = *std::max_element (o.flux.begin(), o.flux.end());
    // A peak must reach half the highest flux. Using >= on the left and > on the right counts a
    // plateau of two equal frames once.
    for (size_t k = 1; k + 1 < o.flux.size(); ++k)
        if (o.flux[k] > 0.5f * top && o.flux[k] >= o.flux[k - 1] && o.flux[k] > o.flux[k + 1])
        {
            peaks.push_back (k);
            EXPECT_GT (o.share[k], 0.8f);
        }
    // Clicks from 1.0 to 11.5 s make 22. Enough peaks are also needed for front, back and the
    // division below to be valid.
    ASSERT_GE (peaks.size(), 20u);
    // A click falls between two frames, so single gaps may be 49 or 51.
    for (size_t i = 1; i < peaks.size(); ++i)
        EXPECT_NEAR ((double) (peaks[i] - peaks[i - 1]), 50.0, 1.0);
    EXPECT_NEAR ((double) (peaks.back() - peaks.front()) / (double) (peaks.size() - 1), 50.0, 0.1);
}

TEST (OnsetFeatures, SplitFftMatchesADirectTransform)
{
    const int n = 64;
    // Random complex input checks the sign of the exponent, the output order and the absence of
    // scaling all at once, which a symmetric signal might not.
    SplitFft fft (n);
    std::vector<float> re (n), im (n);
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> u (-1.0f, 1.0f);
    for (int i = 0; i < n; ++i)
    {
        re[(size_t) i] = u (rng);
        im[(size_t) i] = u (rng);
    }
    std::vector<std::complex<double>> expected (n);
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < n; ++i)
            expected[(size_t) k] += std::complex<double> (re[(size_t) i], im[(size_t) i]) * std::polar (1.0, -2.0 * M_PI * k * i / n);
    // Transforms in place, so the expected values have to be summed from re and im before this
    // call.
    fft.perform (re.data(), im.data());
    for (int k = 0; k < n; ++k)
    {
        EXPECT_NEAR (re[(size_t) k], expected[(size_t) k].real(), 1e-4);
        EXPECT_NEAR (im[(size_t) k], expected[(size_t) k].imag(), 1e-4);
    }
}
