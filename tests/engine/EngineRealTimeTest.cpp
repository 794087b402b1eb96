/*
 * Runs the whole mixer on a virtual device under heavy use and checks that its callback never
 * allocates memory. Both tests start from the same busy session, built straight into the engine of
 * a rig. The first pumps blocks from the test's own thread and changes settings between pumps, so
 * each change meets the callback at a known point. The second lets the device play on a thread of
 * its own while the test thread makes random changes, so the two truly overlap. The device counts
 * the allocations, and the tests read that count at the end.
 */
#include "EngineTestSupport.h"
#include "EveryEffect.h"
#include "support/BoundedWait.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

using namespace enginetest;

namespace
{
// A session with every feature busy: two tracks into a bus, a ducked backing
// track, sends, all four automation lines, every track effect and the whole
// master chain.
struct FullSession
{
    std::vector<std::shared_ptr<EngineTrack>> tracks;
    // Both lists run parallel to the tracks, with -1 for none: tracks 1 and 2 feed the bus at
    // index 0, the bus and track 3 go to the master, and track 3 is ducked by track 1. A change to
    // the order of the tracks must be made here too.
    std::vector<int> outputs { -1, 0, 0, -1 };
    std::vector<int> duck { -1, -1, -1, 1 };

    explicit FullSession (MixerEngine& engine, int frames = 48000 * 20)
    {
        // Loud for 6000 frames of every 9000, then 40 dB lower for 3000, so whatever follows the
        // level, such as the ducking keyed by this track, keeps moving instead of settling.
        auto vocal = makeClip (1, frames, [] (int, int i)
                               { return 0.4f * std::sin ((float) i * 0.031f) * (i % 9000 < 6000 ? 1.0f : 0.01f); });
        auto harmony = makeClip (1, frames, [] (int, int i)
                                 { return 0.3f * std::sin ((float) i * 0.047f); });
        auto backing = makeClip (2, frames, [] (int ch, int i)
                                 { return 0.3f * std::sin ((float) i * (ch == 0 ? 0.011f : 0.013f)); });

        tracks.push_back (std::make_shared<EngineTrack> (48000.0));
        tracks.push_back (std::make_shared<EngineTrack> (vocal));
        tracks.push_back (std::make_shared<EngineTrack> (harmony));
        tracks.push_back (std::make_shared<EngineTrack> (backing));

        // The bus is in this loop too, so it runs the same effects and automation as the tracks
        // with clips.
        for (auto& t : tracks)
        {
            EqSettings e;
            e.bands[0].on = true;
            e.bands[2].gain = 4.0f;
            e.bands[3].gain = -3.0f;
            e.bands[3].dynamic = true;
            everyEffectOn (*t, e, 0.3f, 0.2f);
            auto a = std::make_shared<TrackAutomation>();
            a->volume = { { 0, 0.0f }, { 48000 * 5, -6.0f }, { 48000 * 10, 0.0f } };
            a->pan = { { 0, -0.5f }, { 48000 * 10, 0.5f } };
            a->reverbSend = { { 0, -20.0f }, { 48000 * 8, -6.0f } };
            a->delaySend = { { 0, -30.0f }, { 48000 * 8, -10.0f } };
            t->setAutomation (a);
        }
        // The second region reads from 4 s into the clip. With the default 20 s clip it plays from
        // 4 s to 14 s; with a clip of only 4 s its offset lies at the clip's end, so setRegions
        // drops it and only the first region remains.
        tracks[1]->setRegions ({ { 0, 0, 48000 * 3, 480, 480 }, { 48000 * 4, 48000 * 4, 48000 * 10, 480, 4800 } });
        tracks[2]->analysed = true;

        EqSettings me = MasterEqSettings();
        me.bands[1].gain = 2.0f;
        me.bands[4].gain = 1.5f;
        masterChainOn (engine, 6.0f, 1.3f, me);
        engine.masterAnalyserOn = true;
        engine.setTracks (tracks, outputs, duck);
    }
};

int stressSeconds()
{
    // A value that is no number reads as 0 and is raised to 1, so the stress run always has a
    // positive length.
    if (const char* s = std::getenv ("TV_STRESS_SECONDS"))
        return std::max (1, std::atoi (s));
    return 1;
}
} // namespace

