#include "DspTestSupport.h"
#include "dsp/DeEsser.h"
#include "dsp/DspMath.h"
#include "dsp/Ducker.h"
#include "dsp/NoiseGate.h"
#include "dsp/VectorMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <xmmintrin.h>

using namespace dsptest;

namespace
{
// Channel counts and block lengths (cycled through) that a loop reordered for
// speed must match the plain order over.
struct BlockPattern
{
    int channels;
    std::vector<int> blocks;
    const char* what;
};
const BlockPattern blockPatterns[] = {
    { 2, { 512 }, "stereo, 512" },
    { 1, { 1, 63, 64, 65, 127, 1000 }, "mono, odd blocks" },
    { 2, { 37, 128, 3 }, "stereo, odd blocks" },
};

GateSettings gateOn()
{
    GateSettings s;
    s.on = true;
    return s;
}

// Feeds a steady level sample by sample and returns the index (from the
// start of this call) of the first sample at which pred holds, or -1.
template <typename Pred>
int runUntil (NoiseGate& gate, double levelDb, int n, Pred&& pred)
{
    auto s = square (dbToGain (levelDb), n);
    for (int i = 0; i < n; ++i)
    {
        float* ch[2] = { s.left.data() + i, s.right.data() + i };
        gate.process (ch, 2, 1);
        if (pred())
            return i;
    }
    return -1;
}
} // namespace

// Threshold -40 dB: the gate opens at -40, stays open between -43 and -40
// without its hold running down, and closes holdSamples after the peak fell
// below -43.
TEST (NoiseGate, OpensHoldsAndClosesWithHysteresis)
{
    for (double rate : rates)
    {
        SCOPED_TRACE (rate);
        NoiseGate gate;
        gate.prepare (rate);
        gate.setSettings (gateOn());
        const int second = (int) rate;
        const double closeLevel = dbToGain (-43.0);

        // Closed by a quiet signal; the output settles at the range.
        EXPECT_GE (runUntil (gate, -50.0, second, [&]
                             { return ! gate.open; }),
                   0);
        runUntil (gate, -50.0, 2 * second, []
                  { return false; });
        EXPECT_NEAR (gate.gain, -60.0, 0.01);
        auto quiet = square (dbToGain (-50.0), 64);
        gate.process (quiet.channels(), 2, 64);
        EXPECT_NEAR (gainToDb (std::fabs (quiet.left[63])) + 50.0, -60.0, 0.01);

        // Just below the threshold it stays closed; at the threshold it opens at once.
        EXPECT_EQ (runUntil (gate, -40.1, second, [&]
                             { return gate.open; }),
                   -1);
        EXPECT_EQ (runUntil (gate, -39.999, 1, [&]
                             { return gate.open; }),
                   0); // -40 dB rounded up to a float
        runUntil (gate, -40.0, second, []
                  { return false; });
        EXPECT_NEAR (gate.gain, 0.0, 1.0e-12);

        // Between close and open level: open, the hold does not run down.
        EXPECT_EQ (runUntil (gate, -42.0, 2 * second, [&]
                             { return ! gate.open; }),
                   -1);
        EXPECT_EQ (gate.holdCounter, gate.holdSamples);

        // Below the close level: closes after exactly the hold time (50 ms).
        int belowAt = -1;
        int closedAt = -1;
        auto low = square (dbToGain (-50.0), second);
        for (int i = 0; i < second && closedAt < 0; ++i)
        {
            float* ch[2] = { low.left.data() + i, low.right.data() + i };
            gate.process (ch, 2, 1);
            if (belowAt < 0 && gate.peak < closeLevel)
                belowAt = i;
            if (! gate.open)
                closedAt = i;
        }
        EXPECT_EQ (gate.holdSamples, (int) std::lround (0.05 * rate));
        EXPECT_EQ (closedAt - belowAt, gate.holdSamples);
    }
}

TEST (NoiseGate, LimitsRangeAndHold)
{
    for (double rate : rates)
    {
        NoiseGate gate;
        gate.prepare (rate);
        auto s = gateOn();
        s.range = -200.0f;
        s.hold = 8000.0f;
        s.release = 1.0f;
        gate.setSettings (s);
        EXPECT_EQ (gate.holdSamples, (int) std::lround (5.0 * rate));
        runUntil (gate, -100.0, 7 * (int) rate, []
                  { return false; });
        EXPECT_FALSE (gate.open);
        EXPECT_NEAR (gate.gain, -120.0, 1.0e-6);
    }
}

