/*
 * Checks what a track does with its clips, regions, automation, sends and analysis while the
 * engine mixes it. Several tests hand tracks to a Rig, play, pump 2048 frames so that the start
 * ramps are over, and then compare single output samples with values worked out by hand. Where a
 * gain is measured the clip is constant, so the output is that gain times a known number. The lock
 * test calls processTrack directly to choose its arguments.
 */
#include "EngineTestSupport.h"
#include "support/AllocTrap.h"
#include "support/BoundedWait.h"

#include <gtest/gtest.h>

using namespace enginetest;

TEST (TrackAutomation, ValueAt)
{
    // Two points at 200 make a step: positions just before it head for the first, 200 itself takes
    // the second.
    const std::vector<TrackAutomation::Point> line { { 100, -6.0f }, { 200, 0.0f }, { 200, 3.0f }, { 300, -12.0f } };
    struct Case
    {
        std::int64_t at;
        float expect;
    };
    // Between points the value is linear in dB: 150 is halfway from -6 to 0, so -3, and 199 gives
    // -6 + 0.99 * 6 = -0.06. Outside the line the nearest end point's value holds.
    for (const auto c : { Case { 0, -6.0f }, Case { 100, -6.0f }, Case { 150, -3.0f }, Case { 199, -0.06f },
                          Case { 200, 3.0f }, Case { 250, -4.5f }, Case { 300, -12.0f }, Case { 9999, -12.0f } })
        EXPECT_NEAR (TrackAutomation::valueAt (line, c.at), c.expect, 1e-5f) << c.at;
}

// A processed clip is taken only with the channel and frame count of the track's own clip, and the
// constructor and setProcessedClip keep the same rule. One frame short, 999 against 1000, is
// already refused.
TEST (EngineTrack, ProcessedClipMustMatchTheShape)
{
    auto clip = constantClip (2, 1000, 1.0f);
    struct Case
    {
        int channels, frames;
        bool taken;
    };
    for (const auto c : { Case { 2, 1000, true }, Case { 2, 999, false }, Case { 1, 1000, false } })
    {
        auto processed = constantClip (c.channels, c.frames, 0.5f);
        EXPECT_EQ (EngineTrack (clip, processed).liveClip == processed, c.taken);
        EngineTrack track (clip);
        track.setProcessedClip (processed);
        EXPECT_EQ (track.clipPending, c.taken);
    }
    // A track made from a sample rate alone is a bus: clips and regions handed to it leave nothing
    // pending.
    EngineTrack bus (48000.0);
    bus.setProcessedClip (clip);
    bus.setRegions ({ { 0, 0, 10, 0, 0 } });
    EXPECT_FALSE (bus.clipPending);
    EXPECT_FALSE (bus.regionsPending);
    EXPECT_EQ (bus.busInput.getNumSamples(), 1024);
}

TEST (EngineTrack, SwitchingToTheProcessedClipCrossFadesOverOneChunk)
{
    Rig rig;
    auto track = std::make_shared<EngineTrack> (constantClip (2, 480000, 1.0f));
    rig.setTracks ({ track });
    rig.engine.play();
    rig.pump (2048);
    auto processed = constantClip (2, 480000, 0.5f);
    track->setProcessedClip (processed);
    auto out = rig.pump (512);
    // The level moves from 1.0 to 0.5 by i / 512: sample 128 is 1 - 0.5 * 0.25 = 0.875, and 511 is
    // still just above 0.5. The next chunk begins at exactly 0.5.
    for (int i : { 0, 128, 511 })
        EXPECT_NEAR (out[0][(size_t) i], 1.0f - 0.5f * i / 512.0f, 1e-6f) << i;
    out = rig.pump (512);
    EXPECT_FLOAT_EQ (out[0][0], 0.5f);
    EXPECT_FALSE (track->clipPending);

    // Handing over the live clip again changes nothing; the replaced one is
    // released here on the message thread.
    track->setProcessedClip (processed);
    EXPECT_FALSE (track->clipPending);
    // The switch leaves the old clip in pendingClip, so that pointer may be set while nothing
    // waits; clipPending alone tells whether a hand-over is due.
    EXPECT_NE (track->pendingClip, nullptr);
    track->releaseReplaced();
    EXPECT_EQ (track->pendingClip, nullptr);
}

