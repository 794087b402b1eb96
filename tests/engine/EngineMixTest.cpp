#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <limits>

using namespace enginetest;

namespace
{
constexpr int settle = 2048; // fader and transport ramps are over by then

std::shared_ptr<EngineTrack> dcTrack (int channels, float value)
{
    return std::make_shared<EngineTrack> (constantClip (channels, 480000, value));
}

// Steady left and right output after the ramps.
std::pair<float, float> steadyOutput (Rig& rig)
{
    rig.engine.play();
    rig.pump (settle);
    const auto out = rig.pump (256);
    return { out[0][255], out[1][255] };
}
} // namespace

TEST (EngineMix, SoloMuteAndBusRules)
{
    // Track A (1) feeds the bus, B (2) and C (4) go to the master; the
    // output's value tells who is heard.
    struct Case
    {
        const char* name;
        bool soloA, soloB, soloBus, muteA, muteBus, muteC;
        float expect;
    };
    const Case cases[] = {
        { "nothing soloed", false, false, false, false, false, false, 7.0f },
        { "solo a track that feeds a bus", true, false, false, false, false, false, 1.0f },
        { "solo the bus", false, false, true, false, false, false, 1.0f },
        { "solo a master track", false, true, false, false, false, false, 2.0f },
        { "muted track inside a soloed bus", false, false, true, true, false, false, 0.0f },
        { "muted bus", false, false, false, false, true, false, 6.0f },
        { "mute beats solo", false, true, false, false, false, false, 2.0f },
        { "two solos", true, true, false, false, false, true, 3.0f },
    };
    for (const auto& c : cases)
    {
        Rig rig;
        auto a = dcTrack (2, 1.0f), b = dcTrack (2, 2.0f), cTrack = dcTrack (2, 4.0f);
        auto bus = std::make_shared<EngineTrack> (48000.0);
        a->solo = c.soloA;
        a->mute = c.muteA;
        b->solo = c.soloB;
        bus->solo = c.soloBus;
        bus->mute = c.muteBus;
        cTrack->mute = c.muteC;
        rig.setTracks ({ bus, a, b, cTrack }, { -1, 0, -1, -1 });
        const auto [l, r] = steadyOutput (rig);
        EXPECT_FLOAT_EQ (l, c.expect) << c.name;
        EXPECT_FLOAT_EQ (r, c.expect) << c.name;
    }
}

TEST (EngineMix, OutputsAndDuckSourcesAreSanitised)
{
    MixerEngine engine;
    auto a = dcTrack (1, 0.1f), b = dcTrack (1, 0.1f);
    auto bus1 = std::make_shared<EngineTrack> (48000.0), bus2 = std::make_shared<EngineTrack> (48000.0);
    // a -> bus1 ok; b -> a (a plain track) refused; bus1 -> bus2 refused; bus2 -> itself refused.
    // a is keyed by b, b by a (a cycle), bus2 by bus1 (no clip: refused).
    engine.setTracks ({ bus2, a, bus1, b }, { 0, 2, 0, 1 }, { -1, 3, -1, 1 });
    EXPECT_EQ (engine.trackOutputs, (std::vector<int> { -1, 2, -1, -1 }));
    EXPECT_EQ (engine.duckKeys, (std::vector<int> { -1, 3, -1, 1 }));
    EXPECT_EQ (engine.duckSourceFlags, (std::vector<char> { 0, 1, 0, 1 }));
    EXPECT_EQ (engine.processingOrder, (std::vector<int> { 1, 3, 0, 2 }));
    EXPECT_EQ (engine.songLength.load(), 480000);

    // A chain of keys: c keys b keys a, so c comes first, then b, then a.
    auto c = dcTrack (1, 0.1f);
    engine.setTracks ({ a, b, c }, { -1, -1, -1 }, { 1, 2, -1 });
    EXPECT_EQ (engine.processingOrder, (std::vector<int> { 2, 1, 0 }));

    // An empty slot in the list is never processed.
    engine.setTracks ({ a, nullptr }, { 1, -1 }, { 1, -1 });
    EXPECT_EQ (engine.processingOrder, (std::vector<int> { 0 }));
    EXPECT_EQ (engine.trackOutputs, (std::vector<int> { -1, -1 }));
    engine.prepareForRender (48000.0);
    engine.play();
    engine.renderBlock (256);
    EXPECT_EQ (engine.playPosition.load(), 256);
}