namespace
{
// The gate as first written: every sample's peak, open/close decision and
// gain in one loop. Works on g's own state.
void plainGate (NoiseGate& g, float* const* channels, int numChannels, int numSamples)
{
    const double targetMix = g.settings.on ? 1.0 : 0.0;
    if (g.mix <= 0.0 && targetMix <= 0.0)
    {
        g.open = true;
        g.peak = 0.0;
        g.gain = 0.0;
        g.holdCounter = 0;
        return;
    }
    const double openLevel = std::pow (10.0, g.settings.threshold / 20.0);
    const double closeLevel = std::pow (10.0, (g.settings.threshold - 3.0) / 20.0);
    const double floor = std::clamp ((double) g.settings.range, -120.0, 0.0);
    const double mixStep = (targetMix - g.mix) / numSamples;
    float* left = channels[0];
    float* right = numChannels > 1 ? channels[1] : nullptr;
    double m = g.mix;
    for (int i = 0; i < numSamples; ++i)
    {
        double level = std::max (g.peak * g.peakDecay, (double) std::fabs (left[i]));
        if (right != nullptr)
            level = std::max (level, (double) std::fabs (right[i]));
        g.peak = level;
        double wanted = 0.0;
        if (g.peak >= openLevel)
        {
            g.holdCounter = g.holdSamples;
            g.open = true;
        }
        else if (g.open && g.peak < closeLevel)
        {
            if (g.holdCounter <= 0)
            {
                g.open = false;
                wanted = floor;
            }
            else
            {
                --g.holdCounter;
            }
        }
        else if (! g.open)
        {
            wanted = floor;
        }
        g.gain += (wanted - g.gain) * (wanted > g.gain ? g.attackCoefficient : g.releaseCoefficient);
        m += mixStep;
        const bool touched = g.gain <= -0.001;
        const double factor = std::exp (g.gain * m * dspmath::dbToLn);
        if (! touched && g.open)
            g.gain = 0.0;
        if (touched)
        {
            left[i] *= (float) factor;
            if (right != nullptr)
                right[i] *= (float) factor;
        }
    }
    if (! std::isfinite (g.peak))
        g.peak = 0.0;
    g.mix = targetMix;
}
} // namespace

// The peaks run ahead of the decisions, and a chunk that stays open at 0 dB
// skips them: the same state and samples as the plain loop (within the
// vector exp's last bit, where the gate closes), through music that falls
// silent and returns, a short hold, switching off and on mid-fade, NaN and
// infinite samples on one channel, blocks of odd lengths and mono.
TEST (NoiseGate, SameStateAsThePlainLoop)
{
    const auto& cases = blockPatterns;
    const int frames = 48000 * 6;
    auto music = musicLike (frames, 0.5f, 5);
    for (int i = 0; i < frames; ++i)
    {
        // Fades in and out over a second, with a silent half second and
        // stretches just around the closing level.
        const double t = i / 48000.0;
        const double phase = std::fmod (t, 2.0);
        const float level = phase < 0.5 ? 0.0f : phase < 1.0 ? (float) dbToGain (-41.5)
                                                             : (float) std::fabs (std::sin (pi * t));
        music.left[(size_t) i] *= level;
        music.right[(size_t) i] *= level;
    }
    // A NaN on one channel where the other has a spike above the held peak.
    music.right[7919 * 7] = std::numeric_limits<float>::quiet_NaN();
    music.left[7919 * 19] = std::numeric_limits<float>::quiet_NaN();
    music.right[200003] = std::numeric_limits<float>::infinity();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        NoiseGate fast, plain;
        auto settingsAt = [] (int k)
        {
            auto s = gateOn();
            s.on = k % 5 != 3;
            s.hold = k % 2 == 0 ? 50.0f : 0.0f;
            s.threshold = -40.0f + (float) (k % 3);
            return s;
        };
        for (auto* g : { &fast, &plain })
        {
            g->prepare (48000.0);
            g->setSettings (settingsAt (0));
        }
        auto a = music, b = music;
        size_t k = 0;
        int closedBlocks = 0, openBlocks = 0;
        double worst = 0.0;
        for (int pos = 0; pos < frames; ++k)
        {
            const int n = std::min (c.blocks[k % c.blocks.size()], frames - pos);
            if (k % 97 == 96)
            {
                fast.setSettings (settingsAt ((int) k / 97));
                plain.setSettings (settingsAt ((int) k / 97));
            }
            float* ca[2] = { a.left.data() + pos, a.right.data() + pos };
            float* cb[2] = { b.left.data() + pos, b.right.data() + pos };
            fast.process (ca, c.channels, n);
            plainGate (plain, cb, c.channels, n);
            ASSERT_EQ (fast.peak, plain.peak) << "at " << pos;
            ASSERT_EQ (fast.gain, plain.gain) << "at " << pos;
            ASSERT_EQ (fast.open, plain.open) << "at " << pos;
            ASSERT_EQ (fast.holdCounter, plain.holdCounter) << "at " << pos;
            ASSERT_EQ (fast.mix, plain.mix) << "at " << pos;
            (fast.open ? openBlocks : closedBlocks)++;
            for (int i = pos; i < pos + n; ++i)
            {
                const float x[] = { a.left[(size_t) i], a.right[(size_t) i] }, y[] = { b.left[(size_t) i], b.right[(size_t) i] };
                for (int ch = 0; ch < 2; ++ch)
                    if (std::isfinite (x[ch]) || std::isfinite (y[ch]))
                        worst = std::max (worst, (double) std::fabs (x[ch] - y[ch]));
                    else
                        ASSERT_EQ (std::isnan (x[ch]), std::isnan (y[ch])) << "at " << i;
            }
            pos += n;
        }
        EXPECT_GT (closedBlocks, 100) << "the gate closes";
        EXPECT_GT (openBlocks, 100) << "the gate opens";
        EXPECT_LE (worst, 1.0e-6);
    }
}