TEST (EngineTrack, HearRemovedPlaysWhatTheCleaningTookOut)
{
    struct Case
    {
        bool withStage;
        float expect;
    };
    // The three levels differ, so the result shows what was subtracted: the stage if there is one,
    // 1 - 0.75 = 0.25, otherwise the processed clip, 1 - 0.25 = 0.75.
    for (const auto c : { Case { true, 1.0f - 0.75f }, Case { false, 1.0f - 0.25f } })
    {
        auto unprocessed = constantClip (2, 480000, 1.0f);
        auto processed = std::make_shared<AudioClip>();
        processed->audio.setSize (2, 480000);
        processed->audio.clear();
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (processed->audio.getWritePointer (ch), 0.25f, 480000);
        processed->sampleRate = 48000.0;
        if (c.withStage)
            processed->noiseReducedStage = constantClip (2, 480000, 0.75f);

        Rig rig;
        auto track = std::make_shared<EngineTrack> (unprocessed, processed);
        track->hearRemoved = true;
        rig.setTracks ({ track });
        rig.engine.play();
        rig.pump (2048);
        EXPECT_FLOAT_EQ (rig.pump (64)[0][63], c.expect) << c.withStage;
    }
}

TEST (EngineTrack, TrackEndingInsideAChunkAndDuckKeys)
{
    struct Case
    {
        bool sourceMuted;
    };
    for (const auto c : { Case { false }, Case { true } })
    {
        virtualaudio::Config config;
        // One block covers the frames from 2048 to 3072, so the source's end at 2348 falls at
        // index 300.
        config.blockSize = 1024;
        Rig rig (config);
        auto source = std::make_shared<EngineTrack> (constantClip (1, 2048 + 300, 0.5f));
        source->mute = c.sourceMuted;
        auto ducked = std::make_shared<EngineTrack> (constantClip (1, 480000, 0.0f));
        DuckSettings d;
        d.active = true;
        ducked->duckSlot.store (d);
        rig.setTracks ({ ducked, source }, { -1, -1 }, { 1, -1 });
        rig.engine.play();
        rig.pump (2048);
        const auto out = rig.pump (1024);
        // Index 299 is the source's last sample. Muting silences the output but not the key: the
        // envelope still reads 0.5 there, and from 300 on it must be zero, with nothing left over
        // from an earlier chunk.
        EXPECT_EQ (out[0][299] > 0.0f, ! c.sourceMuted);
        EXPECT_EQ (peak (out[0], 300), 0.0f);
        ASSERT_TRUE (source->keyEnvelopeReady);
        EXPECT_FLOAT_EQ (source->keyEnvelope[299], 0.5f);
        EXPECT_EQ (peak (source->keyEnvelope, 300, 1024), 0.0f);
    }
}

TEST (EngineTrack, VolumeAutomation)
{
    struct Case
    {
        float db;
        float expect;
    };
    // -60 dB and below count as silence: taken literally, -60 dB would be a gain of 0.001 and an
    // output of 0.00025, far outside the tolerance. -6 dB gives 10^-0.3 = 0.501 and so about
    // 0.125.
    for (const auto c : { Case { -60.0f, 0.0f }, Case { -80.0f, 0.0f }, Case { -6.0f, std::pow (10.0f, -0.3f) }, Case { 6.0f, std::pow (10.0f, 0.3f) } })
    {
        Rig rig;
        auto track = std::make_shared<EngineTrack> (constantClip (2, 480000, 0.25f));
        auto automation = std::make_shared<TrackAutomation>();
        automation->volume = { { 0, c.db } };
        track->setAutomation (automation);
        rig.setTracks ({ track });
        rig.engine.play();
        rig.pump (2048);
        EXPECT_NEAR (rig.pump (64)[0][63], 0.25f * c.expect, 1e-6f) << c.db;
    }

    // A falling line: every chunk ramps to the line's value at its own end.
    Rig rig;
    auto track = std::make_shared<EngineTrack> (constantClip (2, 480000, 1.0f));
    auto automation = std::make_shared<TrackAutomation>();
    automation->volume = { { 0, 0.0f }, { 48000, -20.0f } };
    track->setAutomation (automation);
    rig.setTracks ({ track });
    rig.engine.play();
    rig.pump (4096);
    const auto out = rig.pump (512);
    // The chunk ends at frame 4608, where the line stands at -20 * 4608 / 48000 = -1.92 dB, a gain
    // of about 0.802. Sample 511 lies one step before that end, which the tolerance covers.
    const float atEnd = std::pow (10.0f, -20.0f * (4096 + 512) / 48000.0f / 20.0f);
    EXPECT_NEAR (out[0][511], atEnd, 2e-4f);
    EXPECT_GT (out[0][0], out[0][511]);
}

