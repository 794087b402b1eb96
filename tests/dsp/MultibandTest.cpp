/*
 * Checks the four-band compressor against a plain model, against known properties of its
 * crossovers and fades, and against itself when the work is divided between two instances. The
 * model follows the same path as the audio: three crossovers split each channel into four bands, a
 * compressor handles each band, and the bands are summed and blended with the input. Changes of
 * solo and on/off are linear fades over one processed piece, so a comparison holds only if both
 * sides get the same pieces and receive settings at the same positions. Signals are processed in
 * place, so tests keep a copy of the input.
 */
#include "DspTestSupport.h"
#include "dsp/MultibandCompressor.h"
#include "support/AllocTrap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

using namespace dsptest;

namespace
{
// run() feeds pieces of this length, and the fade test counts on a change of settings finishing
// within one of them.
constexpr int block = 512;

// All bands have a threshold of 0 dB and no gain, so tones around -20 dBFS pass without
// compression and only the crossovers act on them.
MultibandSettings transparent()
{
    MultibandSettings s;
    s.on = true;
    for (auto& b : s.bands)
    {
        b.threshold = 0.0f;
        b.gain = 0.0f;
    }
    return s;
}

// The settings go in before prepare(), so the first block already runs with them and nothing fades
// in.
std::unique_ptr<MultibandCompressor> make (const MultibandSettings& s, double rate = 48000.0)
{
    auto mb = std::make_unique<MultibandCompressor>();
    mb->setSettings (s);
    mb->prepare (rate);
    return mb;
}

// Processes the range from `from` up to but not including `to` in place; a negative `to` means the
// end. Filters and gains carry on between calls on the same instance, and the last piece may be
// shorter than a block.
void run (MultibandCompressor& mb, Stereo& s, int from = 0, int to = -1)
{
    if (to < 0)
        to = s.size();
    testing_support::ScopedAllocTrap trap;
    for (int pos = from; pos < to; pos += block)
        mb.process (s.left.data() + pos, s.right.data() + pos, std::min (block, to - pos));
    EXPECT_EQ (trap.allocations(), 0u);
}

// Covers `from` up to but not including `to`, which must be greater, or the division has no
// samples to count.
double rms (const std::vector<float>& x, int from, int to)
{
    double e = 0.0;
    for (int i = from; i < to; ++i)
        e += (double) x[(size_t) i] * x[(size_t) i];
    return std::sqrt (e / (to - from));
}

// One tone in the middle of each band of the default crossovers.
Stereo fourTones (int n, double amplitude = 0.1)
{
    Stereo s (n);
    // The tones are computed for 48 kHz, the default rate of make(), and are the same in both
    // channels.
    const double freqs[4] = { 50.0, 400.0, 2500.0, 12000.0 };
    for (int i = 0; i < n; ++i)
    {
        double v = 0.0;
        for (double f : freqs)
            v += amplitude * std::sin (2.0 * pi * f * i / 48000.0);
        s.left[(size_t) i] = s.right[(size_t) i] = (float) v;
    }
    return s;
}
// The multiband as plainly as it can be written: each channel through the
// crossovers one sample at a time, the four band compressors one after
// another (the compressor has a plain check of its own), then the sum.
struct PlainMultiband
{
    // Coefficients of a state variable filter. One set serves all the sections at its crossover
    // frequency, in both channels.
    struct Coefficients
    {
        double a1 = 0.0, a2 = 0.0, a3 = 0.0;
    };
    // The two integrator states of one second-order section.
    struct Section
    {
        double s1 = 0.0, s2 = 0.0;
    };
    // One crossover: `first` yields low and high together, then `low` and `high` filter each half
    // a second time, giving fourth-order Linkwitz-Riley slopes.
    struct Split
    {
        Section first, low, high;
    };
    struct Channel
    {
        // Numbered like the crossovers: split 1 divides the whole signal, 0 its lower half and 2
        // its upper half.
        Split split[3];
        Section allpassLow, allpassHigh;
    };
    // The damping 1/Q of a Butterworth section. Two such sections in a row make a Linkwitz-Riley
    // filter.
    static constexpr double root2 = 1.4142135623730951;

