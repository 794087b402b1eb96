/*
 * Checks the delay and reverb effects by feeding them impulses, seeded noise or silence and
 * comparing both the output and the internal state with expected values. Many tests push their
 * input through run, which cuts it into blocks and fails on heap traffic, and then read members
 * such as currentDelay or lines directly. Two sample-by-sample process functions work on an
 * effect's own state and serve as references: runBesidePlain drives one instance through each
 * path, and the outputs must agree bit for bit. checkSlicedResetMatchesWholeReset compares two
 * kinds of reset in the same way, starting from a copied instance. Smoothed values such as
 * currentDelay take up new settings inside process, so a test must run a block before it looks at
 * them.
 */
#include "dsp/DelayEffect.h"
#include "dsp/ReverbEffect.h"
#include "support/AllocTrap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iomanip>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr int blockSize = 512;

struct TwoChannels
{
    // Both channels must keep the same length: the helpers take the frame count from left and
    // index right with it.
    std::vector<float> left, right;
    explicit TwoChannels (size_t n = 0)
        : left (n, 0.0f)
        , right (n, 0.0f)
    {
    }
};

// Runs an effect over the input in blocks, with the allocation trap armed.
template <typename Effect>
TwoChannels run (Effect& fx, const TwoChannels& in, int block = blockSize)
{
    // The output is allocated before the trap is armed, so its two vectors don't count against the
    // effect.
    TwoChannels out (in.left.size());
    testing_support::ScopedAllocTrap trap;
    for (size_t pos = 0; pos < in.left.size(); pos += (size_t) block)
    {
        // The last block is cut to what remains: 20000 samples in blocks of 1024 give 19 full
        // blocks and one of 544.
        const int n = (int) std::min ((size_t) block, in.left.size() - pos);
        fx.process (in.left.data() + pos, in.right.data() + pos, out.left.data() + pos, out.right.data() + pos, n);
    }
    EXPECT_EQ (trap.allocations(), 0u);
    EXPECT_EQ (trap.frees(), 0u);
    return out;
}

// Sums the squares over the half-open range from..to. A range reaching past the end is cut short,
// and one that starts there gives 0.
double energy (const std::vector<float>& x, size_t from, size_t to)
{
    double e = 0.0;
    for (size_t i = from; i < to && i < x.size(); ++i)
        e += (double) x[i] * x[i];
    return e;
}

TwoChannels reverbNoise (size_t n, unsigned seed = 7)
{
    // The generator is local and seeded, so two calls with the same arguments return the same
    // noise, while the two channels differ because they draw in turn.
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> d (-0.5f, 0.5f);
    TwoChannels s (n);
    for (size_t i = 0; i < n; ++i)
    {
        s.left[i] = d (rng);
        s.right[i] = d (rng);
    }
    return s;
}
// Noise over a wide range of levels, with a silent stretch in the middle, so
// that any change in rounding shows in the last bits.
TwoChannels wideRangeNoise (int frames, std::mt19937& random)
{
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    // ldexp scales by a power of two, so peaks run from about 1e-9 (2 to the -30) up to 8. Adding
    // samples of such different sizes makes the result depend on the order of operations.
    std::uniform_int_distribution<int> exponent (-30, 3);
    TwoChannels in ((size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        const bool quiet = i > frames / 2 && i < frames * 3 / 4;
        in.left[(size_t) i] = quiet ? 0.0f : std::ldexp (uniform (random), exponent (random));
        in.right[(size_t) i] = quiet ? 0.0f : std::ldexp (uniform (random), exponent (random));
    }
    return in;
}

// Runs an effect and its plain reference side by side over the same blocks,
// both switching to the second settings a third of the way in; returns the
// allocations made while processing.
template <typename Effect, typename Settings, typename PlainProcess>
size_t runBesidePlain (double rate, const Settings& first, const Settings& second, const std::vector<int>& blocks,
                       const TwoChannels& in, TwoChannels& a, TwoChannels& b, PlainProcess plainProcess)
{
    Effect fast, plain;
    // Settings arrive after prepare here, so the first process call has to adopt them itself,
    // including a reverb size that differs from the one prepare used.
    for (auto* fx : { &fast, &plain })
    {
        fx->prepare (rate);
        fx->setSettings (first);
    }
    const int frames = (int) in.left.size();
    size_t k = 0;
    bool switched = false;
    // Armed after prepare, so the count covers the setting change and both process paths, but none
    // of the setup.
    testing_support::ScopedAllocTrap trap;
    for (int pos = 0; pos < frames; ++k)
    {
        // The change can land only on a block boundary, the same one for both effects. With 72000
        // frames and blocks of 512 the threshold is 24000, and the first block start at or past it
        // is 24064.
        if (! switched && pos >= frames / 3)
        {
            fast.setSettings (second);
            plain.setSettings (second);
            switched = true;
        }
        // k cycles through the block lengths and the last block is clipped. The list must hold at
        // least one entry and no zeros, or the modulo fails or pos may stop advancing.
        const int n = std::min (blocks[k % blocks.size()], frames - pos);
        fast.process (in.left.data() + pos, in.right.data() + pos, a.left.data() + pos, a.right.data() + pos, n);
        plainProcess (plain, in.left.data() + pos, in.right.data() + pos, b.left.data() + pos, b.right.data() + pos, n);
        pos += n;
    }
    return trap.allocations();
}
} // namespace