namespace
{
DeEsserSettings deEsserOn()
{
    DeEsserSettings s;
    s.on = true;
    return s;
}
} // namespace

// An alternating signal sits at the Nyquist frequency, where both the detector
// high-pass and the shelf are exact: the detector sees its amplitude, and the
// shelf's gain there is the reduction itself.
TEST (DeEsser, ReducesSibilanceByTheRequestedAmount)
{
    struct Case
    {
        double levelDb;
        double reductionDb;
    };
    const Case cases[] = { { -20.0, 8.0 }, { -10.0, 12.0 }, { -30.5, 0.0 } };

    for (double rate : rates)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz at " << c.levelDb << " dB");
            DeEsser deEsser;
            deEsser.prepare (rate);
            deEsser.setSettings (deEsserOn());
            const double amplitude = dbToGain (c.levelDb);
            auto s = square (amplitude, (int) rate);
            inBlocks (s, 512, [&] (float* const* ch, int nc, int n)
                      { deEsser.process (ch, nc, n); });
            EXPECT_NEAR (deEsser.gainReduction, c.reductionDb, 1.0e-3);
            EXPECT_NEAR (deEsser.gainReductionDb.load(), c.reductionDb, 1.0e-3);
            EXPECT_NEAR (gainToDb (std::fabs (s.left.back()) / amplitude), -c.reductionDb, 1.0e-3);
        }
}

TEST (DeEsser, LeavesLowMaterialUntouched)
{
    for (double rate : rates)
    {
        DeEsser deEsser;
        deEsser.prepare (rate);
        deEsser.setSettings (deEsserOn());
        const auto input = sine (200.0, dbToGain (-3.0), rate, 8192);
        auto s = input;
        deEsser.process (s.channels(), 2, 8192);
        EXPECT_TRUE (s.left == input.left);
        EXPECT_EQ (deEsser.gainReductionDb.load(), 0.0);
    }
}

// Out-of-range detector frequencies act as their limits.
TEST (DeEsser, LimitsItsFrequency)
{
    struct Case
    {
        double rate;
        float given, limited;
    };
    const Case cases[] = { { 48000.0, 100.0f, 200.0f }, { 48000.0, 30000.0f, 21600.0f }, { 44100.0, 0.0f, 200.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.given << " Hz at " << c.rate);
        Stereo outputs[2];
        const float freqs[2] = { c.given, c.limited };
        for (int k = 0; k < 2; ++k)
        {
            DeEsser deEsser;
            deEsser.prepare (c.rate);
            auto settings = deEsserOn();
            settings.freq = freqs[k];
            deEsser.setSettings (settings);
            outputs[k] = sine (7000.0, 0.5, c.rate, 4096);
            deEsser.process (outputs[k].channels(), 2, 4096);
        }
        EXPECT_TRUE (outputs[0].left == outputs[1].left);
    }
}