    explicit PlainMultiband (double rate)
        : fs (rate)
    {
        for (auto& b : bands)
            b.prepare (rate);
        // The band buffers hold one largest block, which is why process() cuts longer calls into
        // pieces.
        for (auto& band : work)
            for (auto& ch : band)
                ch.resize (MultibandCompressor::maxBlock);
    }

    // Taken by value because the crossovers are put in order in this copy before use.
    void setSettings (MultibandSettings s)
    {
        MultibandCompressor::orderCrossovers (s.crossover);
        for (int i = 0; i < 3; ++i)
        {
            // The tangent makes up for the frequency warping of the digital filter. The limit
            // keeps the argument under pi/2, where the tangent has its pole: at 8 kHz a crossover
            // of 6000 Hz is placed at 3600 Hz.
            const double g = std::tan (pi * std::min ((double) s.crossover[i], 0.45 * fs) / fs);
            crossovers[i].a1 = 1.0 / ((g + root2) * g + 1.0);
            crossovers[i].a2 = crossovers[i].a1 * g;
            crossovers[i].a3 = crossovers[i].a1 * g * g;
        }
        for (int k = 0; k < 4; ++k)
        {
            CompressorSettings c;
            c.on = s.bands[k].on;
            c.threshold = s.bands[k].threshold;
            c.ratio = s.bands[k].ratio;
            c.attack = s.bands[k].attack;
            c.release = s.bands[k].release;
            // The knee is the same for every band and is not a multiband setting; a band's gain
            // becomes the makeup gain of its compressor.
            c.knee = 6.0f;
            c.makeup = s.bands[k].gain;
            bands[k].setSettings (c);
        }
        settings = s;
        // The first settings apply at once. Later ones only change the targets, and piece() fades
        // towards them.
        if (! settled)
        {
            for (int k = 0; k < 4; ++k)
                audible[k] = audibleTarget (k);
            mix = s.on ? 1.0 : 0.0;
            settled = true;
        }
    }

    // Without a solo every band is heard; with one or more, only the soloed bands are. Solo on
    // bands 2 and 3 gives 0, 0, 1, 1.
    double audibleTarget (int band) const
    {
        bool soloed = false;
        for (const auto& b : settings.bands)
            soloed = soloed || b.solo;
        return ! soloed || settings.bands[band].solo ? 1.0 : 0.0;
    }

    // One step of a trapezoidal state variable filter. Both outputs are computed from the old
    // states before these are advanced, and the high-pass follows as x - root2 * band - low.
    static void svf (const Coefficients& c, Section& s, double x, double& band, double& low)
    {
        const double t = x - s.s2;
        band = c.a1 * s.s1 + c.a2 * t;
        low = s.s2 + c.a2 * s.s1 + c.a3 * t;
        s.s1 = 2.0 * band - s.s1;
        s.s2 = 2.0 * low - s.s2;
    }

    // Adding the two halves of a Linkwitz-Riley crossover gives exactly this response: flat in
    // level, with the phase of the crossover.
    static double allpass (const Coefficients& c, Section& s, double x)
    {
        double band, low;
        svf (c, s, x, band, low);
        return x - 2.0 * root2 * band;
    }

    static void split (const Coefficients& c, Split& s, double x, double& low, double& high)
    {
        double band, lp, band2, band3, low3;
        svf (c, s.first, x, band, lp);
        // The high half comes from the same section as the low half, so the two keep matching
        // phases.
        const double hp = x - root2 * band - lp;
        svf (c, s.low, lp, band2, low);
        svf (c, s.high, hp, band3, low3);
        high = hp - root2 * band3 - low3;
    }

    void process (float* left, float* right, int count)
    {
        // The cuts matter to the result, as fades and meters are worked out for each piece.
        for (int pos = 0; pos < count; pos += MultibandCompressor::maxBlock)
            piece (left + pos, right + pos, std::min (MultibandCompressor::maxBlock, count - pos));
    }

