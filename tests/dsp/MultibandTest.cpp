#include "DspTestSupport.h"
#include "dsp/MultibandCompressor.h"
#include "support/AllocTrap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace dsptest;

namespace
{
constexpr int block = 512;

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

std::unique_ptr<MultibandCompressor> make (const MultibandSettings& s, double rate = 48000.0)
{
    auto mb = std::make_unique<MultibandCompressor>();
    mb->setSettings (s);
    mb->prepare (rate);
    return mb;
}

void run (MultibandCompressor& mb, Stereo& s, int from = 0, int to = -1)
{
    if (to < 0)
        to = s.size();
    testing_support::ScopedAllocTrap trap;
    for (int pos = from; pos < to; pos += block)
        mb.process (s.left.data() + pos, s.right.data() + pos, std::min (block, to - pos));
    EXPECT_EQ (trap.allocations(), 0u);
}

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
} // namespace

TEST (MultibandCompressor, BandSumIsFlatWithoutCompression)
{
    for (double rate : rates)
    {
        for (double f = 20.0; f < 20000.0; f *= 1.4)
        {
            auto mb = make (transparent(), rate);
            const int n = (int) rate;
            auto s = sine (f, dbToGain (-20.0), rate, n);
            const auto in = s;
            run (*mb, s);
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
        const auto b = steady (tc.after, tc.startsEmpty ? change : 0);
        auto mb = make (tc.before);
        auto out = input;
        run (*mb, out, 0, change);
        mb->setSettings (tc.after);
        run (*mb, out, change, n);
        for (int j = 0; j < block; ++j)
        {
            const size_t i = (size_t) (change + j);
            const double t = (j + 1.0) / block;
            ASSERT_NEAR (out.left[i], a.left[i] + t * (b.left[i] - a.left[i]), 2e-6) << j;
        }
        for (size_t i = (size_t) (change + block); i < (size_t) n; ++i)
            ASSERT_NEAR (out.left[i], b.left[i], 2e-6) << i;
    }

    // Only the soloed band is heard.
    const auto heard = steady (solo2);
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
    s.bands[0].on = false;
    auto mb = make (s);
    const int n = 48000;
    auto out = fourTones (n, 0.2);
    const auto in = out;
    run (*mb, out);
    const float* tail = out.left.data() + n / 2;
    const float* inTail = in.left.data() + n / 2;
    EXPECT_NEAR (gainToDb (amplitudeAt (tail, n / 2, 50.0, 48000.0) / amplitudeAt (inTail, n / 2, 50.0, 48000.0)), 0.0, 0.3);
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
    auto fade = fourTones (block, 0.3);
    run (*mb, fade);
    auto skipped = fourTones (block, 0.3);
    const auto original = skipped;
    run (*mb, skipped);
    EXPECT_EQ (skipped.left, original.left);
    for (const auto& r : mb->bandGainReductionDb)
        EXPECT_EQ (r.load(), 0.0f);

    MultibandCompressor unprepared;
    unprepared.setSettings (transparent());
    auto untouched = original;
    unprepared.process (untouched.left.data(), untouched.right.data(), block);
    EXPECT_EQ (untouched.left, original.left);
}