namespace
{
DuckSettings duckOn (float amount = 4.0f)
{
    DuckSettings s;
    s.active = true;
    s.amount = amount;
    return s;
}
} // namespace

// A steady key stands at its held peak, so only its loudness scales the depth.
TEST (Ducker, ReductionFollowsKeyLevel)
{
    struct Case
    {
        float amount;
        double keyDb;
        double reductionDb;
    };
    const Case cases[] = { { 4.0f, -20.0, 4.0 }, { 4.0f, -55.0, 2.0 }, { 4.0f, -65.0, 0.0 }, { 20.0f, -20.0, 12.0 } };

    for (double rate : rates)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, key at " << c.keyDb << " dB");
            Ducker ducker;
            ducker.prepare (rate);
            ducker.setSettings (duckOn (c.amount));
            const std::vector<float> key (512, (float) dbToGain (c.keyDb));
            Stereo s (512);
            for (int block = 0; block < (int) rate / 512; ++block)
            {
                std::fill (s.left.begin(), s.left.end(), 0.5f);
                std::fill (s.right.begin(), s.right.end(), -0.5f);
                ducker.process (s.channels(), 2, 512, key.data());
            }
            EXPECT_NEAR (gainToDb (s.left.back() / 0.5), -c.reductionDb, 1.0e-3);
            EXPECT_NEAR (gainToDb (s.right.back() / -0.5), -c.reductionDb, 1.0e-3);
            EXPECT_NEAR (ducker.gainReductionDb.load(), c.reductionDb, 1.0e-3);
        }
}

TEST (Ducker, MissingKeyCountsAsSilence)
{
    for (double rate : rates)
    {
        Ducker ducker;
        ducker.prepare (rate);
        ducker.setSettings (duckOn());
        const std::vector<float> key (512, 0.1f);
        Stereo s (512);
        for (int block = 0; block < 50; ++block)
            ducker.process (s.channels(), 2, 512, key.data());
        EXPECT_NEAR (gainToDb (ducker.gain), -4.0, 1.0e-3);

        // Once the key envelope has fallen 24 dB under its held peak the
        // reduction is gone; a null key and a silent one behave the same.
        Ducker silentKey = ducker;
        const int n = (int) std::lround (0.3 * rate);
        const std::vector<float> zeros ((size_t) n, 0.0f);
        Stereo a (n), b (n);
        std::fill (a.left.begin(), a.left.end(), 0.5f);
        b = a;
        ducker.process (a.channels(), 2, n, nullptr);
        silentKey.process (b.channels(), 2, n, zeros.data());
        EXPECT_TRUE (a.left == b.left);
        EXPECT_NEAR (gainToDb (ducker.gain), 0.0, 1.0e-4);
    }
}

// Amount 0 while a key plays changes nothing: once the gain has returned it
// is exactly 1 and the audio passes untouched.
TEST (Ducker, AmountZeroReturnsToUntouchedAudio)
{
    for (double rate : rates)
    {
        Ducker ducker;
        ducker.prepare (rate);
        ducker.setSettings (duckOn (6.0f));
        const std::vector<float> key (512, 0.3f);
        Stereo s (512);
        for (int block = 0; block < 20; ++block)
            ducker.process (s.channels(), 2, 512, key.data());
        EXPECT_LT (ducker.gain, 0.6f);

        ducker.setSettings (duckOn (0.0f));
        for (int block = 0; block < 20; ++block)
            ducker.process (s.channels(), 2, 512, key.data());
        const auto input = sine (440.0, 0.5, rate, 512);
        auto output = input;
        ducker.process (output.channels(), 2, 512, key.data());
        EXPECT_EQ (ducker.gain, 1.0f);
        EXPECT_TRUE (output.left == input.left);
    }
}

