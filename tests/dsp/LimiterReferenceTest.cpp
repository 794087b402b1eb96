/*
 * Runs a limiter and a slow reference of it over the same signal, block by block, and demands
 * equal bits in the samples and the reported gain reduction. A second limiter passes its output to
 * a loudness meter within its own call, while another meter reads the first limiter's finished
 * blocks, and the two meters must agree. Processing is in place, so each path works on its own
 * copy of the signal. The switch for the eight-wide code is shared state, set per case and put
 * back to true at the end.
 */
#include "DspTestSupport.h"
#include "dsp/Limiter.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/WideVectors.h"
#include "support/AllocTrap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{
// The limiter as plainly as it can be written: one sample at a time, the
// minimum over the look-ahead searched afresh for every sample.
struct PlainLimiter
{
    explicit PlainLimiter (double rate)
    {
        // Look-ahead of 5 ms in samples, at least 8: 48000 Hz gives 240, 44100 Hz gives 220.5
        // rounded to 221, and 1000 Hz gives 5, raised to 8.
        L = std::max ((int) std::round (0.005 * rate), 8);
        fs = rate;
        ring.assign (2 * (size_t) L, {});
        window.assign ((size_t) L, 1.0f);
        windowSum = L;
    }

    // Limits one block in place. Block length affects the result, because gain, ceiling and mix
    // glide across one call and the window sum is rebuilt after it; a comparison must use the same
    // block boundaries.
    void process (float* left, float* right, int count, const LimiterSettings& s)
    {
        gainReductionDb = 0.0f;
        if (count < 1)
            return;
        const float targetMix = s.on ? 1.0f : 0.0f;
        const float targetGain = (float) std::pow (10.0, std::clamp ((double) s.gain, -24.0, 48.0) / 20.0);
        const float targetCeiling = (float) std::pow (10.0, std::clamp ((double) s.ceiling, -60.0, 0.0) / 20.0);
        // Share of the remaining distance to 1 that the gain recovers per sample. With 80 ms at
        // 48000 Hz, 3840 samples, it is about 0.00026, and after that time the distance has fallen
        // to 1/e.
        const double release = 1.0 - std::exp (-1.0 / (std::clamp ((double) s.release, 1.0, 10000.0) * 0.001 * fs));
        if (! settled)
        {
            mix = targetMix;
            gain = targetGain;
            ceiling = targetCeiling;
            settled = true;
        }
        if (mix <= 0.0f && targetMix <= 0.0f)
        {
            // While fully off the audio stays as it is, but the ring is still fed, so the delay
            // holds recent samples when the limiter comes back on.
            for (int n = 0; n < count; ++n)
                push ({ left[n], right[n] });
            gain = targetGain;
            ceiling = targetCeiling;
            return;
        }
        if (mix <= 0.0f)
        {
            // Gain history from before the pause must not pull down the new audio.
            values.clear();
            std::fill (window.begin(), window.end(), 1.0f);
            windowPosition = 0;
            windowSum = L;
            smoothed = 1.0;
        }
        float smallest = 1.0f;
        const float w = 1.0f / (float) count;
        const float mixStep = (targetMix - mix) * w, gainStep = (targetGain - gain) * w,
                    ceilingStep = (targetCeiling - ceiling) * w;
        for (int n = 0; n < count; ++n)
        {
            mix += mixStep;
            gain += gainStep;
            ceiling += ceilingStep;
            const float gL = left[n] * gain, gR = right[n] * gain;
            push ({ gL, gR });
            const long long size = (long long) ring.size();
            // The newest sample sits at written - 1, so this reads L - 1 samples back. For the
            // first sample with L 240 the index is -239, which becomes 241 in the ring of 480, a
            // slot that is still zero.
            const auto d = ring[(size_t) (((written - L) % size + size) % size)];

            const float p = std::max (std::abs (gL), std::abs (gR));
            // Recovery comes first and the cap second, so a loud sample takes full effect at once:
            // ceiling 0.5 and peak 2 cap the gain at 0.25.
            smoothed += (1.0 - smoothed) * release;
            smoothed = std::min (smoothed, p > ceiling ? (double) ceiling / (double) p : 1.0);
            values.push_back ((float) smoothed);
            const size_t from = values.size() > (size_t) L ? values.size() - (size_t) L : 0;
            const float m = *std::min_element (values.begin() + (long) from, values.end());

            // Running mean of the last L minima. A peak at n keeps the minimum down from n to n +
            // L - 1, so the mean has slid all the way down just when that peak leaves the delay.
            windowSum += (double) m - (double) window[(size_t) windowPosition];
            window[(size_t) windowPosition] = m;
            windowPosition = (windowPosition + 1) % L;
            const float g = (float) std::min (windowSum / L, 1.0);
            smallest = std::min (smallest, g);
            // The delayed sample was measured against the ceiling at its arrival; the clamp holds
            // it to the present one if the ceiling has glided down since.
            float outL = std::clamp (d[0] * g, -ceiling, ceiling);
            float outR = std::clamp (d[1] * g, -ceiling, ceiling);
            if (mix < 1.0f)
            {
                // The dry side is the undelayed input, still in left[n] and right[n], so this must
                // come before the outputs are stored.
                outL = left[n] + (outL - left[n]) * mix;
                outR = right[n] + (outR - right[n]) * mix;
            }
            left[n] = outL;
            right[n] = outR;
        }
        // Summing afresh drops the rounding error gathered by adding and subtracting.
        windowSum = 0.0;
        for (const float v : window)
            windowSum += v;
        mix = targetMix;
        gain = targetGain;
        ceiling = targetCeiling;
        // The floor of 1e-6 limits the report to 120 dB; a smallest gain of 0.5 reads about 6.02
        // dB.
        if (smallest < 1.0f)
            gainReductionDb = (float) (-20.0 * std::log10 (std::max ((double) smallest, 1e-6)));
    }

