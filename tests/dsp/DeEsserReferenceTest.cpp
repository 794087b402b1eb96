/*
 * Runs the de-esser beside a plain model of it and compares samples, block-end levels and filter
 * memories. voiceLike builds one input per case, and the run lambda gives each effect its own copy
 * with the same settings and block lengths. In the model a high-pass detector feeds a decaying
 * peak, the peak sets a smoothed reduction, and the reduction steers a high shelf that rewrites
 * the audio. Where wide paths run, a third pass forces the narrow one and must match bit for bit.
 */
#include "DspTestSupport.h"
#include "dsp/DeEsser.h"
#include "dsp/WideVectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace dsptest;

namespace
{
// The de-esser written out plainly, one sample at a time, as it is meant to
// work. The real one runs its detector four samples at a time and skips the
// reduction where nothing is over the threshold, so it may differ from this
// only in the last bits.
struct PlainDeEsser
{
    DeEsserSettings settings;
    double fs = 48000.0;
    // a1 to a3 belong to the detector filter. attack and release are the share of the gap closed
    // per sample, while decay is the share of the peak kept.
    double g = 0, a1 = 0, a2 = 0, a3 = 0, attack = 0, release = 0, decay = 0;
    double d1[2] {}, d2[2] {}, z1[2] {}, z2[2] {};
    double peak = 0, gainReduction = 0, mix = 0, largestApplied = 0;
    bool settled = false;

    void prepare (double rate)
    {
        fs = rate;
        settled = false;
        coefficients();
        *this = clearedCopy();
    }

    // Clears the filter memories, the peak and the reduction but keeps settings, coefficients, mix
    // and settled, so it serves both prepare and the bypass.
    PlainDeEsser clearedCopy() const
    {
        PlainDeEsser p = *this;
        for (int c = 0; c < 2; ++c)
            p.d1[c] = p.d2[c] = p.z1[c] = p.z2[c] = 0.0;
        p.peak = p.gainReduction = 0.0;
        return p;
    }

    void setSettings (const DeEsserSettings& s)
    {
        settings = s;
        coefficients();
        if (! settled)
        {
            mix = s.on ? 1.0 : 0.0;
            settled = true;
        }
    }

    void coefficients()
    {
        // The upper limit keeps the tangent finite, since it grows without bound towards half the
        // sample rate. At 48 kHz the highest frequency is 21600 Hz.
        const double f = std::clamp ((double) settings.freq, 200.0, 0.45 * fs);
        g = std::tan (pi * f / fs);
        a1 = 1.0 / ((g + std::sqrt (2.0)) * g + 1.0);
        a2 = a1 * g;
        a3 = a1 * g * g;
        attack = 1.0 - std::exp (-1.0 / (0.0005 * fs));
        release = 1.0 - std::exp (-1.0 / (0.04 * fs));
        decay = std::exp (-1.0 / (0.003 * fs));
    }

    void process (float* const* ch, int numChannels, int n)
    {
        const double root2 = std::sqrt (2.0);
        largestApplied = 0.0;
        const double target = settings.on ? 1.0 : 0.0;
        // Once fully off, the filters are emptied, so switching on again starts from silence and
        // not from old audio.
        if (mix <= 0.0 && target <= 0.0)
        {
            *this = clearedCopy();
            return;
        }
        const int count = std::min (numChannels, 2);
        // Comparing levels as plain amplitudes means the logarithm is taken only above the
        // threshold, where the peak cannot be zero.
        const double thresholdLevel = std::pow (10.0, settings.threshold / 20.0);
        const double range = std::clamp ((double) settings.range, 0.0, 60.0);
        const double step = (target - mix) / n;
        for (int i = 0; i < n; ++i)
        {
            double s = 0.0;
            for (int c = 0; c < count; ++c)
            {
                const double x = ch[c][i];
                const double t = x - d2[c];
                const double band = a1 * d1[c] + a2 * t;
                const double low = d2[c] + a2 * d1[c] + a3 * t;
                d1[c] = 2.0 * band - d1[c];
                d2[c] = 2.0 * low - d2[c];
                // Input minus the scaled band and low outputs is the high-pass part; the louder
                // channel drives both.
                s = std::max (s, std::fabs (x - root2 * band - low));
            }
            peak = std::max (peak * decay, s);
            mix += step;
            double wanted = 0.0;
            // 0.8 dB of reduction per dB over, up to range: 10 dB over asks for 8 dB, but a range
            // of 6 holds it to 6.
            if (peak > thresholdLevel)
                wanted = std::min ((20.0 * std::log10 (peak) - settings.threshold) * 0.8, range);
            gainReduction += (wanted - gainReduction) * (wanted > gainReduction ? attack : release);
            // The release only approaches zero. Cutting it off makes applied exactly 0, so the
            // samples are then left alone.
            if (gainReduction < 0.001 && wanted <= 0.0)
                gainReduction = 0.0;
            const double applied = gainReduction * mix;
            largestApplied = std::max (largestApplied, applied);

            // b is the fourth root of the gain for the highs: 12 dB gives b = 0.708, aa = 0.501
            // and aa * aa = 0.251, which is -12 dB. Lows pass at gain 1, because there low equals
            // x and the weights of x and low add up to 1.
            const double b = applied > 0.0 ? std::pow (10.0, -applied / 80.0) : 1.0;
            const double gs = b * g;
            const double s1 = 1.0 / ((gs + root2) * gs + 1.0), s2 = s1 * gs, s3 = s2 * gs;
            const double aa = b * b;
            // The shelf's memories advance even when nothing is applied, so the filter already
            // follows the signal when a reduction begins.
            for (int c = 0; c < count; ++c)
            {
                const double x = ch[c][i];
                const double t = x - z2[c];
                const double band = s1 * z1[c] + s2 * t;
                const double low = z2[c] + s2 * z1[c] + s3 * t;
                z1[c] = 2.0 * band - z1[c];
                z2[c] = 2.0 * low - z2[c];
                if (applied > 0.0)
                    ch[c][i] = (float) (aa * aa * x + root2 * (1.0 - aa) * aa * band + (1.0 - aa * aa) * low);
            }
        }
        mix = target;
    }
};

// Voice-like tones with bursts of hiss, silence, and full-scale and louder
// clicks now and then.
Stereo voiceLike (double rate, int frames, unsigned seed)
{
    Stereo s (frames);
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        const double level = 0.5 + 0.45 * std::sin (2.0 * pi * 1.7 * t);
        const double tone = level * (0.3 * std::sin (2.0 * pi * 180.0 * t) + 0.1 * std::sin (2.0 * pi * 2700.0 * t));
        // Hiss fills the first 0.15 s of every 0.7 s and grows over 4.9 s, so bursts range from
        // almost nothing to 0.3.
        const double hiss = std::fmod (t, 0.7) < 0.15 ? 0.3 * (std::fmod (t, 4.9) / 4.9) * noise (random) : 0.0;
        const bool silent = std::fmod (t, 5.0) > 4.3 && std::fmod (t, 5.0) < 4.9;
        const float click = i % 30011 == 0 ? 4.0f : 0.0f;
        s.left[(size_t) i] = silent ? 0.0f : (float) (tone + hiss) + click;
        s.right[(size_t) i] = silent ? 0.0f : (float) (0.8 * tone - hiss) - click;
    }
    return s;
}
} // namespace