TEST (ReverbEffect, ImpulseResponseIsFixed)
{
    // Any change to the random sequence, the lengths or the network moves this.
    TwoChannels in (48000);
    in.left[0] = 1.0f;

    // A fresh effect is built for each measurement, so equal outputs show that no random state
    // carries over from one instance to the next.
    auto measure = [&in]
    {
        ReverbEffect reverb;
        reverb.prepare (48000.0);
        return run (reverb, in);
    };
    const auto a = measure();
    const auto b = measure();
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);

    double checksum = 0.0;
    size_t firstLeft = 0;
    for (size_t i = 0; i < a.left.size(); ++i)
    {
        // The weights depend on position, with different periods for left and right and opposite
        // signs. A sample that moves, or a swap of the channels, therefore changes the sum, which
        // a plain total could miss.
        checksum += (double) a.left[i] * (double) (i % 97 + 1) - (double) a.right[i] * (double) (i % 89 + 1);
        // Zero doubles as "not found yet", which works because the wet-only output is silent at
        // the start.
        if (firstLeft == 0 && a.left[i] != 0.0f)
            firstLeft = i;
    }
    EXPECT_EQ (firstLeft, 1300u);
    // The tolerance admits small differences in floating-point maths. On failure the sum is
    // printed with 12 digits, enough to compare it with the constant.
    EXPECT_NEAR (checksum, -12.7322909405, 1e-4) << std::setprecision (12) << checksum;
}

TEST (ReverbEffect, OutputDoesNotDependOnBlockSizes)
{
    // Playback cuts the mix into device-sized blocks, an offline render into
    // 1024-sample ones; both must hear the same tail.
    const auto in = reverbNoise (20000);
    TwoChannels outputs[3];
    const int sizes[] = { 1024, 64, 100 };
    for (int k = 0; k < 3; ++k)
    {
        ReverbEffect fx;
        fx.prepare (48000.0);
        // Exact equality is possible because the first block starts at the target level and
        // pre-delay. A level ramp is spread over one block, so a setting change during the run
        // would make the output depend on the block size.
        outputs[k] = run (fx, in, sizes[k]);
    }
    for (int k = 1; k < 3; ++k)
    {
        EXPECT_EQ (outputs[k].left, outputs[0].left) << sizes[k];
        EXPECT_EQ (outputs[k].right, outputs[0].right) << sizes[k];
    }
}

TEST (ReverbEffect, LengthsFollowSize)
{
    struct Case
    {
        float size;
        double c; // ms
    };
    // The expected c fits 40 + 140 * size with size held to 0..1: 0.5 gives 110, 2.0 counts as 1.0
    // and gives 180, and -1.0 counts as 0 and gives 40.
    for (const auto& tc : { Case { 0.5f, 110.0 }, Case { 2.0f, 180.0 }, Case { -1.0f, 40.0 } })
    {
        SCOPED_TRACE (tc.size);
        ReverbEffect reverb;
        ReverbSettings s;
        s.size = tc.size;
        reverb.setSettings (s);
        reverb.prepare (48000.0);
        for (int st = 0; st < ReverbEffect::numStages; ++st)
        {
            // Each diffuser stage spans half of the one before, in samples at 48 per ms. For c =
            // 110 the first stage spans 55 ms or 2640 samples, the second 1320.
            const double span = tc.c / (2 << st) * 48.0;
            for (int j = 0; j < ReverbEffect::numLines; ++j)
            {
                const int len = reverb.stages[st].lengths[j];
                EXPECT_GE (len, std::max (1, (int) (span * j / 8.0)));
                EXPECT_LE (len, (int) (span * (j + 1) / 8.0));
            }
        }
        EXPECT_GE (reverb.lines[0].length, tc.c * 48.0);
        // 2 to the power 7.37/8 is about 1.894, so for c = 110 the longest line may reach about
        // 208.3 ms.
        EXPECT_LE (reverb.lines[7].length, std::pow (2.0, 7.37 / 8.0) * tc.c * 48.0);
    }
    ReverbEffect reverb;
    reverb.prepare (48000.0);
    // Untouched default settings must give the same longest line as a size of 0.5, about 208 ms.
    EXPECT_NEAR (reverb.lines[7].length / 48.0, 208.0, 1.5);
}

TEST (ReverbEffect, SettingsAreLimited)
{
    auto prepared = [] (ReverbSettings s)
    {
        auto r = std::make_unique<ReverbEffect>();
        r->setSettings (s);
        r->prepare (48000.0);
        return r;
    };
    // The gain of one feedback line serves as a probe for the decay time in use. Equal gains show
    // that 0.01 acts as 0.05 and 100 as 60.
    auto gainWithDecay = [&] (float d)
    {
        ReverbSettings s;
        s.decay = d;
        return prepared (s)->lines[3].gain;
    };
    EXPECT_FLOAT_EQ (gainWithDecay (0.01f), gainWithDecay (0.05f));
    EXPECT_FLOAT_EQ (gainWithDecay (100.0f), gainWithDecay (60.0f));

    ReverbSettings undamped;
    undamped.damping = 0.0f;
    const auto undampedReverb = prepared (undamped);
    // The coefficient must be exactly 0, not just small: the damping filter then reduces to its
    // input, raw + (state - raw) * 0.
    for (const auto& line : undampedReverb->lines)
        EXPECT_EQ (line.dampingCoefficient, 0.0f);

    struct PreDelayCase
    {
        float ms;
        float samples;
    };
    // A pre-delay of 0 is raised to one sample, and 20 ms at 48 kHz is 960. 500 ms would be 24000
    // samples, more than the ring of 16384 holds, so it stops at mask - 4 = 16379, which leaves
    // room for the second sample of the interpolated read.
    for (const auto& tc : { PreDelayCase { 0.0f, 1.0f }, PreDelayCase { 500.0f, 16379.0f }, PreDelayCase { 20.0f, 960.0f } })
    {
        ReverbSettings s;
        s.preDelay = tc.ms;
        auto r = prepared (s);
        EXPECT_EQ (r->preDelay[0].data.size(), 16384u);
        TwoChannels in (64);
        // One short block is enough, since the first block jumps to the target pre-delay instead
        // of gliding there.
        run (*r, in);
        EXPECT_FLOAT_EQ (r->currentPreDelay, tc.samples) << tc.ms;
    }
}

