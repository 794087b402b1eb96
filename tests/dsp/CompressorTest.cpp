#include "DspTestSupport.h"
#include "dsp/Compressor.h"

#include <gtest/gtest.h>

using namespace dsptest;

namespace
{
CompressorSettings onAt (float ratio = 4.0f, float knee = 6.0f)
{
    CompressorSettings s;
    s.on = true;
    s.ratio = ratio;
    s.knee = knee;
    return s;
}

struct CurveCase
{
    const char* name;
    CompressorSettings settings;
    double levelDb;
    double reductionDb;
};
} // namespace

// Steady peak levels settle at the reduction of the static curve, for the
// knee's three regions and for the limited ratio and knee.
TEST (Compressor, StaticCurveAtSteadyLevels)
{
    const CurveCase cases[] = {
        { "above knee", onAt(), -6.0, 9.0 },
        { "inside knee", onAt(), -19.0, 0.25 },
        { "below knee", onAt(), -22.0, 0.0 },
        { "ratio below 1 acts as 1", onAt (0.5f), -6.0, 0.0 },
        { "ratio 1000 acts as 100", onAt (1000.0f), -6.0, 0.99 * 12.0 },
        { "knee 60 acts as 48", onAt (4.0f, 60.0f), -6.0, 0.75 * 36.0 * 36.0 / 96.0 },
        { "hard knee", onAt (4.0f, 0.0f), -6.0, 9.0 },
    };

    for (double rate : rates)
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.name << " at " << rate);
            Compressor comp;
            comp.prepare (rate);
            comp.setSettings (c.settings);

            const double amplitude = dbToGain (c.levelDb);
            auto s = square (amplitude, (int) rate); // one second
            inBlocks (s, 512, [&] (float* const* ch, int nc, int n) { comp.process (ch, nc, n); });

            EXPECT_NEAR (comp.gainReduction, c.reductionDb, 1.0e-3);
            EXPECT_NEAR (gainToDb (std::fabs (s.left.back()) / amplitude), -c.reductionDb, 1.0e-3);
            EXPECT_NEAR (comp.gainReductionDb.load(), c.reductionDb, 1.0e-3);
        }
}

TEST (Compressor, MakeupRaisesQuietMaterial)
{
    for (double rate : rates)
    {
        Compressor comp;
        comp.prepare (rate);
        auto settings = onAt();
        settings.makeup = 6.0f;
        comp.setSettings (settings);
        auto s = square (0.01, 512);
        comp.process (s.channels(), 2, 512);
        EXPECT_NEAR (s.left[0] / 0.01, dbToGain (6.0), 1.0e-5);
        EXPECT_NEAR (s.right[511] / -0.01, dbToGain (6.0), 1.0e-5);
    }
}

// The first settings after prepare apply at once; switching on later fades
// the reduction in across one block.
TEST (Compressor, FirstSettingsSnapLaterOnesFade)
{
    const double amplitude = dbToGain (-6.0);
    for (double rate : rates)
    {
        Compressor comp;
        comp.prepare (rate);
        auto off = onAt();
        off.on = false;
        comp.setSettings (off);
        EXPECT_EQ (comp.mix, 0.0);

        comp.setSettings (onAt());
        // Attack smoothing aside, the applied reduction grows with mix.
        auto s = square (amplitude, 4096);
        comp.process (s.channels(), 2, 4096);
        EXPECT_NEAR (std::fabs (s.left[0]), amplitude, amplitude * 1.0e-3);
        EXPECT_NEAR (gainToDb (std::fabs (s.left[4095]) / amplitude), -9.0, 0.5);
        EXPECT_EQ (comp.mix, 1.0);

        Compressor snapped;
        snapped.prepare (rate);
        snapped.setSettings (onAt());
        EXPECT_EQ (snapped.mix, 1.0);
    }
}

TEST (Compressor, AttackGovernsRisingReduction)
{
    // With a 10 ms attack the reduction reaches 1 - 1/e of 9 dB after 10 ms.
    for (double rate : rates)
    {
        Compressor comp;
        comp.prepare (rate);
        comp.setSettings (onAt());
        const int n = (int) std::lround (0.010 * rate);
        auto s = square (dbToGain (-6.0), n);
        comp.process (s.channels(), 2, n);
        EXPECT_NEAR (comp.gainReduction, 9.0 * (1.0 - std::exp (-1.0)), 0.01);
    }
}

TEST (Compressor, MonoUsesOneChannelAndEmptyCallsDoNothing)
{
    Compressor comp;
    comp.prepare (48000.0);
    comp.setSettings (onAt());
    auto s = square (dbToGain (-6.0), 48000);
    s.right.assign (s.right.size(), 7.0f);
    inBlocks (s, 512, [&] (float* const* ch, int, int n) { comp.process (ch, 1, n); }, 1);
    EXPECT_NEAR (comp.gainReduction, 9.0, 1.0e-3);
    EXPECT_EQ (s.right.back(), 7.0f);

    const double before = comp.gainReduction;
    comp.process (s.channels(), 0, 64);
    comp.process (s.channels(), 2, 0);
    EXPECT_EQ (comp.gainReduction, before);
}