// Against the plain copy: stereo and mono, threshold and frequency moving,
// switched off and on again, blocks of many lengths, over long enough for
// any drift to show; and the AVX2 path gives the same bits as its fallback.
TEST (DeEsser, MatchesThePlainAlgorithm)
{
    struct Case
    {
        double rate;
        int channels;
        int seconds;
    };
    const Case cases[] = { { 48000.0, 2, 30 }, { 44100.0, 1, 10 }, { 96000.0, 2, 5 } };
    const int blocks[] = { 512, 1, 1024, 63, 300 };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        const int frames = (int) c.rate * c.seconds;
        const Stereo in = voiceLike (c.rate, frames, 3);

        auto settingsAt = [] (int step)
        {
            DeEsserSettings s;
            // On for 80 settings and off for 17. Each setting lasts four blocks, so an off stretch
            // covers the fade-out and then the bypass.
            s.on = step % 97 < 80;
            s.freq = 4000.0f + 100.0f * (float) (step % 40);
            s.threshold = -36.0f + 0.5f * (float) (step % 20);
            s.range = step % 50 < 25 ? 12.0f : 6.0f;
            return s;
        };

        // Output, and the detector peak and reduction after every block.
        auto run = [&] (auto& fx, std::vector<double>& levels)
        {
            // process works in place, so each effect gets a fresh copy and the input stays whole
            // for the comparison with it.
            Stereo out = in;
            fx.prepare (c.rate);
            int step = 0;
            for (int pos = 0; pos < frames; ++step)
            {
                if (step % 4 == 0)
                    fx.setSettings (settingsAt (step / 4));
                const int n = std::min (blocks[step % 5], frames - pos);
                float* p[2] = { out.left.data() + pos, out.right.data() + pos };
                fx.process (p, c.channels, n);
                levels.push_back (fx.peak);
                levels.push_back (fx.gainReduction);
                pos += n;
            }
            return out;
        };

        DeEsser fast, narrowFx;
        PlainDeEsser plain;
        std::vector<double> fastLevels, plainLevels, narrowLevels;
        const Stereo a = run (fast, fastLevels);
        const Stereo b = run (plain, plainLevels);

        EXPECT_GT (largestDifference (a.left, in.left), 0.01) << "the de-esser acts";
        EXPECT_LE (largestDifference (a.left, b.left), 1e-6);
        EXPECT_LE (largestDifference (a.right, b.right), 1e-6);
        double worstLevel = 0.0;
        // Values above 1 are compared relatively, smaller ones absolutely: at 10 dB of reduction
        // the limit is 1e-11 dB.
        for (size_t i = 0; i < fastLevels.size(); ++i)
            worstLevel = std::max (worstLevel, std::fabs (fastLevels[i] - plainLevels[i]) / std::max (1.0, plainLevels[i]));
        EXPECT_LE (worstLevel, 1e-12);
        // Filter memories can reveal a drift too small to show in the float output. Mono checks
        // channel 0 only.
        for (int ch = 0; ch < c.channels; ++ch)
        {
            EXPECT_NEAR (fast.shelfIc1eq[ch], plain.z1[ch], 1e-9);
            EXPECT_NEAR (fast.shelfIc2eq[ch], plain.z2[ch], 1e-9);
            EXPECT_NEAR (fast.detectorIc1eq[ch], plain.d1[ch], 1e-9);
            EXPECT_NEAR (fast.detectorIc2eq[ch], plain.d2[ch], 1e-9);
        }
        if (widePathsRun())
        {
            Stereo n;
            {
                NarrowOnly forced;
                n = run (narrowFx, narrowLevels);
            }
            EXPECT_EQ (std::memcmp (a.left.data(), n.left.data(), sizeof (float) * (size_t) frames), 0);
            EXPECT_EQ (std::memcmp (a.right.data(), n.right.data(), sizeof (float) * (size_t) frames), 0);
        }
    }
    // Skipping comes last so that the comparison with the plain model still counts on machines
    // without the wide paths.
    if (! widePathsRun())
        GTEST_SKIP() << noWidePaths << " (the plain comparison was made)";
}