TEST (ReverbEffect, SizeChangeFadesTheOldTailAndRestartsEmpty)
{
    ReverbEffect reverb;
    reverb.prepare (48000.0);
    run (reverb, reverbNoise (24000));

    ReverbSettings s;
    s.size = 0.9f;
    reverb.setSettings (s);
    TwoChannels silence (blockSize);
    // The input is exactly one block, so the fade, the emptying and the new lengths all fall
    // within this single process call.
    const auto fade = run (reverb, silence);
    EXPECT_GT (energy (fade.left, 0, 64), 0.0);
    // The last sample is held against the RMS level of the first 64: it must be below a thousandth
    // of it. It isn't compared with zero because the ramp adds up steps that may be rounded.
    EXPECT_LT (std::abs (fade.left.back()), 1e-3f * std::sqrt (energy (fade.left, 0, 64) / 64));
    // lengthsSize records the size the line lengths were computed for, so it shows that the new
    // lengths are in place by the end of the fade block.
    EXPECT_FLOAT_EQ (reverb.lengthsSize, 0.9f);

    // The old tail is gone: silence in, silence out.
    const auto after = run (reverb, TwoChannels (4 * blockSize));
    // The sum must be exactly zero, as even one stale sample in a ring would circulate through the
    // feedback and show up here.
    EXPECT_EQ (energy (after.left, 0, after.left.size()) + energy (after.right, 0, after.right.size()), 0.0);
}

TEST (ReverbEffect, DecayChangeKeepsTheTail)
{
    ReverbEffect reverb;
    reverb.prepare (48000.0);
    run (reverb, reverbNoise (24000));
    ReverbSettings s;
    // Decay, damping and low cut change coefficients, not lengths, so the rings can stay as they
    // are and no fade is needed.
    s.decay = 4.0f;
    s.damping = 0.2f;
    s.lowCut = 400.0f;
    reverb.setSettings (s);
    const auto tail = run (reverb, TwoChannels (blockSize));
    // Looks at the end of the block, where a size change would have faded the sound to almost
    // nothing.
    EXPECT_GT (energy (tail.left, blockSize - 64, blockSize), 1e-6);
}

TEST (ReverbEffect, SwitchingOffClearsSoTheNextStartIsSilent)
{
    ReverbEffect reverb;
    reverb.prepare (48000.0);
    run (reverb, reverbNoise (12000));
    ReverbSettings s;
    s.on = false;
    reverb.setSettings (s);
    const auto fade = run (reverb, TwoChannels (blockSize));
    EXPECT_GT (energy (fade.left, 0, 32), 0.0);
    EXPECT_EQ (fade.left.back(), 0.0f);
    // Clearing takes a second block: the first ends with the level at 0, and the reset happens in
    // a block that starts with both the current and the target level at 0. active turns false
    // there.
    run (reverb, TwoChannels (blockSize));
    EXPECT_FALSE (reverb.active);
    s.on = true;
    reverb.setSettings (s);
    const auto out = run (reverb, TwoChannels (4 * blockSize));
    EXPECT_EQ (energy (out.left, 0, out.left.size()), 0.0);
}

TEST (ReverbEffect, UnpreparedWritesSilence)
{
    ReverbEffect reverb;
    TwoChannels in = reverbNoise (256);
    TwoChannels out (256);
    // Filled with ones so that a zero afterwards proves process wrote it, rather than left the
    // buffer alone.
    out.left.assign (256, 1.0f);
    reverb.process (in.left.data(), in.right.data(), out.left.data(), out.right.data(), 256);
    EXPECT_EQ (energy (out.left, 0, 256), 0.0);
}

TEST (DelayEffect, SettingsAreLimited)
{
    struct Case
    {
        float time, feedback;
        float expectDelay, expectFeedback;
    };
    // At 48 kHz, 5000 ms would be 240000 samples and is held to the ring length minus 5, 131067;
    // 350 ms is 16800; 0 ms becomes one sample. Feedback is kept within 0..0.95, so repeats die
    // away.
    for (const auto& tc : { Case { 5000.0f, 1.2f, 131067.0f, 0.95f }, Case { 350.0f, -0.5f, 16800.0f, 0.0f },
                            Case { 0.0f, 0.35f, 1.0f, 0.35f } })
    {
        DelayEffect delay;
        DelaySettings s;
        s.time = tc.time;
        s.feedback = tc.feedback;
        delay.setSettings (s);
        delay.prepare (48000.0);
        EXPECT_EQ (delay.ringLength(), 131072);
        run (delay, TwoChannels (64));
        EXPECT_FLOAT_EQ (delay.currentDelay, tc.expectDelay);
        EXPECT_FLOAT_EQ (delay.currentFeedback, tc.expectFeedback);
    }

    DelayEffect low, floor;
    DelaySettings s;
    s.highCut = 20.0f;
    low.prepare (48000.0);
    low.setSettings (s);
    s.highCut = 100.0f;
    floor.prepare (48000.0);
    floor.setSettings (s);
    // Equal coefficients show that a high cut of 20 Hz is treated like 100 Hz.
    EXPECT_EQ (low.toneCoefficient, floor.toneCoefficient);
}

TEST (DelayEffect, RingsFollowTheRateAfterAPrepareAtAHigherRate)
{
    // A reset clears only what the current rate uses.
    DelayEffect delay;
    delay.prepare (192000.0);
    EXPECT_EQ (delay.ringLength(), 524288);
    delay.prepare (44100.0);
    // Ring lengths are powers of two so that an index can wrap with a bit mask. 131072 samples
    // last about 2.97 s at 44.1 kHz, and 524288 last about 2.73 s at 192 kHz.
    EXPECT_EQ (delay.ringLength(), 131072);
    // The vector itself has to shrink along with the reported length, since other tests compare
    // whole rings.
    EXPECT_EQ (delay.rings[0].size(), 131072u);

    ReverbEffect reverb;
    reverb.prepare (192000.0);
    reverb.prepare (44100.0);
    EXPECT_EQ (reverb.preDelay[0].data.size(), 16384u);
    EXPECT_EQ (reverb.lines[0].ring.data.size(), 16384u);
}