TEST (EngineMix, PanLaws)
{
    const float h = std::sqrt (0.5f);
    struct Case
    {
        int channels;
        float pan;
        bool busToo;
        float left, right;
    };
    const Case cases[] = {
        { 1, -1.0f, false, 1.0f, 0.0f },
        { 1, 0.0f, false, h, h },
        { 1, 1.0f, false, 0.0f, 1.0f },
        { 1, 0.5f, false, std::cos (0.75f * juce::MathConstants<float>::halfPi), std::sin (0.75f * juce::MathConstants<float>::halfPi) },
        { 2, 0.0f, false, 1.0f, 1.0f },
        { 2, 0.5f, false, h, 1.0f },
        { 2, -1.0f, false, 1.0f, 0.0f },
        { 2, -0.5f, true, 1.0f, h }, // the bus pans like a stereo track
    };
    for (const auto& c : cases)
    {
        Rig rig;
        auto track = dcTrack (c.channels, 0.5f);
        if (c.busToo)
        {
            auto bus = std::make_shared<EngineTrack> (48000.0);
            bus->pan = c.pan;
            rig.setTracks ({ track, bus }, { 1, -1 });
        }
        else
        {
            track->pan = c.pan;
            rig.setTracks ({ track });
        }
        const auto [l, r] = steadyOutput (rig);
        EXPECT_NEAR (l, 0.5f * c.left, 1e-6f) << c.channels << " ch, pan " << c.pan;
        EXPECT_NEAR (r, 0.5f * c.right, 1e-6f) << c.channels << " ch, pan " << c.pan;
    }
}

TEST (EngineMix, RegionFadesAndClamping)
{
    auto clip = makeClip (1, 100, [] (int, int)
                          { return 1.0f; });
    EngineTrack track (clip);
    // Out-of-range regions are clamped or dropped before they reach the engine.
    track.setRegions ({ { 50, 0, 20, 4, 4 }, { 10, -5, 8, 100, -1 }, { 0, 95, 50, 0, 0 }, { 200, 100, 10, 0, 0 }, { 5, 0, -1, 0, 0 } });
    EXPECT_EQ (track.getTrackEnd(), 70);
    ASSERT_TRUE (track.regionsPending);
    const auto& regions = *track.pendingRegions;
    ASSERT_EQ (regions.size(), 3u);
    EXPECT_EQ (regions[0].start, 0);
    EXPECT_EQ (regions[0].length, 5); // offset 95 of 100
    EXPECT_EQ (regions[1].sourceOffset, 0);
    EXPECT_EQ (regions[1].fadeIn, 8);
    EXPECT_EQ (regions[1].fadeOut, 0);

    // Fade-in 4 and fade-out 4 over 20 samples, read in chunks that split the fades.
    juce::AudioBuffer<float> out (1, 20);
    const std::vector<PlayRegion> one { { 50, 0, 20, 4, 4 } };
    for (int chunk : { 20, 3, 7 })
    {
        out.clear();
        for (int at = 0; at < 20; at += chunk)
        {
            juce::AudioBuffer<float> view (out.getArrayOfWritePointers(), 1, at, std::min (chunk, 20 - at));
            EngineTrack::renderRegions (view, 1, *clip, one, 50 + at, std::min (chunk, 20 - at), 1.0f, 1.0f);
        }
        const float expect[] = { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f };
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_FLOAT_EQ (out.getSample (0, i), expect[i]) << "chunk " << chunk;
            EXPECT_FLOAT_EQ (out.getSample (0, 19 - i), expect[i]) << "chunk " << chunk;
        }
        EXPECT_FLOAT_EQ (out.getSample (0, 10), 1.0f);
    }

    // Overlapping fades multiply; the chunk's gain ramp runs across regions.
    out.clear();
    EngineTrack::renderRegions (out, 1, *clip, { { 0, 0, 4, 4, 4 } }, 0, 4, 0.0f, 1.0f);
    EXPECT_FLOAT_EQ (out.getSample (0, 1), 0.25f * 0.25f * 0.5f);
}