TEST (EngineRealTime, NoAllocationInTheCallbackOverAHundredThousandBlocks)
{
    // Weighted towards small blocks, which are the most frequent callbacks
    // and cost the least time to run.
    struct Phase
    {
        int blockSize;
        bool random;
        // The phase's total, split evenly over its four rounds: 40000 gives 10000 a round. The
        // five totals add up to the 100000 checked at the end.
        int callbacks;
    };
    const Phase phases[] = { { 64, false, 40000 }, { 256, false, 30000 }, { 512, false, 15000 }, { 1024, false, 7500 }, { 2048, true, 7500 } };
    const testing_support::TempFolder temp { "tv-rt-" };
    const juce::File folder = temp.dir;
    std::int64_t totalCallbacks = 0;
    int takeNumber = 0;

    for (const auto& phase : phases)
    {
        virtualaudio::Config config;
        config.blockSize = phase.blockSize;
        config.randomBlocks = phase.random;
        config.numInputs = 2;
        config.input = [] (int ch, std::int64_t i)
        { return 0.2f * std::sin ((float) (i % 100000) * (ch == 0 ? 0.02f : 0.03f)); };
        Rig rig (config);
        FullSession session (rig.engine);
        const auto& vocalClip = *session.tracks[1]->clip;
        // Made before any block runs, with the length of the original, so the two can be swapped
        // at any moment while playing.
        const auto processedVocal = makeClip (1, vocalClip.audio.getNumSamples(),
                                              [&] (int, int i)
                                              { return 0.5f * vocalClip.audio.getSample (0, i); });
        rig.engine.monitor.targetGain = 0.8f;
        rig.engine.monitor.targetSend = 0.25f;
        rig.engine.metronome.on = true;
        rig.engine.loopStart = 48000 * 2;
        // The odd 77 frames make the loop 192077 frames long, which is no multiple of the fixed
        // block sizes: with blocks of 64 it leaves 13 over, so the wrap moves within the block
        // from pass to pass.
        rig.engine.loopEnd = 48000 * 6 + 77;

        for (int round = 0; round < 4; ++round)
        {
            // Count-in, then playing through the loop with a take running.
            rig.engine.countInRemaining = 24000;
            rig.engine.play();
            // The number runs on through all phases because they share one folder.
            const auto file = folder.getChildFile ("take" + juce::String (takeNumber++) + ".wav");
            ASSERT_EQ (rig.engine.recorder.start (file, 48000.0, round % 2 + 1), juce::String());
            // Counted from the present value, since the blocks pumped after the last round's seek
            // and stop must not shorten this one.
            const auto target = rig.device.callbackCount.load() + phase.callbacks / 4;
            while (rig.device.callbackCount.load() < target)
            {
                rig.device.pump (phase.blockSize * 50);
                // The message thread's traffic between blocks.
                CompressorSettings c;
                c.on = true;
                c.threshold = -20.0f - (float) (rig.device.callbackCount.load() % 10);
                session.tracks[3]->compressorSlot.store (c);
                rig.engine.masterGain = 0.9f + 0.1f * (float) (rig.device.callbackCount.load() % 2);
                // Replaced clips, regions, automation and track lists must die
                // here, never inside a callback.
                const auto k = rig.device.callbackCount.load();
                auto& vocal = *session.tracks[1];
                vocal.setRegions ({ { (std::int64_t) (k % 4800), 0, 48000 * 8, 480, 480 } });
                auto a = std::make_shared<TrackAutomation>();
                a->volume = { { 0, -(float) (k % 7) } };
                vocal.setAutomation (a);
                vocal.setProcessedClip (k % 2 == 0 ? processedVocal : vocal.clip);
                vocal.hearRemoved = k % 3 == 0;
                if (k % 5 == 0)
                {
                    // Only the vocal has its clip, regions and automation replaced in this loop,
                    // so only the vocal has anything to release. No block runs during this call,
                    // so memory freed here is not freed in the callback.
                    rig.engine.setTracks (session.tracks, session.outputs, session.duck);
                    vocal.releaseReplaced();
                }
            }
            // The take ends before its file is deleted, or the writer would still be using it.
            const auto take = rig.engine.recorder.stop();
            EXPECT_TRUE (take.error.isEmpty()) << take.error;
            file.deleteFile();
            // A seek while playing, then a stop.
            rig.engine.setPosition (1.0);
            // Blocks must run between the seek and the stop, or the callback would never meet a
            // seek while playing.
            rig.device.pump (phase.blockSize * 4);
            rig.engine.playing = false;
            rig.device.pump (phase.blockSize * 4);
        }
        EXPECT_EQ (rig.device.callbackAllocations.load(), 0u) << "block " << phase.blockSize;
        // Shows that sound reached the limiter and was held down; a silent session could pass the
        // allocation check without proving much.
        EXPECT_GT (rig.engine.limiterReduction.load(), 0.0f);
        totalCallbacks += rig.device.callbackCount.load();
    }
    EXPECT_GE (totalCallbacks, 100000);
}