    void piece (float* left, float* right, int n)
    {
        const double targetMix = settings.on ? 1.0 : 0.0;
        // Off, with the fade-out finished: the audio is left untouched and the filters stand
        // still.
        if (mix <= 0.0 && targetMix <= 0.0)
        {
            std::fill (std::begin (meters), std::end (meters), 0.0f);
            return;
        }
        // Coming back from bypass. The filters still hold audio from before the pause, which would
        // be heard as a burst, so they and the gain reductions start from zero.
        if (mix <= 0.0)
        {
            channels[0] = channels[1] = Channel {};
            for (auto& b : bands)
            {
                b.gainReduction = 0.0;
                b.gainReductionDb = 0.0f;
            }
        }
        float* io[2] = { left, right };
        for (int ch = 0; ch < 2; ++ch)
            for (int j = 0; j < n; ++j)
            {
                auto& c = channels[ch];
                double low, high, v[4];
                split (crossovers[1], c.split[1], io[ch][j], low, high);
                // The lower half never passes crossover 2 and the upper half never passes
                // crossover 0. Giving each the phase of the crossover it misses keeps all four
                // bands aligned, so that their sum is flat.
                low = allpass (crossovers[2], c.allpassLow, low);
                high = allpass (crossovers[0], c.allpassHigh, high);
                split (crossovers[0], c.split[0], low, v[0], v[1]);
                split (crossovers[2], c.split[2], high, v[2], v[3]);
                for (int k = 0; k < 4; ++k)
                    work[k][ch][(size_t) j] = (float) v[k];
            }
        for (int k = 0; k < 4; ++k)
        {
            float* p[2] = { work[k][0].data(), work[k][1].data() };
            // Both channels go through one compressor in a single call, and the meter takes the
            // reduction left at the end of the piece.
            bands[k].process (p, 2, n);
            meters[k] = bands[k].gainReductionDb.load();
        }
        double target[4], step[4];
        for (int k = 0; k < 4; ++k)
        {
            target[k] = audibleTarget (k);
            // A straight ramp over the piece. It advances before it is used, so the first sample
            // is already one step along and the last one reaches the target.
            step[k] = (target[k] - audible[k]) * (1.0 / n);
        }
        const double mixStep = (targetMix - mix) * (1.0 / n);
        for (int ch = 0; ch < 2; ++ch)
        {
            // Each channel runs the ramps from the same starting values, so left and right fade
            // alike.
            double m = mix, a[4] = { audible[0], audible[1], audible[2], audible[3] };
            for (int j = 0; j < n; ++j)
            {
                m += mixStep;
                double sum = 0.0;
                for (int k = 0; k < 4; ++k)
                {
                    a[k] += step[k];
                    sum += a[k] * (double) work[k][ch][(size_t) j];
                }
                const double in = io[ch][j];
                // At m = 0 this is the input and at m = 1 the sum of the bands.
                io[ch][j] = (float) (in + m * (sum - in));
            }
        }
        // The target is stored in place of the ramp's last value, which may carry rounding errors;
        // the bypass test above relies on an exact zero.
        mix = targetMix;
        std::copy (target, target + 4, audible);
    }

    double fs;
    MultibandSettings settings;
    bool settled = false;
    Coefficients crossovers[3];
    Channel channels[2];
    Compressor bands[4];
    std::vector<float> work[4][2];
    double mix = 0.0, audible[4] = {};
    float meters[4] = {};
};
} // namespace