TEST (DelayEffect, PingPongAlternatesLeftRightLeft)
{
    DelayEffect delay;
    DelaySettings s;
    s.time = 100.0f;
    s.feedback = 0.5f;
    s.pingPong = true;
    // A high cut this far up hardly smears the pulse, so each echo stays inside its window of 100
    // samples.
    s.highCut = 20000.0f;
    delay.setSettings (s);
    delay.prepare (48000.0);

    TwoChannels in (4 * 4800 + 1000);
    in.left[10] = 1.0f;
    const auto out = run (delay, in);

    double peaks[3][2];
    double sums[3][2] = {};
    for (int k = 0; k < 3; ++k)
    {
        // 100 ms is 4800 samples, so the impulse at 10 comes back at 4810, 9610 and 14410, all
        // well inside the 20200 samples of input.
        const size_t at = 10 + (size_t) (k + 1) * 4800;
        peaks[k][0] = energy (out.left, at - 50, at + 50);
        peaks[k][1] = energy (out.right, at - 50, at + 50);
        // Energy shows which side an echo is on, while the plain sum measures its gain: a low-pass
        // with unity gain at DC spreads a pulse over time but keeps its sum.
        for (size_t i = at - 50; i < at + 50; ++i)
        {
            sums[k][0] += out.left[i];
            sums[k][1] += out.right[i];
        }
    }
    // With ping-pong fully on, the left ring takes the mono input plus the right echo times the
    // feedback, and the right ring takes the left echo unscaled. So the second echo is as strong
    // as the first, and the third has half its strength.
    EXPECT_GT (peaks[0][0], 1000.0 * peaks[0][1]);
    EXPECT_GT (peaks[1][1], 1000.0 * peaks[1][0]);
    EXPECT_GT (peaks[2][0], 1000.0 * peaks[2][1]);
    // The right echo returns to the left scaled by the feedback.
    EXPECT_NEAR (sums[1][1] / sums[0][0], 1.0, 0.02);
    EXPECT_NEAR (sums[2][0] / sums[1][1], 0.5, 0.02);
}

TEST (DelayEffect, FirstBlockStartsAtTheSettingsWithoutFade)
{
    DelaySettings s;
    s.time = 10.0f;
    s.highCut = 20000.0f;
    s.level = -6.0f;
    auto echoAt = [&s] (size_t impulseAt)
    {
        DelayEffect delay;
        delay.setSettings (s);
        delay.prepare (48000.0);
        TwoChannels in (4096);
        in.left[impulseAt] = 1.0f;
        auto out = run (delay, in, 1024);
        return energy (out.left, impulseAt + 470, impulseAt + 530);
    };
    // The impulse at 0 comes back after 480 samples, inside the first block of 1024; the one at
    // 2048 arrives long after any start-up ramp. If the level rose from zero in the first block,
    // the early echo would be weaker.
    EXPECT_NEAR (echoAt (0), echoAt (2048), 1e-9);
    // -6 dB is a gain of about 0.5, so an unfiltered echo would have an energy near 0.25. The
    // bound leaves room for the filters.
    EXPECT_GT (echoAt (0), 0.1);
}

TEST (DelayEffect, SwitchingOffFadesThenClears)
{
    DelayEffect delay;
    delay.prepare (48000.0);
    run (delay, reverbNoise (24000));
    DelaySettings s;
    s.on = false;
    delay.setSettings (s);
    const auto fade = run (delay, TwoChannels (blockSize));
    EXPECT_GT (energy (fade.left, 0, 32), 0.0);
    // The ramp to zero lasts one block whatever its length, so the last of these 512 samples must
    // already be silent.
    EXPECT_EQ (fade.left.back(), 0.0f);
    run (delay, TwoChannels (blockSize));
    EXPECT_FALSE (delay.active);
    s.on = true;
    delay.setSettings (s);
    const auto out = run (delay, TwoChannels (48000));
    EXPECT_EQ (energy (out.left, 0, out.left.size()), 0.0);
}