namespace
{
// Denormals flushed to zero while it lives, as on the audio thread.
struct FlushDenormals
{
    unsigned int saved = _mm_getcsr();
    FlushDenormals() { _mm_setcsr (saved | 0x8040u); }
    ~FlushDenormals() { _mm_setcsr (saved); }
};

// The ducker as first written: each chunk's key envelope, then its logs and
// exps, then its gain, one after the other. Works on d's own state.
void plainDuck (Ducker& d, float* const* channels, int numChannels, int numSamples, const float* key)
{
    d.gainReductionDb = 0.0f;
    const float depth = d.active && d.amount > 0.0f ? d.amount : 0.0f;
    if (depth <= 0.0f && d.gain == 1.0f)
    {
        d.keyEnvelope = d.keyPeak = 0.0f;
        return;
    }
    constexpr float lnToDb = (float) dspmath::lnToDb;
    constexpr float dbToLn = (float) dspmath::dbToLn;
    float* left = channels[0];
    float* right = numChannels > 1 ? channels[1] : nullptr;
    float smallest = 1.0f;
    constexpr int chunk = 64;
    float ratio[chunk], level[chunk], wanted[chunk];
    bool heard[chunk];
    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);
        for (int i = 0; i < n; ++i)
        {
            const float k = key != nullptr ? key[start + i] : 0.0f;
            d.keyEnvelope += (k - d.keyEnvelope) * (k > d.keyEnvelope ? d.keyAttack : d.keyRelease);
            d.keyPeak = std::max (d.keyPeak * d.peakFall, d.keyEnvelope);
            heard[i] = d.keyEnvelope > 0.001f && d.keyPeak > 0.0f;
            ratio[i] = heard[i] ? d.keyPeak / d.keyEnvelope : 1.0f;
            level[i] = heard[i] ? d.keyEnvelope : 1.0f;
        }
        vectormath::logInPlace (ratio, n);
        vectormath::logInPlace (level, n);
        for (int i = 0; i < n; ++i)
        {
            const float closeness = std::clamp (1.0f - lnToDb * ratio[i] / 24.0f, 0.0f, 1.0f);
            const float loudness = std::clamp ((lnToDb * level[i] + 60.0f) / 10.0f, 0.0f, 1.0f);
            const float share = closeness * loudness;
            heard[i] = heard[i] && share > 0.0f;
            wanted[i] = heard[i] ? -depth * share * dbToLn : 0.0f;
        }
        vectormath::expInPlace (wanted, n);
        for (int i = 0; i < n; ++i)
        {
            const float target = heard[i] ? wanted[i] : 1.0f;
            d.gain += (target - d.gain) * d.gainSmoothing;
            if (depth <= 0.0f && std::fabs (1.0f - d.gain) < 1.0e-5f)
                d.gain = 1.0f;
            left[start + i] *= d.gain;
            if (right != nullptr)
                right[start + i] *= d.gain;
            smallest = std::min (smallest, d.gain);
        }
    }
    if (! std::isfinite (d.keyEnvelope) || ! std::isfinite (d.keyPeak) || ! std::isfinite (d.gain))
    {
        d.keyEnvelope = d.keyPeak = 0.0f;
        d.gain = 1.0f;
        smallest = 1.0f;
    }
    d.gainReductionDb = smallest < 1.0f ? -lnToDb * std::log (smallest) : 0.0f;
}
} // namespace