TEST (EngineTrack, SettingsReachTheChainAndSendsFeedTheBuses)
{
    Rig rig;
    auto track = std::make_shared<EngineTrack> (makeClip (1, 480000, [] (int, int i)
                                                          { return std::sin ((float) i * 0.1f); }));
    CompressorSettings comp;
    comp.on = true;
    comp.threshold = -30.0f;
    track->compressorSlot.store (comp);
    track->reverbSend = 1.0f;
    track->analysed = true;
    rig.setTracks ({ track });
    rig.engine.play();
    rig.pump (48000);
    EXPECT_GT (track->compressorReduction.exchange (0.0f), 10.0f);
    EXPECT_GT (rig.engine.reverbReturnPeak[0].exchange (0.0f), 0.01f);
    // No delay send is set, so this return must be exactly zero while the reverb return sounds.
    EXPECT_EQ (rig.engine.delayReturnPeak[0].exchange (0.0f), 0.0f);
    EXPECT_GT (track->peak[0].exchange (0.0f), 0.0f);
    EXPECT_GT (track->stageAnalyser.getUpdateCount(), 0);
    EXPECT_GT (rig.engine.trackAnalyserRing.writeCount.load(), 40000);
}

TEST (EngineTrack, EveryWayOutOfProcessingReleasesTheTrackLock)
{
    struct Case
    {
        const char* name;
        bool mixActive;
        std::int64_t position;
        bool audible;
        bool duckSource;
        bool bus;
    };
    // The chunk has 512 frames and the region spans 0 to 48000, so a chunk at -2048 ends before it
    // and one at 100000 starts behind it.
    const Case cases[] = {
        { "transport silent", false, 0, true, false, false },
        { "before the first region", true, -2048, true, false, false },
        { "after the last region", true, 100000, true, false, false },
        { "muted and silent", true, 0, false, false, false },
        { "muted duck source", true, 0, false, true, false },
        { "processed to the end", true, 0, true, false, false },
        { "bus", true, 0, true, false, true },
    };
    for (const auto& c : cases)
    {
        MixerEngine engine;
        engine.prepareForRender (48000.0);
        EngineTrack track = c.bus ? EngineTrack (48000.0) : EngineTrack (constantClip (1, 48000, 0.5f));
        track.setRegions ({ { 0, 0, 48000, 0, 0 } });
        track.setAutomation (std::make_shared<TrackAutomation>());
        // Set only after the hand-overs above, which may allocate; processTrack itself must
        // neither allocate nor free, since it runs on the audio thread.
        testing_support::ScopedAllocTrap trap;
        engine.processTrack (track, engine.masterBuffer, c.audible, c.mixActive, true, c.position, 512, c.duckSource, nullptr);
        EXPECT_EQ (trap.allocations() + trap.frees(), 0u) << c.name;
        EXPECT_FALSE (track.trackLock.isHeld()) << c.name;
        EXPECT_FALSE (track.automationPending) << c.name; // taken before any way out
    }

    // A busy lock: the chunk plays with what is live, the hand-over waits.
    MixerEngine engine;
    engine.prepareForRender (48000.0);
    EngineTrack track (constantClip (1, 48000, 0.5f));
    // Once taken, this region would leave the chunk from 0 to 512 silent, as it begins at 1000.
    // Sound at sample 0 therefore proves that the old regions were used.
    track.setRegions ({ { 1000, 0, 100, 0, 0 } });
    // Stands in for another thread in the middle of a hand-over. processTrack is called from this
    // same thread, so it has to go on without the lock instead of waiting for it.
    ASSERT_TRUE (track.trackLock.tryLock());
    engine.processTrack (track, engine.masterBuffer, true, true, true, 0, 512, false, nullptr);
    EXPECT_TRUE (track.regionsPending);
    EXPECT_GT (engine.masterBuffer.getSample (0, 0), 0.0f); // the whole-clip region still plays
    track.trackLock.unlock();
}

TEST (EngineTrack, StageAnalysisOfManyTracksIsEachTracksOwn)
{
    // Six tracks, mono and stereo with a sound each, are analysed four and
    // then two side by side: each must publish what it does alone in an engine.
    constexpr int numTracks = 6;
    const auto clipOf = [] (int k)
    {
        // Track 3, for one, is stereo with steps of 0.07 and 0.12 radians per frame, so a reading
        // that landed in a neighbour's place would differ.
        return makeClip (1 + k % 2, 96000, [k] (int ch, int i)
                         { return 0.5f * std::sin ((float) i * (0.01f + 0.02f * (float) k + 0.05f * (float) ch)); });
    };
    Rig many;
    std::vector<std::shared_ptr<EngineTrack>> tracks;
    for (int k = 0; k < numTracks; ++k)
        tracks.push_back (std::make_shared<EngineTrack> (clipOf (k)));
    many.setTracks (tracks);
    many.engine.play();
    many.pump (9000);
    for (int k = 0; k < numTracks; ++k)
    {
        Rig alone;
        auto track = std::make_shared<EngineTrack> (clipOf (k));
        alone.setTracks ({ track });
        alone.engine.play();
        alone.pump (9000);
        const auto& a = tracks[(size_t) k]->stageAnalyser;
        const auto& b = track->stageAnalyser;
        // Rules out a match between two analysers that never ran.
        EXPECT_GT (b.getUpdateCount(), 0);
        EXPECT_GT (b.getBandEnergy (0), 0.0f);
        // Compared for exact equality: being analysed next to others may not change even the last
        // bit.
        EXPECT_EQ (a.getUpdateCount(), b.getUpdateCount()) << "track " << k;
        EXPECT_EQ (a.getLeftEnergy(), b.getLeftEnergy()) << "track " << k;
        EXPECT_EQ (a.getRightEnergy(), b.getRightEnergy()) << "track " << k;
        EXPECT_EQ (a.getCrossEnergy(), b.getCrossEnergy()) << "track " << k;
        for (int band = 0; band < 5; ++band)
            EXPECT_EQ (a.getBandEnergy (band), b.getBandEnergy (band)) << "track " << k << ", band " << band;
    }
}