namespace
{
// The reverb's process step as first written, one line and one sample at a
// time: the reference for the faster one.
void plainReverbProcess (ReverbEffect& r, const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples)
{
    constexpr int numLines = ReverbEffect::numLines;
    auto limit = [] (double v, double lo, double hi)
    { return v < lo ? lo : (v > hi ? hi : v); };
    // NaN differs from itself, so a plain comparison would report a change in each block and keep
    // fading and emptying the network. Two NaN sizes count as equal here.
    auto sizeChanged = [&r]
    {
        if (std::isnan (r.settings.size))
            return ! std::isnan (r.lengthsSize);
        return r.settings.size != r.lengthsSize;
    };
    // Blends two neighbouring samples: a delay of 960.25 takes three quarters of the one 960 back
    // and a quarter of the one 961 back. The mask also wraps negative positions, so write = 0 with
    // n = 960 reads slot 15424 of 16384.
    auto readInterpolated = [] (const ReverbEffect::Ring& ring, int write, float delay)
    {
        const int n = (int) delay;
        const float frac = delay - (float) n;
        const float a = ring.data[(size_t) ((write - n) & ring.mask)];
        const float b = ring.data[(size_t) ((write - n - 1) & ring.mask)];
        return a + (b - a) * frac;
    };

    // An empty block must leave all state alone, firstBlock included, and would otherwise divide
    // by zero in levelStep.
    if (numSamples < 1)
        return;
    // Silence is written first so that the early returns below leave valid output. It also means
    // that input and output must not share a buffer.
    std::fill (outLeft, outLeft + numSamples, 0.0f);
    std::fill (outRight, outRight + numSamples, 0.0f);
    if (! r.prepared)
        return;

    const double fs = r.sampleRate;
    // Off gives exactly 0, while the lowest level, -100 dB, is still 0.00001. So turning the level
    // right down doesn't count as switched off in the test further below.
    float targetLevel = r.settings.on ? (float) std::pow (10.0, limit (r.settings.level, -100.0, 24.0) / 20.0) : 0.0f;
    const float targetPreDelay = (float) limit (r.settings.preDelay * fs / 1000.0, 1.0, (double) r.preDelay[0].mask - 4.0);
    // The first block takes its values straight from the settings. A pending size change is
    // applied here too, otherwise it would count as a resize below and fade this block to nothing.
    if (r.firstBlock)
    {
        if (sizeChanged())
        {
            r.computeLengths();
            r.updateCoefficients();
        }
        r.currentLevel = targetLevel;
        r.currentPreDelay = targetPreDelay;
        r.firstBlock = false;
    }
    // Both levels must be zero: during a fade-out the current one is still above it, so that block
    // is played to its end. active makes the reset happen once rather than in each silent block.
    if (r.currentLevel <= 0.0f && targetLevel <= 0.0f)
    {
        if (r.active)
        {
            r.reset();
            r.active = false;
        }
        return;
    }
    r.active = true;
    // Moving the read points of sounding lines would click, so the old network first fades out
    // over this block with its old lengths. The reset and the new lengths follow after the loop.
    const bool resize = sizeChanged();
    if (resize)
        targetLevel = 0.0f;

    const float levelStep = (targetLevel - r.currentLevel) / (float) numSamples;
    // One-pole glide with a time constant of 50 ms, about 0.000417 per sample at 48 kHz. It works
    // per sample, so its speed doesn't depend on the block size, unlike the level ramp.
    const float preDelaySmoothing = (float) (1.0 - std::exp (-1.0 / (0.05 * fs)));
    const float* in[2] = { inLeft, inRight };
    for (int n = 0; n < numSamples; ++n)
    {
        r.currentLevel += levelStep;
        r.currentPreDelay += (targetPreDelay - r.currentPreDelay) * preDelaySmoothing;
        float pre[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            const float x = in[ch][n];
            // The state follows the low frequencies, and subtracting it from the input leaves the
            // high-passed signal.
            r.lowCutState[ch] += (x - r.lowCutState[ch]) * r.lowCutCoefficient;
            auto& ring = r.preDelay[ch];
            // Reading comes before writing, so a delay of 1 means the previous sample and the slot
            // at the write position still holds the oldest one.
            pre[ch] = readInterpolated (ring, r.preDelayWrite, r.currentPreDelay);
            ring.data[(size_t) r.preDelayWrite] = x - r.lowCutState[ch];
        }
        r.preDelayWrite = (r.preDelayWrite + 1) & r.preDelay[0].mask;

        float v[numLines];
        // Even lines start from the left channel and odd ones from the right; the wet sum at the
        // end collects them the same way.
        for (int i = 0; i < numLines; ++i)
            v[i] = pre[i & 1];
        for (auto& stage : r.stages)
        {
            const int mask = stage.rings[0].mask;
            for (int i = 0; i < numLines; ++i)
            {
                auto& data = stage.rings[i].data;
                const float delayed = data[(size_t) ((stage.write - stage.lengths[i]) & mask)];
                data[(size_t) stage.write] = v[i];
                v[i] = delayed;
            }
            stage.write = (stage.write + 1) & mask;
            // Butterflies over distances 1, 2 and 4 form an 8-point Hadamard transform in place,
            // so each line ends up with a signed sum of all eight.
            for (int half = 1; half < numLines; half <<= 1)
                for (int i = 0; i < numLines; i += 2 * half)
                    for (int j = i; j < i + half; ++j)
                    {
                        const float a = v[j], b = v[j + half];
                        v[j] = a + b;
                        v[j + half] = a - b;
                    }
            for (int i = 0; i < numLines; ++i)
                v[i] *= 0.35355338f * stage.polarity[i];
        }

        float raw[numLines], y[numLines];
        float sum = 0.0f;
        for (int i = 0; i < numLines; ++i)
        {
            auto& line = r.lines[i];
            // Turns the oscillator by one step with the angle-sum formulas. Both results need the
            // old sine and cosine, so they are stored only after both are computed.
            const float c = line.stepCos * line.phaseCos - line.stepSin * line.phaseSin;
            const float s = line.phaseCos * line.stepSin + line.stepCos * line.phaseSin;
            line.phaseCos = c;
            line.phaseSin = s;
            // The sine shifts the read point around the line's length. raw is kept as read,
            // because the output takes it before damping and gain while the feedback takes it
            // after.
            raw[i] = readInterpolated (line.ring, r.lineWrite, line.length + r.modulationDepth * s);
            line.dampingState = raw[i] + (line.dampingState - raw[i]) * line.dampingCoefficient;
            y[i] = line.dampingState * line.gain;
            sum += y[i];
        }
        // A quarter of the sum is 2/8 of it, which makes y - m a Householder reflection that keeps
        // the energy: a single 1 becomes 0.75 and seven times -0.25, and 0.5625 + 7 * 0.0625 = 1.
        // The sum needs all eight lines read before any is written.
        const float m = 0.25f * sum;
        float wet[2] = { 0.0f, 0.0f };
        for (int i = 0; i < numLines; ++i)
        {
            r.lines[i].ring.data[(size_t) r.lineWrite] = y[i] + v[i] - m;
            wet[i & 1] += raw[i] + v[i];
        }
        r.lineWrite = (r.lineWrite + 1) & r.lines[0].ring.mask;
        // Rounding in the repeated rotation slowly changes the length of the (cos, sin) pair, so
        // it is scaled back to 1 at intervals. The countdown runs in samples across blocks, which
        // keeps the result independent of how the input is cut.
        if (--r.renormaliseCountdown <= 0)
        {
            for (auto& line : r.lines)
            {
                const float magnitude = std::sqrt (line.phaseCos * line.phaseCos + line.phaseSin * line.phaseSin);
                if (magnitude > 0.0f)
                {
                    line.phaseCos /= magnitude;
                    line.phaseSin /= magnitude;
                }
            }
            r.renormaliseCountdown = ReverbEffect::renormaliseInterval;
        }
        outLeft[n] = 0.25f * r.currentLevel * wet[0];
        outRight[n] = 0.25f * r.currentLevel * wet[1];
    }
    // Removes the rounding left from adding levelStep many times, so a finished fade-out is
    // exactly 0 and the next block can recognise it.
    r.currentLevel = targetLevel;
    if (resize)
    {
        r.reset();
        r.computeLengths();
        r.updateCoefficients();
    }
}
} // namespace