// The envelope of one chunk and the gain of the one before run side by side,
// and a missing key with the ducker at rest is skipped: the same bits as the
// plain order, through a key missing from the start, a pulsing key, a key
// that goes missing, an amount change, blocks of odd lengths and mono.
TEST (Ducker, SameBitsAsThePlainOrder)
{
    struct Case
    {
        int channels;
        std::vector<int> blocks; // cycled through
        bool flushDenormals;     // as the audio thread runs
        bool audioKey;           // the peaks of a mix, not a slow pulse
        const char* what;
    };
    const Case cases[] = {
        { 2, { 512 }, true, false, "stereo, 512" },
        { 1, { 1, 63, 64, 65, 127, 1000 }, true, false, "mono, odd blocks" },
        { 2, { 37, 128 }, false, false, "stereo, denormals kept" },
        { 2, { 512, 3, 61 }, true, true, "stereo, key from a mix" },
    };
    const int frames = 48000 * 8;
    auto music = musicLike (frames, 0.5f, 3);
    // A slow pulse, and the largest absolute sample of a quieter mix, which
    // crosses its envelope every few samples.
    const auto mix = musicLike (frames, 0.2f, 11);
    std::vector<float> pulse ((size_t) frames), peaks ((size_t) frames);
    for (int i = 0; i < frames; ++i)
    {
        pulse[(size_t) i] = (float) std::fabs (0.3 * std::sin (2.0 * pi * 2.0 * i / 48000.0));
        peaks[(size_t) i] = std::max (std::fabs (mix.left[(size_t) i]), std::fabs (mix.right[(size_t) i]));
    }
    // Missing for the first second, plays for two, missing for three, then
    // plays again at a larger amount; on the wide path, where there is one,
    // and the fallback.
    for (bool wide : pathsHere())
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.what << (wide ? ", wide" : ", fallback"));
            std::unique_ptr<NarrowOnly> narrow (wide ? nullptr : new NarrowOnly);
            const auto& key = c.audioKey ? peaks : pulse;
            auto keyAt = [&] (int pos) -> const float*
            { return (pos >= 48000 && pos < 144000) || pos >= 288000 ? key.data() + pos : nullptr; };
            std::unique_ptr<FlushDenormals> flush (c.flushDenormals ? new FlushDenormals : nullptr);
            Ducker fast, plain;
            for (auto* d : { &fast, &plain })
            {
                d->prepare (48000.0);
                d->setSettings (duckOn (6.0f));
            }
            auto a = music, b = music;
            size_t k = 0;
            for (int pos = 0; pos < frames; ++k)
            {
                int n = std::min (c.blocks[k % c.blocks.size()], frames - pos);
                for (int edge : { 48000, 144000, 288000 })
                    if (pos < edge && pos + n > edge)
                        n = edge - pos;
                if (pos == 288000)
                {
                    fast.setSettings (duckOn (10.0f));
                    plain.setSettings (duckOn (10.0f));
                }
                float* ca[2] = { a.left.data() + pos, a.right.data() + pos };
                float* cb[2] = { b.left.data() + pos, b.right.data() + pos };
                fast.process (ca, c.channels, n, keyAt (pos));
                plainDuck (plain, cb, c.channels, n, keyAt (pos));
                ASSERT_EQ (fast.gain, plain.gain) << "at " << pos;
                ASSERT_EQ (fast.keyEnvelope, plain.keyEnvelope) << "at " << pos;
                ASSERT_EQ (fast.keyPeak, plain.keyPeak) << "at " << pos;
                ASSERT_EQ (fast.gainReductionDb.load(), plain.gainReductionDb.load()) << "at " << pos;
                pos += n;
            }
            EXPECT_NE (a.left, music.left) << "the ducker works";
            EXPECT_EQ (a.left, b.left);
            EXPECT_EQ (a.right, b.right);
        }
}

// With the key missing and the envelope and gain at rest, only the held
// peak moves: a peak left from earlier ducking falls sample by sample as the
// plain form has it, and a track never ducked keeps no peak at all.
TEST (Ducker, HeldPeakAtRestFallsAsInThePlainForm)
{
    for (const float held : { 0.5f, 1.0e-30f, 0.0f })
    {
        SCOPED_TRACE (testing::Message() << "held peak " << held);
        Ducker fast, plain;
        for (auto* d : { &fast, &plain })
        {
            d->prepare (48000.0);
            d->setSettings (duckOn (6.0f));
            d->keyPeak = held;
        }
        Stereo a (48000);
        std::fill (a.left.begin(), a.left.end(), 0.25f);
        auto b = a;
        const auto untouched = a;
        for (int pos = 0; pos < a.size(); pos += 480)
        {
            float* ca[2] = { a.left.data() + pos, a.right.data() + pos };
            float* cb[2] = { b.left.data() + pos, b.right.data() + pos };
            fast.process (ca, 2, 480, nullptr);
            plainDuck (plain, cb, 2, 480, nullptr);
            ASSERT_EQ (fast.keyPeak, plain.keyPeak) << "at " << pos;
        }
        if (held > 0.0f)
        {
            EXPECT_LT (fast.keyPeak, held) << "the peak falls";
        }
        EXPECT_EQ (fast.gain, 1.0f);
        EXPECT_EQ (a.left, untouched.left);
        EXPECT_EQ (a.left, b.left);
    }
}

