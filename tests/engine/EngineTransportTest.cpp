/*
 * Checks where playback stands and what is heard when it starts, stops, seeks, loops, counts in or
 * runs past the song's end. Several tests play a ramp clip, so that a sample gives away both the
 * frame it came from and the fade on it. A seek is only a request in pendingSeek until a block is
 * rendered, and -1 there means that none waits. Others work on a bare engine and set its rate,
 * position or loop by hand.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace enginetest;

namespace
{
// A stereo track whose sample value tells its frame: i / 1e6 on both sides.
std::shared_ptr<EngineTrack> rampTrack (int frames)
{
    return std::make_shared<EngineTrack> (makeClip (2, frames, [] (int, int i)
                                                    { return (float) i * 1.0e-6f; }));
}

// Plays a ramp clip until the fader and transport ramps have settled.
void startSettled (Rig& rig, int frames = 480000)
{
    rig.setTracks ({ rampTrack (frames) });
    ASSERT_FALSE (rig.engine.play());
    rig.pump (2048);
}
} // namespace

TEST (EngineTransport, PlayRefusesAnEmptySongAndRewindsAtTheEnd)
{
    Rig rig;
    EXPECT_FALSE (rig.engine.play());
    EXPECT_FALSE (rig.engine.playing.load());

    rig.setTracks ({ rampTrack (4800) });
    // At the song's end nothing is left to play, so play asks for a seek to 0. The second call
    // returns true because the first one started playback.
    rig.engine.playPosition = 4800;
    EXPECT_FALSE (rig.engine.play()); // returns the previous state
    EXPECT_EQ (rig.engine.pendingSeek.load(), 0);
    EXPECT_TRUE (rig.engine.play());
}

TEST (EngineTransport, SeekRequests)
{
    struct Case
    {
        double rate;
        bool recording;
        double seconds;
        std::int64_t expectSeek;
    };
    const Case cases[] = {
        { 48000.0, false, 0.5, 24000 },
        { 48000.0, false, 99.0, 96000 }, // beyond the end: lands on the song length
        { 48000.0, false, -3.0, 0 },
        { 48000.0, true, 0.5, -1 }, // ignored while recording
        { 0.0, false, 0.5, -1 },    // no device yet
    };
    for (const auto& c : cases)
    {
        MixerEngine engine;
        engine.sampleRate = c.rate;
        engine.setTracks ({ rampTrack (96000) }, { -1 }, { -1 });
        engine.recording = c.recording;
        engine.setPosition (c.seconds);
        EXPECT_EQ (engine.pendingSeek.load(), c.expectSeek) << c.seconds;
        // No block has run, so getPosition has to answer from the pending seek: 24000 / 48000 =
        // 0.5. The refused cases are left out; one of them has a rate of 0, which cannot be
        // divided by.
        if (c.expectSeek >= 0)
        {
            EXPECT_DOUBLE_EQ (engine.getPosition(), (double) c.expectSeek / c.rate);
        }
    }
}

TEST (EngineTransport, SeekWhilePlayingFadesOutThenInAtTheTarget)
{
    Rig rig;
    startSettled (rig);
    const auto before = rig.engine.playPosition.load();
    rig.engine.setPosition (1.0);

    auto out = rig.pump (512);
    // The old place plays on for the whole chunk while its gain falls: sample 100 carries 1 - 100
    // / 512 = 0.805 of its value. Jumping at once would click.
    for (int i : { 0, 100, 511 })
        EXPECT_NEAR (out[0][(size_t) i], (float) (before + i) * 1.0e-6f * (1.0f - i / 512.0f), 1e-6f) << i;
    // The seek replaces the normal advance at the end of the chunk, so the position is the target
    // itself and not 512 beyond it.
    EXPECT_EQ (rig.engine.playPosition.load(), 48000);
    EXPECT_EQ (rig.engine.pendingSeek.load(), -1);

    out = rig.pump (512);
    for (int i : { 0, 100, 511 })
        EXPECT_NEAR (out[1][(size_t) i], (float) (48000 + i) * 1.0e-6f * (i / 512.0f), 1e-6f) << i;
    out = rig.pump (512);
    EXPECT_NEAR (out[0][0], (48000 + 512) * 1.0e-6f, 1e-6f);
}

TEST (EngineTransport, SeekWhileStoppedJumpsWithoutFadeAndStopFadesOut)
{
    Rig rig;
    startSettled (rig);
    rig.engine.playing = false; // stop: one more chunk fades out and advances
    const auto at = rig.engine.playPosition.load();
    auto out = rig.pump (512);
    EXPECT_NEAR (out[0][256], (float) (at + 256) * 1.0e-6f * 0.5f, 1e-6f);
    EXPECT_EQ (rig.engine.playPosition.load(), at + 512);
    out = rig.pump (512);
    EXPECT_EQ (peak (out[0]), 0.0f);
    EXPECT_EQ (rig.engine.playPosition.load(), at + 512);
    EXPECT_EQ (rig.engine.correlation.load(), 2.0f);

    rig.engine.setPosition (2.0);
    // With nothing sounding there is nothing to fade: one short block is enough to land, and the
    // stopped engine stays at exactly 96000.
    rig.pump (64);
    EXPECT_EQ (rig.engine.playPosition.load(), 96000);
    rig.engine.play();
    out = rig.pump (512);
    EXPECT_NEAR (out[0][511], 96511 * 1.0e-6f * (511.0f / 512.0f), 1e-6f);
}

TEST (EngineTransport, LoopChunkLengths)
{
    // Blocks are cut so the chunk ending at the loop end keeps 256 samples
    // when the chunk before still gets 64; otherwise nothing is cut.
    struct Case
    {
        int deviceBlock;
        std::int64_t loopEndAhead;
        std::vector<int> chunks; // until the loop end is reached
    };
    // With 1100 ahead in blocks of 1024, a full chunk would leave 76, so it is cut to 1100 - 256 =
    // 844. The block then has 180 left; a cut to 256 - 256 = 0 would miss the minimum of 64, so
    // 180 and 76 follow uncut. With 300 ahead, 300 - 256 = 44 is also too short, and the chunks of
    // 64 stay whole.
    const Case cases[] = {
        { 512, 100, { 100 } },
        { 1024, 1100, { 844, 180, 76 } },
        { 2048, 1200, { 944, 256 } },
        { 1024, 1300, { 1024, 276 } },
        { 2048, 1100, { 844, 256 } },
        { 512, 700, { 444, 68, 188 } }, // the block ends first: no sliver chunks
        { 512, 530, { 274, 238, 18 } },
        { 64, 300, { 64, 64, 64, 64, 44 } },
    };
    for (const auto& c : cases)
    {
        MixerEngine engine;
        engine.loopStart = 1000;
        engine.loopEnd = 5000;
        engine.playing = true;
        engine.playPosition = 5000 - c.loopEndAhead;
        std::vector<int> chunks;
        int offset = 0;
        while (engine.playPosition.load() < 5000)
        {
            // A chunk is limited by what is left of the device's block and by 1024 frames.
            const int len = engine.loopChunkLength (std::min (c.deviceBlock - offset, 1024));
            chunks.push_back (len);
            engine.playPosition += len;
            offset = (offset + len) % c.deviceBlock;
        }
        EXPECT_EQ (chunks, c.chunks) << c.deviceBlock << " / " << c.loopEndAhead;
    }
}

TEST (EngineTransport, LoopWrapsWithFadesAndNoWrapWhileRecording)
{
    struct Case
    {
        bool recording;
        std::int64_t expectAfter;
    };
    // Playback stands at 20512 before the last pump. Looping plays 100 frames up to 20612 and the
    // other 412 from 10000, ending at 10412; a recording runs straight on to 21024, so the take
    // has no jump in it.
    for (const auto c : { Case { false, 10000 + 412 }, Case { true, 20512 + 512 } })
    {
        Rig rig;
        rig.setTracks ({ rampTrack (480000) });
        rig.engine.play();
        rig.engine.playPosition = 20000;
        rig.pump (512);
        rig.engine.loopStart = 10000;
        rig.engine.loopEnd = 20000 + 512 + 100;
        rig.engine.recording = c.recording;
        const auto out = rig.pump (512);
        EXPECT_EQ (rig.engine.playPosition.load(), c.expectAfter);
        if (! c.recording)
        {
            // 100 samples fading out to the loop end, then a fade-in from the loop start.
            EXPECT_NEAR (out[0][50], 20562 * 1.0e-6f * 0.5f, 1e-6f);
            // Each fade is as long as its own chunk, 100 and then 412 frames: index 100 is the
            // first of the fade-in and so silent, and 511 is 411 frames into it.
            EXPECT_NEAR (out[0][100], 0.0f, 1e-9f);
            EXPECT_NEAR (out[0][511], 10411 * 1.0e-6f * (411.0f / 412.0f), 1e-6f);
        }
    }
}

TEST (EngineTransport, CountInClicksBeforeTheFirstMixedSample)
{
    Rig rig;
    rig.setTracks ({ std::make_shared<EngineTrack> (constantClip (2, 480000, 0.25f)) });
    rig.engine.countInRemaining = 192000; // two bars at 120 BPM
    rig.engine.play();

    juce::TemporaryFile take (".wav");
    // The recorder is started ahead of the count-in but writes only once that is over: of the
    // 196800 frames pumped, 4800 end up in the take.
    ASSERT_EQ (rig.engine.recorder.start (take.getFile(), 48000.0, 1), juce::String());

    auto out = rig.pump (192000 + 4800);
    std::vector<int> starts;
    std::vector<int> crossings;
    for (int i = 0; i < 192000; ++i)
    {
        if (out[0][(size_t) i] != 0.0f && (i == 0 || out[0][(size_t) i - 1] == 0.0f))
        {
            starts.push_back (i);
            int zc = 0;
            // Counts sign changes over 2400 frames, which is 50 ms. A tone changes sign twice per
            // cycle, so 160 means 1600 Hz on the first beat of each four and 100 means 1000 Hz on
            // the others.
            for (int j = i + 1; j < i + 2400; ++j)
                zc += (out[0][(size_t) j] > 0) != (out[0][(size_t) j - 1] > 0);
            crossings.push_back (zc);
        }
    }
    ASSERT_EQ (starts.size(), 8u);
    for (int k = 0; k < 8; ++k)
    {
        // At 120 BPM a beat is 48000 * 60 / 120 = 24000 frames, so 192000 frames hold eight.
        EXPECT_EQ (starts[(size_t) k], k * 24000);
        EXPECT_NEAR (crossings[(size_t) k], k % 4 == 0 ? 160 : 100, 1) << k;
    }
    // The song starts right after the count-in; the metronome itself is off.
    EXPECT_EQ (out[0][191999], 0.0f);
    EXPECT_GT (out[0][192000 + 1000], 0.0f);
    EXPECT_EQ (rig.engine.countInRemaining.load(), 0);

    const auto result = rig.engine.recorder.stop();
    EXPECT_TRUE (result.began);
    EXPECT_EQ (result.startPosition, 0);
    EXPECT_EQ (result.framesWritten, 4800);
}

TEST (EngineTransport, TailAfterTheSongEnd)
{
    struct Case
    {
        float reverbSend, delaySend;
        bool expectTail;
        float reverbDecay;
    };
    for (const auto c : { Case { 0.0f, 0.0f, false, 1.8f }, Case { 1.0f, 0.0f, true, 1.8f }, Case { 0.0f, 1.0f, true, 1.8f },
                          Case { 1.0f, 0.0f, true, 60.0f } })
    {
        Rig rig;
        ReverbSettings r;
        r.decay = c.reverbDecay;
        rig.engine.setReverbSettings (r);
        // Longer than the echo time, so the echo sounds before the song ends.
        auto track = std::make_shared<EngineTrack> (makeClip (1, 48000, [] (int, int i)
                                                              { return std::sin ((float) i * 0.05f) * 0.5f; }));
        track->reverbSend = c.reverbSend;
        track->delaySend = c.delaySend;
        DelaySettings d;
        d.time = 500.0f;
        // Without feedback there is a single echo, so the time it is last heard is known: 48000 +
        // 24000 = 72000.
        d.feedback = 0.0f;
        rig.engine.setDelaySettings (d);
        rig.setTracks ({ track });
        rig.engine.play();

        std::int64_t furthest = 0;
        int blocks = 0;
        // Gives up after 40 s of blocks, so that an endless tail fails the test instead of hanging
        // it; the song and the longest tail take 31 s.
        while (rig.engine.playing.load() && blocks++ < 48000 * 40 / 512)
        {
            furthest = std::max (furthest, rig.engine.playPosition.load());
            rig.pump (512);
        }
        EXPECT_FALSE (rig.engine.playing.load());
        EXPECT_EQ (rig.engine.playPosition.load(), 48000);
        if (c.expectTail)
        {
            EXPECT_GT (furthest, 48000 + 2048);
            EXPECT_LE (furthest, 48000 + 30 * 48000);
        }
        else
        {
            EXPECT_LE (furthest, 48000);
        }
        if (c.reverbDecay > 30.0f)
        {
            // The position is read once per 512 frames, so the largest value seen may lie a little
            // below the limit.
            EXPECT_GT (furthest, 48000 + 30 * 48000 - 1024); // cut at 30 s past the end
        }
        // Last heard at 72000, the echo holds the tail for 2048 + 1.25 * 24000 = 32048 frames, up
        // to 104048; asking for 102000 leaves room for whole blocks.
        if (c.delaySend > 0.0f)
        {
            // The 500 ms echo keeps the tail for 2048 + 1.25 delay times after it was last heard.
            EXPECT_GE (furthest, 48000 + 24000 + 30000);
        }
    }
}

TEST (EngineTransport, BusyTrackListKeepsATakesTimeline)
{
    struct Case
    {
        bool recording;
        std::int64_t expectAdvance;
    };
    for (const auto c : { Case { true, 512 }, Case { false, 0 } })
    {
        Rig rig;
        rig.setTracks ({ std::make_shared<EngineTrack> (constantClip (2, 480000, 0.5f)) });
        rig.engine.recording = c.recording;
        rig.engine.play();
        rig.pump (1024);
        const auto at = rig.engine.playPosition.load();
        // The pump runs on this same thread, so the engine must give up on the lock at once;
        // waiting for it would never end.
        ASSERT_TRUE (rig.engine.trackListLock.tryLock()); // as setTracks would
        const auto out = rig.pump (512);
        rig.engine.trackListLock.unlock();
        EXPECT_EQ (peak (out[0]), 0.0f);
        // A take counts time through the silent block, as it would otherwise drift against the
        // song; plain playback stays where it was and skips nothing.
        EXPECT_EQ (rig.engine.playPosition.load(), at + c.expectAdvance);
    }
}

TEST (EngineTransport, DeviceStopMarksTheRecorder)
{
    juce::AudioDeviceManager manager;
    auto* device = virtualaudio::openVirtualDevice (manager, {});
    ASSERT_NE (device, nullptr);
    MixerEngine engine;
    manager.addAudioCallback (&engine);
    EXPECT_EQ (engine.sampleRate.load(), 48000.0);
    EXPECT_FALSE (engine.recorder.deviceStopped.load());
    device->unplug();
    EXPECT_TRUE (engine.recorder.deviceStopped.load());
    // The engine is destroyed before the manager, so it has to come off the manager's callback
    // list first.
    manager.removeAudioCallback (&engine);
}

TEST (EngineTransport, SeekWhilePlayingEmptiesTheReturnsAsAWholeResetWould)
{
    // The returns are emptied a slice per block after a seek; what follows is
    // what emptying them at once gave, at 96 kHz in 64-sample chunks.
    constexpr double rate = 96000.0;
    constexpr int chunk = 64;
    const auto clip = makeClip (
        2, 6 * (int) rate, [] (int ch, int i)
        { return 0.3f * std::sin (0.001f * (float) i * (float) (ch + 3)) * (i % 9000 < 3000 ? 1.0f : 0.0f); },
        rate);
    auto makeEngine = [&]
    {
        auto engine = std::make_unique<MixerEngine>();
        engine->prepareForRender (rate);
        // The large size, the long decay and a delay of 2511.1 * 96 = 241066 samples leave much to
        // empty, and anything left behind would be heard long after the seek.
        ReverbSettings reverb;
        reverb.size = 1.0f;
        reverb.decay = 8.0f;
        reverb.preDelay = 37.3f;
        engine->setReverbSettings (reverb);
        DelaySettings delay;
        delay.time = 2511.1f;
        delay.feedback = 0.7f;
        engine->setDelaySettings (delay);
        auto track = std::make_shared<EngineTrack> (clip);
        track->reverbSend = 1.0f;
        track->delaySend = 0.5f;
        engine->setTracks ({ track }, {}, {});
        engine->play();
        return engine;
    };
    auto sliced = makeEngine(), whole = makeEngine();
    auto renderBoth = [&] (int chunks)
    {
        size_t differing = 0;
        for (int k = 0; k < chunks; ++k)
        {
            sliced->renderBlock (chunk);
            whole->renderBlock (chunk);
            // Compares bits, so the two engines must agree exactly and not just closely.
            for (int ch = 0; ch < 2; ++ch)
                differing += std::memcmp (sliced->masterBuffer.getReadPointer (ch), whole->masterBuffer.getReadPointer (ch),
                                          sizeof (float) * chunk) != 0;
        }
        return differing;
    };
    // Three seconds outlast the delay of 2.5 s, so both returns carry sound before the seek; two
    // silent returns would prove nothing.
    EXPECT_EQ (renderBoth (3 * (int) rate / chunk), 0u);
    EXPECT_GT (sliced->reverbReturnPeak[0].load(), 0.0f);
    EXPECT_GT (sliced->delayReturnPeak[0].load(), 0.0f);

    sliced->setPosition (0.5);
    whole->setPosition (0.5);
    EXPECT_EQ (renderBoth (1), 0u); // fades out, then seeks
    ASSERT_EQ (sliced->playPosition.load(), (std::int64_t) (0.5 * rate));
    // Done only after the chunk that fades out, since an earlier reset would have cut the tails
    // inside it. From here on this engine is the reference for the one that empties its returns in
    // slices.
    whole->reverbBus.reset();
    whole->delayBus.reset();
    // Four seconds from 0.5 s end at 4.5 s, still inside the clip of 6 s.
    EXPECT_EQ (renderBoth (4 * (int) rate / chunk), 0u);
}