    void push (std::array<float, 2> v)
    {
        ring[(size_t) (written % (long long) ring.size())] = v;
        ++written;
    }

    int L = 8;
    double fs = 48000.0;
    bool settled = false;
    float mix = 0.0f, gain = 1.0f, ceiling = 1.0f;
    std::vector<std::array<float, 2>> ring;
    long long written = 0;
    std::vector<float> values, window;
    int windowPosition = 0;
    double windowSum = 0.0, smoothed = 1.0;
    float gainReductionDb = 0.0f; // the largest reduction of the last call
};

// Music-like test signal: noise under a few loud tones, silent stretches and
// lone spikes far over the ceiling.
void makeSignal (std::vector<float>& left, std::vector<float>& right, unsigned seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> noise (0.0f, 0.2f);
    std::uniform_int_distribution<int> spike (0, 2999);
    for (size_t i = 0; i < left.size(); ++i)
    {
        const double t = (double) i;
        const float tone = (float) (0.7 * std::sin (0.013 * t) * std::sin (0.0002 * t));
        // In 60000 samples, 15000 to 19999 and 50000 to 54999 are silent apart from spikes.
        const bool silent = (i / 5000) % 7 == 3;
        left[i] = silent ? 0.0f : tone + noise (rng);
        right[i] = silent ? 0.0f : -tone + noise (rng);
        if (spike (rng) == 0)
            left[i] = (i & 1) ? 3.0f : -3.0f;
    }
}

// Unlike ==, this tells 0.0f from -0.0f and accepts NaNs with equal bits.
bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

LimiterSettings settingsAt (int block)
{
    LimiterSettings s;
    // Of every 11 blocks, number 5 fades out, 6 is fully off and 7 fades back in.
    s.on = block % 11 != 5 && block % 11 != 6;
    s.gain = (float) (block % 9) * 3.0f - 3.0f;
    s.ceiling = -0.1f - (float) (block % 4);
    s.release = block % 5 == 0 ? 1.0f : 80.0f;
    return s;
}
} // namespace

