/*
 * Feeds the compressor square waves and a long synthetic signal, and compares its output and
 * reduction with figures from the static curve, with a plain per-sample model and with its own
 * narrow path. The order of calls is prepare, setSettings, then process, which overwrites the
 * audio in place. The first settings after prepare apply at once and later ones ramp over the next
 * block, so steady-state tests set them once. runMaterial puts two compressors through one
 * schedule, so their results line up block by block.
 */
#include "dsp/Compressor.h"
#include "DspTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace dsptest;

namespace
{
// Fields not set here keep their defaults. The expected figures rest on a threshold of -18 dB: a
// level of -6 dB is 12 dB over, and ratio 4 removes 1 - 1/4 of that, 9 dB.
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
    // Inside the knee the reduction is slope * (x + knee / 2)^2 / (2 * knee), with x the dB over
    // the threshold: -19 dB gives 0.75 * 2^2 / 12 = 0.25. At -22 dB x is -4, under the knee's
    // lower edge of -3, hence 0. A knee held to 48 still contains x = 12, giving 10.125 instead of
    // 9.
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
            inBlocks (s, 512, [&] (float* const* ch, int nc, int n)
                      { comp.process (ch, nc, n); });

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
        // 0.01 is -40 dB, under the knee, so only makeup acts. The first sample must already have
        // the full 6 dB, a gain of about 1.995.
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
        // The tolerance leaves room for the 10 ms attack: 4096 samples at 96 kHz are about 4.27
        // attack times, which reach about 8.87 of the 9 dB.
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
        // One attack time in samples, 480 at 48 kHz. A factor of e^(-1/480) per sample leaves 1/e
        // of the distance, so about 5.69 dB is reached.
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
    // Were this loud channel read, the reduction would settle far above 9 dB; were it written, its
    // last sample would no longer be 7.
    s.right.assign (s.right.size(), 7.0f);
    inBlocks (
        s, 512, [&] (float* const* ch, int, int n)
        { comp.process (ch, 1, n); },
        1);
    EXPECT_NEAR (comp.gainReduction, 9.0, 1.0e-3);
    EXPECT_EQ (s.right.back(), 7.0f);

    const double before = comp.gainReduction;
    comp.process (s.channels(), 0, 64);
    comp.process (s.channels(), 2, 0);
    EXPECT_EQ (comp.gainReduction, before);
}

namespace
{
// The compressor written out plainly, one sample at a time with the scalar
// log and exp, as it is meant to work.
struct PlainCompressor
{
    CompressorSettings settings;
    double fs = 48000.0, attack = 0, release = 0, gainReduction = 0, mix = 0, makeup = 0, largest = 0;
    bool settled = false;

    // attack and release depend on fs, so setSettings must follow before process. It also sets mix
    // and makeup outright while settled is false, so they need no reset here.
    void prepare (double rate)
    {
        fs = rate;
        settled = false;
        gainReduction = 0.0;
    }

    void setSettings (const CompressorSettings& s)
    {
        settings = s;
        // The share of the old reduction kept per sample: 10 ms at 48 kHz gives e^(-1/480), about
        // 0.9979. The lower limits keep the divisor above zero.
        attack = std::exp (-1.0 / (std::clamp ((double) s.attack, 0.01, 5000.0) * 0.001 * fs));
        release = std::exp (-1.0 / (std::clamp ((double) s.release, 1.0, 10000.0) * 0.001 * fs));
        if (! settled)
        {
            mix = s.on ? 1.0 : 0.0;
            makeup = s.makeup;
            settled = true;
        }
    }