TEST (EngineRealTime, MessageThreadTrafficWhileTheDeviceRuns)
{
    // Meant for the thread sanitiser build (scripts/tsan-engine.sh runs it
    // longer); here it also checks that nothing is lost or stuck.
    virtualaudio::Config config;
    config.blockSize = 256;
    config.randomBlocks = true;
    config.input = [] (int, std::int64_t i)
    { return (float) (i % 50) * 0.01f; };
    Rig rig (config);
    FullSession session (rig.engine, 48000 * 4);
    rig.engine.loopEnd = 48000 * 3;
    rig.engine.play();
    rig.device.run (false);

    // The fixed seed repeats the same sequence of choices on each run, though how they fall
    // against the device's blocks still varies.
    std::mt19937 rng (5);
    const auto until = juce::Time::getMillisecondCounterHiRes() + 1000.0 * stressSeconds();
    const testing_support::TempFolder temp { "tv-stress-" };
    const auto folder = temp.dir;
    // At least a fixed number of rounds, however slow a loaded machine is;
    // the hard limit only stops a hang.
    const auto hardLimit = until + 30000.0;
    const int leastRounds = 200;
    int iteration = 0;
    for (;;)
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        // Both the time and the rounds must be reached: 200 quick rounds go on until the time is
        // up, and a slow machine goes on past it. Leaving by the hard limit with too few rounds
        // fails the check on iteration below.
        if ((now >= until && iteration >= leastRounds) || now >= hardLimit)
            break;
        ++iteration;
        // Picks index 1 to 3, passing over the bus, which has no clip for the cases below to work
        // on.
        auto& t = *session.tracks[(size_t) (1 + rng() % 3)];
        switch (rng() % 12)
        {
            case 0:
                rig.engine.setTracks (session.tracks, session.outputs, session.duck);
                break;
            case 1:
                t.setRegions ({ { (std::int64_t) (rng() % 48000), 0, 48000, 100, 100 } });
                break;
            case 2:
            {
                auto a = std::make_shared<TrackAutomation>();
                a->volume = { { 0, -(float) (rng() % 20) } };
                t.setAutomation (a);
                break;
            }
            case 3:
                t.setProcessedClip (t.clip);
                t.releaseReplaced();
                break;
            case 4:
            {
                EqSettings e;
                e.bands[2].gain = (float) (rng() % 12);
                t.eqSlot.store (e);
                rig.engine.masterEqSlot.store (e);
                break;
            }
            case 5:
                rig.engine.setReverbSettings ({});
                rig.engine.setDelaySettings ({});
                break;
            case 6:
                rig.engine.setPosition ((double) (rng() % 4));
                break;
            case 7:
                // The device's thread may see the stop or miss it altogether, and must cope with
                // both.
                rig.engine.playing = false;
                rig.engine.play();
                break;
            case 8:
                t.gain = 0.5f;
                t.pan = -0.3f;
                t.solo = ! t.solo.load();
                t.mute = rng() % 5 == 0;
                break;
            case 9:
                // Reading and clearing in one step loses no peak that the device's thread writes
                // in between.
                t.peak[0].exchange (0.0f);
                rig.engine.masterPeak[1].exchange (0.0f);
                rig.engine.limiterReduction.exchange (0.0f);
                (void) rig.engine.loudnessShortTerm.load();
                (void) t.stageAnalyser.getUpdateCount();
                rig.engine.loudnessResetRequest = true;
                break;
            case 10:
                // Starts a take when none is running and otherwise stops it, so takes begin and
                // end at random points of playback. The iteration number keeps the file names
                // apart.
                if (rig.engine.recorder.getState() == 0)
                    rig.engine.recorder.start (folder.getChildFile ("t" + juce::String (iteration) + ".wav"), 48000.0, 2);
                else
                    rig.engine.recorder.stop();
                break;
            default:
                rig.engine.countInRemaining = 480;
                rig.engine.loopStart = 0;
                // At least 1000 frames after the start at 0, so the loop is never empty, yet it
                // may be short enough to wrap often.
                rig.engine.loopEnd = (std::int64_t) (1000 + rng() % 100000);
                break;
        }
    }
    // The random changes may leave a take running. As temp is declared after rig it is destroyed
    // first, so the take has to end here.
    if (rig.engine.recorder.getState() != 0)
        rig.engine.recorder.stop();
    // Measured after all the changes: the device has to play another 48000 frames, one second of
    // sound, to show that none of them left it stuck.
    const auto framesBefore = rig.device.framesDone();
    const bool played = testing_support::waitUntil ([&]
                                                    { return rig.device.framesDone() >= framesBefore + 48000; });
    // Once the thread has stopped, the allocation count is final and the session can be destroyed
    // with no callback running.
    rig.device.stopThread();
    EXPECT_TRUE (played) << "the device's thread never played the last second";
    EXPECT_GE (iteration, leastRounds);
    EXPECT_EQ (rig.device.callbackAllocations.load(), 0u);
}