TEST (EngineTrack, AStageSlotGivenBackReachesTheNextTrackFreshAndUnwritten)
{
    // A track removed while the device plays gives its stage readings back
    // when its last owner lets it go; the next track made takes that slot and
    // must find it zeroed, written by no one until it plays itself.
    const auto tone = makeClip (2, 48000 * 20, [] (int ch, int i)
                                { return (0.3f + 0.2f * (float) ch) * std::sin ((float) i * 0.03f); });
    Rig rig;
    auto kept = std::make_shared<EngineTrack> (tone);
    auto removed = std::make_shared<EngineTrack> (tone);
    rig.setTracks ({ kept, removed });
    // Looped: the device's thread runs unpaced and never reaches the end.
    rig.engine.loopEnd = 48000 * 2;
    rig.engine.play();
    rig.device.run (false);
    ASSERT_TRUE (testing_support::waitUntil ([&]
                                             { return removed->stageAnalyser.getUpdateCount() > 20; }));
    const auto* slot = &removed->stageAnalyser.getReadings();
    // The engine has to drop the track first; only then does the reset below let go of the last
    // owner and give the slot back.
    rig.setTracks ({ kept });
    removed.reset();

    auto added = std::make_shared<EngineTrack> (tone);
    const auto& analyser = added->stageAnalyser;
    ASSERT_EQ (&analyser.getReadings(), slot) << "the slot given back is the next one taken";
    const auto expectUntouched = [&] (const char* when)
    {
        EXPECT_EQ (analyser.getUpdateCount(), 0) << when;
        EXPECT_EQ (analyser.getLeftEnergy(), 0.0f) << when;
        EXPECT_EQ (analyser.getRightEnergy(), 0.0f) << when;
        EXPECT_EQ (analyser.getCrossEnergy(), 0.0f) << when;
        for (int b = 0; b < 5; ++b)
            EXPECT_EQ (analyser.getBandEnergy (b), 0.0f) << when << ", band " << b;
    };
    expectUntouched ("made");
    const int keptBefore = kept->stageAnalyser.getUpdateCount();
    // The device goes on for 50 more updates of the kept track, so a late write to the reused slot
    // has time to show.
    ASSERT_TRUE (testing_support::waitUntil ([&]
                                             { return kept->stageAnalyser.getUpdateCount() > keptBefore + 50; }));
    expectUntouched ("while the device plays without it");

    // Played, it reads what its twin reads: its own sound, from zero.
    rig.setTracks ({ kept, added });
    const auto framesAdded = rig.device.framesDone();
    ASSERT_TRUE (testing_support::waitUntil ([&]
                                             { return rig.device.framesDone() > framesAdded + 48000 * 3; }));
    // Stopped first, so that the two analysers stand still while they are compared.
    rig.device.stopThread();
    const auto& twin = kept->stageAnalyser;
    EXPECT_GT (analyser.getUpdateCount(), 0);
    EXPECT_LT (analyser.getUpdateCount(), twin.getUpdateCount());
    // The two did not start together, so they agree within 1 % and not exactly.
    EXPECT_NEAR (analyser.getLeftEnergy(), twin.getLeftEnergy(), 0.01f * twin.getLeftEnergy());
    EXPECT_NEAR (analyser.getRightEnergy(), twin.getRightEnergy(), 0.01f * twin.getRightEnergy());
    // The right amplitude is 0.5 against 0.3 on the left, so swapped sides would have failed the
    // comparisons above.
    EXPECT_GT (twin.getRightEnergy(), twin.getLeftEnergy());
    for (int b = 0; b < 5; ++b)
        EXPECT_NEAR (analyser.getBandEnergy (b), twin.getBandEnergy (b), 0.01f * twin.getBandEnergy (b) + 1.0e-9f) << "band " << b;
}