TEST (ReverbEffect, MatchesThePlainAlgorithmBitForBit)
{
    struct Case
    {
        double rate;
        ReverbSettings first, second; // the second from a third of the way on
        std::vector<int> blocks;      // cycled through
        const char* what;
    };
    ReverbSettings standard, big, small, changed, off;
    big.size = 1.0f;
    big.decay = 12.0f;
    big.damping = 0.0f;
    big.preDelay = 150.0f;
    small.size = 0.0f;
    small.decay = 0.2f;
    small.damping = 1.0f;
    small.lowCut = 20.0f;
    small.level = -12.0f;
    changed.preDelay = 60.0f;
    changed.level = 6.0f;
    changed.decay = 3.0f;
    off.on = false;
    const Case cases[] = {
        { 48000.0, standard, standard, { 512 }, "defaults" },
        { 48000.0, standard, changed, { 1, 7, 64, 1024 }, "level, pre-delay and decay glide" },
        { 44100.0, big, small, { 1024, 333 }, "size change empties the network" },
        { 96000.0, small, big, { 64 }, "96 kHz" },
        { 48000.0, standard, off, { 100, 513 }, "switched off" },
        { 48000.0, off, big, { 256 }, "switched on" },
        { 8000.0, big, standard, { 500, 61 }, "8 kHz, where the shortest diffuser ring limits a run" },
    };

    // One generator serves all cases in turn, so each case gets its own noise, and adding or
    // reordering cases changes the input of the later ones.
    std::mt19937 random (3);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // One and a half seconds, so the switch a third of the way in comes after half a second:
        // 66150 frames at 44.1 kHz, with the threshold at 22050.
        const int frames = (int) c.rate * 3 / 2;
        const TwoChannels in = wideRangeNoise (frames, random);
        TwoChannels a ((size_t) frames), b ((size_t) frames);
        EXPECT_EQ (runBesidePlain<ReverbEffect> (c.rate, c.first, c.second, c.blocks, in, a, b, plainReverbProcess), 0u);
        double e = 0.0;
        for (int i = 0; i < frames; ++i)
            e += (double) a.left[(size_t) i] * a.left[(size_t) i];
        // Two silent outputs would also match, so the comparison needs proof that something was
        // played.
        EXPECT_GT (e, 0.0) << "the reverb sounds";
        // memcmp compares bits, so it tells -0 from 0, which operator== on floats would not.
        EXPECT_EQ (std::memcmp (a.left.data(), b.left.data(), sizeof (float) * (size_t) frames), 0);
        EXPECT_EQ (std::memcmp (a.right.data(), b.right.data(), sizeof (float) * (size_t) frames), 0);
    }
}