    void process (float* const* ch, int numChannels, int n)
    {
        largest = 0.0;
        const double targetMix = settings.on ? 1.0 : 0.0;
        // Only a compressor that is off and has finished fading skips the work; the block that
        // fades out still has mix above 0. Makeup follows the settings here, so switching on later
        // does not ramp from an old value.
        if (mix <= 0.0 && targetMix <= 0.0)
        {
            makeup = settings.makeup;
            gainReduction = 0.0;
            return;
        }
        const double knee = std::clamp ((double) settings.knee, 0.0, 48.0);
        const double slope = 1.0 - 1.0 / std::clamp ((double) settings.ratio, 1.0, 100.0);
        // Both ramps arrive on the block's last sample. n must be at least 1, which runMaterial
        // ensures by stopping once pos reaches frames.
        const double mixStep = (targetMix - mix) / n, makeupStep = (settings.makeup - makeup) / n;
        for (int i = 0; i < n; ++i)
        {
            mix += mixStep;
            makeup += makeupStep;
            // The floor of -120 dB keeps log10 away from zero in silence. One peak serves both
            // channels, so they get the same gain and keep their balance.
            double peak = 1e-6;
            for (int c = 0; c < std::min (numChannels, 2); ++c)
                peak = std::max (peak, (double) std::fabs (ch[c][i]));
            const double x = 20.0 * std::log10 (peak) - settings.threshold;
            double wanted = 0.0;
            // A knee of zero would divide by zero below, so it takes the hard corner. The curve
            // meets the straight line at the knee's upper edge: with knee 6 and x = 3, 0.75 * 36 /
            // 12 = 2.25 = 0.75 * 3.
            if (knee > 0.01)
                wanted = 2.0 * x < -knee ? 0.0 : 2.0 * std::fabs (x) <= knee ? slope * (x + knee / 2) * (x + knee / 2) / (2.0 * knee)
                                                                             : slope * x;
            else
                wanted = x > 0.0 ? slope * x : 0.0;
            gainReduction = wanted + (gainReduction - wanted) * (wanted > gainReduction ? attack : release);
            largest = std::max (largest, mix * gainReduction);
            // Mix scales makeup as well as reduction, so fading out brings the whole gain back to
            // 1.
            const double gain = std::pow (10.0, (mix * makeup - mix * gainReduction) / 20.0);
            for (int c = 0; c < std::min (numChannels, 2); ++c)
                ch[c][i] = (float) (ch[c][i] * gain);
        }
        if (gainReduction < 1e-9)
            gainReduction = 0.0;
        // Summed steps can miss the target by a rounding error, and a mix just above 0 would
        // defeat the early return.
        mix = targetMix;
        makeup = settings.makeup;
    }
};

// Speech-like material with silences and loud clicks, settings that change
// every few blocks (switching, makeup, knee from hard to wide, ratio), blocks
// of many lengths.
struct Outcome
{
    Stereo out;
    std::vector<double> meters;
};

// Fx needs prepare, setSettings, process and a gainReduction member. The input depends only on
// rate and frames, so two effects given the same arguments see identical samples.
template <typename Fx>
Outcome runMaterial (Fx& fx, double rate, int channels, int frames)
{
    Outcome result { Stereo (frames), {} };
    for (int i = 0; i < frames; ++i)
    {
        const double t = i / rate;
        const double level = 0.02 + 0.9 * std::fabs (std::sin (2.0 * pi * 1.3 * t));
        const double tone = level * (0.5 * std::sin (2.0 * pi * 150.0 * t) + 0.3 * std::sin (2.0 * pi * 1210.0 * t));
        const bool silent = std::fmod (t, 3.0) > 2.6;
        const float click = i % 19997 == 0 ? 3.0f : 0.0f;
        result.out.left[(size_t) i] = silent ? 0.0f : (float) tone + click;
        result.out.right[(size_t) i] = silent ? 0.0f : (float) (0.7 * tone) - click;
    }
    // Seven lengths against new settings every five blocks: over 35 blocks, a change comes just
    // before each length once.
    const int blocks[] = { 512, 1, 1024, 61, 300, 4, 7 };
    fx.prepare (rate);
    int step = 0;
    for (int pos = 0; pos < frames; ++step)
    {
        if (step % 5 == 0)
        {
            const int k = step / 5;
            CompressorSettings s;
            // On for ten settings, then off for three, or fifteen blocks: the first fades out and
            // the others reach the bypass.
            s.on = k % 13 < 10;
            s.threshold = -30.0f + (float) (k % 7) * 3.0f;
            s.ratio = k % 4 == 0 ? 100.0f : 2.0f + (float) (k % 5);
            s.knee = k % 3 == 0 ? 0.0f : (float) (k % 9) * 2.0f;
            s.makeup = (float) (k % 4);
            s.attack = 1.0f + (float) (k % 6) * 5.0f;
            s.release = 50.0f + (float) (k % 8) * 30.0f;
            fx.setSettings (s);
        }
        const int n = std::min (blocks[step % 7], frames - pos);
        float* p[2] = { result.out.left.data() + pos, result.out.right.data() + pos };
        fx.process (p, channels, n);
        result.meters.push_back (fx.gainReduction);
        pos += n;
    }
    return result;
}

} // namespace

// Against the plain copy over a long run (the multiband runs it too). The
// two take their logarithms and exponentials from different functions of the
// C library (vector and scalar), whose last bits depend on the processor:
// the samples agree within -120 dBFS and the meter within a billionth of a dB.
TEST (Compressor, MatchesThePlainAlgorithm)
{
    struct Case
    {
        double rate;
        int channels;
    };
    const Case cases[] = { { 48000.0, 2 }, { 44100.0, 1 }, { 96000.0, 2 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.channels << " channels");
        const int frames = (int) c.rate * 20;
        Compressor fast;
        PlainCompressor plain;
        const Outcome a = runMaterial (fast, c.rate, c.channels, frames);
        const Outcome b = runMaterial (plain, c.rate, c.channels, frames);
        double worst = 0.0, worstMeter = 0.0;
        for (int i = 0; i < frames; ++i)
            worst = std::max ({ worst, (double) std::fabs (a.out.left[(size_t) i] - b.out.left[(size_t) i]),
                                (double) std::fabs (a.out.right[(size_t) i] - b.out.right[(size_t) i]) });
        for (size_t i = 0; i < a.meters.size(); ++i)
            worstMeter = std::max (worstMeter, std::fabs (a.meters[i] - b.meters[i]));
        EXPECT_LE (worst, 1e-6);
        EXPECT_LE (worstMeter, 1e-9);
        // Two compressors that did nothing would agree too, so the run must show more than 3 dB of
        // reduction.
        EXPECT_GT (*std::max_element (a.meters.begin(), a.meters.end()), 3.0) << "the compressor works";
    }
}

// The wide path and the fallback give the same bits, on the material above.
TEST (Compressor, BothPathsGiveTheSameBits)
{
    if (! widePathsRun())
        GTEST_SKIP() << noWidePaths;
    for (const int channels : { 1, 2 })
    {
        SCOPED_TRACE (testing::Message() << channels << " channels");
        const int frames = 48000 * 10;
        Compressor wide, narrow;
        const Outcome a = runMaterial (wide, 48000.0, channels, frames);
        // The narrow setting is held only inside these braces, after the wide run has finished.
        Outcome b;
        {
            NarrowOnly forced;
            b = runMaterial (narrow, 48000.0, channels, frames);
        }
        EXPECT_EQ (std::memcmp (a.out.left.data(), b.out.left.data(), sizeof (float) * (size_t) frames), 0);
        EXPECT_EQ (std::memcmp (a.out.right.data(), b.out.right.data(), sizeof (float) * (size_t) frames), 0);
        EXPECT_EQ (a.meters, b.meters);
        EXPECT_GT (*std::max_element (a.meters.begin(), a.meters.end()), 3.0) << "the compressor works";
    }
}