namespace
{
typedef double Pair __attribute__ ((vector_size (16)));

// The de-esser as first written: each chunk's detector and peak, then its
// reduction, then its shelf, one after the other. Works on d's own state.
void plainDeEss (DeEsser& d, float* const* channels, int numChannels, int numSamples)
{
    using dspmath::sqrt2;
    d.gainReductionDb = 0.0;
    d.peakMax = 0.0;
    const double targetMix = d.settings.on ? 1.0 : 0.0;
    auto clear = [&]
    {
        for (int c = 0; c < 2; ++c)
            d.detectorIc1eq[c] = d.detectorIc2eq[c] = d.shelfIc1eq[c] = d.shelfIc2eq[c] = 0.0;
        d.peak = 0.0;
        d.gainReduction = 0.0;
    };
    if (d.mix <= 0.0 && targetMix <= 0.0)
    {
        clear();
        return;
    }
    constexpr int chunk = 64;
    float* left = channels[0];
    float* right = numChannels > 1 ? channels[1] : nullptr;
    const double thresholdLevel = std::pow (10.0, d.settings.threshold / 20.0);
    const double range = dspmath::limit (d.settings.range, 0.0, 60.0);
    const double mixStep = (targetMix - d.mix) / numSamples;
    double m = d.mix;
    double largest = 0.0;
    double size[chunk], level[chunk], shelf[chunk];
    bool over[chunk], cut[chunk];
    const int count = right != nullptr ? 2 : 1;
    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = std::min (chunk, numSamples - start);
        float* l = left + start;
        float* r = right != nullptr ? right + start : nullptr;
        float* part[2] = { l, r };
        bool shelfFollows = true;
        for (int c = 0; c < count; ++c)
            shelfFollows = shelfFollows && d.shelfIc1eq[c] == d.detectorIc1eq[c] && d.shelfIc2eq[c] == d.detectorIc2eq[c];
        d.detectorForm.largestMagnitude (part, count, n, d.detectorIc1eq, d.detectorIc2eq, size);
        bool anyOver = false;
        for (int i = 0; i < n; ++i)
        {
            d.peak = std::max (d.peak * d.peakDecay, size[i]);
            d.peakMax = std::max (d.peakMax, d.peak);
            over[i] = d.peak > thresholdLevel;
            anyOver = anyOver || over[i];
            level[i] = over[i] ? d.peak : 1.0;
        }
        if (! anyOver && d.gainReduction == 0.0)
        {
            if (mixStep != 0.0)
                for (int i = 0; i < n; ++i)
                    m += mixStep;
            if (shelfFollows)
                for (int c = 0; c < count; ++c)
                    d.shelfIc1eq[c] = d.detectorIc1eq[c], d.shelfIc2eq[c] = d.detectorIc2eq[c];
            else
                d.detectorForm.advance (part, count, n, d.shelfIc1eq, d.shelfIc2eq);
            continue;
        }
        vectormath::logInPlace (level, n);
        for (int i = 0; i < n; ++i)
        {
            m += mixStep;
            const double wanted = over[i] ? std::min ((dspmath::lnToDb * level[i] - d.settings.threshold) * 0.8, range) : 0.0;
            d.gainReduction += (wanted - d.gainReduction) * (wanted > d.gainReduction ? d.attackCoefficient : d.releaseCoefficient);
            if (d.gainReduction < 0.001 && wanted <= 0.0)
                d.gainReduction = 0.0;
            const double applied = d.gainReduction * m;
            largest = std::max (largest, applied);
            cut[i] = applied > 0.0;
            shelf[i] = -applied * dspmath::dbToLn * 0.25;
        }
        vectormath::expInPlace (shelf, n);
        Pair z1 = { d.shelfIc1eq[0], d.shelfIc1eq[1] }, z2 = { d.shelfIc2eq[0], d.shelfIc2eq[1] };
        for (int i = 0; i < n; ++i)
        {
            // The shelf's linear update for this sample's gain factor b.
            const double b = cut[i] ? shelf[i] : 1.0;
            const double gs = b * d.g;
            const double s1 = 1.0 / ((gs + sqrt2) * gs + 1.0);
            const double s2 = s1 * gs;
            const double s3 = s2 * gs;
            const double aa = b * b;
            const double m0 = aa * aa;
            const double m1 = sqrt2 * (1.0 - aa) * aa;
            const double m2 = 1.0 - aa * aa;
            const double a11 = 2.0 * s1 - 1.0, a12 = -2.0 * s2, a21 = 2.0 * s2, a22 = 1.0 - 2.0 * s3;
            const double b1 = 2.0 * s2, b2 = 2.0 * s3;
            const double c1 = m1 * s1 + m2 * s2, c2 = m2 * (1.0 - s3) - m1 * s2, dd = m0 + m1 * s2 + m2 * s3;
            const Pair x = { (double) l[i], r != nullptr ? (double) r[i] : 0.0 };
            const Pair y = dd * x + (c1 * z1 + c2 * z2);
            const Pair n1 = b1 * x + (a11 * z1 + a12 * z2);
            const Pair n2 = b2 * x + (a21 * z1 + a22 * z2);
            z1 = n1;
            z2 = n2;
            if (cut[i])
            {
                l[i] = (float) y[0];
                if (r != nullptr)
                    r[i] = (float) y[1];
            }
        }
        d.shelfIc1eq[0] = z1[0], d.shelfIc1eq[1] = z1[1];
        d.shelfIc2eq[0] = z2[0], d.shelfIc2eq[1] = z2[1];
    }
    d.mix = targetMix;
    d.gainReductionDb = largest;
    bool finite = std::isfinite (d.peak) && std::isfinite (d.gainReduction);
    for (int c = 0; c < 2; ++c)
        finite = finite && std::isfinite (d.detectorIc1eq[c] + d.detectorIc2eq[c] + d.shelfIc1eq[c] + d.shelfIc2eq[c]);
    if (! finite)
    {
        clear();
        d.gainReductionDb = 0.0;
    }
}
} // namespace