namespace
{
// The delay's process step one sample at a time, as first written: the
// reference for the one that works in runs.
void plainDelayProcess (DelayEffect& d, const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples)
{
    // NaN fails both comparisons and would pass through unchanged, so it is mapped to the lower
    // bound first.
    auto limit = [] (double v, double lo, double hi)
    { return std::isnan (v) ? lo : (v < lo ? lo : (v > hi ? hi : v)); };
    if (numSamples < 1)
        return;
    std::fill (outLeft, outLeft + numSamples, 0.0f);
    std::fill (outRight, outRight + numSamples, 0.0f);
    if (! d.prepared)
        return;
    const auto& s = d.settings;
    const float targetLevel = s.on ? (float) std::pow (10.0, limit (s.level, -100.0, 24.0) / 20.0) : 0.0f;
    const float targetFeedback = (float) limit (s.feedback, 0.0, 0.95);
    const float targetPingPong = s.pingPong ? 1.0f : 0.0f;
    // The upper bound keeps the older sample of the interpolated read, at whole + 1, inside the
    // ring.
    const float targetDelay = (float) limit (s.time * 0.001 * d.sampleRate, 1.0, (double) d.ringLength() - 5.0);
    if (d.firstBlock)
    {
        d.currentLevel = targetLevel;
        d.currentFeedback = targetFeedback;
        d.currentPingPong = targetPingPong;
        d.currentDelay = targetDelay;
        d.firstBlock = false;
    }
    if (d.currentLevel <= 0.0f && targetLevel <= 0.0f)
    {
        if (d.active)
        {
            d.reset();
            d.active = false;
        }
        // While silent, the delay time jumps to its target, so switching on again doesn't begin
        // with an audible glide from an old time.
        d.currentDelay = targetDelay;
        return;
    }
    d.active = true;
    const float w = 1.0f / (float) numSamples;
    const float levelStep = (targetLevel - d.currentLevel) * w;
    const float feedbackStep = (targetFeedback - d.currentFeedback) * w;
    const float pingPongStep = (targetPingPong - d.currentPingPong) * w;
    // Time constant of 80 ms. The delay time moves this way per sample, while level, feedback and
    // ping-pong move in a straight line over the block.
    const float glide = (float) (1.0 - std::exp (-1.0 / (0.08 * d.sampleRate)));
    const float* in[2] = { inLeft, inRight };
    for (int n = 0; n < numSamples; ++n)
    {
        d.currentLevel += levelStep;
        d.currentFeedback += feedbackStep;
        d.currentPingPong += pingPongStep;
        d.currentDelay += (targetDelay - d.currentDelay) * glide;
        float h[2], delayed[2];
        const int whole = (int) d.currentDelay;
        const float frac = d.currentDelay - (float) whole;
        // Both channels are read and filtered before either ring is written, because ping-pong
        // feeds each ring from the other side.
        for (int ch = 0; ch < 2; ++ch)
        {
            d.inputState[ch] += (in[ch][n] - d.inputState[ch]) * d.inputCoefficient;
            h[ch] = in[ch][n] - d.inputState[ch];
            const auto& ring = d.rings[ch];
            const float a = ring[(size_t) ((d.write - whole) & d.mask)];
            const float b = ring[(size_t) ((d.write - whole - 1) & d.mask)];
            // The tone filter sits inside the loop: its output goes back into the rings, so each
            // repeat is filtered once more.
            d.toneState[ch] += (a + (b - a) * frac - d.toneState[ch]) * d.toneCoefficient;
            delayed[ch] = d.toneState[ch];
        }
        const float fb = d.currentFeedback, p = d.currentPingPong;
        // Both ring inputs blend as (cross - straight) * p + straight. With p = 0 each side feeds
        // back into itself; with p = 1 the left ring gets the mono input plus the right echo times
        // fb, and the right ring gets the left echo alone, so fb applies once per round trip. The
        // order of the operations matters for a match in the last bit.
        const float a = h[0] + delayed[0] * fb;
        d.rings[0][(size_t) d.write] = ((h[0] + h[1]) * 0.5f + delayed[1] * fb - a) * p + a;
        const float e = h[1] + delayed[1] * fb;
        d.rings[1][(size_t) d.write] = (delayed[0] - e) * p + e;
        d.write = (d.write + 1) & d.mask;
        outLeft[n] = delayed[0] * d.currentLevel;
        outRight[n] = delayed[1] * d.currentLevel;
    }
    d.currentLevel = targetLevel;
    d.currentFeedback = targetFeedback;
    d.currentPingPong = targetPingPong;
}
} // namespace

TEST (DelayEffect, MatchesThePlainAlgorithmBitForBit)
{
    struct Case
    {
        double rate;
        DelaySettings first, second; // the second from a third of the way on
        std::vector<int> blocks;
        const char* what;
    };
    DelaySettings standard, tiny, glide, pingPong, bounce, off;
    tiny.time = 0.01f; // one sample: every run is a single sample
    tiny.feedback = 0.9f;
    glide.time = 1.5f; // a few samples, then a long glide up
    glide.highCut = 20000.0f;
    pingPong.time = 2500.0f;
    pingPong.pingPong = true;
    pingPong.feedback = 0.95f;
    pingPong.level = 6.0f;
    bounce.time = 300.0f;
    bounce.pingPong = true;
    off.on = false;
    const Case cases[] = {
        { 48000.0, standard, pingPong, { 512 }, "defaults, then ping-pong at the longest time" },
        { 44100.0, tiny, glide, { 1, 7, 64, 1024 }, "one-sample delay, then a glide from a few samples" },
        { 48000.0, glide, tiny, { 333, 100 }, "a glide down to one sample" },
        { 96000.0, bounce, off, { 64, 65 }, "switched off" },
        { 8000.0, off, standard, { 1000 }, "switched on at 8 kHz" },
    };

    std::mt19937 random (5);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Three seconds at any rate, with the setting change after the first, which leaves two for
        // glides and fades.
        const int frames = (int) c.rate * 3;
        const TwoChannels in = wideRangeNoise (frames, random);
        TwoChannels a ((size_t) frames), b ((size_t) frames);
        EXPECT_EQ (runBesidePlain<DelayEffect> (c.rate, c.first, c.second, c.blocks, in, a, b, plainDelayProcess), 0u);
        EXPECT_GT (energy (a.left, 0, a.left.size()), 0.0) << "the delay sounds";
        EXPECT_EQ (std::memcmp (a.left.data(), b.left.data(), sizeof (float) * (size_t) frames), 0);
        EXPECT_EQ (std::memcmp (a.right.data(), b.right.data(), sizeof (float) * (size_t) frames), 0);
    }
}