// Exactly the plain limiter's samples and meter, whatever the block lengths
// (block 0: random lengths up to 1400), through glides of gain and ceiling,
// switching off and on, at several rates, with and without the eight-wide
// code; fed to a loudness meter in step, the meter reads exactly what it
// reads alone. Both limiters take their exponentials and logarithms from the
// same functions and otherwise do the same float and double steps, so the
// bits agree on any processor.
TEST (Limiter, SameToTheBitAsThePlainLimiter)
{
    struct Case
    {
        double rate;
        int block;
        bool glide, wide;
    };
    const Case cases[] = { { 48000.0, 4096, false, true }, { 48000.0, 4096, false, false }, { 48000.0, 512, true, true }, { 48000.0, 512, true, false }, { 44100.0, 1, false, true }, { 44100.0, 257, true, false }, { 96000.0, 100, true, true }, { 1000.0, 33, true, false }, { 48000.0, 700, false, true }, { 44100.0, 0, true, true }, { 96000.0, 0, false, false } };
    const bool wideRuns = dsptest::widePathsRun();
    for (const auto& tc : cases)
    {
        if (tc.wide && ! wideRuns)
            continue;
        widevectors::allow (tc.wide);
        const size_t length = 60000;
        std::vector<float> left (length), right (length);
        makeSignal (left, right, (unsigned) tc.block);
        auto plainL = left, plainR = right, fedL = left, fedR = right;

        Limiter limiter, fed;
        limiter.prepare (tc.rate);
        fed.prepare (tc.rate);
        LoudnessMeter alone, inStep;
        alone.prepare (tc.rate);
        inStep.prepare (tc.rate);
        PlainLimiter plain (tc.rate);

        int index = 0;
        std::mt19937 lengths (7);
        std::uniform_int_distribution<int> randomLength (1, 1400);
        for (size_t pos = 0; pos < length; ++index)
        {
            const int block = tc.block > 0 ? tc.block : randomLength (lengths);
            const int n = (int) std::min ((size_t) block, length - pos);
            // Without glide the numbers 0, 7 and 14 are used, all of them switched on, with gains
            // of -3, 18 and 12 dB.
            const auto s = tc.glide ? settingsAt (index) : settingsAt (7 * (int) (pos / 24000));
            limiter.setSettings (s);
            fed.setSettings (s);
            {
                // The trap leaves out the plain limiter, whose growing list of values allocates.
                testing_support::ScopedAllocTrap trap;
                limiter.process (left.data() + pos, right.data() + pos, n);
                // Must follow limiter.process, which has just turned this block into output.
                alone.process (left.data() + pos, right.data() + pos, n);
                fed.process (fedL.data() + pos, fedR.data() + pos, n, inStep);
                ASSERT_EQ (trap.allocations(), 0u);
            }
            plain.process (plainL.data() + pos, plainR.data() + pos, n, s);
            pos += (size_t) n;
            ASSERT_TRUE (sameBits (limiter.gainReductionDb.load(), plain.gainReductionDb)) << tc.rate << " " << tc.block << " at " << pos;
            ASSERT_TRUE (sameBits (limiter.gainReductionDb.load(), fed.gainReductionDb.load()));
            ASSERT_TRUE (sameBits (alone.momentary.load(), inStep.momentary.load())) << tc.rate << " " << tc.block;
            ASSERT_TRUE (sameBits (alone.integrated.load(), inStep.integrated.load())) << tc.rate << " " << tc.block;
        }
        for (size_t i = 0; i < length; ++i)
        {
            ASSERT_TRUE (sameBits (left[i], plainL[i])) << tc.rate << " " << tc.block << (tc.wide ? "" : " narrow") << " at " << i;
            ASSERT_TRUE (sameBits (right[i], plainR[i])) << tc.rate << " " << tc.block << (tc.wide ? "" : " narrow") << " at " << i;
            ASSERT_TRUE (sameBits (left[i], fedL[i]) && sameBits (right[i], fedR[i])) << tc.rate << " " << tc.block << (tc.wide ? "" : " narrow") << " at " << i;
        }
        EXPECT_TRUE (sameBits (alone.shortTerm.load(), inStep.shortTerm.load()));
        if (tc.rate > 40000.0)
        {
            // Equal readings would prove little if neither meter had registered the signal, so a
            // real level is asked for too.
            EXPECT_GT (alone.integrated.load(), -30.0f);
        }
    }
    widevectors::allow (true);
    if (! wideRuns)
        GTEST_SKIP() << dsptest::noWidePaths << " (the fallback was checked)";
}

// An unprepared limiter leaves the audio alone, and the meter still gets it.
TEST (Limiter, UnpreparedStillFeedsTheMeter)
{
    std::vector<float> left (30000), right (30000);
    makeSignal (left, right, 3);
    Limiter limiter;
    LoudnessMeter alone, inStep;
    alone.prepare (48000.0);
    inStep.prepare (48000.0);
    auto l = left, r = right;
    limiter.process (l.data(), r.data(), (int) l.size(), inStep);
    alone.process (left.data(), right.data(), (int) left.size());
    EXPECT_EQ (l, left);
    EXPECT_EQ (alone.integrated.load(), inStep.integrated.load());
    EXPECT_GT (inStep.integrated.load(), -30.0f);
}