TEST (EngineMix, MasterGainRampAndChainOrder)
{
    Rig rig;
    rig.setTracks ({ dcTrack (2, 0.25f) });
    rig.engine.masterGain = 0.5f;
    steadyOutput (rig);
    rig.engine.masterGain = 1.0f;
    auto out = rig.pump (512);
    for (int i : { 0, 256, 511 })
        EXPECT_NEAR (out[0][(size_t) i], 0.25f * (0.5f + 0.5f * i / 512.0f), 1e-6f);

    // Gain comes before the limiter: doubling into a -6 dB ceiling is held there.
    LimiterSettings l;
    l.on = true;
    l.ceiling = -6.0f;
    rig.engine.setLimiterSettings (l);
    rig.engine.masterGain = 4.0f;
    rig.pump (48000);
    rig.engine.masterPeak[0].exchange (0.0f);
    out = rig.pump (4800);
    EXPECT_NEAR (peak (out[0]), std::pow (10.0f, -6.0f / 20.0f), 1e-3f);
    EXPECT_GT (rig.engine.limiterReduction.exchange (0.0f), 5.0f);
    EXPECT_EQ (rig.engine.outputLatency.load(), Limiter::latencySamples (48000.0));
    // Meters are taken after the whole chain.
    EXPECT_NEAR (rig.engine.masterPeak[0].exchange (0.0f), std::pow (10.0f, -6.0f / 20.0f), 1e-3f);
    EXPECT_EQ (rig.engine.masterPeak[0].load(), 0.0f);
}

TEST (EngineMix, MasterAnalyserTapsAfterTheEqualiser)
{
    Rig rig;
    rig.setTracks ({ dcTrack (2, 0.25f) });
    EqSettings eq;
    eq.bands[1].gain = 12.0f; // low shelf lifts DC by 12 dB
    rig.engine.masterEqSlot.store (eq);
    rig.engine.masterAnalyserOn = true;
    steadyOutput (rig);
    rig.pump (48000);
    const auto n = rig.engine.masterAnalyserRing.writeCount.load();
    EXPECT_NEAR (rig.engine.masterAnalyserRing.read (n - 1), 0.25f * std::pow (10.0f, 12.0f / 20.0f), 0.01f);
    EXPECT_NEAR (rig.engine.masterEqDynamicGain[1].load(), 12.0f, 0.01f);
}

TEST (EngineMix, CorrelationAndLoudnessReset)
{
    struct Case
    {
        float leftSign, rightSign;
        float expect;
    };
    for (const auto c : { Case { 1.0f, 1.0f, 1.0f }, Case { 1.0f, -1.0f, -1.0f }, Case { 1.0f, 0.0f, 2.0f } })
    {
        Rig rig;
        rig.setTracks ({ std::make_shared<EngineTrack> (makeClip (2, 480000, [c] (int ch, int i)
                                                                  { return std::sin ((float) i * 0.03f) * 0.3f * (ch == 0 ? c.leftSign : c.rightSign); })) });
        rig.engine.play();
        rig.pump (48000 * 2);
        if (c.expect > 1.5f)
            EXPECT_NEAR (rig.engine.correlation.load(), 0.0f, 1e-3f); // one silent side
        else
            EXPECT_NEAR (rig.engine.correlation.load(), c.expect, 1e-3f);

        const float integrated = rig.engine.loudnessIntegrated.load();
        EXPECT_GT (integrated, -30.0f);
        rig.engine.playing = false;
        rig.pump (4096);
        EXPECT_EQ (rig.engine.correlation.load(), 2.0f);
        EXPECT_EQ (rig.engine.loudnessIntegrated.load(), integrated); // kept while stopped

        rig.engine.loudnessResetRequest = true;
        rig.engine.play();
        rig.pump (512);
        EXPECT_EQ (rig.engine.loudnessMomentary.load(), -100.0f);
        EXPECT_EQ (rig.engine.loudnessShortTerm.load(), -100.0f);
        EXPECT_EQ (rig.engine.loudnessIntegrated.load(), -100.0f);
        EXPECT_FALSE (rig.engine.loudnessResetRequest.load());
    }
}

