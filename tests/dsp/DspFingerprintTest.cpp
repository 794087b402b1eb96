// Fingerprints of the limiter, the loudness meter and the multiband compressor
// on fixed material, taken
// before their inner loops were made faster: those changes must leave every
// output value exactly as it was.
#include "dsp/Limiter.h"
#include "dsp/LoudnessMeter.h"
#include "dsp/MultibandCompressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
// Own generator so the material never depends on the standard library's.
struct Lcg
{
    // Each new Lcg starts from this state, so every instance gives the same sequence.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    float next()
    {
        // The product is meant to overflow: unsigned arithmetic wraps modulo 2^64.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The top 24 bits fit a float exactly. Dividing by 2^24 gives 0 up to just under 1, which
        // is then stretched to -1 up to just under 1.
        return (float) ((double) (state >> 40) / (double) (1ull << 24)) * 2.0f - 1.0f;
    }
};

struct Fingerprint
{
    // Every byte is mixed into the running value, so order counts: the same readings added in
    // another order give another hash.
    std::uint64_t hash = 1469598103934665603ull;
    void add (const void* data, size_t bytes)
    {
        const auto* p = static_cast<const unsigned char*> (data);
        for (size_t i = 0; i < bytes; ++i)
            hash = (hash ^ p[i]) * 1099511628211ull;
    }
    // Floats add four bytes and doubles eight, so changing a reading's type changes the hash even
    // when its value stays the same.
    void add (float x) { add (&x, sizeof x); }
    void add (double x) { add (&x, sizeof x); }
};

// Music-like material: a few tones, noise and a sharp spike now and then.
void material (std::vector<float>& left, std::vector<float>& right, size_t n, float level)
{
    Lcg rng;
    left.resize (n);
    right.resize (n);
    for (size_t i = 0; i < n; ++i)
    {
        // Time is counted at 48 kHz whatever rate the case uses, so the samples are the same for
        // every rate; at 96 kHz the 110 Hz tone stands for 220 Hz.
        const double t = (double) i / 48000.0;
        const float tone = (float) (0.3 * std::sin (2.0 * M_PI * 110.0 * t) + 0.2 * std::sin (2.0 * M_PI * 1234.5 * t));
        const float spike = i % 7919 == 0 ? 1.5f : 0.0f;
        // Left takes the first random number and right the next. Swapping these two lines would
        // change the material and every expected hash.
        left[i] = level * (tone + 0.2f * rng.next() + spike);
        right[i] = level * (0.8f * tone + 0.2f * rng.next() - spike);
    }
}
} // namespace

TEST (DspFingerprint, LimiterOutputUnchanged)
{
    struct Case
    {
        double rate;
        float gain, ceiling, release;
        // Valid only for this material, these block lengths and this order of hashing: the reading
        // after each block, then all of left, then all of right.
        std::uint64_t expected;
    };
    const Case cases[] = {
        { 48000.0, 6.0f, -1.0f, 100.0f, 4874225599696503706ull },
        { 44100.0, 12.0f, -3.0f, 20.0f, 10269012079492356887ull },
        { 96000.0, 0.0f, -0.1f, 800.0f, 16648610713186260965ull },
    };
    for (const auto& c : cases)
    {
        std::vector<float> left, right;
        material (left, right, 200000, 0.7f);
        Limiter limiter;
        limiter.prepare (c.rate);
        LimiterSettings s;
        s.on = true;
        s.gain = c.gain;
        s.ceiling = c.ceiling;
        s.release = c.release;
        limiter.setSettings (s);
        Fingerprint f;
        Lcg lengths;
        for (size_t pos = 0; pos < left.size();)
        {
            // Lengths run from 1 to 1400 samples, cut short at the end. They come from their own
            // generator, so they repeat in each case.
            const int n = std::min<int> (1 + (int) ((lengths.next() + 1.0f) * 700.0f), (int) (left.size() - pos));
            // No block is longer than 1400, so at least one starts inside this window. The new
            // gain is taken from c.gain, so repeated passes do not lower it further, and it stays
            // for the rest of the run.
            if (pos > 100000 && pos < 120000)
            {
                s.gain = c.gain - 3.0f; // a settings change ramps across the next block
                limiter.setSettings (s);
            }
            limiter.process (left.data() + pos, right.data() + pos, n);
            f.add (limiter.gainReductionDb.load());
            pos += (size_t) n;
        }
        f.add (left.data(), left.size() * sizeof (float));
        f.add (right.data(), right.size() * sizeof (float));
        EXPECT_EQ (f.hash, c.expected) << c.rate;
    }
}

TEST (DspFingerprint, LoudnessMeterReadingsUnchanged)
{
    struct Case
    {
        double rate;
        float level;
        std::uint64_t expected;
    };
    const Case cases[] = { { 48000.0, 0.5f, 8588468328618288819ull }, { 44100.0, 0.05f, 14944644377203208140ull }, { 96000.0, 1.0f, 7924868450753831421ull } };
    for (const auto& c : cases)
    {
        std::vector<float> left, right;
        material (left, right, 300000, c.level);
        LoudnessMeter meter;
        meter.prepare (c.rate);
        Fingerprint f;
        Lcg lengths;
        for (size_t pos = 0; pos < left.size();)
        {
            const int n = std::min<int> (1 + (int) ((lengths.next() + 1.0f) * 3000.0f), (int) (left.size() - pos));
            meter.process (left.data() + pos, right.data() + pos, n);
            f.add (meter.momentary.load());
            f.add (meter.shortTerm.load());
            f.add (meter.integrated.load());
            // Hashing this sum as well catches a change in it even where the three readings agree.
            f.add (meter.blockSum);
            pos += (size_t) n;
        }
        EXPECT_EQ (f.hash, c.expected) << c.rate;
    }
}

TEST (DspFingerprint, MultibandOutputUnchanged)
{
    struct Case
    {
        double rate;
        float level;
        // Whether band 2 is switched to solo partway, so one case covers the bands playing
        // together and the other a change during the run.
        bool soloLater;
        std::uint64_t expected;
    };
    const Case cases[] = {
        { 48000.0, 0.7f, false, 15566354428731828395ull },
        { 44100.0, 0.2f, true, 16534098689756101776ull },
    };
    for (const auto& c : cases)
    {
        std::vector<float> left, right;
        material (left, right, 150000, c.level);
        MultibandCompressor mb;
        mb.prepare (c.rate);
        MultibandSettings s;
        s.on = true;
        s.bands[1].threshold = -30.0f;
        s.bands[3].gain = 2.0f;
        mb.setSettings (s);
        Fingerprint f;
        Lcg lengths;
        for (size_t pos = 0; pos < left.size();)
        {
            const int n = std::min<int> (1 + (int) ((lengths.next() + 1.0f) * 600.0f), (int) (left.size() - pos));
            // Blocks reach 1200 samples at most, so one is sure to start in this window. Solo then
            // stays on to the end.
            if (c.soloLater && pos > 80000 && pos < 82000)
            {
                s.bands[2].solo = true;
                mb.setSettings (s);
            }
            mb.process (left.data() + pos, right.data() + pos, n);
            // Every band's reading is hashed in array order after each block, so two bands
            // swapping values would show.
            for (const auto& r : mb.bandGainReductionDb)
                f.add (r.load());
            pos += (size_t) n;
        }
        f.add (left.data(), left.size() * sizeof (float));
        f.add (right.data(), right.size() * sizeof (float));
        EXPECT_EQ (f.hash, c.expected) << c.rate;
    }
}