// The plain multiband's samples and meters over long runs of music-like
// material in pieces of any length (longer than the largest block too),
// with a band compressing hard, a band's gain, a solo that fades in and the
// whole switched off and on.
TEST (MultibandCompressor, MatchesThePlainAlgorithm)
{
    struct Case
    {
        double rate;
        float level;
    };
    for (const auto& c : { Case { 48000.0, 0.7f }, Case { 44100.0, 0.2f }, Case { 96000.0, 1.0f } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz at " << c.level);
        const int frames = 150000;
        const auto in = musicLike (frames, c.level, (unsigned) c.rate);
        MultibandSettings s;
        s.on = true;
        s.bands[1].threshold = -45.0f;
        s.bands[1].ratio = 4.0f;
        s.bands[3].gain = 2.0f;
        // Both sides are prepared first and then given their settings, so both begin settled,
        // without a fade.
        MultibandCompressor fast;
        fast.prepare (c.rate);
        fast.setSettings (s);
        PlainMultiband plain (c.rate);
        plain.setSettings (s);

        auto a = in, b = in;
        std::mt19937 random (4);
        std::uniform_int_distribution<int> lengths (1, 1400);
        double worst = 0.0, worstMeter = 0.0, largestReduction = 0.0;
        for (int pos = 0, step = 0; pos < frames; ++step)
        {
            // Step 40 solos band 2. Step 80 ends the solo and switches off, step 90 switches on
            // again after ten calls, and step 140 moves the lowest crossover to 300 Hz with the
            // filters running.
            if (step == 40 || step == 80 || step == 90 || step == 140)
            {
                s.bands[2].solo = step == 40;
                s.on = step != 80;
                s.crossover[0] = step == 140 ? 300.0f : s.crossover[0];
                fast.setSettings (s);
                plain.setSettings (s);
            }
            const int n = std::min (lengths (random), frames - pos);
            {
                testing_support::ScopedAllocTrap trap;
                fast.process (a.left.data() + pos, a.right.data() + pos, n);
                ASSERT_EQ (trap.allocations(), 0u);
            }
            plain.process (b.left.data() + pos, b.right.data() + pos, n);
            for (int k = 0; k < 4; ++k)
            {
                // Meters are compared after every call, so an error that later evens out is still
                // caught.
                worstMeter = std::max (worstMeter, (double) std::fabs (fast.bandGainReductionDb[k].load() - plain.meters[k]));
                largestReduction = std::max (largestReduction, (double) plain.meters[k]);
            }
            pos += n;
        }
        for (int i = 0; i < frames; ++i)
            worst = std::max ({ worst, (double) std::fabs (a.left[(size_t) i] - b.left[(size_t) i]),
                                (double) std::fabs (a.right[(size_t) i] - b.right[(size_t) i]) });
        // Within -120 dBFS and a millionth of a dB.
        EXPECT_LE (worst, 1.0e-6);
        EXPECT_LE (worstMeter, 1.0e-6);
        // Shows that the run really compressed; otherwise matching output would say nothing about
        // the compressors.
        EXPECT_GT (largestReduction, 3.0) << "a band compresses";
        EXPECT_NE (a.left, in.left) << "the multiband acts";
    }
}

TEST (MultibandCompressor, BandSumIsFlatWithoutCompression)
{
    for (double rate : rates)
    {
        // Steps by a factor of 1.4, about half an octave, which makes 21 frequencies for each
        // rate.
        for (double f = 20.0; f < 20000.0; f *= 1.4)
        {
            auto mb = make (transparent(), rate);
            const int n = (int) rate;
            auto s = sine (f, dbToGain (-20.0), rate, n);
            const auto in = s;
            run (*mb, s);
            // Levels are compared instead of samples because the crossovers turn the phase. Only
            // the second half second counts, after the filters have settled.
            const double gainDb = gainToDb (rms (s.left, n / 2, n) / rms (in.left, n / 2, n));
            EXPECT_NEAR (gainDb, 0.0, 0.1) << f << " Hz at " << rate;
        }
    }
}

TEST (MultibandCompressor, CrossoversAreOrderedAndLimited)
{
    struct Case
    {
        float given[3], expected[3];
    };
    // Neighbouring crossovers stay at least a factor of 1.5 apart, between 40 and 16000 Hz. From
    // 8000, 1, 1 the upward pass would reach 12000 and 18000; the last is limited to 16000, which
    // pushes the others down to 10667 and 7111. NaN ends at the lowest permitted values.
    const float top2 = 16000.0f / 1.5f / 1.5f, top1 = 16000.0f / 1.5f;
    const Case cases[] = {
        { { 120.0f, 100.0f, 6000.0f }, { 120.0f, 180.0f, 6000.0f } },
        { { 10.0f, 1000.0f, 6000.0f }, { 40.0f, 1000.0f, 6000.0f } },
        { { 900.0f, 1000.0f, 6000.0f }, { 900.0f, 1350.0f, 6000.0f } },
        { { 120.0f, 1000.0f, 20000.0f }, { 120.0f, 1000.0f, 16000.0f } },
        { { 8000.0f, 1.0f, 1.0f }, { top2, top1, 16000.0f } },
        { { NAN, NAN, NAN }, { 40.0f, 60.0f, 90.0f } },
    };
    for (const auto& tc : cases)
    {
        float c[3] = { tc.given[0], tc.given[1], tc.given[2] };
        MultibandCompressor::orderCrossovers (c);
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ (c[i], tc.expected[i]) << tc.given[0] << " " << tc.given[1] << " " << tc.given[2];
    }

    // Above 0.45 x fs the filter is placed at 0.45 x fs.
    MultibandSettings s;
    // The default top crossover of 6000 Hz and a setting of 3600 Hz must give the same coefficient
    // at 8 kHz, while the stored setting keeps its 6000.
    auto low = make (s, 8000.0);
    s.crossover[2] = 3600.0f;
    auto at = make (s, 8000.0);
    EXPECT_EQ (low->crossovers[2].a1, at->crossovers[2].a1);
    EXPECT_FLOAT_EQ (low->settings.crossover[2], 6000.0f);
}

TEST (MultibandCompressor, SoloAndSwitchingFadeOverOneBlock)
{
    // Nothing compresses, so every instance's bands are the same signals and
    // the fade block must be the straight line between the two steady outputs.
    const int n = 8 * block;
    const auto input = fourTones (n);

    // The output of an instance that has these settings from its first sample. With `from` above
    // zero, processing starts there with empty filters and the earlier samples remain input.
    auto steady = [&] (const MultibandSettings& s, int from = 0)
    {
        auto mb = make (s);
        auto out = input;
        run (*mb, out, from, n);
        return out;
    };
    auto solo2 = transparent();
    solo2.bands[2].solo = true;
    auto solo23 = solo2;
    solo23.bands[3].solo = true;
    auto off = transparent();
    off.on = false;

    struct Case
    {
        const char* name;
        MultibandSettings before, after;
        bool startsEmpty; // switching on clears the filters first
    };
    const Case cases[] = {
        { "solo band 2", transparent(), solo2, false },
        { "add band 3", solo2, solo23, false },
        { "remove solos", solo23, transparent(), false },
        { "switch off", transparent(), off, false },
        { "switch on", off, transparent(), true },
    };
    const int change = 4 * block;
    for (const auto& tc : cases)
    {
        SCOPED_TRACE (tc.name);
        const auto a = steady (tc.before);
        // When switching on, the tested instance clears its filters, so the reference must also
        // start empty at the moment of the change.
        const auto b = steady (tc.after, tc.startsEmpty ? change : 0);
        auto mb = make (tc.before);
        auto out = input;
        run (*mb, out, 0, change);
        mb->setSettings (tc.after);
        run (*mb, out, change, n);
        for (int j = 0; j < block; ++j)
        {
            const size_t i = (size_t) (change + j);
            // The first sample of the fade is at 1/512 and the last one at 1, so the following
            // block must match the new output alone.
            const double t = (j + 1.0) / block;
            ASSERT_NEAR (out.left[i], a.left[i] + t * (b.left[i] - a.left[i]), 2e-6) << j;
        }
        for (size_t i = (size_t) (change + block); i < (size_t) n; ++i)
            ASSERT_NEAR (out.left[i], b.left[i], 2e-6) << i;
    }

    // Only the soloed band is heard.
    const auto heard = steady (solo2);
    // The second half is measured, past the filters' settling. The other tones must be at least 20
    // dB below their original 0.1.
    EXPECT_NEAR (amplitudeAt (heard.left.data() + n / 2, n / 2, 2500.0, 48000.0), 0.1, 0.005);
    for (double f : { 50.0, 400.0, 12000.0 })
        EXPECT_LT (amplitudeAt (heard.left.data() + n / 2, n / 2, f, 48000.0), 0.01) << f;
}

TEST (MultibandCompressor, FirstSettingsAfterPrepareTakeEffectAtOnce)
{
    // The engine prepares with whatever it holds and hands the real settings
    // over in its first chunk: they must not fade in over that chunk, or the
    // output would depend on the chunk length.
    auto on = transparent();
    on.bands[0].threshold = -30.0f;
    on.bands[0].gain = 3.0f;
    const int n = 4 * block;
    const auto input = fourTones (n);

    Stereo outputs[2];
    // One length divides a fade block and the other exceeds it. Any fade on the first chunk would
    // last for a different time in each run and break the equality.
    const int chunks[] = { 64, 1024 };
    for (int k = 0; k < 2; ++k)
    {
        MultibandCompressor mb;
        mb.prepare (48000.0);
        mb.setSettings (on);
        outputs[k] = input;
        for (int pos = 0; pos < n; pos += chunks[k])
            mb.process (outputs[k].left.data() + pos, outputs[k].right.data() + pos, chunks[k]);
    }
    EXPECT_EQ (outputs[0].left, outputs[1].left);
    EXPECT_EQ (outputs[0].right, outputs[1].right);
}

TEST (MultibandCompressor, BandOffPassesUncompressedWithoutItsGain)
{
    auto s = transparent();
    for (auto& b : s.bands)
    {
        b.threshold = -40.0f;
        b.ratio = 10.0f;
        b.gain = 6.0f;
    }
    // Band 0 has the same threshold and gain as the others, so it shows that switching a band off
    // drops both its compression and its 6 dB.
    s.bands[0].on = false;
    auto mb = make (s);
    const int n = 48000;
    auto out = fourTones (n, 0.2);
    const auto in = out;
    run (*mb, out);
    const float* tail = out.left.data() + n / 2;
    const float* inTail = in.left.data() + n / 2;
    EXPECT_NEAR (gainToDb (amplitudeAt (tail, n / 2, 50.0, 48000.0) / amplitudeAt (inTail, n / 2, 50.0, 48000.0)), 0.0, 0.3);
    // A tone of 0.2 is 26 dB over the threshold. At 10:1 that means about 23.4 dB of reduction,
    // and with the 6 dB gain some 17 dB less in the end, well past the limit of 6.
    for (double f : { 400.0, 2500.0, 12000.0 })
        EXPECT_LT (gainToDb (amplitudeAt (tail, n / 2, f, 48000.0) / amplitudeAt (inTail, n / 2, f, 48000.0)), -6.0) << f;
    EXPECT_EQ (mb->bandGainReductionDb[0].load(), 0.0f);
    EXPECT_GT (mb->bandGainReductionDb[1].load(), 6.0f);
}

TEST (MultibandCompressor, OffSkipsTheBlockAndClearsTheMeters)
{
    auto s = transparent();
    s.bands[1].threshold = -40.0f;
    auto mb = make (s);
    auto loud = fourTones (4 * block, 0.3);
    run (*mb, loud);
    EXPECT_GT (mb->bandGainReductionDb[1].load(), 0.0f);

    s.on = false;
    mb->setSettings (s);
    // The first block after switching off still runs through the filters while it fades out; only
    // the block after it is skipped.
    auto fade = fourTones (block, 0.3);
    run (*mb, fade);
    auto skipped = fourTones (block, 0.3);
    const auto original = skipped;
    run (*mb, skipped);
    EXPECT_EQ (skipped.left, original.left);
    for (const auto& r : mb->bandGainReductionDb)
        EXPECT_EQ (r.load(), 0.0f);

    // Before prepare() there are no coefficients or buffers for the rate, so process() has to
    // leave the audio as it is.
    MultibandCompressor unprepared;
    unprepared.setSettings (transparent());
    auto untouched = original;
    unprepared.process (untouched.left.data(), untouched.right.data(), block);
    EXPECT_EQ (untouched.left, original.left);
}

// The band split on one compressor and the band compressors and sum on a twin
// with the same settings give the bits and meters of one compressor, in
// pieces of any length up to a block, through solos, switching off and on (the
// twin bypasses and resumes as the whole does), a new crossover and a start
// switched off.
TEST (MultibandCompressor, SplitAndTwinEqualOneCompressor)
{
    for (const bool startOn : { true, false })
    {
        SCOPED_TRACE (startOn ? "starts on" : "starts off");
        const int frames = 120000;
        const auto in = musicLike (frames, 0.6f, 7);
        MultibandSettings s;
        s.on = startOn;
        s.bands[0].threshold = -40.0f;
        s.bands[0].ratio = 6.0f;
        s.bands[2].gain = -3.0f;
        MultibandCompressor whole, splitter, twin;
        for (auto* m : { &whole, &splitter, &twin })
        {
            m->prepare (48000.0);
            m->reset();
            m->setSettings (s);
        }
        // From here on process() on this instance only fills its band buffers; the twin does the
        // compressing and the sum.
        splitter.splitOnly = true;

        auto a = in, b = in;
        std::mt19937 random (11);
        // Pieces stop at the largest block because the bands are read from the splitter's buffers
        // after each call, and these hold one block.
        std::uniform_int_distribution<int> lengths (1, MultibandCompressor::maxBlock);
        double largestReduction = 0.0;
        for (int pos = 0, step = 0; pos < frames; ++step)
        {
            // In the run that starts on, step 60 switches off and step 70 on again. In the run
            // that starts off, step 30 leaves it off and step 70 is its first start. All three
            // instances get the same settings before the same piece.
            if (step == 30 || step == 60 || step == 70 || step == 100 || step == 130)
            {
                s.bands[1].solo = step == 30;
                s.on = step != 60 && (startOn || step != 30);
                s.crossover[2] = step == 100 ? 5000.0f : s.crossover[2];
                for (auto* m : { &whole, &splitter, &twin })
                    m->setSettings (s);
            }
            const int n = std::min (lengths (random), frames - pos);
            whole.process (a.left.data() + pos, a.right.data() + pos, n);
            // Kept to show that the splitter only reads the audio, which the twin still needs as
            // the dry signal.
            const auto unchanged = std::vector<float> (b.left.begin() + pos, b.left.begin() + pos + n);
            splitter.process (b.left.data() + pos, b.right.data() + pos, n);
            ASSERT_TRUE (std::equal (unchanged.begin(), unchanged.end(), b.left.begin() + pos)) << "the splitter leaves the audio";
            float* const bandLeft[4] = { splitter.work[0][0].data(), splitter.work[1][0].data(), splitter.work[2][0].data(),
                                         splitter.work[3][0].data() };
            float* const bandRight[4] = { splitter.work[0][1].data(), splitter.work[1][1].data(), splitter.work[2][1].data(),
                                          splitter.work[3][1].data() };
            {
                testing_support::ScopedAllocTrap trap;
                // Takes the dry signal from `b` and writes the result over it, so `b` ends up as
                // the output of the divided path.
                twin.compressSplit (bandLeft, bandRight, b.left.data() + pos, b.right.data() + pos, n);
                ASSERT_EQ (trap.allocations(), 0u);
            }
            for (int k = 0; k < 4; ++k)
            {
                // Exact equality, as both paths must do the same arithmetic in the same order.
                ASSERT_EQ (twin.bandGainReductionDb[k].load(), whole.bandGainReductionDb[k].load()) << pos;
                largestReduction = std::max (largestReduction, (double) whole.bandGainReductionDb[k].load());
            }
            pos += n;
        }
        EXPECT_TRUE (a.left == b.left && a.right == b.right);
        EXPECT_GT (largestReduction, 3.0) << "a band compresses";
        EXPECT_NE (a.left, in.left) << "the multiband acts";
    }
}