TEST (EngineMix, OneChannelOutputGetsTheFold)
{
    virtualaudio::Config config;
    config.numOutputs = 1;
    Rig rig (config);
    auto track = dcTrack (2, 0.5f);
    track->pan = 1.0f; // all right
    rig.setTracks ({ track });
    rig.engine.play();
    rig.pump (settle);
    const auto out = rig.pump (64);
    EXPECT_FLOAT_EQ (out[0][63], 0.25f);
}

// Whatever reaches the master (here a clip made by hand with NaN and
// infinity in it), the device gets numbers only: such chunks stay silent
// and are counted, and the chunks before them play as they are.
TEST (EngineMix, NonFiniteChunksNeverReachTheDevice)
{
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    for (const int outputs : { 1, 2 })
        for (const float value : bad)
        {
            virtualaudio::Config config;
            config.numOutputs = outputs;
            Rig rig (config);
            constexpr int at = 6000;
            rig.setTracks ({ std::make_shared<EngineTrack> (enginetest::makeClip (2, 12000, [value] (int, int i)
                                                                                  { return i == at ? value : 0.5f; })) });
            rig.engine.play();
            const auto out = rig.pump (12000);
            for (const auto& channel : out)
                for (const float x : channel)
                    ASSERT_TRUE (std::isfinite (x)) << value << " with " << outputs << " outputs";
            EXPECT_GT (rig.engine.silencedChunks.load(), 0u);
            EXPECT_GT (out[0][at - 1024], 0.4f) << "a chunk before it plays";
            EXPECT_EQ (out[0][at], 0.0f);
        }
}

// The master chain over a chunk where it lies gives the samples and meters of
// a run over the master buffer, whatever the chunk lengths; with the limiter
// off for the whole run it may be left unprepared.
TEST (EngineMix, MasterChainInPlaceEqualsTheCopyingRun)
{
    for (const bool limiterOn : { false, true })
    {
        MixerEngine copying, inPlace;
        for (auto* e : { &copying, &inPlace })
        {
            e->prepareForRender (48000.0);
            e->masterGain.store (0.7f);
            LimiterSettings limiter;
            limiter.on = limiterOn;
            limiter.gain = 6.0f;
            e->setLimiterSettings (limiter);
            ImagerSettings imager;
            imager.on = true;
            imager.width = 1.3f;
            imager.bassMono = 150.0f;
            e->setImagerSettings (imager);
            MultibandSettings multiband;
            multiband.on = true;
            e->setMultibandSettings (multiband);
            EqSettings eq;
            eq.bands[1].gain = 3.0f;
            e->masterEqSlot.store (eq);
            e->resetMaster();
            e->snapGains = true;
        }
        if (! limiterOn)
            inPlace.masterLimiter.prepared = false;

        juce::Random random (7);
        std::vector<float> in[2], expected[2], got[2];
        for (const int len : { 1024, 700, 1, 1024, 333, 1024, 1024, 90 })
            for (int k = 0; k < 6; ++k)
            {
                for (int ch = 0; ch < 2; ++ch)
                {
                    in[ch].resize ((size_t) len);
                    for (auto& v : in[ch])
                        v = (random.nextFloat() * 2.0f - 1.0f) * (ch == 0 ? 0.9f : 0.6f);
                }
                // As the re-runs did: the chunk copied into the master buffer and out.
                copying.masterBuffer.copyFrom (0, 0, in[0].data(), len);
                copying.masterBuffer.copyFrom (1, 0, in[1].data(), len);
                copying.renderMasterInPlace (copying.masterBuffer.getWritePointer (0), copying.masterBuffer.getWritePointer (1), len);
                for (int ch = 0; ch < 2; ++ch)
                {
                    const float* out = copying.masterBuffer.getReadPointer (ch);
                    expected[ch].insert (expected[ch].end(), out, out + len);
                }
                inPlace.renderMasterInPlace (in[0].data(), in[1].data(), len);
                for (int ch = 0; ch < 2; ++ch)
                    got[ch].insert (got[ch].end(), in[ch].begin(), in[ch].end());
            }
        EXPECT_TRUE (got[0] == expected[0] && got[1] == expected[1]) << limiterOn;
        EXPECT_EQ (inPlace.loudnessIntegrated.load(), copying.loudnessIntegrated.load());
        EXPECT_EQ (inPlace.correlation.load(), copying.correlation.load());
        EXPECT_EQ (inPlace.masterPeak[1].load(), copying.masterPeak[1].load());
    }
}