// The detector and peak of one chunk and the reduction of the one before run
// side by side: the same bits as the plain order, through sibilant bursts
// and quiet stretches, switching off and on, blocks of odd lengths and mono,
// on the wide path and its fallback.
TEST (DeEsser, SameBitsAsThePlainOrder)
{
    const auto& cases = blockPatterns;
    const int frames = 48000 * 4;
    // Bursts of hiss over a tone, some loud enough to be taken down, with a
    // silent stretch; a non-finite sample near the end.
    std::mt19937 random (4);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    Stereo in (frames);
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / 48000.0;
        const float hiss = std::fmod (t, 0.5) < 0.15 ? (float) (0.4 * std::fmod (t, 1.3)) * noise (random) : 0.0f;
        const float tone = (float) (0.3 * std::sin (2.0 * pi * 220.0 * t));
        const bool silent = t > 2.0 && t < 2.4;
        in.left[(size_t) i] = silent ? 0.0f : tone + hiss;
        in.right[(size_t) i] = silent ? 0.0f : 0.5f * tone - hiss;
    }
    in.left[(size_t) frames - 3000] = std::numeric_limits<float>::infinity();
    for (bool wide : pathsHere())
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.what << (wide ? ", wide" : ", fallback"));
            widevectors::allow (wide);
            DeEsser fast, plain;
            DeEsserSettings on;
            on.on = true;
            on.threshold = -28.0f;
            for (auto* d : { &fast, &plain })
            {
                d->prepare (48000.0);
                d->setSettings (on);
            }
            auto a = in, b = in;
            size_t k = 0;
            for (int pos = 0; pos < frames; ++k)
            {
                const int n = std::min (c.blocks[k % c.blocks.size()], frames - pos);
                // Off for a while in the middle, then on again.
                if (pos >= 60000 && pos - n < 60000)
                    on.on = false;
                else if (pos >= 90000 && pos - n < 90000)
                    on.on = true;
                for (auto* d : { &fast, &plain })
                    d->setSettings (on);
                float* ca[2] = { a.left.data() + pos, a.right.data() + pos };
                float* cb[2] = { b.left.data() + pos, b.right.data() + pos };
                fast.process (ca, c.channels, n);
                plainDeEss (plain, cb, c.channels, n);
                ASSERT_EQ (fast.gainReduction, plain.gainReduction) << "at " << pos;
                ASSERT_EQ (fast.peak, plain.peak) << "at " << pos;
                ASSERT_EQ (fast.peakMax, plain.peakMax) << "at " << pos;
                ASSERT_EQ (fast.gainReductionDb.load(), plain.gainReductionDb.load()) << "at " << pos;
                for (int ch = 0; ch < 2; ++ch)
                {
                    ASSERT_EQ (fast.shelfIc1eq[ch], plain.shelfIc1eq[ch]) << "at " << pos;
                    ASSERT_EQ (fast.shelfIc2eq[ch], plain.shelfIc2eq[ch]) << "at " << pos;
                    ASSERT_EQ (fast.detectorIc1eq[ch], plain.detectorIc1eq[ch]) << "at " << pos;
                    ASSERT_EQ (fast.detectorIc2eq[ch], plain.detectorIc2eq[ch]) << "at " << pos;
                }
                pos += n;
            }
            widevectors::allow (true);
            EXPECT_NE (a.left, in.left) << "the de-esser works";
            // NaN compares unequal to itself: compare the bits.
            EXPECT_EQ (0, std::memcmp (a.left.data(), b.left.data(), sizeof (float) * (size_t) frames));
            EXPECT_EQ (0, std::memcmp (a.right.data(), b.right.data(), sizeof (float) * (size_t) frames));
        }
}