namespace
{
// Runs an effect that was reset in slices and a copy of it that was reset at
// once over the same input, in the same blocks, with the same setting
// changes (after at the reset, later a second on), and checks they
// give the same bits: the outputs, and at the end the rings themselves.
template <typename Effect, typename Settings, typename Rings>
void checkSlicedResetMatchesWholeReset (double rate, const Settings& before, const Settings& after, const Settings& later,
                                        const std::vector<int>& blocks, bool resetAgain, Rings rings)
{
    std::mt19937 random (11);
    Effect sliced;
    sliced.setSettings (before);
    sliced.prepare (rate);
    run (sliced, wideRangeNoise ((int) rate, random), 256); // full of sound
    // Copied once the rings are full and before either reset, so any later difference can come
    // only from the way of resetting.
    Effect whole = sliced;
    sliced.resetInSlices();
    whole.reset();
    sliced.setSettings (after);
    whole.setSettings (after);

    // Long enough for every old sample to be read or overwritten after the
    // last change (the longest ring holds under three seconds).
    const int frames = (int) rate * 5;
    const TwoChannels in = wideRangeNoise (frames, random);
    TwoChannels a ((size_t) frames), b ((size_t) frames);
    size_t k = 0;
    bool changed = false, resetDone = false;
    testing_support::ScopedAllocTrap trap;
    for (int pos = 0; pos < frames; ++k)
    {
        // The second reset comes at the first block start at or past a tenth of a second. At 8 kHz
        // with blocks of 61 and 500 the threshold is 800 and the reset falls at 1122.
        if (resetAgain && ! resetDone && pos >= (int) rate / 10)
        {
            sliced.resetInSlices();
            whole.reset();
            resetDone = true;
        }
        if (! changed && pos >= (int) rate)
        {
            sliced.setSettings (later);
            whole.setSettings (later);
            changed = true;
        }
        const int n = std::min (blocks[k % blocks.size()], frames - pos);
        sliced.process (in.left.data() + pos, in.right.data() + pos, a.left.data() + pos, a.right.data() + pos, n);
        whole.process (in.left.data() + pos, in.right.data() + pos, b.left.data() + pos, b.right.data() + pos, n);
        pos += n;
    }
    // The trap was armed after the buffers were made, so this covers the resets and setting
    // changes inside the loop as well as process.
    EXPECT_EQ (trap.allocations(), 0u);
    EXPECT_GT (energy (a.left, 0, a.left.size()), 0.0) << "the effect sounds";
    EXPECT_EQ (std::memcmp (a.left.data(), b.left.data(), sizeof (float) * (size_t) frames), 0);
    EXPECT_EQ (std::memcmp (a.right.data(), b.right.data(), sizeof (float) * (size_t) frames), 0);
    const auto ringsA = rings (sliced), ringsB = rings (whole);
    // ASSERT leaves the function on a mismatch, as the loop below uses the first list's size to
    // index the second.
    ASSERT_EQ (ringsA.size(), ringsB.size());
    // Vectors compare by value here, so 0 and -0 count as equal, unlike in the memcmp of the
    // outputs. Stale samples that never reached the output would still show up.
    for (size_t r = 0; r < ringsA.size(); ++r)
        EXPECT_TRUE (*ringsA[r] == *ringsB[r]) << "ring " << r;
}
} // namespace

TEST (ReverbEffect, ResetInSlicesGivesWhatAWholeResetGives)
{
    struct Case
    {
        double rate;
        ReverbSettings before, after, later;
        std::vector<int> blocks;
        bool resetAgain;
        const char* what;
    };
    ReverbSettings standard, longPreDelay, bigger, off, loud;
    longPreDelay.preDelay = 200.0f;
    bigger.size = 1.0f;
    bigger.decay = 10.0f;
    off.on = false;
    loud.level = 6.0f;
    loud.damping = 0.0f;
    const Case cases[] = {
        { 96000.0, standard, standard, standard, { 64 }, false, "96 kHz, 64-sample blocks" },
        { 48000.0, standard, longPreDelay, standard, { 1, 7, 64, 1024 }, false, "pre-delay gliding out to 200 ms and back" },
        { 44100.0, longPreDelay, standard, bigger, { 333, 1024 }, false, "a size change empties it again" },
        { 48000.0, standard, off, loud, { 100, 513 }, false, "switched off, then on again" },
        { 8000.0, bigger, loud, standard, { 61, 500 }, true, "8 kHz, reset again soon after" },
        { 96000.0, standard, loud, longPreDelay, { 1024 }, true, "96 kHz, reset again soon after" },
    };
    // Collects pointers, not copies, so they hold only while the effect lives. The order fixes the
    // number in a failure message: 0 and 1 are the pre-delay, then come the diffuser rings stage
    // by stage, then the feedback lines.
    auto rings = [] (const ReverbEffect& r)
    {
        std::vector<const std::vector<float>*> all { &r.preDelay[0].data, &r.preDelay[1].data };
        for (const auto& st : r.stages)
            for (const auto& ring : st.rings)
                all.push_back (&ring.data);
        for (const auto& line : r.lines)
            all.push_back (&line.ring.data);
        return all;
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        checkSlicedResetMatchesWholeReset<ReverbEffect> (c.rate, c.before, c.after, c.later, c.blocks, c.resetAgain, rings);
    }
}

TEST (DelayEffect, ResetInSlicesGivesWhatAWholeResetGives)
{
    struct Case
    {
        double rate;
        DelaySettings before, after, later;
        std::vector<int> blocks;
        bool resetAgain;
        const char* what;
    };
    // Times between whole samples, so both samples of each read count.
    DelaySettings standard, longest, short10, pingPong, off;
    // 333.3 ms at 96 kHz is 31996.8 samples. With a whole number the fraction would be 0 and the
    // older sample of the pair would drop out, hiding a stale value there.
    standard.time = 333.3f;
    // Held to the ring length minus 5, so reads reach back almost a full ring, where samples from
    // before the reset would last longest.
    longest.time = 5000.0f; // the whole ring
    longest.feedback = 0.9f;
    short10.time = 10.01f;
    pingPong.time = 700.3f;
    pingPong.pingPong = true;
    pingPong.feedback = 0.95f;
    off.on = false;
    const Case cases[] = {
        { 96000.0, standard, standard, standard, { 64 }, false, "96 kHz, 64-sample blocks" },
        { 48000.0, short10, short10, longest, { 1, 7, 64, 1024 }, false, "a glide out to the whole ring" },
        { 48000.0, longest, longest, short10, { 333, 100 }, false, "a glide down from the whole ring" },
        { 44100.0, pingPong, standard, pingPong, { 512 }, true, "ping-pong, reset again soon after" },
        { 96000.0, standard, off, longest, { 64, 65 }, false, "switched off, then on again at the whole ring" },
    };
    auto rings = [] (const DelayEffect& d)
    { return std::vector<const std::vector<float>*> { &d.rings[0], &d.rings[1] }; };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        checkSlicedResetMatchesWholeReset<DelayEffect> (c.rate, c.before, c.after, c.later, c.blocks, c.resetAgain, rings);
    }
}
